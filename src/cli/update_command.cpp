#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "cli/build_trust.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/progress_printers.hpp"
#include "core/text.hpp"
#include "store/data_home.hpp"
#include "store/settings.hpp"
#include "store/versions.hpp"
#include "update/update_list.hpp"

namespace loader::cli {

CommandResult update_command(CommandArgs args) {
  auto store = store::load_settings(store::data_home());
  const bool apply =
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--apply"; });
  if (apply) {
    const auto lock = hold_data_lock(store.data_home);
    if (!lock) return std::unexpected(lock.error());
    const auto waiting = store::read_pointers(store.data_home).pending;
    auto applied =
        store::apply_pending_version(store.data_home, build_trust(), std::stop_token{});  // to its end
    // Only a pending version that is no longer pending was set aside: one whose pointers could
    // not be written still waits, and the next apply tries it again.
    if (!applied && waiting && store::read_pointers(store.data_home).pending == waiting)
      return std::unexpected(fmt::format("The update could not be applied, and it is still waiting: {}",
                                         store::fmt_bundle_error(applied.error())));
    if (!applied)
      return std::unexpected(fmt::format("The update could not be applied and was set aside: {}",
                                         store::fmt_bundle_error(applied.error())));
    if (*applied) {
      print("Now on {}.\n", core::terminal_safe(**applied));
    } else {
      print("No update is waiting.\n");
    }
    return {};
  }

  if (!update::release_address()) {
    const char* value = std::getenv(std::string(update::UPDATE_URL_VARIABLE).c_str());
    if (value == nullptr || core::trim_white_space(value).empty())
      return std::unexpected(std::string("This build has no release address, so it does not update itself."));
    return std::unexpected(
        fmt::format("REVOVAVOVIV_UPDATE_URL is not an address updates may come from ({}); it must be https, "
                    "or http to 127.0.0.1 or localhost.",
                    value));
  }
  const auto lock = hold_data_lock(store.data_home);
  if (!lock) return std::unexpected(lock.error());
  auto outcome = update::check_release_update(store.data_home, store.settings.channel, std::nullopt,
                                              build_trust(), print_download_percent());
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  switch (outcome->kind) {
    case update::UpdateOutcome::Kind::UpToDate:
      print("You have the newest version.\n");
      break;
    case update::UpdateOutcome::Kind::Downloaded:
      print("{} is downloaded and applies on the next start.\n", core::terminal_safe(outcome->version));
      for (const auto& note : outcome->notes) print("  - {}\n", core::terminal_safe(note));
      break;
    case update::UpdateOutcome::Kind::NeedsNewerLauncher:
      print("{} needs a newer Tollen Launcher.\n", core::terminal_safe(outcome->version));
      break;
  }
  return {};
}

}  // namespace loader::cli
