// How installed versions are named in the data home: the versions folder, and which names in it
// may be a version's. Shared by the versions and pointers (versions.hpp) and the records of what
// runs from a version (running_game.hpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace loader::store {

inline constexpr std::string_view VERSIONS_FOLDER = "versions";
inline constexpr std::string_view POINTERS_FILE = "pointers.json";
inline constexpr std::string_view STAGING_PREFIX = ".staging-";
// The longest version text: the names made from it (versions/.staging-<version>, and
// downloads/<version>.zip.part, as long) must still be names the file system takes.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;
inline constexpr std::size_t MAX_VERSION_BYTES = MAX_FILE_NAME_BYTES - STAGING_PREFIX.size();

std::filesystem::path versions_dir(const std::filesystem::path& data_home);

// The launcher's own entries in versions that are no version: the pointers file with its
// temporary and damaged copies (every name that starts "pointers.json."), and staging folders.
bool is_reserved_version_name(std::string_view name);
// A plain folder name that is none of the launcher's own entries: the only names a version
// may have, a pointer may hold and a clean-up may take for a version's.
bool is_version_folder_name(std::string_view name);

}  // namespace loader::store
