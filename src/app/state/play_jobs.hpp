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

namespace loader::app {

void run_route_probe(const JobLink& link, std::string address, game::RealmRoute route,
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
};
// Asks the realm on the remembered route (a realm target starts on the address that
// answered), refreshes the sign-in and writes the session file, then posts LaunchReady.
void run_play(const JobLink& link, PlayJob job);

}  // namespace loader::app
