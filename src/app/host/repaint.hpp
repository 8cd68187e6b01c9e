// Repaint requests: the per-frame update and background threads ask for the next frame
// "no later than" a delay; the window sleeps until the earliest request or input.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace loader::app::host {

class RepaintSignal {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // `wake` interrupts the window's wait; it is called only while the signal is open. `now`
  // reads the clock (tests hand in a clock of their own).
  explicit RepaintSignal(std::function<void()> wake, std::thread::id gui_thread = std::this_thread::get_id(),
                         Now now = Clock::now);

  // Asks for a frame within `delay`. Safe from any thread, also while or after the window
  // closes (then it does nothing).
  void request_after(Clock::duration delay);
  void request_now() { request_after(Clock::duration::zero()); }
  // The window's own next frame, within `delay`, which the jobs' requests wait for until then:
  // news from a job (a download's progress, many times a second) is shown at the window's pace
  // rather than each time it comes.
  void request_after_holding_jobs(Clock::duration delay);
  // A job's request: served by the next frame, no sooner than the window's pace allows.
  void request_from_job();

  // The earliest requested moment, if any (the host's wait).
  std::optional<Clock::time_point> deadline() const;
  // Called by the host when it starts a frame: requests made so far are served by it.
  void begin_frame();
  // After this no request wakes the window again; the host calls it before GLFW ends.
  void close();

 private:
  std::optional<Clock::time_point> deadline_locked() const;
  // Wakes the window's wait when the deadline came sooner than `before`.
  void woken_locked(std::optional<Clock::time_point> before);

  mutable std::mutex mutex_;
  std::function<void()> wake_;
  std::thread::id gui_thread_;
  Now now_;
  std::optional<Clock::time_point> own_;        // the window's and the host's requests
  std::optional<Clock::time_point> job_asked_;  // the first job request since the last frame
  Clock::time_point jobs_held_until_{};         // no frame for a job before this
  bool open_ = true;
};

}  // namespace loader::app::host
