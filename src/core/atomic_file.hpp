// State files survive a power cut: they are written to a temporary sibling, flushed,
// renamed over the target, and the folder is flushed so the rename itself is durable.
// A state file is never truncated in place.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fd.hpp"

namespace loader::core {

// The sibling whose lock the writers of a JSON state file share: its extension replaced by
// "json.tmp" (settings.json -> settings.json.tmp).
std::filesystem::path json_tmp_sibling(const std::filesystem::path& target);

struct AtomicWriteOptions {
  mode_t mode = 0644;
  // A fixed sibling whose lock the writers of one file share (json_tmp_sibling): writers that
  // name the same one take turns, so none empties or renames what another is writing. It is
  // made (0600) while a writer holds it and removed as the writer lets go; one that belongs to
  // another user, or anything but a file there, fails the write with an error that names it.
  // Empty: no turns.
  std::filesystem::path turn = {};
};

// Whether `name` is one of the randomly named temporaries of a file named `target_name`.
bool is_temp_sibling_name(std::string_view name, std::string_view target_name);

// Removes the randomly named temporaries of `target` that a writer killed or crashed left
// beside it; one a writer is still filling stays. Failures are ignored.
void remove_temp_siblings(const std::filesystem::path& target);

// Writes `bytes` to a new temporary sibling, flushes it, renames it over `target` and flushes
// the folder. The temporary is made with O_EXCL and O_NOFOLLOW under a random name,
// "<name>.<16 lowercase hex digits>.tmp", and given `options.mode` (a mode that cannot be set
// fails the write), so nothing that stood there before (another user's file, a link) ever
// becomes the target. On a failure before the rename the target is untouched and the temporary
// gone. Temporaries that earlier writes of the same target left go first.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                       std::string_view bytes,
                                                       const AtomicWriteOptions& options = {});

// The current bytes of a file (nullopt when it does not exist) turned into the bytes to
// write in their place, or an error that leaves the file as it is.
using FileChange =
    std::function<std::expected<std::string, std::error_code>(const std::optional<std::string>& current)>;

// Read-modify-write of one file: reads `target`, lets `change` decide the new bytes and
// writes them as write_file_atomic does, all while holding the turn. Updaters that share
// `options.turn` (required) therefore take turns, and none undoes a change another made
// meanwhile. `max_bytes` bounds the read (file_too_large).
std::expected<void, std::error_code> update_file_atomic(const std::filesystem::path& target,
                                                        std::uint64_t max_bytes, const FileChange& change,
                                                        const AtomicWriteOptions& options);

// Moves a damaged state file aside to the first free name of "<name>.damaged", ".damaged.1",
// ".damaged.2" and so on, so every damaged copy is kept for the player to look into; a name in
// use is never replaced. False when it could not be moved (it then stays where it is).
bool set_damaged_file_aside(const std::filesystem::path& file);

// Whether a link in the last place of a path is followed when a file is opened for reading.
enum class Links { Follow, Refuse };

// The error for a path that names a pipe, a socket or a device rather than a regular file.
std::error_code not_a_regular_file();

// Opens a file for reading only when it is a regular file. A pipe or a device in its place
// (a hand-made one, or a link to one) is refused before it is read: a pipe with no writer
// would otherwise hold the reader for ever. A folder gives is_a_directory, a refused link
// ELOOP. Every reader of the data home opens its files through this.
std::expected<platform::UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                                     Links links = Links::Follow);

// Reads a whole regular file (open_regular_file). `max_bytes` guards against files that are
// far larger than any valid one (the result is then file_too_large).
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::uint64_t max_bytes = UINT64_MAX,
                                                      Links links = Links::Follow);

// At most `max_bytes` from the start of a regular file; a longer file is no error.
std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path,
                                                             std::uint64_t max_bytes,
                                                             Links links = Links::Follow);

// Flushes a folder's entries (after a rename or a create inside it).
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder);

// Flushes everything written to the file system that holds the folder: one call in place of
// a flush of each of many new files. It reports only the write-back errors recorded after the
// folder was opened: where files were written before, open a FileSystemFlush ahead of them.
std::expected<void, std::error_code> sync_file_system(const std::filesystem::path& folder);

// sync_file_system in two steps: opened (on an existing folder of the file system) before the
// files it is to vouch for are written, so that an error while they are written back is seen.
class FileSystemFlush {
 public:
  static std::expected<FileSystemFlush, std::error_code> open(const std::filesystem::path& folder);
  std::expected<void, std::error_code> run() const;
  // Flushes the folder's own entries (files created, renamed or removed in it), as sync_folder
  // does, through the descriptor opened before they changed.
  std::expected<void, std::error_code> sync_entries() const;

 private:
  explicit FileSystemFlush(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::UniqueFd fd_;
};

}  // namespace loader::core
