// The Vantide client's game files, the bundle's preparer, the prepare root that mirrors the
// bundle's preparer inputs, and the quick readiness check.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/path_error.hpp"
#include "platform/process.hpp"

namespace loader::game {

// The only game version handled: folder and file names of the game files, the prepared output.
inline constexpr std::string_view GAME_VERSION = "26.3";

inline constexpr std::string_view VANTIDE_FILES_VARIABLE = "REVOVAVOVIV_VANTIDE_FILES";
inline constexpr std::string_view PREPARE_ROOT_FOLDER = "prepare-root";
inline constexpr std::string_view SYNC_MARKER = ".synced-from";

// True when `versions/26.3/26.3.json` and `versions/26.3/26.3.jar` under it are files
// (links followed).
bool holds_vantide_files(const std::filesystem::path& folder);

// The first candidate that holds the game files: the settings' folder, REVOVAVOVIV_VANTIDE_FILES,
// then vantide-launcher/minecraft and vantide-launcher/linked-minecraft under the user's data folder.
std::optional<std::filesystem::path> find_vantide_files(
    const std::optional<std::filesystem::path>& files_dir);

std::filesystem::path preparer_path(const std::filesystem::path& bundle);
// `prepared/26.3` in the data home.
std::filesystem::path prepared_output_dir(const std::filesystem::path& data_home);

// The preparer of the bundle, run from the bundle folder, with the variables that would point
// it elsewhere removed; no arguments yet, streams inherited.
platform::ProcessCommand preparer_command(const std::filesystem::path& bundle);

// Copies a folder's entries into `target` (created with its parents). Folders are copied by
// recursion, but a link is never followed into a folder: only regular files (links to them
// included) are copied; any other entry ends the copy with an error. Each copy is a file of its
// own, sharing the source's blocks where the file system can (never a hard link).
std::expected<void, std::error_code> copy_tree(const std::filesystem::path& source,
                                               const std::filesystem::path& target);

// Brings `prepare-root` up to date with the bundle unless its marker already names it. Anything
// but a real folder in its place is the player's: kept, and named in the error. Below the data
// home every step goes through descriptors opened without following a link, so nothing outside
// it is written or removed, whatever is swapped in meanwhile.
std::expected<std::filesystem::path, core::PathError> sync_prepare_root(
    const std::filesystem::path& data_home, const std::filesystem::path& bundle);

// True only when the preparer's check mode ran and exited with 0.
bool run_prepare_check(const std::filesystem::path& bundle, const std::filesystem::path& data_home);

// run_prepare_check for the current installed version; false when none is installed.
bool is_prepared(const std::filesystem::path& data_home);

}  // namespace loader::game
