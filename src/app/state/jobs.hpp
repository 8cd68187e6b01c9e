// The window's one job runner: every background job of the window runs through it, on the
// process's thread pool, with a stop token of its own.
//
// Jobs never touch window state: they send messages that the per-frame update drains. When
// the window closes it asks every job to stop and waits a bounded time for them
// (stop_and_wait); a job that has not ended by then is left behind. A left job owns what it
// uses (its captures), and the process ends without static destructors, so nothing it touches is
// destroyed under it.
//
//   runner.start([sender, repaint](std::stop_token stop) {
//     auto outcome = long_work(stop);   // on a pool thread
//     if (!stop.stop_requested()) sender.send(Message{std::move(outcome)});
//   });
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

#include "core/worker_pool.hpp"

namespace loader::app {

// How long a closing window waits for its stopped jobs: long enough for a transfer to see its
// stop and a state file to be renamed into place, short enough that closing feels prompt.
inline constexpr std::chrono::milliseconds JOB_STOP_LIMIT{3000};

class JobRunner {
 public:
  using Job = std::function<void(std::stop_token)>;

  explicit JobRunner(core::ThreadPool& pool = core::shared_thread_pool());
  // Asks every job to stop and leaves those still running.
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Runs `job` on a pool thread. False when no thread could be had: the job then never runs,
  // and the caller reports that itself.
  bool start(Job job);
  // Jobs started and not yet ended.
  std::size_t running() const;
  void request_stop_all();
  // Waits until every job has ended or `limit` has passed; true when none runs any more.
  bool join(std::chrono::milliseconds limit);
  // Both of the above: what the window does as it closes.
  bool stop_and_wait(std::chrono::milliseconds limit = JOB_STOP_LIMIT);

 private:
  struct State;
  core::ThreadPool& pool_;
  std::shared_ptr<State> state_;
};

// The window's runner: its jobs and the built-in pictures' decoding. It lives for the whole
// process, which ends with platform::end_process.
JobRunner& window_job_runner();

}  // namespace loader::app
