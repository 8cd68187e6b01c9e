#include "platform/lock_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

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

namespace {
class NotTrustedCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "lock file"; }
  std::string message(int) const override {
    return "it belongs to another user, who could hold it; if no other Revovavoviv window or command is "
           "running, remove it";
  }
};

class HeldByUserCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "lock held by another user"; }
  std::string message(int uid) const override {
    return fmt::format(
        "a process of another user (user id {}) holds it; if no other Revovavoviv window or command is "
        "running, remove it",
        uid);
  }
};
}  // namespace

std::error_code lock_held_by_user(uid_t uid) {
  static const HeldByUserCategory category;
  return {static_cast<int>(uid), category};
}

std::optional<std::error_code> held_by_another_user(int fd) {
  const auto holder = lock_holder(fd);
  if (!holder || holder->uid == ::geteuid()) return std::nullopt;
  return lock_held_by_user(holder->uid);
}

std::error_code lock_file_not_trusted() {
  static const NotTrustedCategory category;
  return {1, category};
}

bool owned_by_another_user(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid();
}

std::expected<void, std::error_code> keep_lock_file_private(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (st.st_uid != ::geteuid()) return std::unexpected(lock_file_not_trusted());
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

std::optional<LockHolder> lock_holder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF"; a waiter's line starts "1: -> FLOCK".
  std::ifstream locks("/proc/locks");
  const std::string file = fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev),
                                       static_cast<unsigned long>(st.st_ino));
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, at;
    if (!(fields >> number >> kind >> advisory >> access >> pid >> at) || kind != "FLOCK" || at != file)
      continue;
    LockHolder holder;
    if (std::from_chars(pid.data(), pid.data() + pid.size(), holder.pid).ec != std::errc() || holder.pid <= 0)
      continue;
    struct stat proc {};
    if (::stat(fmt::format("/proc/{}", holder.pid).c_str(), &proc) != 0) continue;
    holder.uid = proc.st_uid;
    return holder;
  }
  return std::nullopt;
}

std::expected<LockFile, std::error_code> LockFile::open(const std::filesystem::path& path) {
  LockFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (file.fd_ < 0) {
    const std::error_code error(errno, std::generic_category());
    if (error == std::errc::permission_denied && owned_by_another_user(path))
      return std::unexpected(lock_file_not_trusted());
    return std::unexpected(error);
  }
  if (auto own = keep_lock_file_private(file.fd_); !own) return std::unexpected(own.error());
  return file;
}

std::expected<LockResult, std::error_code> LockFile::try_lock_exclusive() {
  return lock_descriptor(fd_, LockKind::Exclusive, LockWait::No);
}

void LockFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace loader::platform
