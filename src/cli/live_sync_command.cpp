#include "cli/live_sync_command.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "build_config.hpp"
#include "cli/build_trust.hpp"
#include "cli/output.hpp"
#include "cli/progress_printers.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "store/data_home.hpp"

namespace loader::cli {

update::LiveSyncOptions build_live_sync_options() {
  update::LiveSyncOptions options;
  options.endpoint = update::make_live_endpoint(build_values::service_endpoints().live_base_url);
  options.trust = build_trust();
  options.provision.hosts = {std::string(build::MOJANG_META_HOST),
                             std::string(build::MOJANG_LAUNCHER_META_HOST),
                             std::string(build::MOJANG_ASSET_HOST)};
  return options;
}

namespace {

// Where the release's launcher is, and that the window would take it.
std::string newer_launcher_text(std::string_view archive, const update::LiveSyncOptions& options) {
  std::optional<std::filesystem::path> program = options.running_program;
  if (!program) {
    if (auto own = platform::own_program_path()) program = *own;
  }
  return fmt::format(
      "The update server offers a newer launcher, which live-sync does not install: open the window once "
      "and it replaces this one itself, or unpack Revovavoviv from {} and put it in place of {}.",
      archive, program ? program->string() : std::string("this program"));
}

}  // namespace

CommandResult live_sync_with(CommandArgs args, const update::LiveSyncOptions& options) {
  const bool provision =
      std::none_of(args.begin(), args.end(), [](const std::string& a) { return a == "--no-resources"; });
  update::LiveSyncOptions told = options;
  const auto home = store::data_home();
  const auto lock = hold_data_lock(home);
  if (!lock) return std::unexpected(lock.error());
  // The command never replaces the launcher, so a player who uses only commands hears of a new
  // one here, or never: after the sync's own lines, whether it went well or not.
  std::optional<std::string> offered;
  told.on_launcher_not_taken = [&](const std::string& archive) { offered = archive; };
  // A command runs to its end: nothing asks it to stop.
  auto result =
      update::live_sync(home, false, provision, print_live_sync_progress(), told, std::stop_token{});
  if (offered)
    write_out(stdout, core::terminal_safe(newer_launcher_text(*offered, options)) + "\n", Flush::Yes);
  if (!result) return std::unexpected(result.error());
  return {};
}

CommandResult live_sync_command(CommandArgs args) {
  return live_sync_with(args, build_live_sync_options());
}

}  // namespace loader::cli
