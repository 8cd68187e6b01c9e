// The one ordered worker pool: runs `count` tasks on min(workers, count) threads and hands
// the results back in index order, as if the tasks had run one after another.
//
//   core::PoolOptions options{.workers = 12, .stop = stop_token};
//   options.on_progress = [&](const core::PoolProgress& p) { reporter.set_bytes(p.bytes); };
//   auto done = core::run_ordered(addresses.size(), options,
//       [&](std::size_t i, core::TaskContext& task) -> std::expected<void, std::string> {
//         ... download addresses[i]; pass task.stop() to the transfer; task.add_bytes(n) ...
//       });
//   if (!done) return std::unexpected(pool_failure_text(done.error()));
//
// Rules:
// - Indices are handed out in increasing order by an atomic counter.
// - A failing task stops the tasks after it (their stop token fires, no later index is
//   started); the tasks before it run to their end, so the failure reported is always the
//   first in index order, whatever order the threads finish in (or, with failure_order
//   Time, the one that failed first). With stop_after_failure off every task runs whatever
//   the others do (independent downloads); run_each then hands back every task's own
//   outcome.
// - The caller's stop token stops every task; a task that never ran is reported as Stopped.
// - A task that throws, or a worker thread that cannot be started, is a reported failure;
//   every task that did start has ended before run_ordered returns.
// - The workers are threads of the process's one thread pool (shared_thread_pool), kept for
//   the next run rather than started anew each time.
// - on_progress runs on the calling thread (which otherwise sleeps until the pool is done,
//   no polling): once for every finished task, in the order they finish, whenever bytes
//   are added (byte-only calls are coalesced), and at every tick of the ticker if one is
//   given.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/ticker.hpp"

namespace loader::core {

// Why on_progress is called.
enum class PoolEvent { TaskFinished, BytesAdded, Tick };

// The process's threads for background work: every parallel run, every window job and every
// wait for a child process runs on one of them. A task takes an idle thread, or a new one
// when all are busy, so tasks may wait on one another (a job running an ordered pool) without
// running short of threads. A thread is kept for later tasks until it has been idle for
// `idle_limit`, then it ends; the shared pool itself is never destroyed, so a task still running
// while the process ends touches nothing freed.
class ThreadPool {
 public:
  explicit ThreadPool(std::chrono::milliseconds idle_limit = std::chrono::seconds(30))
      : idle_limit_(idle_limit) {}
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // False when no thread was idle and none could be started: the task then never runs.
  bool submit(std::function<void()> task);
  // Threads running now, busy or idle.
  std::size_t threads() const;

 private:
  void serve();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
  std::chrono::milliseconds idle_limit_;
};

ThreadPool& shared_thread_pool();

// Sleeps `duration`, ending early when `stop` is requested (at once when it was before);
// false when it ended by the stop.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::nanoseconds duration);

// One task run on the shared pool beside the caller's own work, with a stop token of its own;
// join() (or the end of its scope) waits for it. Where no thread can be had it never runs:
// started() says so, and the caller does the work itself.
class BesideTask {
 public:
  explicit BesideTask(std::function<void(std::stop_token)> task);
  BesideTask(const BesideTask&) = delete;
  BesideTask& operator=(const BesideTask&) = delete;
  ~BesideTask() { join(); }

  bool started() const { return state_ != nullptr; }
  void request_stop() { stop_.request_stop(); }
  void join();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  std::stop_source stop_;
  // Shared with the pool thread, which may still signal after the waiter has gone.
  std::shared_ptr<State> state_;
};

struct PoolProgress {
  std::size_t tasks_done = 0;       // finished, successfully or not
  std::size_t tasks_succeeded = 0;  // of those, the ones that succeeded
  std::uint64_t bytes = 0;          // the sum of every add_bytes so far
  PoolEvent event = PoolEvent::TaskFinished;
};

// Which failure run_ordered reports when several tasks fail.
enum class FailureOrder {
  Index,  // the first in index order, as if the tasks had run one after another
  Time,   // the first to fail
};

struct PoolOptions {
  std::size_t workers = 1;  // 0 is taken as 1
  std::stop_token stop{};
  std::function<void(const PoolProgress&)> on_progress{};
  // Off: a failing task does not stop the others.
  bool stop_after_failure = true;
  FailureOrder failure_order = FailureOrder::Index;
  // Wakes on_progress while the tasks run; none: only their own events do.
  Ticker* ticker = nullptr;
};

enum class PoolFault {
  TaskFailed,        // the task returned its error (in `error`)
  TaskThrew,         // the task threw (what() in `detail`)
  Stopped,           // the caller stopped the pool before this task ran
  ThreadNotStarted,  // a worker thread could not be started (`detail`); nothing is reported per task
};

template <class E>
struct PoolFailure {
  std::size_t index = 0;  // the task; for ThreadNotStarted, the number of tasks
  PoolFault fault = PoolFault::TaskFailed;
  std::optional<E> error{};  // TaskFailed only
  std::string detail{};
};

struct PoolEngine;

// What one running task sees.
class TaskContext {
 public:
  // Fires when the caller stops the pool or a task before this one failed.
  std::stop_token stop() const noexcept { return stop_; }
  bool stop_requested() const noexcept { return stop_.stop_requested(); }
  // Adds to the pool's atomic byte counter (progress of downloads and checks).
  void add_bytes(std::uint64_t n) noexcept;
  std::size_t index() const noexcept { return index_; }
  // Which worker thread runs the task, below the number of workers: for state kept per thread
  // (a connection pool of its own, a buffer).
  std::size_t worker() const noexcept { return worker_; }

