// The play jobs' bodies: the play job (realm route, sign-in refresh, session file), the game
// start that follows it and the realm's status ask. Each runs on a thread of its own and reports
// by message.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/state/effects.hpp"
#include "app/state/job_link.hpp"
#include "app/state/window_types.hpp"
#include "auth/microsoft.hpp"
#include "auth/transport.hpp"
#include "characters/roster.hpp"
#include "game/realm.hpp"
#include "platform/credential_store.hpp"
#include "store/bundle.hpp"
#include "store/settings.hpp"

namespace loader::app {

// Asks the realm on the route remembered now (a built-in endpoint on the remembered route, an
// address of the developer's own unchanged), then posts RouteProbed.
void run_route_probe(const JobLink& link, std::filesystem::path data_home, std::string address,
                     game::RealmEndpoints endpoints, game::PingLimits limits);

struct PlayJob {
  PlayTarget target;
  std::filesystem::path data_home;
  game::RealmEndpoints realm_endpoints;
  game::PingLimits ping_limits;
  std::optional<std::string> client_id;  // none: sign-in is not set up, the game plays offline
  auth::SignInEndpoints endpoints;
  auth::SignInAgentOptions agent_options;
  auth::SignInTransport transport;
  std::shared_ptr<platform::CredentialStore> credentials;
  store::BundleTrust trust{};
  // Played instead when the target is a world whose folder is not there.
  std::optional<PlayTarget> without_world{};
};
// Asks the realm on the remembered route (a realm target starts on the address that
// answered), refreshes the sign-in (forgetting one the service refused) and writes the session
// file, makes the quick check of the current version, then posts LaunchReady.
void run_play(const JobLink& link, PlayJob job);
// Forgets the stored sign-in when the service said it is missing or refused.
void forget_refused_sign_in(const auth::RefreshError& failure, platform::CredentialStore& credentials,
                            const std::filesystem::path& data_home);
struct GameStartJob {
  std::filesystem::path data_home;
  PlayTarget target;
  std::optional<std::filesystem::path> session;
  std::filesystem::path version_dir;
  std::string account_key;
  characters::Roster roster;  // as the window holds it, the changes asked before the start made
  bool solo_world = false;    // a named solo world: no character is handed over
  store::Settings settings;
  std::shared_ptr<WindowEffects> effects;  // starts the game
};
// Writes the character hand-off files, selects the character's cape in the cape library, builds
// the command and starts the game, then posts GameStarted.
void run_game_start(const JobLink& link, GameStartJob job);

// The current version's folder, its quick check and the preparation turn, as the play job looks
// at them.
void check_installed_version(message::LaunchReady& ready, const std::filesystem::path& data_home,
                             const store::BundleTrust& trust);
// Whether a check's failure is the files' own (missing, changed, unlisted, unreadable) rather
// than the manifest's: fetching the files again mends it.
bool files_damaged_by(const store::BundleError& error);

}  // namespace loader::app
