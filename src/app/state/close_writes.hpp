// What the window's close leaves to its jobs: the writes of its files and the changes of the
// system credential store still to make. The window goes at once; the process then waits for them,
// and for the window's other jobs, with one bound for all, and names each that was not made by
// then, and each file whose last write failed.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace loader::app {

class CloseWrites {
 public:
  using Clock = std::chrono::steady_clock;
  // Waits until the write or the change is made or the deadline passes; true when it was made.
  using Wait = std::function<bool(Clock::time_point deadline)>;
  // Once a write is made: why it failed, when it did.
  using Failure = std::function<std::optional<std::string>()>;

  // The write of one of the window's files; `failed` (when given) tells whether the write that
  // ended failed, as a full disk fails it.
  void add(std::filesystem::path file, Wait written, Failure failed = {}) {
    waits_.push_back({std::move(file), std::move(written), std::move(failed)});
  }
  // A change of the keyring (the system credential store); `unmade` says what is left undone without it ("The
  // sign-out could not remove your stored sign-in").
  void add_keyring_change(std::string unmade, Wait made) {
    waits_.push_back({std::move(unmade), std::move(made), {}});
  }
  // What was not made by `deadline`, each once, in the order added, told as standard error tells
  // it; `bound` is the wait the close gave them.
  std::vector<std::string> wait_until(Clock::time_point deadline, std::chrono::milliseconds bound) const;

 private:
  struct Pending {
    std::variant<std::filesystem::path, std::string> what;  // a file, or a change's undone part
    Wait made;
    Failure failed;
  };
  std::vector<Pending> waits_;
};

// What the process says on standard error of a file not written within `bound` of the close.
inline std::string unwritten_at_close_text(const std::filesystem::path& file,
                                           std::chrono::milliseconds bound) {
  return fmt::format(
      "The file {} could not be written as the window closed (the disk did not answer within {} s).",
      file.string(), std::chrono::duration<double>(bound).count());
}

// What it says of a file whose last write failed, and that nothing has written since.
inline std::string failed_at_close_text(const std::filesystem::path& file, std::string_view why) {
  return fmt::format("The file {} could not be written as the window closed ({}).", file.string(), why);
}

// What it says of a change of the credential store not made within `bound`.
inline std::string unmade_at_close_text(std::string_view unmade, std::chrono::milliseconds bound) {
  return fmt::format("{} as the window closed (the system credential store did not answer within {} s).",
                     unmade, std::chrono::duration<double>(bound).count());
}

inline std::vector<std::string> CloseWrites::wait_until(Clock::time_point deadline,
                                                        std::chrono::milliseconds bound) const {
  std::vector<std::string> unmade;
  for (const auto& w : waits_) {
    std::string text;
    if (w.made(deadline)) {
      const std::optional<std::string> why = w.failed ? w.failed() : std::nullopt;
      if (!why) continue;
      text = failed_at_close_text(std::get<std::filesystem::path>(w.what), *why);
    } else {
      text = std::holds_alternative<std::filesystem::path>(w.what)
                 ? unwritten_at_close_text(std::get<std::filesystem::path>(w.what), bound)
                 : unmade_at_close_text(std::get<std::string>(w.what), bound);
    }
    if (std::find(unmade.begin(), unmade.end(), text) == unmade.end()) unmade.push_back(std::move(text));
  }
  return unmade;
}

// Set by a job once its piece of work is done, for the close to wait for.
class DoneFlag {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  bool is_set() const {
    std::lock_guard lock(mutex_);
    return done_;
  }
  bool wait_until(CloseWrites::Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return done_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool done_ = false;
};

}  // namespace loader::app
