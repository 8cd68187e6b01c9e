#include "store/data_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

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
  unsigned count = 0;
  Turn turn;
};
thread_local std::vector<Held> held_here;

Held* find_held(dev_t dev, ino_t ino) {
  for (Held& h : held_here)
    if (h.dev == dev && h.ino == ino) return &h;
  return nullptr;
}

std::expected<std::optional<DataLock>, core::PathError> take_lock(const fs::path& home, TurnWait wait,
                                                                  const LockWaitNotice& notice,
                                                                  auto make_lock) {
  if (auto made = platform::make_folders(home); !made)
    return std::unexpected(core::PathError{made.error(), home, "create the folder"});
  const fs::path file = home / DATA_LOCK_FILE;
  // Never through a link: the lock must be the same file for everyone who takes it.
  auto fd = open_lock_file(file);
  if (!fd) return std::unexpected(core::PathError{fd.error(), file, "lock"});
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(core::PathError{last_error(), file, "lock"});
  if (Held* h = find_held(st.st_dev, st.st_ino)) {
    ++h->count;
    return make_lock(st.st_dev, st.st_ino);
  }
  auto turn = Turn::take(std::move(*fd), file, home, wait, notice, DATA_LOCK_WAIT);
  if (!turn) return std::unexpected(turn.error());
  if (!*turn) return std::optional<DataLock>{};
  held_here.push_back(Held{st.st_dev, st.st_ino, 1, std::move(**turn)});
  return make_lock(st.st_dev, st.st_ino);
}

}  // namespace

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
  // The turn goes with it: closing the last descriptor releases the kernel's lock, and a holder
  // file of ours is removed.
  std::erase_if(held_here, [&](const Held& x) { return x.dev == dev_ && x.ino == ino_; });
}

std::expected<DataLock, core::PathError> DataLock::take(const fs::path& home, const LockWaitNotice& notice) {
  auto taken = take_lock(home, TurnWait::Yes, notice,
                         [](dev_t dev, ino_t ino) { return std::optional<DataLock>(DataLock(dev, ino)); });
  if (!taken) return std::unexpected(taken.error());
  return std::move(**taken);
}

std::expected<std::optional<DataLock>, core::PathError> DataLock::try_take(const fs::path& home) {
  return take_lock(home, TurnWait::No, {},
                   [](dev_t dev, ino_t ino) { return std::optional<DataLock>(DataLock(dev, ino)); });
}

}  // namespace loader::store
