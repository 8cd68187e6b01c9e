// The data home: the one folder that holds everything the launcher keeps for the player.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace loader::store {

inline constexpr std::string_view DATA_HOME_NAME = "Ziderevuviv-Evaz";

// REVOVAVOVIV_HOME when set and not empty (byte for byte: no trimming, no checks); else
// Ziderevuviv-Evaz in the XDG data folder; else ./Ziderevuviv-Evaz. Creates nothing.
std::filesystem::path data_home();

// Creates versions, game, logs and backups (with missing parents, so the data home too),
// stopping at the first folder that cannot be created.
std::expected<void, std::error_code> ensure_data_dirs(const std::filesystem::path& home);

}  // namespace loader::store
