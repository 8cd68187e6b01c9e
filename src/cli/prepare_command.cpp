#include "cli/prepare_command.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "cli/output.hpp"
#include "cli/progress_printers.hpp"
#include "core/text.hpp"
#include "game/prepare.hpp"
#include "game/vantide.hpp"
#include "store/data_home.hpp"
#include "store/install.hpp"
#include "store/settings.hpp"
#include "store/versions.hpp"

namespace loader::cli {

namespace {

// A set REVOVAVOVIV_VANTIDE_FILES is the player's answer already: say what is wrong with it.
std::string vantide_files_missing_text() {
  const char* named = std::getenv(game::VANTIDE_FILES_VARIABLE.data());
  if (named == nullptr || named[0] == '\0')
    return "Vantide's 26.3 game files were not found. Open Vantide once, or set REVOVAVOVIV_VANTIDE_FILES.";
  std::error_code ec;
  if (!std::filesystem::is_directory(named, ec))
    return fmt::format(
        "Vantide's 26.3 game files were not found (REVOVAVOVIV_VANTIDE_FILES names {}, which is not a "
        "folder).",
        named);
  return fmt::format(
      "Vantide's 26.3 game files were not found (REVOVAVOVIV_VANTIDE_FILES names {}, which holds no "
      "versions/26.3/26.3.json and 26.3.jar).",
      named);
}

}  // namespace

CommandResult prepare_with(const platform::FreeSpaceProbe& probe) {
  auto store = store::load_settings(store::data_home());
  auto bundle = store::current_version_dir(store.data_home);
  if (!bundle) return std::unexpected(store::no_current_version_text(store.data_home));
  auto files = game::find_vantide_files(store.settings.files_dir);
  if (!files) return std::unexpected(vantide_files_missing_text());
  if (auto free = store::free_disk_space(store.data_home, probe); free && *free < PREPARE_SPACE_NEEDED)
    return std::unexpected(fmt::format("Not enough disk space: {} free, {} needed.", core::size_text(*free),
                                       core::size_text(PREPARE_SPACE_NEEDED)));
  if (auto prepared = game::prepare_game(store.data_home, *bundle, *files, std::nullopt,
                                         print_prepare_progress(), print_lock_notice(), {});
      !prepared)
    return std::unexpected(prepared.error());
  print("Prepared.\n");
  return {};
}

CommandResult prepare_command(CommandArgs) {
  return prepare_with(platform::system_free_space());
}

}  // namespace loader::cli
