/*
 * Holds the work behind Play and the realm status ask, each reporting through the JobLink by
 * posting a message and repainting. run_play settles the target, asks the realm on the remembered
 * route, refreshes the sign-in and writes the session file when a client id is set, then checks
 * the installed version and posts LaunchReady. run_game_start comes next: it writes the character
 * hand-off, selects the cape, builds the command and starts the game, then posts GameStarted.
 * run_route_probe is the periodic status ask. Each job checks link.stop before starting a game and
 * posts nothing once a stop is requested.
 */
#include "app/state/play_jobs.hpp"

#include <fmt/format.h>

#include <system_error>

#include "app/state/overloaded.hpp"
#include "auth/account.hpp"
#include "characters/handoff.hpp"
#include "game/session.hpp"
#include "game/worlds.hpp"
#include "store/running_game.hpp"
#include "store/versions.hpp"
#include "wardrobe/capes.hpp"

namespace loader::app {

void run_route_probe(const JobLink& link, std::filesystem::path data_home, std::string address,
                     game::RealmEndpoints endpoints, game::PingLimits limits) {
  // The route is read before the ask and again after it, so a route changed meanwhile is posted as
  // route_changed and the receiver can drop the stale answer.
  const game::RealmRoute route = game::read_realm_route(data_home);
  // The given address is replaced only when alternate_route holds and a remembered address exists;
  // otherwise it is asked as given.
  if (game::alternate_route(address, endpoints))
    if (auto remembered = game::realm_address(data_home, endpoints)) address = std::move(*remembered);
  auto answer = game::ask_realm(address, endpoints, link.stop, limits);
  if (link.stop.stop_requested()) return;
  // The comparison with the route read before the ask becomes route_changed.
  post_and_repaint(link, message::RouteProbed{game::read_realm_route(data_home) != route, std::move(answer)});
}

void run_play(const JobLink& link, PlayJob job) {
  // The non-throwing is_directory reports false on error, so a saves folder that cannot be checked
  // also switches to the fallback target.
  if (auto* world = std::get_if<play_target::World>(&job.target); world && job.without_world) {
    std::error_code ec;
    if (!std::filesystem::is_directory(game::game_dir(job.data_home) / "saves" / world->folder, ec))
      job.target = std::move(*job.without_world);
  }
  // An empty realm address skips the ask, and the target keeps it unchanged.
  if (auto* realm = std::get_if<play_target::Realm>(&job.target); realm && !realm->address.empty()) {
    // A built-in endpoint is asked on the route remembered now; an unanswered ask keeps it.
    if (game::alternate_route(realm->address, job.realm_endpoints))
      if (auto remembered = game::realm_address(job.data_home, job.realm_endpoints))
        realm->address = std::move(*remembered);
    if (auto answer = game::ask_realm(realm->address, job.realm_endpoints, link.stop, job.ping_limits))
      realm->address = std::move(answer->address);
  }
  // With no client id the session stays default-constructed and the game starts without a sign-in.
  SessionOutcome session;
  // credentials is dereferenced here and again below on every path, so each PlayJob must carry
  // one.
  if (job.client_id) {
    auth::SignInAgent agent(job.agent_options, link.stop);
    auto signed_in = auth::refresh_sign_in(agent, job.transport, job.endpoints, *job.credentials,
                                           job.data_home, *job.client_id);
    // There are three outcomes: the refresh's own error, the written session, or a write failure
    // wrapped as Kind::Other. Because of that kind, forget_refused_sign_in keeps the stored
    // sign-in when only the file failed.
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
  message::LaunchReady ready{std::move(job.target), std::move(session)};
  // On a refresh error the version is not checked, so version_dir and check_failure stay unset. A
  // job without a client id reaches the else branch and is checked.
  if (auto* failure = std::get_if<auth::RefreshError>(&ready.session)) {
    forget_refused_sign_in(*failure, *job.credentials, job.data_home);
  } else {
    ready.account = auth::load_account(*job.credentials, job.data_home);
    check_installed_version(ready, job.data_home, job.trust);
  }
  post_and_repaint(link, std::move(ready));
}

void run_game_start(const JobLink& link, GameStartJob job) {
  const std::filesystem::path& home = job.data_home;
  // The game result starts as an empty error and is replaced only once the start is tried. An
  // early post carries that empty error.
  message::GameStarted done{std::unexpected(std::string())};
  // A hand-off that cannot be written ends the job with roster_error set and no game started.
  if (auto written = characters::write_character_handoff(home, job.account_key, job.roster, job.solo_world);
      !written) {
    done.roster_error = std::move(written.error());
    post_and_repaint(link, std::move(done));
    return;
  }
  // A solo target launches nothing, a world launches its folder and a realm launches its address.
  game::LaunchTarget launch = std::visit(
      Overloaded{
          [](const play_target::Solo&) -> game::LaunchTarget { return game::LaunchNothing{}; },
          [](const play_target::World& w) -> game::LaunchTarget { return game::LaunchWorld{w.folder}; },
          [](const play_target::Realm& r) -> game::LaunchTarget { return game::LaunchServer{r.address}; },
      },
      job.target);
  // A named solo world hands over no character, so the cape and the world binding below are both
  // skipped.
  if (!job.solo_world) {
    if (auto character = characters::selected_character(job.roster)) {
      // A cape library that fails to load skips cape selection and leaves cape_library unset. A
      // failed selection ends the job with its error as the game result.
      if (auto library = wardrobe::load_cape_library(home)) {
        std::optional<std::string_view> cape;
        if (character->cape) cape = *character->cape;
        if (auto selected = wardrobe::select_cape(*library, home, cape); !selected) {
          done.game = std::unexpected(std::move(selected.error()));
          post_and_repaint(link, std::move(done));
          return;
        }
        done.cape_library = std::move(*library);
      }
      // Playing solo with a character bound to a world opens that world.
      std::error_code ec;
      // Only a target that launches nothing is redirected, and only when the bound label is a
      // world folder name whose folder exists under saves.
      if (std::holds_alternative<game::LaunchNothing>(launch) &&
          game::is_world_folder_name(character->realm_label) &&
          std::filesystem::is_directory(game::game_dir(home) / "saves" / character->realm_label, ec))
        launch = game::LaunchWorld{character->realm_label};
    }
  }
  // The window is closing: no game is started for it.
  if (link.stop.stop_requested()) return;
  auto command =
      game::build_game_command(home, job.version_dir, job.settings, job.session, launch, job.account_key);
  // Whatever start_game returns, started or its error, is posted as the game result.
  done.game = job.effects->start_game(home, command);
  post_and_repaint(link, std::move(done));
}

void forget_refused_sign_in(const auth::RefreshError& failure, platform::CredentialStore& credentials,
                            const std::filesystem::path& data_home) {
  // Only a missing or refused sign-in is forgotten: a network or service failure (an Xbox
  // profile missing, a server down) leaves the stored sign-in alone.
  using Kind = auth::RefreshError::Kind;
  if (failure.kind == Kind::NotSignedIn || failure.kind == Kind::Expired)
    (void)auth::forget_account(credentials, data_home);
}

// The three steps run in order and each sets check_failure and stops when it fails: no current
// version, a failed quick check, then the preparation lock. Only when all three pass is
// preparing_elsewhere set.
void check_installed_version(message::LaunchReady& ready, const std::filesystem::path& data_home,
                             const store::BundleTrust& trust) {
  ready.version_dir = store::current_version_dir(data_home);
  if (!ready.version_dir) {
    // Said under Play: a press never ends in silence.
    ready.check_failure = store::no_current_version_text(data_home);
    return;
  }
  ready.version_folder = folder_identity(*ready.version_dir);
  if (auto checked = store::quick_verify_bundle(*ready.version_dir, trust); !checked) {
    // files_damaged is computed before the error is moved into the formatted text.
    ready.files_damaged = files_damaged_by(checked.error());
    ready.check_failure = store::fmt_bundle_error(store::as_installed_version_error(
        std::move(checked.error()), ready.version_dir->filename().string()));
    return;
  }
  // As the command line's play looks: a preparation under way rewrites what the game reads.
  if (auto held = store::turn_held(data_home / store::PREPARE_LOCK_FILE); !held)
    ready.check_failure = held.error().message();
  else
    ready.preparing_elsewhere = *held;
}

// ChecksumMismatch and ExtraFile always count as damage. An Io error counts unless was_stopped
// says the check was stopped, and every other kind returns false.
bool files_damaged_by(const store::BundleError& error) {
  using Kind = store::BundleError::Kind;
  switch (error.kind) {
    case Kind::ChecksumMismatch:
    case Kind::ExtraFile:
      return true;
    case Kind::Io:
      return !store::was_stopped(error);
    default:
      return false;
  }
}

}  // namespace loader::app
