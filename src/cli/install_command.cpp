#include <fmt/format.h>

#include "cli/build_trust.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/progress_printers.hpp"
#include "core/text.hpp"
#include "store/data_home.hpp"
#include "store/install.hpp"
#include "store/settings.hpp"
#include "store/trust.hpp"

namespace loader::cli {

CommandResult install_command(CommandArgs args) {
  const auto home = store::data_home();
  (void)store::load_settings(home);
  (void)store::ensure_data_dirs(home);
  const auto lock = hold_data_lock(home);
  if (!lock) return std::unexpected(lock.error());
  if (!args.empty()) {
    const std::filesystem::path folder(args.front());
    // Without this, a mistyped folder would read as a bundle with no manifest.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
      return std::unexpected(
          fmt::format("Could not open the game bundle folder {} ({}).", folder.string(), ec.message()));
    }
    // A command runs to its end: nothing asks it to stop.
    auto installed = store::install_bundle(home, folder, build_trust(), std::stop_token{});
    if (!installed) return std::unexpected(store::fmt_bundle_error(installed.error()));
    print("Installed {}.\n", core::terminal_safe(*installed));
    return {};
  }
  auto shipped = store::shipped_bundle_dir();
  // Whoever can change it would choose what the player installs, and runs.
  if (shipped)
    if (auto trusted = store::trust_shipped_bundle(*shipped); !trusted)
      return std::unexpected(trusted.error());
  if (auto installed = store::install_shipped_bundle(home, build_trust(), shipped)) {
    if (!*installed) return std::unexpected(store::fmt_bundle_error(installed->error()));
    print("Installed {}.\n", core::terminal_safe(**installed));
    return {};
  }
  if (!shipped)
    return std::unexpected(std::string("install needs a bundle folder (there is none beside the program)."));
  print("The game beside the program is already installed, or a newer one is.\n");
  return {};
}

}  // namespace loader::cli
