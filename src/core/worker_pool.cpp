#include "core/worker_pool.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace loader::core {

namespace {
constexpr std::size_t IDLE = std::numeric_limits<std::size_t>::max();
}

struct PoolEngine {
  struct Worker {
    std::size_t index = IDLE;  // the task it runs now
    std::stop_source stop{std::nostopstate};
  };

  std::size_t count;
  const PoolOptions& options;
  const std::function<bool(std::size_t, TaskContext&)>& body;

  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> progress_pending{false};
  std::atomic<bool> tick_pending{false};

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Worker> workers;
  std::size_t first_failed = IDLE;  // lowest failed index so far
  bool all_stopped = false;         // the caller's stop, or a worker that could not start
  std::size_t running = 0;          // threads not yet finished
  std::deque<bool> finished;        // tasks finished and not yet reported: succeeded or not
  PoolRunReport report;

  PoolEngine(std::size_t n, const PoolOptions& o, const std::function<bool(std::size_t, TaskContext&)>& b)
      : count(n), options(o), body(b) {
    report.thrown.resize(n);
  }

  // Under the lock: the stop sources of the tasks after `index` (IDLE: all of them). They
  // are requested after the lock is let go, since a request runs the task's own callbacks.
  std::vector<std::stop_source> sources_after(std::size_t index) {
    std::vector<std::stop_source> out;
    for (auto& w : workers) {
      if (w.index != IDLE && (index == IDLE || w.index > index)) out.push_back(w.stop);
    }
    return out;
  }
  static void request(std::vector<std::stop_source>& sources) {
    for (auto& s : sources) s.request_stop();
  }

  void stop_all() {
    std::vector<std::stop_source> sources;
    {
      std::lock_guard lock(mutex);
      all_stopped = true;
      sources = sources_after(IDLE);
    }
    request(sources);
  }

  void note(std::atomic<bool>& pending) {
    if (!pending.exchange(true)) {
      // Taking the lock orders this with the waiter's check, so the wake-up is never lost.
      { std::lock_guard lock(mutex); }
      changed.notify_one();
    }
  }
  void note_bytes() { note(progress_pending); }

  // Runs on a pool thread. Once `running` reaches 0 the caller may return and free the
  // engine, so the last step notifies under the lock and touches nothing after it.
  void work(std::size_t slot) noexcept {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) break;
      std::stop_token token;
      {
        std::lock_guard lock(mutex);
        if (all_stopped || (options.stop_after_failure && first_failed < i)) break;
        workers[slot].stop = std::stop_source();
        workers[slot].index = i;
        token = workers[slot].stop.get_token();
      }
      TaskContext context(*this, i, slot, token);
      bool ok = false;
      std::optional<std::string> thrown;
      try {
        ok = body(i, context);
      } catch (const std::exception& e) {
        thrown = e.what();
      } catch (...) {
        thrown = "an unknown exception";
      }
      std::vector<std::stop_source> later;
      {
        std::lock_guard lock(mutex);
        workers[slot].index = IDLE;
        finished.push_back(ok && !thrown);
        if (thrown) report.thrown[i] = std::move(thrown);
        if ((!ok || thrown) && !report.first_failed_in_time) report.first_failed_in_time = i;
        if ((!ok || thrown) && i < first_failed) {
          first_failed = i;
          if (options.stop_after_failure) later = sources_after(i);
        }
      }
      changed.notify_one();
      request(later);
    }
    std::lock_guard lock(mutex);
    --running;
    changed.notify_one();
  }

  void run() {
    const std::size_t threads_wanted = std::min(std::max<std::size_t>(options.workers, 1), count);
    workers.resize(threads_wanted);
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
    try {
      on_stop.emplace(options.stop, std::function<void()>([this] { stop_all(); }));
      for (std::size_t t = 0; t < threads_wanted; ++t) {
        {
          std::lock_guard lock(mutex);
          ++running;
        }
        if (!shared_thread_pool().submit([this, t] { work(t); })) {
          {
            std::lock_guard lock(mutex);
            --running;
          }
          report.thread_fault = "a worker could not be started";
          stop_all();
          break;
        }
      }
    } catch (const std::exception& e) {
      report.thread_fault = e.what();
      stop_all();
    } catch (...) {
      report.thread_fault = "a worker could not be started";
      stop_all();
    }

    bool ticking = false;
    if (options.ticker != nullptr && options.on_progress) {
      try {
        options.ticker->start([this] { note(tick_pending); });
        ticking = true;
      } catch (...) {
        // Progress is for show: without ticks it comes with the tasks' own events.
      }
    }

    PoolProgress progress;
    auto report_progress = [&](std::unique_lock<std::mutex>& lock, PoolEvent event) {
      if (!options.on_progress) return;
      progress.bytes = bytes.load();
      progress.event = event;
      lock.unlock();
      try {
        options.on_progress(progress);
      } catch (...) {
        // Progress is for show: a sink that fails does not end the work.
      }
      lock.lock();
    };
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] {
        return running == 0 || !finished.empty() || progress_pending.load() || tick_pending.load();
      });
      const bool all_done = running == 0;
      const bool bytes_added = progress_pending.exchange(false);
      const bool ticked = tick_pending.exchange(false);
      if (finished.empty() && (bytes_added || ticked))
        report_progress(lock, ticked ? PoolEvent::Tick : PoolEvent::BytesAdded);
      while (!finished.empty()) {
        ++progress.tasks_done;
        if (finished.front()) ++progress.tasks_succeeded;
        finished.pop_front();
        report_progress(lock, PoolEvent::TaskFinished);
      }
      if (all_done && finished.empty()) break;
    }
    lock.unlock();
    if (ticking) options.ticker->stop();
    on_stop.reset();
  }
};

