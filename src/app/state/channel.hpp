// An unbounded multi-producer, single-consumer channel. Jobs hold senders that may outlive
// the window: once the receiver is gone a send fails and the value is dropped, so a thread
// finishing after the window closed never touches freed state.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace loader::app {

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    if (!core_->open) return false;
    core_->queue.push_back(std::move(value));
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<typename Receiver<T>::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<typename Receiver<T>::Core> core_;
};

template <class T>
class Receiver {
 public:
  struct Core {
    std::mutex mutex;
    std::deque<T> queue;
    bool open = true;
  };

  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The oldest waiting value, without blocking.
  std::optional<T> try_receive() {
    if (!core_) return std::nullopt;
    std::lock_guard lock(core_->mutex);
    if (core_->queue.empty()) return std::nullopt;
    T value = std::move(core_->queue.front());
    core_->queue.pop_front();
    return value;
  }

  // Closes the channel: later sends fail, and what was waiting is dropped.
  void close() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->open = false;
      dropped.swap(core_->queue);
    }
    core_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<typename Receiver<T>::Core>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace loader::app
