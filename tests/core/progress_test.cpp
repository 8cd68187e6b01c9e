#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/progress.hpp"

namespace loader::core {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::vector<std::pair<std::string, float>> calls;
  ProgressSink sink() {
    return [this](std::string_view text, float f) { calls.emplace_back(std::string(text), f); };
  }
};

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  MonotonicClock source() {
    return [this] { return now; };
  }
};

TEST(ProgressReporter, EmptyOperationLine) {
  Recorder rec;
  FakeClock clock;
  auto sink = rec.sink();
  ProgressReporter r(sink, "Checking game files", 0, 0, clock.source());
  r.emit_progress(true);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].first, "Checking game files \u2014 0 / 0 files \u00b7 0 B / 0 B");
  EXPECT_EQ(rec.calls[0].second, 0.0f);
}

TEST(ProgressReporter, ThrottlesByFractionAndTime) {
  Recorder rec;
  FakeClock clock;
  auto sink = rec.sink();
  ProgressReporter r(sink, "Installing game files", 10, 1000, clock.source());
  r.emit_progress(true);
  clock.now += 50ms;
  r.add_bytes(12);  // 0.75 * 0.012 = 0.009: below a hundredth, 50 ms: throttled
  EXPECT_EQ(rec.calls.size(), 1u);
  clock.now += 50ms;
  r.emit_progress(false);  // 100 ms since the last call: emitted with no change
  ASSERT_EQ(rec.calls.size(), 2u);
  r.add_bytes(20);  // +0.015 at once
  EXPECT_EQ(rec.calls.size(), 3u);
  r.file_done();
  EXPECT_EQ(rec.calls.back().first, "Installing game files \u2014 1 / 10 files \u00b7 32 B / 1000 B");
  // A clock that goes backwards counts as no time passed.
  clock.now -= 1s;
  std::size_t before = rec.calls.size();
  r.emit_progress(false);
  EXPECT_EQ(rec.calls.size(), before);
}

// The reporter keeps its own sink and label: it can move into a job after the caller's
// copies are gone, and an empty sink only counts.
TEST(ProgressReporter, OwnsItsSinkAndLabelAndTakesAnEmptySink) {
  Recorder rec;
  FakeClock clock;
  std::optional<ProgressReporter> moved;
  {
    ProgressSink sink = rec.sink();
    std::string label = "Downloading";
    ProgressReporter r(sink, label, 1, 0, clock.source());
    sink = nullptr;
    label.assign(40, 'x');
    moved.emplace(std::move(r));
  }
  moved->file_done();
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].first, "Downloading \u2014 1 / 1 files \u00b7 0 B / 0 B");

  ProgressReporter silent({}, "Checking", 2, 10, clock.source());
  silent.add_bytes(5);
  silent.emit_progress(true);
  EXPECT_EQ(silent.bytes_done(), 5u);
  EXPECT_GT(silent.last_fraction(), 0.0f);
}

TEST(ProgressReporter, FractionIsClampedWhenFilesAreLongerThanListed) {
  Recorder rec;
  FakeClock clock;
  auto sink = rec.sink();
  ProgressReporter r(sink, "x", 1, 100, clock.source());
  r.add_bytes(1000);
  r.file_done();
  r.emit_progress(true);
  EXPECT_EQ(rec.calls.back().second, 1.0f);
}

TEST(ProgressReporter, RemappedSinks) {
  Recorder rec;
  auto copy = remapped_sink(rec.sink(), 0.4f, 0.3f);
  auto check = remapped_sink(rec.sink(), 0.29f, 0.7f);
  copy("a", 1.0f);
  check("b", 1.0f);
  copy("c", 0.0f);
  EXPECT_FLOAT_EQ(rec.calls[0].second, 0.7f);
  EXPECT_FLOAT_EQ(rec.calls[1].second, 0.99f);
  EXPECT_FLOAT_EQ(rec.calls[2].second, 0.3f);
  EXPECT_EQ(rec.calls[1].first, "b");
}

}  // namespace
}  // namespace loader::core
