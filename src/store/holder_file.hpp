// Turns among the processes that share one data home (windows and commands, on this machine or,
// over a network file system, on others). A turn is an exclusive kernel file lock on a lock file;
// where the file system keeps no locks (ENOLCK: a network file system without a lock manager) it
// is a holder file beside the lock file, "<lock file>.owner", that names the process holding the
// turn. The name never stands without a whole record: the record is written to a file of its own
// and linked into place. A holder that has surely ended (this machine, this pid namespace, and
// its process gone or this machine booted since) is taken over; any other (another machine,
// another pid namespace, a record that cannot be read) holds the turn until it lets go, or until
// the player removes the file, which a long wait names.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/path_error.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"

namespace loader::store {

// Told once when a turn is waited for (the caller's text), once when the file system keeps no
// locks (no_locks_warning), and once when a wait without locks has gone on for a few seconds
// (what holds the turn and how to clear it).
using LockWaitNotice = std::function<void(std::string_view)>;

// The one warning line for a data home on a file system without locks.
std::string no_locks_warning(const std::filesystem::path& home);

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

// A recorded process in words, as Holder::what tells it: "process 12 of another machine (…)".
std::string describe_process(const platform::ProcessIdentity& process, platform::ProcessState state);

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
  // this process has gone (it is named before this process may end).
  std::expected<void, core::PathError> hand_to(pid_t pid);

 private:
  HolderFile(std::filesystem::path file, std::filesystem::path own)
      : file_(std::move(file)), own_(std::move(own)) {}
  void release();
  std::filesystem::path file_;
  // A second name of the file that names this holder, its own: it tells that file from any other.
  std::filesystem::path own_;
};

// Opens (creating, never truncating) a lock file: never through a link, and only a regular
// file (non-blocking, so a pipe planted under the name cannot hold the open). Lock files are
// the player's alone (0600): one of another user is refused, and one an earlier launcher made
// wider is narrowed.
std::expected<platform::UniqueFd, std::error_code> open_lock_file(const std::filesystem::path& file);

// The holder file that stands in for a lock file's lock: "<lock file>.owner".
std::filesystem::path holder_file_of(const std::filesystem::path& lock_file);

// One turn: the lock file's lock, or its holder file on a file system without locks.
class Turn {
 public:
  // Takes the turn on `lock_file`, open at `fd`; none when another holds it and `wait` is No.
  // `home` names the data home in the no-locks warning.
  static std::expected<std::optional<Turn>, core::PathError> take(platform::UniqueFd fd,
                                                                  const std::filesystem::path& lock_file,
                                                                  const std::filesystem::path& home,
                                                                  TurnWait wait, const LockWaitNotice& notice,
                                                                  std::string_view waiting);
  // As above, opening the lock file first.
  static std::expected<std::optional<Turn>, core::PathError> take(const std::filesystem::path& lock_file,
                                                                  const std::filesystem::path& home,
                                                                  TurnWait wait, const LockWaitNotice& notice,
                                                                  std::string_view waiting);

  // The lock file's descriptor; it holds the lock unless without_locks().
  int fd() const { return fd_.get(); }
  // Without locks: names process `pid` as the holder (HolderFile::hand_to). With locks the
  // child holds the turn by inheriting fd().
  std::expected<void, core::PathError> hand_to(pid_t pid);
  bool without_locks() const { return holder_.has_value(); }

 private:
  Turn(platform::UniqueFd fd, std::optional<HolderFile> holder)
      : fd_(std::move(fd)), holder_(std::move(holder)) {}
  platform::UniqueFd fd_;
  std::optional<HolderFile> holder_;
};

// Whether someone (another process, or this one through another turn) holds the turn on
// `lock_file` now; a holder that cannot be judged holds it. Takes nothing. The error names what
// stands in the way of every taker (a lock file of another user, an entry at the holder file
// that is not one) or why the lock could not be looked at.
std::expected<bool, core::PathError> turn_held(const std::filesystem::path& lock_file);
// As turn_held, with any error read as held.
bool turn_is_held(const std::filesystem::path& lock_file);

}  // namespace loader::store
