// Holder files: the turns (store/turns.hpp) where the file system keeps no locks (ENOLCK: a
// network file system without a lock manager). A holder file beside the lock file,
// "<lock file>.owner", names the process holding the turn. The name never stands without a whole
// record: the record is written to a file of its own ("<holder file>.<random>.new", kept as the
// holder file's second name) and linked into place. A holder that has surely ended (this
// machine, this pid namespace, and its process gone or this machine booted since) is taken over
// by whoever holds the claim "<holder file>.takeover"; any other (another machine, another pid
// namespace, a record that cannot be read) holds the turn until it lets go, or until the player
// removes the file, which a long wait names.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/path_error.hpp"

namespace loader::store {

// Told once when a turn is waited for (the caller's text), once when the file system keeps no
// locks (no_locks_warning), and once when a wait has gone on for a few seconds (what holds the
// turn, and for a holder file how to clear it).
using LockWaitNotice = std::function<void(std::string_view)>;

enum class TurnWait { No, Yes };

// What stands at a holder file, as this process sees it.
struct Holder {
  enum class State {
    None,     // nothing
    Runs,     // a process that runs
    Ended,    // a process that has surely ended
    Unknown,  // a process that cannot be looked at, or a record that cannot be read
    NotAFile  // a folder, a link or another entry that is not a regular file
  };
  State state = State::None;
  std::string record;  // the bytes judged
  std::string what;    // in words, for the player: "process 12 of another machine (…)"
  dev_t dev = 0;       // the file judged (a regular file only)
  ino_t ino = 0;
};
Holder judge_holder(const std::filesystem::path& file);

// The holder file of one turn, held by this process.
class HolderFile {
 public:
  HolderFile(HolderFile&& other) noexcept;
  HolderFile& operator=(HolderFile&& other) noexcept;
  HolderFile(const HolderFile&) = delete;
  HolderFile& operator=(const HolderFile&) = delete;
  ~HolderFile();

  // Makes `file` name this process; none when another holder has it and `wait` is No. With
  // Yes it waits for the holder to let go or end, telling `notice` `waiting` at once and, a few
  // seconds on, what holds it. An entry that is not a regular file is refused at once.
  static std::expected<std::optional<HolderFile>, core::PathError> take(const std::filesystem::path& file,
                                                                        TurnWait wait,
                                                                        const LockWaitNotice& notice,
                                                                        std::string_view waiting);

  // Names process `pid` in the file instead of this one: a child that holds the turn on once
  // this process has gone (it is named before it may run: Turn::hand_over). Refused when the
  // file no longer is this holder's own (the player removed it, and another took the turn).
  std::expected<void, core::PathError> hand_to(pid_t pid);

 private:
  HolderFile(std::filesystem::path file, std::filesystem::path own)
      : file_(std::move(file)), own_(std::move(own)) {}
  void release();
  std::filesystem::path file_;
  // A second name of the file that names this holder, its own: it tells that file from any other.
  std::filesystem::path own_;
};

// The holder file that stands in for a lock file's lock: "<lock file>.owner".
std::filesystem::path holder_file_of(const std::filesystem::path& lock_file);

}  // namespace loader::store
