#include <fmt/format.h>

#include <chrono>
#include <span>
#include <thread>

#include "auth/microsoft.hpp"
#include "cli/account_commands.hpp"
#include "cli/build_trust.hpp"
#include "cli/dispatcher.hpp"
#include "cli/game_commands.hpp"
#include "cli/output.hpp"
#include "cli/progress_printers.hpp"
#include "core/path_error.hpp"
#include "core/text.hpp"
#include "game/game_command.hpp"
#include "game/game_process.hpp"
#include "game/prepare.hpp"
#include "game/readiness.hpp"
#include "game/session.hpp"
#include "game/vantide.hpp"
#include "game/worlds.hpp"
#include "platform/program_names.hpp"
#include "store/bundle.hpp"
#include "store/data_home.hpp"
#include "store/install.hpp"
#include "store/running_game.hpp"
#include "store/settings.hpp"
#include "store/trust.hpp"
#include "store/versions.hpp"

namespace loader::cli {

namespace {

constexpr std::uint64_t PLAY_SPACE = 1ull << 30;

platform::CredentialStore& credentials_of(const LaunchCommandContext& context) {
  return context.credentials ? *context.credentials : platform::command_line_credential_store();
}

game::LaunchTarget launch_target(const PlayTarget& target) {
  if (const auto* world = std::get_if<PlayWorld>(&target)) return game::LaunchWorld{world->name};
  if (const auto* realm = std::get_if<PlayRealm>(&target)) return game::LaunchServer{realm->address};
  return game::LaunchNothing{};
}

}  // namespace

LaunchCommandContext default_launch_context() {
  LaunchCommandContext context;
  context.data_home = store::data_home();
  context.realm = built_in_realm_endpoints();
  context.sign_in = built_in_sign_in_endpoints();
  return context;
}

CommandResult run_status(const LaunchCommandContext& context) {
  auto store = store::load_settings(context.data_home);
  const bool prepared = game::is_prepared(store.data_home);
  const bool developer = is_developer_build();
  // As a start would judge it: a game that cannot be looked at counts as running.
  const store::RunningGame game = store::running_game(store.data_home);
  auto snapshot = game::status_snapshot(store, prepared, game.running,
                                        game::SnapshotSources{.endpoints = context.realm,
                                                              .credentials = &credentials_of(context),
                                                              .free_space = context.free_space,
                                                              .release_build = !developer,
                                                              .trust = build_trust()});
  auto button = game::play_button(snapshot);
  auto vantide = game::find_vantide_files(store.settings.files_dir);
  auto realm = game::realm_address(store.data_home, context.realm);
  auto line = [&](std::string_view label, std::string_view value) {
    print(context.out, "{:<12}: {}\n", label, core::terminal_safe(value));
  };
  line("data folder", store.data_home.string());
  line("bundle", snapshot.installed.value_or("none"));
  line("vantide", vantide ? vantide->string() : "not found");
  line("prepared", prepared ? "true" : "false");
  line("free space", snapshot.free_space ? core::size_text(*snapshot.free_space) : "unknown");
  // The base a release build asks is what the distributor checks before shipping it: a build
  // for another base would cut its players off from every later release.
  line("build", developer ? std::string("developer (unsigned bundles, offline play)")
                          : fmt::format("release (signed bundles, live base {})",
                                        build_values::service_endpoints().live_base_url));
  line("realm", realm ? *realm : developer ? "none (solo, developer build)" : "none (solo play)");
  line("button",
       fmt::format("[{}] {} ({})", button.label, button.subtitle, button.enabled ? "enabled" : "disabled"));
  // A turn's lock file a start or a preparation refuses (another user's, a link), in their words.
  for (const std::string_view name : {store::GAME_START_LOCK_FILE, store::PREPARE_LOCK_FILE})
    if (auto opened = store::open_lock_file(store.data_home / name, platform::LockFileOpen::Existing);
        !opened && opened.error().code != std::errc::no_such_file_or_directory)
      line("lock", opened.error().message());
  // What a start would be refused with, and how to clear it.
  if (!game.recorded.empty() || game.lock_error)
    line("game", game.refusal(store::GAME_ALREADY_RUNNING, store.data_home));
  return {};
}

CommandResult run_play(CommandArgs args, const LaunchCommandContext& context) {
  bool wait = false;
  std::optional<std::string> world;
  bool world_seen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--wait") wait = true;
    if (args[i] == "--world" && !world_seen) {
      world_seen = true;
      if (i + 1 < args.size()) world = args[i + 1];
    }
  }
  const auto& home = context.data_home;
  auto address = game::realm_address(home, context.realm);
  PlayTarget target = PlayNowhere{};
  if (world) {
    if (!game::is_world_folder_name(*world)) return std::unexpected("That is not a world's folder name.");
    target = PlayWorld{*world};
  } else if (address) {
    target = PlayRealm{*address};
  }

