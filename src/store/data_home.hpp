// The data home: the one folder that holds everything the launcher keeps for the player.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/path_error.hpp"

namespace loader::store {

inline constexpr std::string_view DATA_HOME_NAME = "Ziderevuviv-Evaz";

// REVOVAVOVIV_HOME when set and not empty (byte for byte: no trimming, no checks); else
// Ziderevuviv-Evaz in the XDG data folder; else ./Ziderevuviv-Evaz. Made absolute against
// the current folder here, once: the preparer and the game run in folders of their own, and
// two spellings of one folder must name the same files. Creates nothing.
std::filesystem::path data_home();

// Creates versions, game, logs and backups (with missing parents, so the data home too),
// stopping at the first folder that cannot be created, which the error names.
std::expected<void, core::PathError> ensure_data_dirs(const std::filesystem::path& home);

}  // namespace loader::store
