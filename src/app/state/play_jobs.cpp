#include "app/state/play_jobs.hpp"

#include <fmt/format.h>

#include "auth/account.hpp"
#include "game/session.hpp"

namespace loader::app {

void run_route_probe(const JobLink& link, std::string address, game::RealmRoute route,
                     game::RealmEndpoints endpoints, game::PingLimits limits) {
  auto answer = game::ask_realm(address, endpoints, limits);
  post_and_repaint(link, message::RouteProbed{route, std::move(answer)});
}

void run_play(const JobLink& link, PlayJob job) {
  if (auto* realm = std::get_if<play_target::Realm>(&job.target); realm && !realm->address.empty()) {
    // A built-in endpoint is asked on the route remembered now; an unanswered ask keeps it.
    if (game::alternate_route(realm->address, job.realm_endpoints))
      if (auto remembered = game::realm_address(job.data_home, job.realm_endpoints))
        realm->address = std::move(*remembered);
    if (auto answer = game::ask_realm(realm->address, job.realm_endpoints, job.ping_limits))
      realm->address = std::move(answer->address);
  }
  SessionOutcome session;
  if (job.client_id) {
    job.agent_options.stop = link.stop;
    auth::SignInAgent agent(job.agent_options);
    auto signed_in = auth::refresh_sign_in(agent, job.transport, job.endpoints, *job.credentials,
                                           job.data_home, *job.client_id);
    if (!signed_in) {
      session = std::move(signed_in.error());
    } else if (auto written = game::write_game_session(job.data_home, signed_in->login)) {
      session = std::move(*written);
    } else {
      session = auth::RefreshError{auth::RefreshError::Kind::Other, std::move(written.error())};
    }
  }
  // The window is closing: no game is started for it.
  if (link.stop.stop_requested()) return;
  std::optional<auth::Account> account;
  if (!std::holds_alternative<auth::RefreshError>(session))
    account = auth::load_account(*job.credentials, job.data_home);
  post_and_repaint(link, message::LaunchReady{std::move(job.target), std::move(session), std::move(account)});
}

}  // namespace loader::app
