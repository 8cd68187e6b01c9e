// Removing a file or a whole folder tree at any depth with a bounded number of open
// descriptors (std::filesystem::remove_all keeps one per level and fails with "Too many open
// files" on a deep enough tree). Symbolic links are removed, never followed.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace loader::platform {

// Nothing there is success.
std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path);

// Makes the folder with its missing parents; each folder made here is at most 0755 (a loose umask
// must not let other users rename game files away) and never wider than the umask allows. Folders
// already there are left as they are; a file or a link to one in the way is not_a_directory.
std::expected<void, std::error_code> make_folders(const std::filesystem::path& path);

// Makes `path` a real folder of the caller's own (with its missing parents, as make_folders): a link or
// anything else but a folder standing there is removed first, never followed, so nothing the
// caller later writes or removes inside it reaches through a link to someone else's files.
std::expected<void, std::error_code> make_own_folder(const std::filesystem::path& path);

}  // namespace loader::platform
