// Turns among the processes that share one data home (windows and commands, on this machine or,
// over a network file system, on others). A turn is an exclusive kernel file lock (flock) on a
// lock file in the data home; a process that is killed lets go of it, and its descriptors are
// close-on-exec, except where a child is to hold the turn. Lock files are the player's alone
// (0600, never opened through a link, one of another user refused): a file another user can
// open is a turn another user can hold. Where the file system keeps no locks, holder files
// (store/holder_file.hpp) stand in.
//
// docs/turns.md holds the table of the turns: for each lock file what it guards, who holds it,
// for how long, what happens without locks and what a wait says. Every sentence the turns say
// is made in turns.cpp, or in turn_words.cpp where holder files say it too.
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
#include "platform/lock_file.hpp"
#include "platform/process.hpp"
#include "store/holder_file.hpp"

namespace loader::store {

inline constexpr std::string_view LOADER_LOCK_FILE = "loader.lock";
inline constexpr std::string_view WINDOW_FILES_LOCK_FILE = "window-files.lock";
inline constexpr std::string_view DATA_LOCK_FILE = "data.lock";
// Where file locks are missing (ENOLCK): the holder file of store/holder_file.hpp.
inline constexpr std::string_view DATA_OWNER_FILE = "data.lock.owner";
inline constexpr std::string_view GAME_LOCK_FILE = "game.lock";
inline constexpr std::string_view GAME_START_LOCK_FILE = "game.start.lock";
inline constexpr std::string_view PREPARE_LOCK_FILE = "prepare.lock";

// How long a window waits for the one before it to make its last writes (that process ends
// within its own bound; this one is for a disk that holds even that), and when it says so.
inline constexpr std::chrono::seconds WINDOW_FILES_PATIENCE{30};
inline constexpr std::chrono::seconds WINDOW_FILES_TOLD_AFTER{1};

inline constexpr std::string_view DATA_LOCK_WAIT =
    "Waiting for another Revovavoviv window or command to finish changing the game files.";
inline constexpr std::string_view PREPARE_WAIT =
    "Waiting for another Revovavoviv window or command to finish preparing the game.";
inline constexpr std::string_view PREPARING_ELSEWHERE =
    "Another Revovavoviv window or command is preparing the game. Play once it has finished.";
inline constexpr std::string_view GAME_ALREADY_RUNNING =
    "The game is already running. Close it before starting it again.";

// The one warning line for a data home on a file system without locks.
std::string no_locks_warning(const std::filesystem::path& home);

// A lock file's failure to open, or its lock's to be taken, in words (PathError "lock").
core::PathError lock_file_error(const platform::LockFileFault& fault, const std::filesystem::path& file);
// Opens a lock file (made when missing, unless `how` says otherwise; no lock taken), in words.
std::expected<platform::UniqueFd, core::PathError> open_lock_file(
    const std::filesystem::path& file, platform::LockFileOpen how = platform::LockFileOpen::Create);

// Who holds a lock, in words: "process 12 (vantide-prepare)", "processes 12 (sh) and 13 (java)",
// "process 12 (sleep) of another user (user id 65534)".
std::string lock_holders_text(const platform::LockHolders& holders);
// A lock held, told a while into a wait: the file and the processes that hold it. No removal is
// advised: the file is not what holds the turn.
std::string lock_held_text(const std::filesystem::path& file, const platform::LockHolders& holders);
// Held by processes of other users only: the refusal, at once whether or not the take waits (no
// wait of the player's windows and commands would see such a holder end), with the way on.
std::optional<std::error_code> held_by_another_user(const platform::LockHolders& holders);

// A child that failed to become a turn's holder: it could not start, or could not be named as
// the holder (it was ended without running).
struct HandOverFailure {
  std::error_code start{};
  std::optional<core::PathError> naming{};
  // The start's error text, or the naming's detail ("<path>: <why>").
  std::string detail() const;
};

// Starts `command` held before it runs, calls `name` with its pid, and lets it run only once
// `name` succeeded: whatever the child is to hold is never held by a process that runs unnamed.
// A launcher killed before the child runs leaves it to end unstarted. `seam` names the test
// seams reached once the child is held ("<seam>:spawned") and once it is named ("<seam>:named").
std::expected<platform::ChildProcess, HandOverFailure> start_named_child(
    const platform::ProcessCommand& command, std::chrono::milliseconds bound,
    const std::function<std::expected<void, core::PathError>(pid_t)>& name, std::string_view seam);

struct TurnRequest {
  TurnWait wait = TurnWait::No;
  LockWaitNotice notice{};
  std::string_view waiting{};  // told at once when the turn is waited for
  // Asked with the lock file before it is locked: true when this thread holds the turn already,
  // which is then taken again at once (Turn::nested).
  std::function<bool(platform::FileId)> held_here{};
};

// One turn: the lock file's lock, or its holder file on a file system without locks.
class Turn {
 public:
  // Takes the turn on `lock_file`; none when another holds it and the request does not wait.
  // `home` names the data home in the no-locks warning. Processes of other users alone holding
  // the lock refuse the take at once, waiting or not.
  static std::expected<std::optional<Turn>, core::PathError> take(const std::filesystem::path& lock_file,
                                                                  const std::filesystem::path& home,
                                                                  const TurnRequest& request);

