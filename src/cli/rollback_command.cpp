#include <fmt/format.h>

#include "cli/build_trust.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/progress_printers.hpp"
#include "core/text.hpp"
#include "store/data_home.hpp"
#include "store/settings.hpp"
#include "store/versions.hpp"

namespace loader::cli {

CommandResult rollback_command(CommandArgs) {
  const auto home = store::data_home();
  (void)store::load_settings(home);
  (void)store::ensure_data_dirs(home);
  const auto lock = hold_data_lock(home);
  if (!lock) return std::unexpected(lock.error());
  auto now = store::roll_back(home, build_trust());
  if (!now) return std::unexpected(store::fmt_bundle_error(now.error()));
  print("Now on {}.\n", core::terminal_safe(*now));
  return {};
}

}  // namespace loader::cli
