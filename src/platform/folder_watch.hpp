// Hears of changes to one folder's files from a background thread, so that a reader on another
// thread learns of them by loading one atomic counter instead of asking the file system.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/fd.hpp"

namespace loader::platform {

using ChangeCounter = std::atomic<std::uint64_t>;

class FolderWatch {
 public:
  // Watches `folder` (and its parent, for the folder being moved or replaced) and bumps
  // `changes` on every file made, written, renamed, removed or changed in its attributes. Fails
  // when the folder is not there, the system has no watches to give, or no thread can start.
  static std::expected<std::unique_ptr<FolderWatch>, std::error_code> start(
      const std::filesystem::path& folder, std::shared_ptr<ChangeCounter> changes);

  // Stops the thread and closes the descriptors.
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // False once the watched folder itself went away, was moved or replaced, or the watch failed:
  // from then on `changes` no longer covers the folder's path.
  bool live() const noexcept { return live_.load(std::memory_order_acquire); }

 private:
  FolderWatch(UniqueFd inotify, UniqueFd stop, int folder_wd, int parent_wd, std::string name,
              std::shared_ptr<ChangeCounter> changes);
  void run() noexcept;

  UniqueFd inotify_;
  UniqueFd stop_;
  int folder_wd_;
  int parent_wd_;
  std::string name_;  // the folder's name in its parent
  std::shared_ptr<ChangeCounter> changes_;
  std::atomic<bool> live_{true};
  // A thread of its own rather than one of the shared pool's: it blocks on the descriptors for
  // as long as the watch lives, and a pool thread is for work that ends.
  std::thread thread_;
};

}  // namespace loader::platform
