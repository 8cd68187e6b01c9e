// The window's background jobs and the channel they report through.
//
// Jobs never touch window state: they send messages over a Channel that the per-frame
// update drains. Each job runs on a thread of its own with a stop token; at exit the window
// asks every job to stop and waits a short while (join), then leaves the rest behind
// (abandon). An abandoned job owns what it uses (a Sender holds the channel), and the process
// ends with quick_exit, so nothing it touches is destroyed under it.
//
//   auto channel = std::make_shared<app::Channel<Message>>([&host] { host.request_repaint(); });
//   runner.start([sender = channel->sender()](std::stop_token stop) {
//     sender.send(Message{...});   // from the job's thread
//   });
//   for (auto& m : channel->drain()) handle(m);   // at the start of each frame
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

namespace loader::app {

// Many senders, one receiver (the frame). `wake` (may be empty) runs after every send, on the
// sender's thread, so an idle window draws the next frame at once.
template <class Message>
class Channel : public std::enable_shared_from_this<Channel<Message>> {
 public:
  explicit Channel(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

  void send(Message message) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(message));
    }
    if (wake_) wake_();
  }
  // Every message sent so far, in the order sent.
  std::vector<Message> drain() {
    std::lock_guard lock(mutex_);
    return std::exchange(queue_, {});
  }

  // A handle for a job: keeps the channel alive for as long as the job holds it.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    void send(Message message) const { channel_->send(std::move(message)); }

   private:
    std::shared_ptr<Channel> channel_;
  };
  Sender sender() { return Sender(this->shared_from_this()); }

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<Message> queue_;
};

class JobRunner {
 public:
  using Job = std::function<void(std::stop_token)>;

  JobRunner();
  // Asks every job to stop and abandons those still running.
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Runs `job` on a thread of its own. False when no thread could be started: the job then
  // never runs, and the caller reports that itself.
  bool start(Job job);
  // Jobs started and not yet ended.
  std::size_t running() const;
  void request_stop_all();
  // Waits until every job has ended or `limit` has passed; true when none runs any more.
  bool join(std::chrono::milliseconds limit);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The window's one runner: its jobs, the built-in pictures' decoding and the launcher-account
// requests. It lives for the whole process, which ends with quick_exit.
JobRunner& window_job_runner();

}  // namespace loader::app