  auto store = store::load_settings(home);
  auto version = store::current_version_dir(home);
  if (!version) return std::unexpected(store::no_current_version_text(home));
  if (auto checked = store::quick_verify_bundle(*version, build_trust()); !checked)
    return std::unexpected(store::fmt_bundle_error(
        store::as_installed_version_error(std::move(checked.error()), version->filename().string())));
  // Before the preparer's check runs anything from the version folder.
  if (auto trusted = store::trust_start("The game", *version / platform::GAME_CLIENT_PROGRAM); !trusted)
    return std::unexpected(std::move(trusted.error()));
  if (!game::run_prepare_check(*version, home) || !std::filesystem::is_directory(*version)) {
    // A preparation under way is not a game left unprepared, nor is a turn no one can take.
    if (auto held = store::turn_held(home / store::PREPARE_LOCK_FILE); !held)
      return std::unexpected(held.error().message());
    else if (*held)
      return std::unexpected(std::string(store::PREPARING_ELSEWHERE));
    // Something standing where the prepared files belong is what keeps the game from being
    // prepared: preparing again would only say so itself.
    for (auto at = game::prepared_output_dir(home); at != home && at.has_relative_path();
         at = at.parent_path())
      if (auto in_the_way = core::what_stands_there(at))
        return std::unexpected(core::PathError{*in_the_way, at, "open the folder"}.message());
    return std::unexpected(fmt::format("The game is not prepared yet. Run: {} prepare", PROGRAM_NAME));
  }
  if (auto free = store::free_disk_space(game::game_dir(home), context.free_space);
      free && *free < PLAY_SPACE)
    return std::unexpected(fmt::format("Not enough disk space: {} free, {} needed.", core::size_text(*free),
                                       core::size_text(PLAY_SPACE)));

  std::optional<std::filesystem::path> session_file;
  if (auto client_id = auth::msa_client_id()) {
    auth::SignInAgent agent(context.agent_options, std::stop_token{});  // a command runs to its end
    auto signed_in = auth::refresh_sign_in(agent, auth::sign_in_transport(), context.sign_in,
                                           credentials_of(context), home, *client_id);
    if (!signed_in) return std::unexpected(std::move(signed_in.error().text));
    auto written = game::write_game_session(home, signed_in->login);
    if (!written) return std::unexpected(std::move(written.error()));
    session_file = std::move(*written);
  } else if (!store.settings.player_name || !store::is_valid_player_name(*store.settings.player_name)) {
    return std::unexpected(fmt::format("Choose a name first: {} name YOUR_NAME", PROGRAM_NAME));
  }

  if (auto* realm = std::get_if<PlayRealm>(&target)) {
    // A realm that answers on neither route does not stop the start.
    if (auto answer = game::ask_realm(realm->address, context.realm, std::stop_token{}, context.limits))
      realm->address = answer->address;
  }

  auto command = game::build_game_command(home, *version, store.settings, session_file, launch_target(target),
                                          &credentials_of(context));
  auto game = game::start_game(home, command, print_lock_notice());
  if (!game) return std::unexpected(std::move(game.error()));
  // Said at once: with --wait the command may run for hours.
  write_out(context.out, fmt::format("Started. Log: {}\n", core::terminal_safe(game->log().string())),
            Flush::Yes);
  if (!wait) return {};
  for (;;) {
    // The play history counts the window's games only; a game seen to its end here leaves it alone.
    auto poll = game::poll_game(*game);
    if (poll.kind == game::GamePoll::Kind::Ended) return {};
    if (poll.kind == game::GamePoll::Kind::Failed) return std::unexpected(std::move(poll.message));
    std::this_thread::sleep_for(context.poll_interval);
  }
}

CommandResult status_command(CommandArgs) {
  return run_status(default_launch_context());
}

CommandResult play_command(CommandArgs args) {
  return run_play(args, default_launch_context());
}

}  // namespace loader::cli
