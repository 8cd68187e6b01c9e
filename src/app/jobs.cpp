#include "app/jobs.hpp"

#include <thread>

namespace loader::app {

// Shared with every job thread, so it outlives an abandoning runner.
struct JobRunner::State {
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
  std::vector<std::stop_source> stops;  // of the jobs still running
};

JobRunner::JobRunner() : state_(std::make_shared<State>()) {}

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
  try {
    std::thread([state = state_, stop, job = std::move(job), finish]() mutable {
      try {
        job(stop.get_token());
      } catch (...) {
        // A job reports its failures as messages; one that throws has nothing more to say.
      }
      job = nullptr;  // what the job captured goes before the runner hears of the end
      finish(state, stop);
    }).detach();
  } catch (...) {
    finish(state_, stop);
    return false;
  }
  return true;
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

JobRunner& window_job_runner() {
  // Never destroyed: jobs may still run while the process ends.
  static JobRunner* runner = new JobRunner();
  return *runner;
}

}  // namespace loader::app
