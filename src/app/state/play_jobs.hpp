// The play jobs' bodies: the play job (realm route, sign-in refresh, session file) and the
// realm's status ask. Each runs on a thread of its own and reports by message.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/state/job_link.hpp"
#include "auth/microsoft.hpp"
#include "auth/transport.hpp"
#include "game/realm.hpp"
#include "platform/credential_store.hpp"
#include "store/bundle.hpp"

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
// The current version's folder and its quick check, as the play job makes them.
void check_installed_version(message::LaunchReady& ready, const std::filesystem::path& data_home,
                             const store::BundleTrust& trust);

}  // namespace loader::app
