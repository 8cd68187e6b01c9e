#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "app/host/repaint.hpp"
#include "app/launcher_app.hpp"
#include "state_fixture.hpp"

namespace loader::app {
namespace {

using host::RepaintSignal;
using namespace std::chrono_literals;

TEST(RepaintSignal, EarliestRequestWinsAndOnlyOtherThreadsWake) {
  // A clock that moves only when told: every deadline is exact.
  std::atomic<RepaintSignal::Clock::rep> ticks{1'000'000};
  auto now = [&] { return RepaintSignal::Clock::time_point(RepaintSignal::Clock::duration(ticks.load())); };
  std::atomic<int> wakes{0};
  RepaintSignal signal([&] { ++wakes; }, std::this_thread::get_id(), now);
  EXPECT_FALSE(signal.deadline().has_value());

  const auto start = now();
  signal.request_after(40s);
  signal.request_after(5s);
  signal.request_after(200s);  // later than what is asked already: no change
  EXPECT_EQ(signal.deadline(), start + 5s);
  ticks += std::chrono::duration_cast<RepaintSignal::Clock::duration>(3s).count();
  signal.request_after(4s);  // 7 s after the start: still later
  EXPECT_EQ(signal.deadline(), start + 5s);
  EXPECT_EQ(wakes, 0) << "the GUI thread is not waiting while it runs the frame";

  std::thread([&] { signal.request_after(10ms); }).join();
  EXPECT_EQ(signal.deadline(), start + 3s + 10ms);
  EXPECT_EQ(wakes, 1);
  std::thread([&] { signal.request_after(30s); }).join();
  EXPECT_EQ(wakes, 1) << "a later request needs no wake";
  EXPECT_EQ(signal.deadline(), start + 3s + 10ms);

  signal.begin_frame();
  EXPECT_FALSE(signal.deadline().has_value());
  std::thread([&] { signal.request_after(30s); }).join();
  EXPECT_EQ(wakes, 2) << "after a frame any request is the earliest";
}

// Jobs keep asking while the window closes. Each job has made requests before the close and
// goes on making them after it (counted, not timed), and none of them reaches the window.
TEST(RepaintSignal, RequestsWhileTheWindowClosesNeverWakeAClosedWindow) {
  std::atomic<bool> closed{false};
  std::atomic<int> late_wakes{0};
  auto signal = std::make_shared<RepaintSignal>([&] {
    if (closed) ++late_wakes;
    std::this_thread::yield();
  });
  constexpr int JOBS = 4;
  std::vector<std::thread> jobs;
  std::atomic<bool> stop{false};
  std::atomic<long> rounds[JOBS] = {};
  for (int i = 0; i < JOBS; ++i)
    jobs.emplace_back([signal, &stop, &round = rounds[i]] {
      while (!stop) {
        signal->request_now();
        signal->begin_frame();  // keeps requests "earlier" so that each one wakes
        ++round;
      }
    });
  auto wait_for_rounds = [&](long at_least) {
    for (auto& r : rounds)
      while (r < at_least) std::this_thread::yield();
  };
  wait_for_rounds(100);
  signal->close();
  closed = true;  // from here on the wake function is gone (GLFW has ended)
  long after_close = 0;
  for (auto& r : rounds) after_close = std::max(after_close, r.load());
  wait_for_rounds(after_close + 100);
  stop = true;
  for (auto& j : jobs) j.join();
  EXPECT_EQ(late_wakes, 0);
  signal->request_now();
  EXPECT_FALSE(signal->deadline().has_value());
}

// A job's requests wait for the frame the window asked for itself: news that comes many
// times a second (a download's progress) makes no more frames than the window's own pace,
// however many requests come, and none is lost: the frame serves them all.
TEST(RepaintSignal, JobsWaitForTheWindowsOwnFrame) {
  std::atomic<RepaintSignal::Clock::rep> ticks{1'000'000};
  auto now = [&] { return RepaintSignal::Clock::time_point(RepaintSignal::Clock::duration(ticks.load())); };
  auto pass = [&](auto d) { ticks += std::chrono::duration_cast<RepaintSignal::Clock::duration>(d).count(); };
  std::atomic<int> wakes{0};
  RepaintSignal signal([&] { ++wakes; }, std::this_thread::get_id(), now);
  auto from_jobs = [&](int requests) {
    std::thread([&] {
      for (int i = 0; i < requests; ++i) signal.request_from_job();
    }).join();
  };

  // Before the window paces anything, a job's request is served at once.
  from_jobs(1);
  EXPECT_EQ(signal.deadline(), now());
  EXPECT_EQ(wakes, 1);

  // A frame asks for the next one within 400 ms: a thousand requests from jobs, in that frame
  // and after it, wake nothing and bring nothing forward.
  signal.begin_frame();
  const auto own = now() + 400ms;
  signal.request_after_holding_jobs(400ms);
  from_jobs(1000);
  pass(150ms);
  from_jobs(1000);
  EXPECT_EQ(signal.deadline(), own);
  EXPECT_EQ(wakes, 1);

  // Requests of the window itself and of the host are not held.
  signal.request_after(10ms);
  EXPECT_EQ(signal.deadline(), now() + 10ms);
  std::thread([&] { signal.request_now(); }).join();
  EXPECT_EQ(signal.deadline(), now());
  EXPECT_EQ(wakes, 2);

  // A job asking while a frame is built waits for the pace that frame sets.
  pass(10ms);
  signal.begin_frame();
  from_jobs(1);
  pass(5ms);
  signal.request_after_holding_jobs(33ms);
  EXPECT_EQ(signal.deadline(), now() + 33ms);
  // Once the held frame is due, a job's request is served by it; past it, at once.
  pass(33ms);
  signal.begin_frame();
  pass(1ms);
  from_jobs(1);
  EXPECT_EQ(signal.deadline(), now());
}

TEST(RepaintDelay, FollowsTheWindowState) {
  struct Case {
    RepaintState state;
    std::chrono::milliseconds want;
    bool scene_moves;
  } cases[] = {
      {{}, 400ms, false},
      {{.focused = true}, 33ms, true},
      {{.animating = true}, 33ms, true},
      // A job's progress and a starting play are drawn at the animation rate, focused or not.
      {{.job_running = true}, 33ms, true},
      {{.play_starting = true}, 33ms, true},
      {{.game_running = true, .focused = true}, 500ms, false},
      {{.game_running = true, .job_running = true}, 500ms, false},
      {{.minimised = true, .job_running = true}, 2000ms, false},
      {{.minimised = true, .game_running = true, .animating = true, .focused = true}, 2000ms, false},
      // Parts of the window that ask for earlier frames on their own account: the scene holds
      // still for them.
      {{.notice_shown = true}, 33ms, false},
      {{.minimised = true, .notice_shown = true}, 33ms, false},
      {{.dialog_open = true}, 200ms, false},
      {{.dialog_open = true, .account_request = true}, 150ms, false},
      {{.game_running = true, .dialog_open = true, .account_request = true}, 150ms, false},
      {{.focused = true, .dialog_open = true, .account_request = true}, 33ms, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repaint_delay(c.state), c.want) << &c - cases;
    EXPECT_EQ(scene_moves(c.state), c.scene_moves) << &c - cases;
  }
}

// The window's own state decides the delay: an idle window keeps repainting every 400 ms
// (a reply that asks for no repaint is shown within that), and a launcher-account request
// in flight in the account dialog brings it to 150 ms until its reply is applied.
TEST(RepaintDelay, IdleWindowAndAccountRequestFromTheState) {
  testing::StateFixture f;
  f.forget_construction_sync();
  f->play.refreshed_at = f->effects().now();  // the periodic refresh just ran
  auto delay = [&](bool focused = false) { return repaint_delay(repaint_state(*f, false, focused, false)); };
  EXPECT_EQ(delay(), 400ms) << "an idle, unfocused window waits no longer than 400 ms";
  EXPECT_EQ(delay(true), 33ms);
  // A download's progress is drawn at the animation rate, also while the window is not looked at.
  f->job_progress = JobProgress{"Getting ready", "Downloading", 0.5f};
  EXPECT_EQ(delay(), 33ms);
  EXPECT_EQ(delay(true), 33ms);
  f->job_progress.reset();

  f->modal = modal::Account{};
  EXPECT_EQ(delay(), 200ms);
  f->accounts.account_panel_state.reply_receiver = AccountReplyReceiver::make().first;
  EXPECT_EQ(delay(), 150ms) << "a request in flight";
  f->modal.reset();
  EXPECT_EQ(delay(), 400ms) << "the request of a closed dialog asks for no earlier frames";
  f->modal = modal::Account{};
  f->accounts.account_panel_state.reply_receiver.reset();  // its reply was applied
  EXPECT_EQ(delay(), 200ms);
}

}  // namespace
}  // namespace loader::app
