// One walk for copying a folder's entries into another: folders are copied by recursion and a
// link is never followed into a folder; what becomes of everything else is the caller's policy.
// Both trees are walked through descriptors, one name at a time, so a name swapped between two
// calls never leads a write outside the target.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace loader::core {

// What the walk does with an entry that is not a folder and, links followed, not a regular
// file (a link to a folder, a pipe, a device, a dangling link).
enum class OtherEntry {
  Refuse,  // ends the copy: is_a_directory for a link to a folder, not_supported otherwise
  Skip,    // passes over it
  PassOn,  // ends the copy with the error a reader of regular files gives (not_a_regular_file)
};

// One regular file on its way: the source open for reading, and where its copy goes.
struct FileToCopy {
  int source;
  const struct stat& status;  // of the open source
  int target_folder;
  const std::string& name;  // of the copy in the target folder
};

using FileCopier = std::function<std::expected<void, std::error_code>(const FileToCopy& file)>;

struct FolderCopyPolicy {
  OtherEntry other = OtherEntry::Refuse;
  // Empty: copy_file_into with default options.
  FileCopier copy_file{};
};

// Copies the entries of `source` into `target` (created with its parents). Adds and replaces,
// never deletes; the first failure ends the copy. The target and every folder below it become
// real folders (a link or a file in a folder's place is removed first), and a file is replaced
// by a new one, so nothing is written through a link to a place outside the target.
std::expected<void, std::error_code> copy_folder(const std::filesystem::path& source,
                                                 const std::filesystem::path& target,
                                                 const FolderCopyPolicy& policy = {});

// The descriptor form: copies the entries of the open folder `source` into the folder `name`
// of the open folder `target_parent`, made a real folder of our own as above.
std::expected<void, std::error_code> copy_folder_at(int source, int target_parent, const std::string& name,
                                                    const FolderCopyPolicy& policy = {});

// Opens the entry `name` of the open folder `at` for reading when, links followed, it is a
// regular file: a folder gives is_a_directory, anything else not_a_regular_file(), and a link is
// followed only where platform::may_follow_link_at allows (else ELOOP). A pipe swapped in
// between the look and the open never blocks the open.
std::expected<int, std::error_code> open_regular_file_at(int at, const std::string& name,
                                                         struct stat& status);

struct FileCopyOptions {
  // The copy's permission bits; none: 0755 when the source has an execute bit, else 0644.
  std::optional<unsigned> mode{};
  // Shares the source's blocks (a reflink) where the file system can: a copy of its own all the
  // same, which a change to either file never reaches; else the bytes are copied.
  bool clone = false;
  // Flushes the copy to disk before it is closed.
  bool flush = false;
  // Told the bytes copied as they go.
  std::function<void(std::uint64_t)> on_bytes{};
};

// Copies the open regular file `source` (its status given) to `name` in the open folder
// `target_folder`: whatever stands there first is unlinked (a folder stays, is_a_directory) and
// the copy is a new file made with O_EXCL and O_NOFOLLOW, owner-only until it is whole.
std::expected<void, std::error_code> copy_file_into(int source, const struct stat& status, int target_folder,
                                                    const std::string& name,
                                                    const FileCopyOptions& options = {});

}  // namespace loader::core
