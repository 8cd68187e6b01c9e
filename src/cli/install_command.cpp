#include <fmt/format.h>

#include "cli/build_trust.hpp"
#include "cli/commands.hpp"
#include "cli/progress_printers.hpp"
#include "core/text.hpp"
#include "store/data_home.hpp"
#include "store/install.hpp"
#include "store/settings.hpp"

namespace loader::cli {

CommandResult install_command(CommandArgs args) {
  const auto home = store::data_home();
  (void)store::ensure_data_dirs(home);
  const auto lock = hold_data_lock(home);
  if (!args.empty()) {
    auto installed = store::install_bundle(home, std::filesystem::path(args.front()), build_trust());
    if (!installed) return std::unexpected(store::fmt_bundle_error(installed.error()));
    fmt::print("Installed {}.\n", core::terminal_safe(*installed));
    return {};
  }
  auto shipped = store::shipped_bundle_dir();
  if (auto installed = store::install_shipped_bundle(home, build_trust(), shipped)) {
    if (!*installed) return std::unexpected(store::fmt_bundle_error(installed->error()));
    fmt::print("Installed {}.\n", core::terminal_safe(**installed));
    return {};
  }
  if (!shipped)
    return std::unexpected(std::string("install needs a bundle folder (there is none beside the program)."));
  fmt::print("The game beside the program is already installed, or a newer one is.\n");
  return {};
}

}  // namespace loader::cli
