// The data home's one lock: every change of the installed versions, the pointers, the live
// folder and the downloads happens while it is held, whichever process or thread makes it.
// It is the turn on data.lock (store/turns.hpp): a kernel file lock, so a process that is killed
// releases it, and its descriptor is close-on-exec, so a started game never holds it.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/path_error.hpp"
#include "store/turns.hpp"

namespace loader::store {

class DataLock {
 public:
  DataLock(DataLock&& other) noexcept;
  DataLock& operator=(DataLock&& other) noexcept;
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;
  ~DataLock();

  // Waits until this thread holds the data home's lock. A thread that holds it already takes
  // it again at once (an operation calls others that take it too). Creates the data home.
  // A failure names the folder or the lock file it concerns. On a file system without locks
  // (told to `notice`) holders take turns on the holder file DATA_OWNER_FILE instead.
  static std::expected<DataLock, core::PathError> take(const std::filesystem::path& home,
                                                       const LockWaitNotice& notice = {});
  // As take, but none at once when another thread or process holds it.
  static std::expected<std::optional<DataLock>, core::PathError> try_take(const std::filesystem::path& home);

 private:
  DataLock(dev_t dev, ino_t ino) : dev_(dev), ino_(ino), holds_(true) {}
  void release();
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool holds_ = false;
};

}  // namespace loader::store
