// Installed versions side by side in the data home's versions folder, and the three
// pointers in versions/pointers.json that say which is current, which is the one to go
// back to and which waits to become current.
#pragma once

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

namespace loader::store {

inline constexpr std::string_view VERSIONS_FOLDER = "versions";
inline constexpr std::string_view POINTERS_FILE = "pointers.json";
inline constexpr std::string_view STAGING_PREFIX = ".staging-";

struct Pointers {
  std::optional<std::string> current;
  std::optional<std::string> previous;
  std::optional<std::string> pending;
  friend bool operator==(const Pointers&, const Pointers&) = default;
};

void describe_json(core::json::RecordSpec<Pointers>& spec);

std::filesystem::path versions_dir(const std::filesystem::path& data_home);

// Never fails and takes no lock: a missing, unreadable or damaged file (also one with a name
// that is no plain folder name) reads as no version installed.
Pointers read_pointers(const std::filesystem::path& data_home);
// Flushed before it is renamed into place. Does not create the versions folder.
std::expected<void, std::error_code> write_pointers(const Pointers& pointers,
                                                    const std::filesystem::path& data_home);
Pointers advance_pointers(const Pointers& old, const std::string& version);

// Whether a folder below versions is one an install makes: a version folder (named by a
// version number, or holding a bundle manifest) or a staging folder.
bool is_version_entry(const std::filesystem::path& folder);

// Removes every version folder no pointer names; links, files, claimed folders and folders
// that are no version's stay. Failures are ignored. Call it under the data lock and the
// install lock.
void prune_versions(const std::filesystem::path& data_home, const Pointers& keep);

std::optional<std::filesystem::path> current_version_dir(const std::filesystem::path& data_home);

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

// Nothing pending (no value), the version now current, or why the pending one was set aside.
// `stop` ends the check early: the version stays pending (a was_stopped error).
BundleResult<std::optional<std::string>> apply_pending_version(const std::filesystem::path& data_home,
                                                               const BundleTrust& trust,
                                                               std::stop_token stop);
// `stop` before the pointers are written changes nothing (a was_stopped error).
BundleResult<std::string> roll_back(const std::filesystem::path& data_home, const BundleTrust& trust,
                                    std::stop_token stop);

// Removes a folder with everything in it; links inside are removed, never followed.
void remove_tree(const std::filesystem::path& folder);

}  // namespace loader::store
