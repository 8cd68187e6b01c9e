// A ticker the test drives: each tick() wakes the pool (or whatever started it) once; a tick
// given before it starts is delivered when it does.
#pragma once

#include <functional>
#include <mutex>

#include "core/ticker.hpp"

namespace loader::testing {

class ManualTicker final : public core::Ticker {
 public:
  void start(std::function<void()> wake) override {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    if (pending_) {
      pending_ = false;
      wake_();
    }
  }
  void stop() noexcept override {
    std::lock_guard lock(mutex_);
    wake_ = nullptr;
  }
  void tick() {
    std::lock_guard lock(mutex_);
    if (wake_) {
      wake_();
    } else {
      pending_ = true;
    }
  }

 private:
  std::mutex mutex_;
  std::function<void()> wake_;
  bool pending_ = false;
};

}  // namespace loader::testing
