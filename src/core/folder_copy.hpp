// One walk for copying a folder's entries into another: folders are copied by recursion and a
// link is never followed into a folder; what becomes of everything else is the caller's policy.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>

namespace loader::core {

// What the walk does with an entry that is not a folder and, links followed, not a regular
// file (a link to a folder, a pipe, a device, a dangling link).
enum class OtherEntry {
  Refuse,  // ends the copy: is_a_directory for a link to a folder, not_supported otherwise
  Skip,    // passes over it
  PassOn,  // hands it to copy_file like any other entry, which decides
};

using FileCopier = std::function<std::expected<void, std::error_code>(const std::filesystem::path& from,
                                                                      const std::filesystem::path& to)>;

struct FolderCopyPolicy {
  OtherEntry other = OtherEntry::Refuse;
  // Empty: std::filesystem::copy_file to a new file in the target's place, so that the copy
  // never writes through a link there.
  FileCopier copy_file{};
};

// Copies the entries of `source` into `target` (created with its parents). Adds and replaces,
// never deletes; the first failure ends the copy. The target and every folder below it become
// real folders (a link or a file in a folder's place is removed first), and a file is replaced
// by a new one, so nothing is written through a link to a place outside the target.
std::expected<void, std::error_code> copy_folder(const std::filesystem::path& source,
                                                 const std::filesystem::path& target,
                                                 const FolderCopyPolicy& policy = {});

}  // namespace loader::core
