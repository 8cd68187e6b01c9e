#include "core/worker_pool.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes allocated now (its runtime has it; g++ ships no
// header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/manual_ticker.hpp"

namespace loader::core {
namespace {

// Blocks until the token is stopped; true when it was.
bool wait_for_stop(std::stop_token token) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return cv.wait(lock, token, [] { return false; }) || token.stop_requested();
}

TEST(WorkerPool, ValuesComeBackInIndexOrderWithEveryByteCounted) {
  std::mutex m;
  std::set<std::thread::id> threads;
  PoolProgress last;
  PoolOptions options{.workers = 12};
  options.on_progress = [&](const PoolProgress& p) {
    EXPECT_GE(p.bytes, last.bytes);
    last = p;
  };
  auto result =
      run_ordered(200, options, [&](std::size_t i, TaskContext& task) -> std::expected<int, std::string> {
        {
          std::lock_guard lock(m);
          threads.insert(std::this_thread::get_id());
        }
        task.add_bytes(i);
        return static_cast<int>(i * i);
      });
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 200u);
  for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ((*result)[i], static_cast<int>(i * i));
  EXPECT_LE(threads.size(), 12u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  EXPECT_EQ(last.tasks_done, 200u);
  EXPECT_EQ(last.bytes, 199u * 200u / 2);
}

TEST(WorkerPool, NoTasksAndFewerTasksThanWorkers) {
  auto none = run_ordered(0, {.workers = 12}, [](std::size_t, TaskContext&) -> std::expected<void, int> {
    ADD_FAILURE();
    return {};
  });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  std::set<std::thread::id> threads;
  std::mutex m;
  auto three = run_ordered(3, {.workers = 12}, [&](std::size_t, TaskContext&) -> std::expected<void, int> {
    std::lock_guard lock(m);
    threads.insert(std::this_thread::get_id());
    return {};
  });
  ASSERT_TRUE(three);
  EXPECT_EQ(three->size(), 3u);
  EXPECT_LE(threads.size(), 3u);
}

// Task 70 fails first; task 30, still running, fails after it. The report names task 30,
// whose stop token never fired, and no task after 70 ran to its end unstopped.
TEST(WorkerPool, TwelveWorkersReportTheFirstFailureInIndexOrder) {
  std::promise<void> seventy_failed;
  auto seventy = seventy_failed.get_future();
  std::atomic<bool> thirty_saw_stop{false};
  std::atomic<int> later_unstopped{0};
  auto result = run_ordered(200, {.workers = 12},
                            [&](std::size_t i, TaskContext& task) -> std::expected<void, std::string> {
                              if (i == 30) {
                                seventy.wait();
                                thirty_saw_stop = task.stop_requested();
                                return std::unexpected("thirty");
                              }
                              if (i == 70) {
                                seventy_failed.set_value();
                                return std::unexpected("seventy");
                              }
                              if (i > 70 && !task.stop_requested()) {
                                // Started before the failure was known: it must be told to stop.
                                if (!wait_for_stop(task.stop())) ++later_unstopped;
                                return std::unexpected("stopped");
                              }
                              return {};
                            });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().index, 30u);
  EXPECT_EQ(result.error().fault, PoolFault::TaskFailed);
  EXPECT_EQ(result.error().error, "thirty");
  EXPECT_FALSE(thirty_saw_stop);
  EXPECT_EQ(later_unstopped, 0);
}

// Task 30 fails only once task 70's failure has reached the caller: asked for the first
// failure in time, the pool names 70, whether or not a failure stops the others.
TEST(WorkerPool, TheFirstFailureInTimeWinsWhenAsked) {
  for (bool stop_after_failure : {true, false}) {
    std::promise<void> seventy_failed;
    auto seventy = seventy_failed.get_future();
    bool told = false;
    PoolOptions options{
        .workers = 12, .stop_after_failure = stop_after_failure, .failure_order = FailureOrder::Time};
    options.on_progress = [&](const PoolProgress& p) {
      if (!told && p.tasks_done > p.tasks_succeeded) {
        told = true;
        seventy_failed.set_value();
      }
    };
    auto result =
        run_ordered(200, options, [&](std::size_t i, TaskContext&) -> std::expected<void, std::string> {
          if (i == 30) {
            seventy.wait();
            return std::unexpected("thirty");
          }
          if (i == 70) return std::unexpected("seventy");
          return {};
        });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().index, 70u) << stop_after_failure;
    EXPECT_EQ(result.error().error, "seventy") << stop_after_failure;
  }
}

// While a task holds on, every tick of the ticker reaches on_progress on the caller's thread.
TEST(WorkerPool, TicksReachTheCallerWhileATaskStalls) {
  testing::ManualTicker ticker;
  std::mutex m;
  std::condition_variable cv;
  int ticks = 0;
  std::thread::id caller = std::this_thread::get_id();
  bool off_thread = false;
  PoolOptions options{.workers = 2, .ticker = &ticker};
  options.on_progress = [&](const PoolProgress& p) {
    if (std::this_thread::get_id() != caller) off_thread = true;
    if (p.event != PoolEvent::Tick) return;
    std::lock_guard lock(m);
    ++ticks;
    cv.notify_all();
  };
  auto result = run_ordered(1, options, [&](std::size_t, TaskContext&) -> std::expected<void, int> {
    for (int k = 1; k <= 3; ++k) {
      ticker.tick();
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return ticks >= k; });
    }
    return {};
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(off_thread);
  ticker.tick();  // after the run: nobody is woken
}

