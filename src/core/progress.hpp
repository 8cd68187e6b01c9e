// Progress of long operations: a sink taking a line and a fraction, the file-and-byte
// reporter of the bundle operations with its throttle, and remapped sinks for nested steps.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace loader::core {

using ProgressSink = std::function<void(std::string_view text, float fraction)>;

inline ProgressSink ignore_progress() {
  return [](std::string_view, float) {};
}

// Forwards to `inner` with the fraction mapped to a * f + b (a nested step's sub-range).
ProgressSink remapped_sink(ProgressSink inner, float a, float b);

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
MonotonicClock steady_clock_source();

// Owns its sink and label, so it may move into a job on another thread; an empty sink
// makes it count without reporting. Not thread-safe: one thread reports at a time.
class ProgressReporter {
 public:
  ProgressReporter(ProgressSink sink, std::string label, std::uint64_t files_total, std::uint64_t bytes_total,
                   MonotonicClock clock = steady_clock_source());

  // Forced calls always reach the sink; unforced ones when the fraction rose by a
  // hundredth or 100 ms passed since the last call.
  void emit_progress(bool force);
  void add_bytes(std::uint64_t n) {
    bytes_done_ += n;
    emit_progress(false);
  }
  void file_done() {
    ++files_done_;
    emit_progress(false);
  }
  // For counts kept elsewhere (a worker pool's atomic byte counter): sets the totals so far.
  void set_done(std::uint64_t files, std::uint64_t bytes) {
    files_done_ = files;
    bytes_done_ = bytes;
    emit_progress(false);
  }

  std::uint64_t files_done() const { return files_done_; }
  std::uint64_t bytes_done() const { return bytes_done_; }
  float last_fraction() const { return last_fraction_; }

 private:
  MonotonicClock clock_;
  std::chrono::steady_clock::time_point last_emit_;
  ProgressSink sink_;
  std::string label_;
  std::uint64_t files_done_ = 0;
  std::uint64_t files_total_;
  std::uint64_t bytes_done_ = 0;
  std::uint64_t bytes_total_;
  float last_fraction_ = 0.0f;
};

}  // namespace loader::core
