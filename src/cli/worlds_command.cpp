#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "core/text.hpp"
#include "game/game_process.hpp"
#include "game/worlds.hpp"
#include "store/data_home.hpp"
#include "store/settings.hpp"

namespace loader::cli {

CommandResult worlds_command(CommandArgs) {
  auto store = store::load_settings(store::data_home());
  auto worlds = game::list_worlds(store.data_home);
  if (worlds.empty()) {
    print("No worlds yet.\n");
    return {};
  }
  for (const auto& world : worlds)
    print("{}  {}\n", core::terminal_safe(world.name), core::size_text(world.size));
  return {};
}

CommandResult copy_log_command(CommandArgs) {
  auto store = store::load_settings(store::data_home());
  // Tabs and line breaks stay: the copy is pasted as it is, stack traces and all.
  print("{}\n", core::terminal_safe(game::redacted_log_tail(store.data_home), core::LineBreaks::Keep));
  return {};
}

}  // namespace loader::cli