// A ticker that cannot start (no thread to tick on) costs only the ticks: the work runs to
// its end and its own progress still comes.
TEST(WorkerPool, ATickerThatCannotStartLeavesTheWorkAndItsProgress) {
  struct NoThreadTicker final : Ticker {
    void start(std::function<void()>) override {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    void stop() noexcept override { stopped = true; }
    bool stopped = false;
  } ticker;
  std::size_t finished = 0;
  PoolOptions options{.workers = 2, .ticker = &ticker};
  options.on_progress = [&](const PoolProgress& p) {
    if (p.event == PoolEvent::TaskFinished) finished = p.tasks_done;
  };
  auto result = run_ordered(5, options,
                            [](std::size_t i, TaskContext&) -> std::expected<std::size_t, int> { return i; });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(finished, 5u);
  EXPECT_FALSE(ticker.stopped) << "a ticker that never started is not stopped";
}

TEST(WorkerPool, ATaskThatThrowsIsAFailureAtItsIndex) {
  auto result = run_ordered(50, {.workers = 4}, [](std::size_t i, TaskContext&) -> std::expected<int, int> {
    if (i == 17) throw std::runtime_error("boom");
    return 1;
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().index, 17u);
  EXPECT_EQ(result.error().fault, PoolFault::TaskThrew);
  EXPECT_EQ(result.error().detail, "boom");
}

TEST(WorkerPool, TheCallersStopReachesRunningTasksAndNoMoreStart) {
  std::stop_source stop;
  std::atomic<int> started{0};
  PoolOptions options{.workers = 2, .stop = stop.get_token()};
  // Both workers are waiting inside a task once two have started: stop from the caller's thread.
  options.on_progress = [&](const PoolProgress& p) {
    if (p.bytes == 2) stop.request_stop();
  };
  auto result =
      run_ordered(10, options, [&](std::size_t, TaskContext& task) -> std::expected<void, std::string> {
        ++started;
        task.add_bytes(1);
        if (!wait_for_stop(task.stop())) return {};
        return std::unexpected("cancelled");
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().index, 0u);
  EXPECT_EQ(result.error().error, "cancelled");
  EXPECT_EQ(started, 2);
}

TEST(WorkerPool, AStopBeforeTheStartRunsNothing) {
  std::stop_source stop;
  stop.request_stop();
  std::atomic<int> ran{0};
  auto result = run_ordered(5, {.workers = 3, .stop = stop.get_token()},
                            [&](std::size_t, TaskContext&) -> std::expected<void, int> {
                              ++ran;
                              return {};
                            });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().index, 0u);
  EXPECT_EQ(result.error().fault, PoolFault::Stopped);
  EXPECT_EQ(ran, 0);
}

// Downloads that do not depend on each other: a failure stops nothing, every task runs, and
// the first failure in index order is still the one reported.
TEST(WorkerPool, WithoutStopAfterFailureEveryTaskRuns) {
  std::atomic<int> ran{0}, saw_stop{0};
  std::vector<PoolProgress> calls;
  PoolOptions options{.workers = 12, .stop_after_failure = false};
  options.on_progress = [&](const PoolProgress& p) { calls.push_back(p); };
  auto result =
      run_ordered(100, options, [&](std::size_t i, TaskContext& task) -> std::expected<void, std::size_t> {
        ++ran;
        if (i == 70 || i == 30) return std::unexpected(i);
        if (task.stop_requested()) ++saw_stop;
        return {};
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().index, 30u);
  EXPECT_EQ(ran, 100);
  EXPECT_EQ(saw_stop, 0);
  // One call per finished task, counting up by one, on top of any byte-only calls.
  ASSERT_EQ(calls.size(), 100u);
  for (std::size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k].tasks_done, k + 1);
  EXPECT_EQ(calls.back().tasks_succeeded, 98u);
}

TEST(WorkerPool, RunEachHandsBackEveryTasksOwnOutcome) {
  auto outcomes = run_each(40, {.workers = 12}, [](std::size_t i, TaskContext&) -> std::expected<int, int> {
    if (i == 17) throw std::runtime_error("boom");
    if (i % 10 == 3) return std::unexpected(static_cast<int>(i));
    return static_cast<int>(i) * 2;
  });
  ASSERT_EQ(outcomes.size(), 40u);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& o = outcomes[i];
    if (i == 17) {
      ASSERT_FALSE(o);
      EXPECT_EQ(o.error().fault, PoolFault::TaskThrew);
      EXPECT_EQ(o.error().detail, "boom");
    } else if (i % 10 == 3) {
      ASSERT_FALSE(o);
      EXPECT_EQ(o.error().fault, PoolFault::TaskFailed);
      EXPECT_EQ(o.error().error, static_cast<int>(i));
    } else {
      ASSERT_TRUE(o);
      EXPECT_EQ(*o, static_cast<int>(i) * 2);
    }
  }

  std::stop_source stop;
  stop.request_stop();
  auto stopped = run_each(3, {.workers = 2, .stop = stop.get_token()},
                          [](std::size_t, TaskContext&) -> std::expected<void, int> { return {}; });
  ASSERT_EQ(stopped.size(), 3u);
  for (const auto& o : stopped) EXPECT_EQ(o.error().fault, PoolFault::Stopped);
}

}  // namespace
}  // namespace loader::core

