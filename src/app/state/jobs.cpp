#include "app/state/jobs.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace loader::app {

// Shared with every running job, so it outlives a runner that left jobs behind.
struct JobRunner::State {
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
  std::vector<std::stop_source> stops;  // of the jobs still running
};

JobRunner::JobRunner(core::ThreadPool& pool) : pool_(pool), state_(std::make_shared<State>()) {}

JobRunner::~JobRunner() {
  request_stop_all();
}

bool JobRunner::start(Job job) {
  std::stop_source stop;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->running;
    state_->stops.push_back(stop);
  }
  auto finish = [](const std::shared_ptr<State>& state, const std::stop_source& stop) {
    std::lock_guard lock(state->mutex);
    --state->running;
    std::erase(state->stops, stop);
    state->ended.notify_all();
  };
  bool started = false;
  try {
    started = pool_.submit([state = state_, stop, job = std::move(job), finish]() mutable {
      try {
        job(stop.get_token());
      } catch (...) {
        // A job reports its failures as messages; one that throws has nothing more to say.
      }
      job = nullptr;  // what the job captured goes before the runner hears of the end
      finish(state, stop);
    });
  } catch (...) {
    started = false;
  }
  if (!started) finish(state_, stop);
  return started;
}

std::size_t JobRunner::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

void JobRunner::request_stop_all() {
  std::vector<std::stop_source> stops;
  {
    std::lock_guard lock(state_->mutex);
    stops = state_->stops;
  }
  // Outside the lock: a request runs the jobs' own stop callbacks.
  for (auto& s : stops) s.request_stop();
}

bool JobRunner::join(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_for(lock, limit, [&] { return state_->running == 0; });
}

bool JobRunner::stop_and_wait(std::chrono::milliseconds limit) {
  request_stop_all();
  return join(limit);
}

JobRunner& window_job_runner() {
  // Never destroyed: jobs may still run while the process ends.
  static JobRunner* runner = new JobRunner();
  return *runner;
}

}  // namespace loader::app
