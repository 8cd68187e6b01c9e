// The single-instance lock: an exclusive, non-blocking flock on a file in the data home.
// The descriptor is close-on-exec, so a started game never inherits the lock.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

namespace loader::platform {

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
  // True when this process now holds the exclusive lock; false when another holds it.
  std::expected<bool, std::error_code> try_lock_exclusive();
  void close();
  int fd() const { return fd_; }

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace loader::platform
