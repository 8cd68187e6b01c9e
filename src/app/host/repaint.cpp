#include "app/host/repaint.hpp"

namespace loader::app::host {

RepaintSignal::RepaintSignal(std::function<void()> wake, std::thread::id gui_thread, Now now)
    : wake_(std::move(wake)), gui_thread_(gui_thread), now_(std::move(now)) {}

void RepaintSignal::request_after(Clock::duration delay) {
  auto at = now_() + delay;
  std::lock_guard lock(mutex_);
  if (!open_) return;
  bool earlier = !deadline_ || at < *deadline_;
  if (earlier) deadline_ = at;
  // The GUI thread is not waiting while it runs a frame; another thread's earlier
  // request must cut the current wait short so that it is computed again. The wake
  // happens under the lock so that close() cannot finish in between.
  if (earlier && std::this_thread::get_id() != gui_thread_ && wake_) wake_();
}

std::optional<RepaintSignal::Clock::time_point> RepaintSignal::deadline() const {
  std::lock_guard lock(mutex_);
  return deadline_;
}

void RepaintSignal::begin_frame() {
  std::lock_guard lock(mutex_);
  deadline_.reset();
}

void RepaintSignal::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  deadline_.reset();
}

}  // namespace loader::app::host
