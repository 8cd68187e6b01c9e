// Installed versions side by side in the data home's versions folder, and the three
// pointers in versions/pointers.json that say which is current, which is the one to go
// back to and which waits to become current.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json.hpp"
#include "store/bundle.hpp"
#include "store/version_folder.hpp"

namespace loader::store {

struct Pointers {
  std::optional<std::string> current;
  std::optional<std::string> previous;
  std::optional<std::string> pending;
  friend bool operator==(const Pointers&, const Pointers&) = default;
};

void describe_json(core::json::RecordSpec<Pointers>& spec);

// Never fails and takes no lock: a missing, unreadable or damaged file reads as no version
// installed. A pointer whose name is no version folder name reads as none on its own; the
// others stand (applying or rolling back to such a name reports it as an unsafe path).
Pointers read_pointers(const std::filesystem::path& data_home);

struct PointersForChange {
  Pointers pointers;
  // The file was there but could not be read or made no sense: the versions it named are not
  // known, so this run removes none.
  bool damaged = false;
};
// read_pointers for an operation about to write them: a damaged file is first set aside
// (pointers.json.damaged, as settings are), so the write that follows loses nothing of it.
PointersForChange read_pointers_for_change(const std::filesystem::path& data_home);
// Flushed before it is renamed into place. Does not create the versions folder.
std::expected<void, std::error_code> write_pointers(const Pointers& pointers,
                                                    const std::filesystem::path& data_home);
Pointers advance_pointers(const Pointers& old, const std::string& version);
// A failed write_pointers as the operations report it, naming the file.
BundleError pointers_write_error(const std::filesystem::path& data_home, std::error_code ec);

// Whether a folder below versions is one an install makes: a staging folder, or a folder with
// a version folder name whose manifest.json (a regular file, not a link) names that version.
// Anything else there is the player's, whatever its name: a linked versions folder may be
// shared with other things.
bool is_version_entry(const std::filesystem::path& folder);

// What stands at versions/<name> when it is not a version folder of the launcher's making (one
// is_version_entry knows, or one the pointers name): "a file", "a link", "a folder" and so on;
// none when nothing stands there or it is one.
std::optional<std::string> foreign_entry(const std::filesystem::path& path);

// Removes every version folder no pointer names and no running game or preparer runs from;
// links, files, claimed folders and folders that are no version's stay. While a game or a
// preparer runs whose version is not known, nothing is removed. Failures are ignored. Call it under the data
// lock and the install lock.
void prune_versions(const std::filesystem::path& data_home, const Pointers& keep);

// Removes the staging folders (versions/.staging-<version>) that runs killed meanwhile left:
// a copy half made, or a replaced one half discarded. One this process fills, or one a running
// game or preparer may still use, stays. Call it under the data lock; it takes the install lock.
void sweep_staging_leftovers(const std::filesystem::path& data_home);

std::optional<std::filesystem::path> current_version_dir(const std::filesystem::path& data_home);

// Why current_version_dir finds nothing, as the commands that need a version say it: what stands
// where the versions folder goes (a file, say), else "No bundle is installed.".
std::string no_current_version_text(const std::filesystem::path& data_home);

// The one process-wide lock under which the pointers are read, changed and written and
// the versions pruned, always taken inside the data lock (store/data_lock.hpp), which also
// keeps other processes out. Not re-entrant.
std::mutex& install_lock();

// Marks a folder under versions that an operation of this process is filling, or has
// moved into place but not yet named in the pointers, so a prune under the install lock
// leaves it alone for the life of the claim. Claims are per process.
class FolderClaim {
 public:
  FolderClaim() = default;
  FolderClaim(FolderClaim&& other) noexcept;
  FolderClaim& operator=(FolderClaim&& other) noexcept;
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
  ~FolderClaim();

  // None when another operation of this process already fills that folder.
  static std::optional<FolderClaim> take(const std::filesystem::path& folder);
  const std::filesystem::path& folder() const { return folder_; }

 private:
  explicit FolderClaim(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void release();
  std::filesystem::path folder_;
};

std::filesystem::path staging_dir(const std::filesystem::path& data_home, std::string_view version);

// Nothing pending (no value), the version now current, or why the pending one was set aside
// (its folder removed unless another pointer names it).
// `stop` ends the check early: the version stays pending (a was_stopped error).
// `known`: digests of the pending version's files taken earlier in this run (see verify_bundle).
BundleResult<std::optional<std::string>> apply_pending_version(const std::filesystem::path& data_home,
                                                               const BundleTrust& trust, std::stop_token stop,
                                                               core::KnownDigests* known = nullptr);
// `stop` before the pointers are written changes nothing (a was_stopped error).
BundleResult<std::string> roll_back(const std::filesystem::path& data_home, const BundleTrust& trust,
                                    std::stop_token stop);

// Removes a folder below the data home with everything in it; links inside are removed, never
// followed, and the folders between the data home and it are opened without following another
// user's link (platform::remove_below).
void remove_tree(const std::filesystem::path& data_home, const std::filesystem::path& folder);

}  // namespace loader::store
