// Removing a file or a whole folder tree at any depth with a bounded number of open
// descriptors (std::filesystem::remove_all keeps one per level and fails with "Too many open
// files" on a deep enough tree), and walking down to a folder below a trusted one. Everything
// below the folder a walk starts from is reached through descriptors, one name at a time:
// a name swapped between two calls cannot lead the walk anywhere else, and a symbolic link is
// removed, never followed (but for the player's own links, see open_folder_at).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fd.hpp"

namespace loader::platform {

// Opens the folder `name` of the open folder `at`. A link there is followed only when it is
// this user's own (or root's) and stands in a folder that no other user can change (judged as
// platform/trust.hpp judges the data home's own entries): a player may link a folder of the data
// home to another disk, but nobody else can put a link in the walk. Anything else there gives
// the open's own error: ELOOP or ENOTDIR for a link, ENOTDIR for a file.
std::expected<UniqueFd, std::error_code> open_folder_at(int at, const std::string& name);

// The same rule for the link itself: whether the link `name` of the open folder `at` may be
// followed (false for anything but a link).
bool may_follow_link_at(int at, const std::string& name);

// Opens `path`, a folder that lies below `base` (lexically: `base` / relative names). `base`
// itself is opened as it is, links and all (it is the data home, which the player chose); every
// name below it is opened with open_folder_at. A path outside `base` is invalid_argument.
std::expected<UniqueFd, std::error_code> open_folder_below(const std::filesystem::path& base,
                                                           const std::filesystem::path& path);

// Removes the entry `name` of the open folder `at` with all it holds; a link goes, never what
// it points to. Nothing there is success.
std::expected<void, std::error_code> remove_tree_at(int at, const std::string& name);

// Removes `path`, which lies below `base`: the folders between are opened with
// open_folder_below, the entry itself is removed with remove_tree_at. A folder on the way that is
// missing is success (nothing there to remove).
std::expected<void, std::error_code> remove_below(const std::filesystem::path& base,
                                                  const std::filesystem::path& path);

// Removes `path` with all it holds; its parent is found by the path as the system resolves it.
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

// The descriptor form: makes `name` a real folder in the open folder `at` (at most 0755, as
// make_folders) and opens it without following a link; a link or anything else but a folder in
// its place is removed first.
std::expected<UniqueFd, std::error_code> make_own_folder_at(int at, const std::string& name);

}  // namespace loader::platform
