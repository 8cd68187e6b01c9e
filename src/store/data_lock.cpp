#include "store/data_lock.hpp"

#include <utility>
#include <vector>

#include "platform/remove_tree.hpp"

namespace loader::store {

namespace fs = std::filesystem;

namespace {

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

// The lock file taken (none: another holds it).
std::expected<std::optional<platform::FileId>, core::PathError> take_lock(const fs::path& home, TurnWait wait,
                                                                          const LockWaitNotice& notice) {
  if (auto made = platform::make_folders(home); !made)
    return std::unexpected(core::PathError{made.error(), home, "create the folder"});
  TurnRequest request{wait, notice, DATA_LOCK_WAIT};
  // Two spellings of one data home meet here: a nested take never waits for its own thread.
  request.held_here = [](platform::FileId file) { return find_held(file.dev, file.ino) != nullptr; };
  auto turn = Turn::take(home / DATA_LOCK_FILE, home, request);
  if (!turn) return std::unexpected(turn.error());
  if (!*turn) return std::optional<platform::FileId>{};
  const platform::FileId file = (*turn)->file();
  if ((*turn)->nested())
    ++find_held(file.dev, file.ino)->count;
  else
    held_here.push_back(Held{file.dev, file.ino, 1, std::move(**turn)});
  return file;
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
  auto taken = take_lock(home, TurnWait::Yes, notice);
  if (!taken) return std::unexpected(taken.error());
  return DataLock((*taken)->dev, (*taken)->ino);
}

std::expected<std::optional<DataLock>, core::PathError> DataLock::try_take(const fs::path& home) {
  auto taken = take_lock(home, TurnWait::No, {});
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return std::optional<DataLock>{};
  return std::optional<DataLock>(DataLock((*taken)->dev, (*taken)->ino));
}

}  // namespace loader::store
