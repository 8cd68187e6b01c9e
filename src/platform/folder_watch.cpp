#include "platform/folder_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace loader::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t FOLDER_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                        IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t PARENT_EVENTS =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The watch no longer stands for the path it was made for.
constexpr std::uint32_t GONE = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

}  // namespace

std::expected<std::unique_ptr<FolderWatch>, std::error_code> FolderWatch::start(
    const fs::path& folder, std::shared_ptr<ChangeCounter> changes) {
  const fs::path parent = folder.parent_path();
  std::string name = folder.filename().native();
  if (name.empty() || parent.empty() || !changes)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return std::unexpected(last_errno());
  const int folder_wd = ::inotify_add_watch(inotify.get(), folder.c_str(), FOLDER_EVENTS);
  if (folder_wd < 0) return std::unexpected(last_errno());
  const int parent_wd = ::inotify_add_watch(inotify.get(), parent.c_str(), PARENT_EVENTS);
  if (parent_wd < 0) return std::unexpected(last_errno());
  UniqueFd stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop) return std::unexpected(last_errno());
  std::unique_ptr<FolderWatch> watch(new FolderWatch(std::move(inotify), std::move(stop), folder_wd,
                                                     parent_wd, std::move(name), std::move(changes)));
  try {
    watch->thread_ = std::thread([w = watch.get()] { w->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
  return watch;
}

FolderWatch::FolderWatch(UniqueFd inotify, UniqueFd stop, int folder_wd, int parent_wd, std::string name,
                         std::shared_ptr<ChangeCounter> changes)
    : inotify_(std::move(inotify)),
      stop_(std::move(stop)),
      folder_wd_(folder_wd),
      parent_wd_(parent_wd),
      name_(std::move(name)),
      changes_(std::move(changes)) {}

FolderWatch::~FolderWatch() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // The eventfd's counter cannot overflow from one write: the thread always wakes.
    [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
}

void FolderWatch::run() noexcept {
  // Touches only its own descriptors, `live_` and the shared counter.
  alignas(struct inotify_event) char buffer[16 * 1024];
  pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) break;  // an error on the inotify descriptor
    const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    bool changed = false, gone = false;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += ssize_t(sizeof(struct inotify_event) + event->len);
      // Lost events may have been anything.
      if (event->mask & IN_Q_OVERFLOW) changed = true;
      if (event->wd == folder_wd_) {
        if (event->mask & GONE)
          gone = true;
        else
          changed = true;
      } else if (event->wd == parent_wd_) {
        // Only the folder itself matters in its parent: renamed, removed or put in place.
        if (event->mask & GONE)
          gone = true;
        else if (event->len && std::string_view(event->name) == name_)
          gone = true;
      }
    }
    if (gone) break;
    if (changed) changes_->fetch_add(1, std::memory_order_acq_rel);
  }
  // The folder's path is no longer covered: the reader looks for itself again.
  live_.store(false, std::memory_order_release);
  changes_->fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace loader::platform