bool ThreadPool::submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Every waiting task has an idle thread of its own, or one is started for it: a task that
  // waits for a later one never waits for a thread.
  if (queue_.size() <= idle_) {
    wake_.notify_one();
    return true;
  }
  try {
    std::thread([this] { serve(); }).detach();
    ++threads_;
    ++idle_;
  } catch (...) {
    queue_.pop_back();
    return false;
  }
  return true;
}

std::size_t ThreadPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void ThreadPool::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Idle for the whole limit with nothing to do: this thread ends; one is started again when
    // a task finds none idle.
    if (!wake_.wait_for(lock, idle_limit_, [&] { return !queue_.empty(); })) {
      --idle_;
      --threads_;
      return;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Tasks report their own failures; one that throws has nothing more to say.
    }
    task = nullptr;  // what the task captured goes before the thread takes the next one
    lock.lock();
    ++idle_;
  }
}

bool sleep_unless_stopped(std::stop_token stop, std::chrono::nanoseconds duration) {
  // Woken by the stop request itself, so a stopped sleep ends at once.
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

namespace {
// Never destroyed: its threads may still run while the process ends. Each belongs to the process
// that made it: a forked child has none of its parent's threads, though the pool would count
// them idle, so its first use there makes a pool of its own. Nothing is done at the fork itself:
// between a fork and an exec only async-signal-safe calls are allowed (no allocation).
struct OwnedPool {
  ThreadPool* pool;
  pid_t owner;
};
std::atomic<OwnedPool*> shared_pool{nullptr};
}  // namespace

ThreadPool& shared_thread_pool() {
  const pid_t self = ::getpid();
  OwnedPool* current = shared_pool.load(std::memory_order_acquire);
  while (current == nullptr || current->owner != self) {
    // The parent's pool, if any, stays reachable (and never freed): its threads are gone here.
    auto* made = new OwnedPool{new ThreadPool(), self};
    if (shared_pool.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return *made->pool;
    delete made->pool;
    delete made;
  }
  return *current->pool;
}

BesideTask::BesideTask(std::function<void(std::stop_token)> task) : state_(std::make_shared<State>()) {
  const bool submitted = shared_thread_pool().submit(
      [state = state_, token = stop_.get_token(), task = std::move(task)]() mutable {
        try {
          task(std::move(token));
        } catch (...) {
          // The task reports through what it shares with its caller; a throw says nothing more.
        }
        task = nullptr;  // what it captured goes before the caller hears of the end
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->ended.notify_all();
      });
  if (!submitted) state_.reset();
}

void BesideTask::join() {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [&] { return state_->done; });
}

void TaskContext::add_bytes(std::uint64_t n) noexcept {
  engine_.bytes.fetch_add(n, std::memory_order_relaxed);
  engine_.note_bytes();
}

PoolRunReport run_pool(std::size_t count, const PoolOptions& options,
                       const std::function<bool(std::size_t, TaskContext&)>& body) {
  PoolEngine engine(count, options, body);
  if (count > 0) engine.run();
  return std::move(engine.report);
}

}  // namespace loader::core
