#include "app/host/repaint.hpp"

#include <algorithm>

namespace loader::app::host {

RepaintSignal::RepaintSignal(std::function<void()> wake, std::thread::id gui_thread, Now now)
    : wake_(std::move(wake)), gui_thread_(gui_thread), now_(std::move(now)) {}

std::optional<RepaintSignal::Clock::time_point> RepaintSignal::deadline_locked() const {
  std::optional<Clock::time_point> job;
  if (job_asked_) job = std::max(*job_asked_, jobs_held_until_);
  if (!own_) return job;
  if (!job) return own_;
  return std::min(*own_, *job);
}

void RepaintSignal::woken_locked(std::optional<Clock::time_point> before) {
  // The GUI thread is not waiting while it runs a frame; another thread's earlier
  // request must cut the current wait short so that it is computed again. The wake
  // happens under the lock so that close() cannot finish in between.
  const bool earlier = !before || deadline_locked() < before;
  if (earlier && std::this_thread::get_id() != gui_thread_ && wake_) wake_();
}

void RepaintSignal::request_after(Clock::duration delay) {
  auto at = now_() + delay;
  std::lock_guard lock(mutex_);
  if (!open_) return;
  const auto before = deadline_locked();
  own_ = own_ ? std::min(*own_, at) : at;
  woken_locked(before);
}

void RepaintSignal::request_after_holding_jobs(Clock::duration delay) {
  auto at = now_() + delay;
  std::lock_guard lock(mutex_);
  if (!open_) return;
  const auto before = deadline_locked();
  own_ = own_ ? std::min(*own_, at) : at;
  jobs_held_until_ = at;
  woken_locked(before);
}

void RepaintSignal::request_from_job() {
  auto at = now_();
  std::lock_guard lock(mutex_);
  if (!open_) return;
  const auto before = deadline_locked();
  if (!job_asked_) job_asked_ = at;
  woken_locked(before);
}

std::optional<RepaintSignal::Clock::time_point> RepaintSignal::deadline() const {
  std::lock_guard lock(mutex_);
  return deadline_locked();
}

void RepaintSignal::begin_frame() {
  std::lock_guard lock(mutex_);
  own_.reset();
  job_asked_.reset();
}

void RepaintSignal::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  own_.reset();
  job_asked_.reset();
}

}  // namespace loader::app::host