 private:
  friend struct PoolEngine;
  TaskContext(PoolEngine& engine, std::size_t index, std::size_t worker, std::stop_token stop)
      : engine_(engine), index_(index), worker_(worker), stop_(std::move(stop)) {}
  PoolEngine& engine_;
  std::size_t index_;
  std::size_t worker_;
  std::stop_token stop_;
};

// The scheduling without the result types. `body` returns true when the task succeeded.
struct PoolRunReport {
  std::vector<std::optional<std::string>> thrown;  // per index: what a throwing task said
  std::optional<std::string> thread_fault;
  std::optional<std::size_t> first_failed_in_time;  // the task that failed (or threw) first
};
PoolRunReport run_pool(std::size_t count, const PoolOptions& options,
                       const std::function<bool(std::size_t, TaskContext&)>& body);

template <class T>
using PoolValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class E, class T = void>
using PoolResult = std::expected<std::vector<PoolValue<T>>, PoolFailure<E>>;

// Runs the tasks and keeps each outcome in its index's slot (a slot left empty never ran).
template <class Outcome, class F, class Slot>
PoolRunReport run_into_slots(std::size_t count, const PoolOptions& options, F& task,
                             std::vector<std::optional<Slot>>& slots) {
  return run_pool(count, options, [&](std::size_t i, TaskContext& context) {
    Outcome outcome = task(i, context);
    if constexpr (std::is_void_v<typename Outcome::value_type>) {
      if (outcome) {
        slots[i].emplace(std::monostate{});
      } else {
        slots[i].emplace(std::unexpected(std::move(outcome.error())));
      }
    } else {
      slots[i].emplace(std::move(outcome));
    }
    return slots[i]->has_value();
  });
}

// `task(index, context)` returns std::expected<T, E> (T may be void). The values come back
// in index order; the failure is the first in index order.
template <class F, class Outcome = std::invoke_result_t<F&, std::size_t, TaskContext&>>
auto run_ordered(std::size_t count, const PoolOptions& options, F&& task)
    -> PoolResult<typename Outcome::error_type, typename Outcome::value_type> {
  using T = typename Outcome::value_type;
  using E = typename Outcome::error_type;
  using Value = PoolValue<T>;
  std::vector<std::optional<std::expected<Value, E>>> slots(count);
  PoolRunReport report = run_into_slots<Outcome>(count, options, task, slots);
  if (report.thread_fault)
    return std::unexpected(
        PoolFailure<E>{count, PoolFault::ThreadNotStarted, std::nullopt, std::move(*report.thread_fault)});
  if (const auto first = report.first_failed_in_time; first && options.failure_order == FailureOrder::Time) {
    if (report.thrown[*first])
      return std::unexpected(
          PoolFailure<E>{*first, PoolFault::TaskThrew, std::nullopt, *report.thrown[*first]});
    return std::unexpected(PoolFailure<E>{*first, PoolFault::TaskFailed, std::move(slots[*first]->error())});
  }
  std::vector<Value> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (report.thrown[i])
      return std::unexpected(PoolFailure<E>{i, PoolFault::TaskThrew, std::nullopt, *report.thrown[i]});
    if (!slots[i]) return std::unexpected(PoolFailure<E>{i, PoolFault::Stopped});
    if (!*slots[i])
      return std::unexpected(PoolFailure<E>{i, PoolFault::TaskFailed, std::move(slots[i]->error())});
    values.push_back(std::move(**slots[i]));
  }
  return values;
}

template <class E, class T = void>
using TaskOutcome = std::expected<PoolValue<T>, PoolFailure<E>>;

// Runs every task whatever the others do (only the caller's stop, or a worker thread that
// cannot start, leaves tasks unrun) and hands back each task's own outcome in index order.
template <class F, class Outcome = std::invoke_result_t<F&, std::size_t, TaskContext&>>
auto run_each(std::size_t count, PoolOptions options, F&& task)
    -> std::vector<TaskOutcome<typename Outcome::error_type, typename Outcome::value_type>> {
  using T = typename Outcome::value_type;
  using E = typename Outcome::error_type;
  using Value = PoolValue<T>;
  options.stop_after_failure = false;
  std::vector<std::optional<std::expected<Value, E>>> slots(count);
  PoolRunReport report = run_into_slots<Outcome>(count, options, task, slots);
  std::vector<TaskOutcome<E, T>> outcomes;
  outcomes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (report.thrown[i]) {
      outcomes.push_back(
          std::unexpected(PoolFailure<E>{i, PoolFault::TaskThrew, std::nullopt, *report.thrown[i]}));
    } else if (!slots[i]) {
      const PoolFault fault = report.thread_fault ? PoolFault::ThreadNotStarted : PoolFault::Stopped;
      outcomes.push_back(std::unexpected(
          PoolFailure<E>{i, fault, std::nullopt, report.thread_fault.value_or(std::string())}));
    } else if (!*slots[i]) {
      outcomes.push_back(
          std::unexpected(PoolFailure<E>{i, PoolFault::TaskFailed, std::move(slots[i]->error())}));
    } else {
      outcomes.push_back(std::move(**slots[i]));
    }
  }
  return outcomes;
}

}  // namespace loader::core