  // The lock file's descriptor; it holds the lock unless without_locks() or nested().
  int fd() const { return fd_.get(); }
  platform::FileId file() const { return file_; }
  bool without_locks() const { return holder_.has_value(); }
  // Taken again by a thread that held it already (TurnRequest::held_here).
  bool nested() const { return nested_; }

  // Hands the turn to the child `command` starts: the child is given the lock's descriptor at
  // `child_fd` and, without locks, named in the holder file, both before it may run
  // (start_named_child); from then on it holds the turn for as long as it runs, past this
  // process.
  std::expected<platform::ChildProcess, HandOverFailure> hand_over(platform::ProcessCommand command,
                                                                   int child_fd,
                                                                   std::chrono::milliseconds bound,
                                                                   std::string_view seam);

 private:
  Turn(platform::UniqueFd fd, platform::FileId file, std::optional<HolderFile> holder, bool nested)
      : fd_(std::move(fd)), file_(file), holder_(std::move(holder)), nested_(nested) {}
  platform::UniqueFd fd_;
  platform::FileId file_;
  std::optional<HolderFile> holder_;
  bool nested_ = false;
};

// The window's own locks, loader.lock and window-files.lock, held by the window's process alone.
// Where the file system keeps no locks the window goes on as if it held them (it says so).
struct WindowLock {
  enum class State { Taken, WithoutLocks, Held };
  platform::UniqueFd fd;
  State state = State::Taken;
  platform::LockHolders holders;  // Held: the processes of the player's that hold it
};
// Takes the lock on `file`, trying for at most `patience`, and tells `still_held` who holds it
// once `tell_after` has passed. Every failure to open the file or take its lock is the error, a
// process of another user holding it included: only the player's windows ever wait or give way.
std::expected<WindowLock, core::PathError> take_window_lock(
    const std::filesystem::path& file, std::chrono::milliseconds patience,
    const std::function<void(const platform::LockHolders&)>& still_held = {},
    std::chrono::milliseconds tell_after = std::chrono::milliseconds(0));
// Told on the window's road: while it waits for window-files.lock, when it gives up waiting, and
// when the window that holds loader.lock cannot be brought forward.
std::string window_files_wait_text(const std::filesystem::path& file, const platform::LockHolders& holders);
std::string window_files_given_up_text(const std::filesystem::path& file,
                                       const platform::LockHolders& holders);
std::string window_not_brought_forward_text(const std::filesystem::path& file,
                                            const platform::LockHolders& holders);

// Whether someone (another process, or this one through another turn) holds the turn on
// `lock_file` now; a holder that cannot be judged holds it. Takes nothing. The error names what
// stands in the way of every taker (a lock file of another user, an entry at the holder file
// that is not one, a process of another user holding the lock) or why the lock could not be
// looked at.
std::expected<bool, core::PathError> turn_held(const std::filesystem::path& lock_file);
// As turn_held, with any error read as held.
bool turn_is_held(const std::filesystem::path& lock_file);

}  // namespace loader::store
