#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "core/path_error.hpp"
#include "core/text.hpp"
#include "store/data_home.hpp"
#include "store/settings.hpp"

namespace loader::cli {

CommandResult name_command(CommandArgs args) {
  const auto home = store::data_home();
  if (args.empty()) {
    auto store = store::load_settings(home);
    if (!store.settings.player_name)
      print("No name chosen yet.\n");
    else
      print("{}\n", core::terminal_safe(*store.settings.player_name));
    return {};
  }
  const std::string& name = args.front();
  if (!store::is_valid_player_name(name))
    return std::unexpected(std::string("A name is 2 to 16 letters, digits or underscores."));
  auto written = store::update_settings(home, [&](store::Settings& s) { s.player_name = name; });
  if (!written)
    return std::unexpected(core::path_failure("write", home / store::SETTINGS_FILE, written.error()));
  print("You play as {}.\n", name);
  return {};
}

}  // namespace loader::cli
