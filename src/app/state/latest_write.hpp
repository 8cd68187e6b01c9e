// The writes of one file the window keeps (its settings, the play history), made on jobs so
// that the frame never waits for the disk. One write at a time, in the order asked; a write
// asked for while another still waits replaces it (folded in, when the caller says how), so
// the last one asked for is what ends on disk. As the window closes, what still waits is
// written by the job on its way, and the close waits for it (a bounded time).
//
//   LatestWrite<Copy> writer([](Copy copy, const JobLink& link) { return write_it(copy); });
//   if (writer.ask(copy)) start_job(kind, [writer](const JobLink& link) { writer.write_waiting(link); });
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/state/job_link.hpp"

namespace loader::app {

template <class T>
class LatestWrite {
 public:
  // Makes one write; why it failed, or none when it was made.
  using Write = std::function<std::optional<std::string>(T, const JobLink&)>;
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

  // A job's body: writes what waits, one write after another, until nothing does. A last write
  // that throws ends the job with its failure, but only once what was asked meanwhile is written
  // too: no ask starts a job of its own while this one is on its way.
  void write_waiting(const JobLink& link) const {
    Shared& s = *shared_;
    std::exception_ptr thrown;
    std::unique_lock lock(s.mutex);
    for (;;) {
      s.idle.wait(lock, [&] { return !s.writing; });
      if (!s.waiting) {
        s.job_asked = false;
        lock.unlock();
        if (thrown) std::rethrow_exception(thrown);
        return;
      }
      T value = std::move(*s.waiting);
      s.waiting.reset();
      s.writing = true;
      lock.unlock();
      std::optional<std::string> failure;
      thrown = nullptr;  // what ends on disk is this later write's
      try {
        failure = s.write(std::move(value), link);
      } catch (...) {
        thrown = std::current_exception();
        failure = "the write stopped";
      }
      lock.lock();
      s.writing = false;
      s.failure = std::move(failure);
      s.idle.notify_all();
    }
  }

  // The window's close: waits until nothing waits or is being written, or until `deadline`
  // (a disk that does not answer must not keep the process); true when all was written.
  bool wait_written(std::chrono::steady_clock::time_point deadline) const {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    return s.idle.wait_until(lock, deadline, [&] { return !s.writing && !s.waiting; });
  }

  // Why the last write failed, when it did: what it was to write is not written (none since).
  std::optional<std::string> failure() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->failure;
  }

 private:
  struct Shared {
    Shared(Write w, Fold f) : write(std::move(w)), fold(std::move(f)) {}
    const Write write;
    const Fold fold;
    std::mutex mutex;
    std::condition_variable idle;
    std::optional<T> waiting;
    bool writing = false;                // a write is under way (never two at once)
    bool job_asked = false;              // a job is on its way to write what waits
    std::optional<std::string> failure;  // the last write's
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace loader::app
