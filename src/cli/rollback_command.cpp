#include <fmt/format.h>

#include "cli/build_trust.hpp"
#include "cli/commands.hpp"
#include "store/data_home.hpp"
#include "store/settings.hpp"
#include "store/versions.hpp"

namespace loader::cli {

CommandResult rollback_command(CommandArgs) {
  const auto home = store::data_home();
  (void)store::load_settings(home);
  auto now = store::roll_back(home, build_trust());
  if (!now) return std::unexpected(store::fmt_bundle_error(now.error()));
  fmt::print("Now on {}.\n", *now);
  return {};
}

}  // namespace loader::cli
