#include "store/data_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "platform/lock_file.hpp"

namespace loader::store {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

// The locks this thread holds, by the lock file's identity: two spellings of one data home
// meet here, so a nested take never waits for its own thread.
struct Held {
  dev_t dev;
  ino_t ino;
  int fd;
  unsigned count;
};
thread_local std::vector<Held> held_here;

Held* find_held(dev_t dev, ino_t ino) {
  for (Held& h : held_here)
    if (h.dev == dev && h.ino == ino) return &h;
  return nullptr;
}

enum class Wait { Yes, No };

std::expected<std::optional<DataLock>, core::PathError> take_lock(const fs::path& home, Wait wait,
                                                                  const LockWaitNotice& notice,
                                                                  auto make_lock) {
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return std::unexpected(core::PathError{ec, home, "create the folder"});
  const fs::path file = home / DATA_LOCK_FILE;
  auto failed = [&](std::error_code error) { return std::unexpected(core::PathError{error, file, "lock"}); };
  // Never through a link: the lock must be the same file for everyone who takes it. Non-blocking,
  // so a pipe planted under the name cannot hold the open; only a regular file is a lock.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return failed(last_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    auto error = S_ISREG(st.st_mode) ? last_error() : core::not_a_regular_file();
    ::close(fd);
    return failed(error);
  }
  if (Held* h = find_held(st.st_dev, st.st_ino)) {
    ::close(fd);
    ++h->count;
    return make_lock(st.st_dev, st.st_ino);
  }
  using platform::LockResult;
  auto locked = platform::lock_descriptor(fd, platform::LockKind::Exclusive, platform::LockWait::No);
  if (locked && *locked == LockResult::HeldElsewhere) {
    if (wait == Wait::No) {
      ::close(fd);
      return std::optional<DataLock>{};
    }
    if (notice) notice(DATA_LOCK_WAIT);
    locked = platform::lock_descriptor(fd, platform::LockKind::Exclusive, platform::LockWait::Yes);
  }
  if (!locked) {
    ::close(fd);
    return failed(locked.error());
  }
  // Refusing would stop every change on such a file system for good; the player is told that
  // two launchers must not change the data home at once.
  if (*locked == LockResult::Unsupported && notice) notice(no_locks_warning(home));
  held_here.push_back(Held{st.st_dev, st.st_ino, fd, 1});
  return make_lock(st.st_dev, st.st_ino);
}

}  // namespace

std::string no_locks_warning(const fs::path& home) {
  return fmt::format(
      "Warning: {} is on a file system without file locks; going on without them, so run one Revovavoviv "
      "window or command at a time.",
      home.string());
}

DataLock::DataLock(DataLock&& other) noexcept
    : dev_(other.dev_), ino_(other.ino_), holds_(std::exchange(other.holds_, false)) {}

DataLock& DataLock::operator=(DataLock&& other) noexcept {
  if (this != &other) {
    release();
    dev_ = other.dev_;
    ino_ = other.ino_;
    holds_ = std::exchange(other.holds_, false);
  }
  return *this;
}

DataLock::~DataLock() {
  release();
}

void DataLock::release() {
  if (!std::exchange(holds_, false)) return;
  Held* h = find_held(dev_, ino_);
  if (h == nullptr || --h->count != 0) return;
  const int fd = h->fd;
  std::erase_if(held_here, [fd](const Held& x) { return x.fd == fd; });
  ::close(fd);  // closing the last descriptor releases the kernel's lock
}

std::expected<DataLock, core::PathError> DataLock::take(const fs::path& home, const LockWaitNotice& notice) {
  auto taken = take_lock(home, Wait::Yes, notice,
                         [](dev_t dev, ino_t ino) { return std::optional<DataLock>(DataLock(dev, ino)); });
  if (!taken) return std::unexpected(taken.error());
  return std::move(**taken);
}

std::expected<std::optional<DataLock>, core::PathError> DataLock::try_take(const fs::path& home) {
  return take_lock(home, Wait::No, {},
                   [](dev_t dev, ino_t ino) { return std::optional<DataLock>(DataLock(dev, ino)); });
}

}  // namespace loader::store
