// Wakes a waiting thread at a steady pace, so it can report progress while nothing else
// happens (a transfer that stalls). The program's ticker runs on a thread of the shared pool
// while it ticks; a test hands in one it drives by hand.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace loader::core {

class BesideTask;

class Ticker {
 public:
  virtual ~Ticker() = default;
  // Calls `wake` at every tick from now until stop(); `wake` returns at once. May throw
  // when the ticker cannot start; the worker pool, which starts it, then goes without ticks.
  virtual void start(std::function<void()> wake) = 0;
  // No call of `wake` begins after this returns.
  virtual void stop() noexcept = 0;
};

class SteadyTicker final : public Ticker {
 public:
  explicit SteadyTicker(std::chrono::milliseconds interval);
  ~SteadyTicker() override;
  SteadyTicker(const SteadyTicker&) = delete;
  SteadyTicker& operator=(const SteadyTicker&) = delete;

  void start(std::function<void()> wake) override;
  void stop() noexcept override;

 private:
  std::chrono::milliseconds interval_;
  std::unique_ptr<BesideTask> task_;
};

}  // namespace loader::core
