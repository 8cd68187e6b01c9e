// The writes of one file the window keeps (its settings, the play history), made on jobs so
// that the frame never waits for the disk. One write at a time, in the order asked; a write
// asked for while another still waits replaces it (folded in, when the caller says how), so
// the last one asked for is what ends on disk. As the window closes, what still waits is
// written there and then, after the write under way (waited for a bounded time).
//
//   LatestWrite<Copy> writer([](Copy copy, const JobLink& link) { write_it(copy); ... });
//   if (writer.ask(copy)) start_job(kind, [writer](const JobLink& link) { writer.write_waiting(link); });
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/state/job_link.hpp"

namespace loader::app {

template <class T>
class LatestWrite {
 public:
  using Write = std::function<void(T, const JobLink&)>;
  // Folds a newer write into the one waiting (empty: the newer one replaces it).
  using Fold = std::function<void(T& waiting, T newer)>;

  explicit LatestWrite(Write write, Fold fold = {})
      : shared_(std::make_shared<Shared>(std::move(write), std::move(fold))) {}

  // Puts `value` where the next write takes it from. True when no job is on its way to write
  // it: the caller starts one that calls write_waiting (and, when none could be started, calls
  // job_lost so that the next ask tries again).
  bool ask(T value) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->waiting && shared_->fold)
      shared_->fold(*shared_->waiting, std::move(value));
    else
      shared_->waiting = std::move(value);
    return !std::exchange(shared_->job_asked, true);
  }

  void job_lost() {
    std::lock_guard lock(shared_->mutex);
    shared_->job_asked = false;
  }

  // A job's body: writes what waits, one write after another, until nothing does.
  void write_waiting(const JobLink& link) const { drain(link, std::nullopt); }

  // The window's close: waits for the write under way (at most `limit`: a disk that does not
  // answer must not keep the window from closing; that write's job then makes the waiting one
  // if it still can), then makes the waiting one here.
  void finish(const JobLink& link, std::chrono::milliseconds limit) const { drain(link, limit); }

 private:
  struct Shared {
    Shared(Write w, Fold f) : write(std::move(w)), fold(std::move(f)) {}
    const Write write;
    const Fold fold;
    std::mutex mutex;
    std::condition_variable idle;
    std::optional<T> waiting;
    bool writing = false;    // a write is under way (never two at once)
    bool job_asked = false;  // a job is on its way to write what waits
  };

  // As a job without a limit; as the window's close with one.
  void drain(const JobLink& link, std::optional<std::chrono::milliseconds> limit) const {
    const bool as_job = !limit;
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    for (;;) {
      if (as_job)
        s.idle.wait(lock, [&] { return !s.writing; });
      else if (!s.idle.wait_for(lock, *limit, [&] { return !s.writing; }))
        return;
      if (!s.waiting) {
        if (as_job) s.job_asked = false;
        return;
      }
      T value = std::move(*s.waiting);
      s.waiting.reset();
      s.writing = true;
      lock.unlock();
      try {
        s.write(std::move(value), link);
      } catch (...) {
        // The job ends with its failure; the next ask starts another.
        lock.lock();
        s.writing = false;
        if (as_job) s.job_asked = false;
        s.idle.notify_all();
        throw;
      }
      lock.lock();
      s.writing = false;
      s.idle.notify_all();
    }
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace loader::app