namespace loader::core {
namespace {

// The pool keeps its threads: later runs take the threads of earlier ones. (A thread may still
// be on its way back to idle when the next run starts, so a few more may be made.)
// Between a fork and an exec a child of a threaded process may only make async-signal-safe
// calls: nothing of the pool runs at the fork. The child makes a pool of its own at its first use.
TEST(ThreadPool, AForkedChildAllocatesNothingUntilItUsesThePool) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "counted by the address sanitizer's allocator";
#else
  ThreadPool& parents = shared_thread_pool();
  // The parent's worker waits inside its task while the process forks: a thread caught inside
  // the allocator would leave its lock held in the child, where the child's own pool then
  // allocates.
  std::latch started(1), release(1), finished(1);
  ASSERT_TRUE(parents.submit([&] {
    started.count_down();
    release.wait();
    finished.count_down();
  }));
  started.wait();
  const std::size_t before = __sanitizer_get_current_allocated_bytes();
  const pid_t child = ::fork();
  if (child != 0) release.count_down();
  if (child == 0) {
    const bool nothing_allocated = __sanitizer_get_current_allocated_bytes() == before;
    std::promise<void> ran;
    const bool own_pool =
        &shared_thread_pool() != &parents && shared_thread_pool().submit([&] { ran.set_value(); });
    if (own_pool) ran.get_future().wait();
    ::_exit(nothing_allocated && own_pool ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  finished.wait();
#endif
}

TEST(ThreadPool, RunsReuseTheSameThreads) {
  constexpr std::size_t RUNS = 20, WORKERS = 4;
  for (std::size_t r = 0; r < RUNS; ++r) {
    auto result = run_ordered(8, {.workers = WORKERS},
                              [](std::size_t i, TaskContext&) -> std::expected<int, int> { return int(i); });
    ASSERT_TRUE(result);
  }
  EXPECT_LT(shared_thread_pool().threads(), RUNS * WORKERS / 2);
}

// A task may wait for one handed in after it: the later one gets a thread of its own.
TEST(ThreadPool, ATaskWaitingForALaterOneIsNotLeftWithoutAThread) {
  // Its threads outlive the test, so the pool does too.
  ThreadPool& pool = *new ThreadPool();
  std::latch second_ran(1);
  std::latch first_done(1);
  ASSERT_TRUE(pool.submit([&] {
    if (!pool.submit([&] { second_ran.count_down(); })) {
      ADD_FAILURE() << "the second task found no thread";
      second_ran.count_down();
    }
    second_ran.wait();
    first_done.count_down();
  }));
  first_done.wait();
  EXPECT_EQ(pool.threads(), 2u);
}

// The pool does not grow for ever: a thread idle for the whole limit ends, and a later task
// still finds a thread. The deadline only keeps a broken pool from hanging the test.
TEST(ThreadPool, IdleThreadsEndAndTheNextTaskStartsOneAgain) {
  // Never destroyed, as the process's own pool is not; held by a static so that the leak check
  // still sees it once its last thread has ended (on a loaded machine that can be before exit).
  static ThreadPool& pool = *new ThreadPool(std::chrono::milliseconds(20));
  std::latch ran(1);
  ASSERT_TRUE(pool.submit([&] { ran.count_down(); }));
  ran.wait();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pool.threads() != 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pool.threads(), 0u);
  std::latch again(1);
  ASSERT_TRUE(pool.submit([&] { again.count_down(); }));
  again.wait();
}

}  // namespace
}  // namespace loader::core

namespace loader::core {
namespace {

// The steady ticker ticks on a thread of the shared pool, runs again after a stop, and no tick
// begins after stop() returns.
TEST(SteadyTicker, TicksOnThePoolAndNeverAfterItsStop) {
  SteadyTicker ticker(std::chrono::milliseconds(1));
  for (int run = 0; run < 2; ++run) {
    std::mutex mutex;
    std::condition_variable ticked;
    int ticks = 0;
    bool stopped = false;
    bool late = false;
    ticker.start([&] {
      std::lock_guard lock(mutex);
      late |= stopped;
      ++ticks;
      ticked.notify_all();
    });
    {
      std::unique_lock lock(mutex);
      ticked.wait(lock, [&] { return ticks >= 3; });
    }
    ticker.stop();
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    ticker.stop();  // a second stop does nothing
    EXPECT_FALSE(late) << run;
  }
}

}  // namespace
}  // namespace loader::core
