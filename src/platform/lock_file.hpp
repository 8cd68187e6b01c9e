// Kernel file locks: flock(2) on a descriptor, and the single-instance lock file built on it.
// Every lock the launcher takes goes through lock_descriptor, so a file system that keeps no
// locks is recognised (and, in tests, played) in one place.
#pragma once

#include <expected>
#include <filesystem>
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

  // Opens (creating, never truncating) the file for writing.
  static std::expected<LockFile, std::error_code> open(const std::filesystem::path& path);
  std::expected<LockResult, std::error_code> try_lock_exclusive();
  void close();
  int fd() const { return fd_; }

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace loader::platform
