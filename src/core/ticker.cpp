#include "core/ticker.hpp"

#include <condition_variable>
#include <mutex>

namespace loader::core {

void SteadyTicker::start(std::function<void()> wake) {
  stop();
  thread_ = std::jthread([interval = interval_, wake = std::move(wake)](std::stop_token stop) {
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
}

void SteadyTicker::stop() noexcept {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace loader::core
