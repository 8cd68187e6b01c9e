// The data home: the one folder that holds everything the launcher keeps for the player.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/path_error.hpp"
#include "platform/trust.hpp"

namespace loader::store {

inline constexpr std::string_view DATA_HOME_NAME = "Ziderevuviv-Evaz";

// REVOVAVOVIV_HOME when set and not empty (byte for byte: no trimming, no checks); else
// Ziderevuviv-Evaz in the XDG data folder (below the home folder, which without HOME the
// password database gives); else ./Ziderevuviv-Evaz. Made absolute against the current folder
// here, once, and without "." steps: the preparer and the game run in folders of their own, and
// two spellings of one folder must name the same files. Creates nothing.
std::filesystem::path data_home();

// Makes the data home with its missing parents, held open: each missing folder is made from the
// last folder the walk of platform/trust.hpp opened (make_trusted_folders), never through a link
// put in the way meanwhile, and nothing is made below a folder that fails that rule (the error
// says what fails; trust_data_home words it for the player).
std::expected<platform::TrustedEntry, core::PathError> make_data_home(const std::filesystem::path& home);

// Creates the folder `name` in the data home, with missing parents (the data home too). When
// something else stands there, the error says what (a file, a link to a missing folder); a link
// there that another user made is refused, never followed.
std::expected<void, core::PathError> make_data_folder(const std::filesystem::path& home,
                                                      std::string_view name);

// Creates versions, game, logs and backups (make_data_folder), stopping at the first folder
// that cannot be created, which the error names. Only what needs one of them stops for its
// failure: the others go on without it.
std::expected<void, core::PathError> ensure_data_dirs(const std::filesystem::path& home);

}  // namespace loader::store
