#include "platform/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace loader::platform {

namespace {
std::atomic<int> injected_failure{0};
}

std::expected<LockResult, std::error_code> lock_descriptor(int fd, LockKind kind, LockWait wait) {
  const int operation = (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | (wait == LockWait::No ? LOCK_NB : 0);
  for (;;) {
    int err = injected_failure.load();
    if (err == 0) {
      if (::flock(fd, operation) == 0) return LockResult::Taken;
      err = errno;
    }
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK && wait == LockWait::No) return LockResult::HeldElsewhere;
    if (err == ENOLCK) return LockResult::Unsupported;
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
}

void fail_locks_with(int error) {
  injected_failure.store(error);
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::expected<LockFile, std::error_code> LockFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return LockFile(fd);
}

std::expected<LockResult, std::error_code> LockFile::try_lock_exclusive() {
  return lock_descriptor(fd_, LockKind::Exclusive, LockWait::No);
}

void LockFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace loader::platform
