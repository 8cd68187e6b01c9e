// Kernel file locks: flock(2) on a descriptor, the one way a lock file is opened and its lock
// taken, and which processes hold a lock. Every lock the launcher takes goes through
// lock_descriptor, so a file system that keeps no locks is recognised (and, in tests, played) in
// one place. Only facts come back from here (errno values, user and process ids, program names);
// store/turns.hpp words them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fd.hpp"

namespace loader::platform {

enum class LockKind { Shared, Exclusive };
enum class LockWait { No, Yes };
enum class LockResult {
  Taken,
  HeldElsewhere,  // LockWait::No only
  // The file system keeps no locks (ENOLCK: a network file system without a lock manager).
  // Nothing is held; the caller decides whether to go on without.
  Unsupported,
};

// flock with EINTR retried. Any other failure is the error.
std::expected<LockResult, std::error_code> lock_descriptor(int fd, LockKind kind, LockWait wait);

// For tests: every later lock_descriptor fails with this errno (0: locks work again), as on a
// file system that has no locks.
void fail_locks_with(int error);

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// A process that holds a lock: its id, its user and its program's name (/proc/<pid>/comm).
struct LockHolder {
  pid_t pid = 0;
  uid_t uid = 0;
  std::string program;
  friend bool operator==(const LockHolder&, const LockHolder&) = default;
};
struct LockHolders {
  // The processes that have the file open through a descriptor that holds the lock.
  std::vector<LockHolder> seen;
  // None seen: the user of the process the kernel's list of locks names as the lock's taker,
  // when that process belongs to another user and may not be looked at. It may be the holder,
  // or a process that took the id of a taker that has ended since: only its user is told.
  std::optional<uid_t> unseen_user;
  // None seen and no user told, yet a process this pid namespace shows took it and every process
  // of this user was looked at: a process of another user that may not be looked at holds it
  // (the child of a taker that has ended).
  bool none_of_ours = false;
  friend bool operator==(const LockHolders&, const LockHolders&) = default;
};

// Which processes hold a lock on `file`: those with a descriptor of it open that holds the lock
// (its /proc/<pid>/fdinfo lists the lock), so a child that inherited the descriptor is found,
// and neither a taker that has ended nor a process that took its id since is named. A process
// this one may not look at (another user's, unless this one is root; another pid namespace) is
// not seen.
LockHolders lock_holders(FileId file);

// How a lock file is opened: made when missing, made anew (it must not stand), or only when it
// stands already.
enum class LockFileOpen { Create, Fresh, Existing };

// Why a lock file could not be had.
struct LockFileFault {
  enum class Kind {
    Open,        // open(2) failed with `error`
    NotAFile,    // something else stands there (its lstat mode is `mode`): a folder, a link, a pipe
    OtherOwner,  // the file belongs to user `owner`
    Narrow,      // its mode could not be narrowed to 0600 (`error`)
    Lock,        // flock(2) failed with `error`
  };
  Kind kind = Kind::Open;
  int error = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  std::optional<FileId> file;  // OtherOwner: the file, to ask who holds it
};

struct LockRequest {
  LockFileOpen open = LockFileOpen::Create;
  bool lock = true;  // false: the file is only opened (LockedFile::State::Opened)
  LockKind kind = LockKind::Exclusive;
  LockWait wait = LockWait::No;
  // With LockWait::Yes: how long at most (none: until it is free).
  std::optional<std::chrono::milliseconds> at_most{};
  // Asked with the opened file before it is locked: true when this process holds its lock
  // already (through another descriptor, which a second flock would wait for). The file is then
  // returned open and unlocked.
  std::function<bool(FileId)> held_here{};
  // Told once when a wait begins, and once, with who holds the lock, when it has gone on for
  // `tell_holders_after`.
  std::function<void()> waiting{};
  std::function<void(const LockHolders&)> still_held{};
  std::chrono::milliseconds tell_holders_after{3000};
};

struct LockedFile {
  enum class State {
    Opened,  // LockRequest::lock was false
    Taken,
    HeldHere,       // held_here said so
    HeldElsewhere,  // LockWait::No, or a wait that ran out: `holders` hold it
    Unsupported,    // the file system keeps no locks
  };
  UniqueFd fd;
  FileId file;
  State state = State::Taken;
  LockHolders holders;
};

// Whether only other users' processes hold a lock (or one this process may not look at): no
// wait of this user's processes would see them end.
bool held_by_other_users_only(const LockHolders& holders);

// Opens a lock file (never through a link, only a regular file, non-blocking so that a pipe
// planted under the name cannot hold the open, close-on-exec) and takes its lock as asked. Lock
// files are the player's alone: one of another user is refused, and one that others could open
// (an earlier launcher's 0644) is replaced by a fresh 0600 file when an exclusive taker finds
// nothing of the player's holding it, so a descriptor another user kept holds nothing that
// matters; where the file system keeps no locks it is narrowed. A taker's lock is kept only on
// the file that still stands at `path` (it opens anew one replaced meanwhile). A wait is never
// begun, and is given up, while other users' processes alone hold the lock: it ends
// HeldElsewhere, with them as its holders.
std::expected<LockedFile, LockFileFault> take_lock_file(const std::filesystem::path& path,
                                                        const LockRequest& request);

}  // namespace loader::platform
