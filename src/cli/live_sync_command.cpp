#include "cli/live_sync_command.hpp"

#include <algorithm>

#include "build_config.hpp"
#include "cli/build_trust.hpp"
#include "cli/progress_printers.hpp"
#include "store/data_home.hpp"

namespace loader::cli {

update::LiveSyncOptions build_live_sync_options() {
  update::LiveSyncOptions options;
  options.endpoint = update::make_live_endpoint(build::LIVE_BASE_URL);
  options.trust = build_trust();
  options.provision.hosts = {std::string(build::MOJANG_META_HOST),
                             std::string(build::MOJANG_LAUNCHER_META_HOST),
                             std::string(build::MOJANG_ASSET_HOST)};
  return options;
}

CommandResult live_sync_with(CommandArgs args, const update::LiveSyncOptions& options) {
  const bool provision =
      std::none_of(args.begin(), args.end(), [](const std::string& a) { return a == "--no-resources"; });
  const auto home = store::data_home();
  const auto lock = hold_data_lock(home);
  if (!lock) return std::unexpected(lock.error());
  auto result = update::live_sync(home, false, provision, print_live_sync_progress(), options);
  if (!result) return std::unexpected(result.error());
  return {};
}

CommandResult live_sync_command(CommandArgs args) {
  return live_sync_with(args, build_live_sync_options());
}

}  // namespace loader::cli
