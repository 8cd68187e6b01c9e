// Kernel file locks: flock(2) on a descriptor, and the single-instance lock file built on it.
// Every lock the launcher takes goes through lock_descriptor, so a file system that keeps no
// locks is recognised (and, in tests, played) in one place.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace loader::platform {

enum class LockKind { Shared, Exclusive };
enum class LockWait { No, Yes };
enum class LockResult {
  Taken,
  HeldElsewhere,  // LockWait::No only
  // The file system keeps no locks (ENOLCK: a network file system without a lock manager).
  // Nothing is held; the caller decides whether to go on without.
  Unsupported,
};

// flock with EINTR retried. Any other failure is the error.
std::expected<LockResult, std::error_code> lock_descriptor(int fd, LockKind kind, LockWait wait);

// For tests: every later lock_descriptor fails with this errno (0: locks work again), as on a
// file system that has no locks.
void fail_locks_with(int error);

// Lock files are the player's alone: a file another user can open is a turn another user can
// hold. Refuses a lock file (open at `fd`) of another user, and narrows one an earlier launcher
// made wider to 0600.
std::expected<void, std::error_code> keep_lock_file_private(int fd);
// The error of a lock file that belongs to another user, in words.
std::error_code lock_file_not_trusted();
// The error of a lock held by a process of another user (`uid`), in words.
std::error_code lock_held_by_user(uid_t uid);
// Whether the entry at `path` (not followed) belongs to another user.
bool owned_by_another_user(const std::filesystem::path& path);

// Which process holds a flock on the file open at `fd`, by the kernel's list of locks: the
// process that took it (a child that inherited it may hold it now) and its user. None when the
// list cannot be read or names none.
struct LockHolder {
  pid_t pid = 0;
  uid_t uid = 0;
};
std::optional<LockHolder> lock_holder(int fd);
// lock_held_by_user for the holder of the lock on `fd`, when it is a process of another user.
std::optional<std::error_code> held_by_another_user(int fd);

// The single-instance lock: an exclusive, non-blocking flock on a file in the data home.
// The descriptor is close-on-exec, so a started game never inherits the lock.
class LockFile {
 public:
  LockFile() = default;
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { close(); }

  // Opens (creating, never truncating) the file for writing; the player's alone
  // (keep_lock_file_private).
  static std::expected<LockFile, std::error_code> open(const std::filesystem::path& path);
  std::expected<LockResult, std::error_code> try_lock_exclusive();
  void close();
  int fd() const { return fd_; }

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace loader::platform
