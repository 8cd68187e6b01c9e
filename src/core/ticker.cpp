#include "core/ticker.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "core/worker_pool.hpp"

namespace loader::core {

SteadyTicker::SteadyTicker(std::chrono::milliseconds interval) : interval_(interval) {}

SteadyTicker::~SteadyTicker() {
  stop();
}

void SteadyTicker::start(std::function<void()> wake) {
  stop();
  auto task =
      std::make_unique<BesideTask>([interval = interval_, wake = std::move(wake)](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        for (;;) {
          // Each wait ends `interval` after it began, or at once when the ticker stops.
          (void)woken.wait_for(lock, stop, interval, [] { return false; });
          if (stop.stop_requested()) return;
          wake();
        }
      });
  if (!task->started())
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no thread to tick on");
  task_ = std::move(task);
}

void SteadyTicker::stop() noexcept {
  if (!task_) return;
  task_->request_stop();
  task_.reset();  // waits for the last tick to end
}

}  // namespace loader::core
