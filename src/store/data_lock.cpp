#include "store/data_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/lock_file.hpp"
#include "platform/process.hpp"
#include "platform/remove_tree.hpp"

namespace loader::store {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

// The locks this thread holds, by the lock file's identity: two spellings of one data home
// meet here, so a nested take never waits for its own thread.
struct Held {
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;
  unsigned count = 0;
  // Without file locks: the owner file this thread made, with its identity (none: locks work).
  std::optional<fs::path> owner{};
  dev_t owner_dev = 0;
  ino_t owner_ino = 0;
};
thread_local std::vector<Held> held_here;

Held* find_held(dev_t dev, ino_t ino) {
  for (Held& h : held_here)
    if (h.dev == dev && h.ino == ino) return &h;
  return nullptr;
}

enum class Wait { Yes, No };

// Without file locks, holders take turns on data.lock.owner: made exclusively, holding its
// maker's process identity, removed by its maker as it lets go. One left by a holder that ended
// without letting go is taken over once that holder is known to have ended (a positive sign, as
// for the game's record), or, when it holds no record (its maker ended between making and
// writing it), once it is older than any such write takes.
constexpr auto ABANDONED_AFTER = std::chrono::seconds(10);
constexpr auto OWNER_POLL = std::chrono::milliseconds(50);

enum class Owner { Held, Gone, Stale };

// What stands at the owner file, and its identity when it is stale.
Owner judge_owner(const fs::path& owner, struct stat& judged) {
  platform::UniqueFd fd(::open(owner.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? Owner::Gone : Owner::Held;
  if (::fstat(fd.get(), &judged) != 0 || !S_ISREG(judged.st_mode)) return Owner::Held;
  auto text = platform::read_all(fd.get(), 256);
  if (!text) return Owner::Held;
  auto holder = platform::parse_identity_record(*text);
  if (!holder) {
    const auto age =
        std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(judged.st_ctim.tv_sec);
    return age > ABANDONED_AFTER ? Owner::Stale : Owner::Held;
  }
  return platform::process_state(*holder) == platform::ProcessState::Ended ? Owner::Stale : Owner::Held;
}

// Removes the stale owner file judged, and only that one: it is moved aside first, and put back
// when what was moved is not the file judged (another taker replaced it meanwhile).
void remove_stale_owner(const fs::path& owner, const struct stat& judged) {
  static std::atomic<unsigned> count{0};
  fs::path aside = owner;
  aside += fmt::format(".{}-{}.stale", ::getpid(), count.fetch_add(1));
  if (::rename(owner.c_str(), aside.c_str()) != 0) return;
  struct stat moved {};
  if (::lstat(aside.c_str(), &moved) == 0 &&
      (moved.st_dev != judged.st_dev || moved.st_ino != judged.st_ino)) {
    if (::link(aside.c_str(), owner.c_str()) != 0) return;  // a new holder's: it stays aside
  }
  ::unlink(aside.c_str());
}

// Makes data.lock.owner for this process; none when another holder has it (waited for with
// Wait::Yes).
std::expected<std::optional<struct stat>, std::error_code> take_owner_file(const fs::path& owner, Wait wait,
                                                                           const LockWaitNotice& notice) {
  auto self = platform::process_identity(::getpid());
  if (!self) return std::unexpected(std::make_error_code(std::errc::no_such_process));
  const std::string record = platform::identity_record(*self);
  bool told = false;
  for (;;) {
    platform::UniqueFd fd(::open(owner.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd) {
      struct stat made {};
      if (auto written = platform::write_all(fd.get(), record); !written || ::fstat(fd.get(), &made) != 0) {
        const auto error = written ? platform::last_errno() : written.error();
        ::unlink(owner.c_str());
        return std::unexpected(error);
      }
      return made;
    }
    if (errno != EEXIST) return std::unexpected(platform::last_errno());
    struct stat judged {};
    switch (judge_owner(owner, judged)) {
      case Owner::Gone:
        continue;
      case Owner::Stale:
        remove_stale_owner(owner, judged);
        continue;
      case Owner::Held:
        break;
    }
    if (wait == Wait::No) return std::optional<struct stat>{};
    if (!told && notice) notice(DATA_LOCK_WAIT);
    told = true;
    std::this_thread::sleep_for(OWNER_POLL);
  }
}

std::expected<std::optional<DataLock>, core::PathError> take_lock(const fs::path& home, Wait wait,
                                                                  const LockWaitNotice& notice,
                                                                  auto make_lock) {
  if (auto made = platform::make_folders(home); !made)
    return std::unexpected(core::PathError{made.error(), home, "create the folder"});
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
  Held held;
  held.dev = st.st_dev;
  held.ino = st.st_ino;
  held.fd = fd;
  held.count = 1;
  if (*locked == LockResult::Unsupported) {
    // The player is told that the file system keeps no locks; the versions' writers still take
    // turns, through the owner file.
    if (notice) notice(no_locks_warning(home));
    const fs::path owner = home / DATA_OWNER_FILE;
    auto made = take_owner_file(owner, wait, notice);
    if (!made || !*made) ::close(fd);
    if (!made) return std::unexpected(core::PathError{made.error(), owner, "lock"});
    if (!*made) return std::optional<DataLock>{};
    held.owner = owner;
    held.owner_dev = (*made)->st_dev;
    held.owner_ino = (*made)->st_ino;
  }
  held_here.push_back(held);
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
  if (h->owner) {
    // Ours only: never one that a taker made after judging ours stale.
    struct stat named {};
    if (::lstat(h->owner->c_str(), &named) == 0 && named.st_dev == h->owner_dev &&
        named.st_ino == h->owner_ino)
      ::unlink(h->owner->c_str());
  }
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
