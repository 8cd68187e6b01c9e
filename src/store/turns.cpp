/*
 * Turns lock-file results from the platform into turns, refusals and sentences. Turn::take,
 * take_window_lock and turn_held all call platform::take_lock_file, each with its own request, and
 * read its State. Where locks are Unsupported, Turn::take and turn_held fall back to the holder
 * file beside the lock file. Every failure is a PathError tagged "lock", whose words are built
 * here from LockHolders. hand_over gives the lock's descriptor to a child and, without locks,
 * names the child in the holder file before the child may run.
 */
#include "store/turns.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/path_error.hpp"
#include "core/step_seam.hpp"
#include "core/text.hpp"
#include "store/turn_words.hpp"

namespace loader::store {

namespace fs = std::filesystem;
using platform::LockedFile;
using platform::LockFileFault;
using platform::LockHolders;
using words::IF_NONE_RUNS;

// ---- The sentences ----------------------------------------------------------------------------

namespace {

using core::said_error;

std::string one_holder(const platform::LockHolder& holder) {
  std::string text = std::to_string(holder.pid);
  if (!holder.program.empty()) text += fmt::format(" ({})", core::terminal_safe(holder.program));
  // The uid is compared with this process's effective uid. A holder of uid 65534 seen from uid
  // 1000 reads, for example, "12 (sleep) of another user (user id 65534)".
  if (holder.uid != ::geteuid()) text += fmt::format(" of another user (user id {})", holder.uid);
  return text;
}

bool several(const LockHolders& holders) {
  // True only for two or more seen holders; it picks the plural forms of every sentence built
  // here.
  return holders.seen.size() > 1;
}

}  // namespace

std::string no_locks_warning(const fs::path& home) {
  return fmt::format(
      "Warning: {} is on a file system without file locks. Changes of the game files, game starts and "
      "preparations still take turns there; the settings and the other files a window or command writes do "
      "not, so run one Revovavoviv window or command at a time.",
      home.string());
}

std::string lock_holders_text(const LockHolders& holders) {
  if (!holders.seen.empty()) {
    std::string text = several(holders) ? "processes " : "process ";
    for (std::size_t i = 0; i < holders.seen.size(); ++i) {
      // Joins holders as a list. With three holders, i=1 adds ", " (2 ≠ 3) and i=2 adds " and ",
      // giving "processes a, b and c".
      if (i > 0) text += i + 1 == holders.seen.size() ? " and " : ", ";
      text += one_holder(holders.seen[i]);
    }
    return text;
  }
  // With no holder seen, a known uid of another user is named first, then a holder known to be
  // another user's, then the general case.
  if (holders.unseen_user)
    return fmt::format("a process of another user (user id {}) that this launcher may not look at",
                       *holders.unseen_user);
  if (holders.none_of_ours) return "a process of another user that this launcher may not look at";
  return "a process this launcher cannot look at (another user's, or one in another pid namespace)";
}

std::string lock_held_text(const fs::path& file, const LockHolders& holders) {
  return fmt::format("{} is locked by {}; the wait ends once {} go of it or {}.", file.string(),
                     lock_holders_text(holders), several(holders) ? "they let" : "it lets",
                     several(holders) ? "end" : "ends");
}

std::optional<std::error_code> held_by_another_user(const LockHolders& holders) {
  // nullopt means the holders may be the player's own, so callers go on to wait or report them as
  // usual.
  if (!platform::held_by_other_users_only(holders)) return std::nullopt;
  return said_error(fmt::format(
      "{} {} it, and no Revovavoviv window or command of yours can take it while {}; once no Revovavoviv "
      "window or command of yours is running, remove it",
      lock_holders_text(holders), several(holders) ? "hold" : "holds",
      several(holders) ? "they do" : "it does"));
}

core::PathError lock_file_error(const LockFileFault& fault, const fs::path& file) {
  switch (fault.kind) {
    case LockFileFault::Kind::NotAFile:
      return {words::in_the_way(fault.mode), file, "lock"};
    case LockFileFault::Kind::OtherOwner: {
      // Holders are looked up only when the fault carries the opened file; otherwise the empty
      // LockHolders leads to the first wording below.
      const LockHolders holders = fault.file ? platform::lock_holders(*fault.file) : LockHolders{};
      if (holders.seen.empty() && !holders.unseen_user && !holders.none_of_ours)
        return {said_error(fmt::format("it belongs to another user, who could hold it; {}", IF_NONE_RUNS)),
                file, "lock"};
      return {said_error(fmt::format("it belongs to another user, and {} {} it; once {} ended, remove it",
                                     lock_holders_text(holders), several(holders) ? "hold" : "holds",
                                     several(holders) ? "those processes have" : "that process has")),
              file, "lock"};
    }
    case LockFileFault::Kind::Narrow:
      return {said_error(fmt::format("it could not be made the player's alone (mode 0600): {}",
                                     platform::errno_text(fault.error))),
              file, "lock"};
    // Open and Lock failures carry only an errno, which is returned as a generic_category error
    // code.
    case LockFileFault::Kind::Open:
    case LockFileFault::Kind::Lock:
      break;
  }
  return {std::error_code(fault.error, std::generic_category()), file, "lock"};
}

std::expected<platform::UniqueFd, core::PathError> open_lock_file(const fs::path& file,
                                                                  platform::LockFileOpen how) {
  platform::LockRequest open;
  open.open = how;
  // Only opens the file and checks it (owner, type, mode); no lock is taken, so the caller decides
  // when to lock.
  open.lock = false;
  auto opened = platform::take_lock_file(file, open);
  if (!opened) return std::unexpected(lock_file_error(opened.error(), file));
  return std::move(opened->fd);
}

// ---- Handing a turn to a child ----------------------------------------------------------------

std::string HandOverFailure::detail() const {
  // naming is set only when naming the child failed; a failed start or release leaves it empty and
  // the start error holds the cause.
  return naming ? naming->detail() : start.message();
}

std::expected<platform::ChildProcess, HandOverFailure> start_named_child(
    const platform::ProcessCommand& command, std::chrono::milliseconds bound,
    const std::function<std::expected<void, core::PathError>(pid_t)>& name, std::string_view seam) {
  auto held = platform::spawn_held(command);
  // The child never started, so there is nothing to name or end.
  if (!held) return std::unexpected(HandOverFailure{held.error()});
  core::step_reached(fmt::format("{}:spawned", seam));
  // Dropped unnamed, the held child ends without running.
  if (auto named = name(held->pid()); !named) return std::unexpected(HandOverFailure{{}, named.error()});
  core::step_reached(fmt::format("{}:named", seam));
  // The child runs only from here, after name succeeded. A failed release is reported as a start
  // failure.
  auto child = held->release(bound);
  if (!child) return std::unexpected(HandOverFailure{child.error()});
  return std::move(*child);
}

// ---- Turns --------------------------------------------------------------------------------------

namespace {
// Process-wide, so the no-locks warning is said once however many turns are taken. A call without
// a notice leaves it unset, so a later call with a notice still warns.
std::atomic<bool> warned_without_locks{false};

void warn_without_locks(const fs::path& home, const LockWaitNotice& notice) {
  if (notice && !warned_without_locks.exchange(true)) notice(no_locks_warning(home));
}
}  // namespace

std::expected<std::optional<Turn>, core::PathError> Turn::take(const fs::path& lock_file,
                                                               const fs::path& home,
                                                               const TurnRequest& request) {
  platform::LockRequest ask;
  ask.wait = request.wait == TurnWait::Yes ? platform::LockWait::Yes : platform::LockWait::No;
  ask.held_here = request.held_here;
  // Both callbacks capture request and lock_file by reference. That holds only because ask is used
  // just for the take_lock_file call below, within this function.
  ask.waiting = [&] {
    if (request.notice) request.notice(request.waiting);
  };
  ask.still_held = [&](const LockHolders& holders) {
    if (request.notice) request.notice(lock_held_text(lock_file, holders));
  };
  auto locked = platform::take_lock_file(lock_file, ask);
  if (!locked) return std::unexpected(lock_file_error(locked.error(), lock_file));
  // Opened, Taken and HeldHere all give a turn on the lock's descriptor; only HeldHere marks it
  // nested.
  switch (locked->state) {
    case LockedFile::State::Opened:
    case LockedFile::State::Taken:
    case LockedFile::State::HeldHere:
      return std::optional<Turn>(Turn(std::move(locked->fd), locked->file, std::nullopt,
                                      locked->state == LockedFile::State::HeldHere));
    case LockedFile::State::HeldElsewhere:
      // Not a turn of the player's windows and commands: one no wait of theirs would see end.
      if (auto foreign = held_by_another_user(locked->holders))
        return std::unexpected(core::PathError{*foreign, lock_file, "lock"});
      // Held by the player's own processes: no turn, and no error, as the header of take promises.
      return std::optional<Turn>{};
    case LockedFile::State::Unsupported:
      break;
  }
  // Only Unsupported reaches here. Its descriptor is kept in the Turn, while the holder file
  // decides who holds the turn.
  warn_without_locks(home, request.notice);
  auto holder = HolderFile::take(holder_file_of(lock_file), request.wait, request.notice, request.waiting);
  if (!holder) return std::unexpected(holder.error());
  // Another names itself in the holder file and the request did not wait: no turn.
  if (!*holder) return std::optional<Turn>{};
  return std::optional<Turn>(Turn(std::move(locked->fd), locked->file, std::move(**holder), false));
}

std::expected<platform::ChildProcess, HandOverFailure> Turn::hand_over(platform::ProcessCommand command,
                                                                       int child_fd,
                                                                       std::chrono::milliseconds bound,
                                                                       std::string_view seam) {
  // command is taken by value, so the descriptor is added only to this copy, not to the caller's
  // command.
  command.give_fds.emplace_back(fd_.get(), child_fd);
  return start_named_child(
      command, bound,
      [this](pid_t pid) -> std::expected<void, core::PathError> {
        // With locks nothing needs naming: the descriptor the child inherits carries the lock.
        if (!holder_) return {};
        return holder_->hand_to(pid);
      },
      seam);
}

std::expected<WindowLock, core::PathError> take_window_lock(
    const fs::path& file, std::chrono::milliseconds patience,
    const std::function<void(const LockHolders&)>& still_held, std::chrono::milliseconds tell_after) {
  // A first attempt with a default request. Its result decides whether a second, waiting attempt
  // is worth making.
  auto locked = platform::take_lock_file(file, {});
  if (!locked) return std::unexpected(lock_file_error(locked.error(), file));
  // Waited for only while the player's own processes hold it.
  if (locked->state == LockedFile::State::HeldElsewhere && patience > std::chrono::milliseconds(0) &&
      !held_by_another_user(locked->holders)) {
    platform::LockRequest ask;
    ask.wait = platform::LockWait::Yes;
    ask.at_most = patience;
    ask.tell_holders_after = tell_after;
    ask.still_held = still_held;
    // The waiting attempt replaces the first result, and the switch below judges whichever result
    // stands.
    locked = platform::take_lock_file(file, ask);
    if (!locked) return std::unexpected(lock_file_error(locked.error(), file));
  }
  WindowLock lock;
  lock.fd = std::move(locked->fd);
  switch (locked->state) {
    case LockedFile::State::Opened:
    case LockedFile::State::Taken:
    case LockedFile::State::HeldHere:
      lock.state = WindowLock::State::Taken;
      break;
    case LockedFile::State::Unsupported:
      // Without locks the window goes on as if it held the lock; callers see WithoutLocks and say
      // so.
      lock.state = WindowLock::State::WithoutLocks;
      break;
    case LockedFile::State::HeldElsewhere:
      if (auto foreign = held_by_another_user(locked->holders))
        return std::unexpected(core::PathError{*foreign, file, "lock"});
      // Still held after any wait, by the player's own processes: the holders are kept for the
      // caller's sentences.
      lock.state = WindowLock::State::Held;
      lock.holders = std::move(locked->holders);
      break;
  }
  return lock;
}

std::string window_files_wait_text(const fs::path& file, const LockHolders& holders) {
  return fmt::format(
      "Waiting for the last Revovavoviv window of this data home to finish writing its files ({} is locked "
      "by "
      "{}).",
      file.string(), lock_holders_text(holders));
}

std::string window_files_given_up_text(const fs::path& file, const LockHolders& holders) {
  return fmt::format(
      "The window opens without waiting any longer for the last one to finish writing its files ({} is still "
      "locked by {} after {} s).",
      file.string(), lock_holders_text(holders), WINDOW_FILES_PATIENCE.count());
}

std::string window_not_brought_forward_text(const fs::path& file, const LockHolders& holders) {
  return fmt::format(
      "Another Revovavoviv window is open for this data home ({} is locked by {}), but it could not be "
      "brought to the front.",
      file.string(), lock_holders_text(holders));
}

namespace {
// Whether the holder file of `lock_file` holds the turn, for a lock that cannot tell.
std::expected<bool, core::PathError> holder_holds(const fs::path& lock_file) {
  const fs::path owner = holder_file_of(lock_file);
  const Holder holder = judge_holder(owner);
  if (holder.state == Holder::State::NotAFile) {
    struct stat at {};
    // If lstat fails the mode is 0, which in_the_way words as "something that is not a file".
    const mode_t mode = ::lstat(owner.c_str(), &at) == 0 ? at.st_mode : 0;
    return std::unexpected(core::PathError{words::in_the_way(mode), owner, "lock"});
  }
  // Only None and Ended count as free; every other state, including one that cannot be judged,
  // counts as held.
  return holder.state != Holder::State::None && holder.state != Holder::State::Ended;
}
}  // namespace

std::expected<bool, core::PathError> turn_held(const fs::path& lock_file) {
  // Tried without waiting, and let go at once.
  platform::LockRequest probe;
  // Existing, so probing never creates a lock file. A shared lock is enough to tell whether an
  // exclusive one stands.
  probe.open = platform::LockFileOpen::Existing;
  probe.kind = platform::LockKind::Shared;
  auto locked = platform::take_lock_file(lock_file, probe);
  if (!locked) {
    // Every taker makes the lock file before any holder file: a holder file without one stands
    // on a file system without locks (its lock file removed), and still decides.
    if (locked.error().kind == LockFileFault::Kind::Open && locked.error().error == ENOENT)
      return holder_holds(lock_file);
    return std::unexpected(lock_file_error(locked.error(), lock_file));
  }
  switch (locked->state) {
    case LockedFile::State::Opened:
    case LockedFile::State::Taken:
    case LockedFile::State::HeldHere:
      // The probe itself got the lock, so no one else held it at that moment.
      return false;
    case LockedFile::State::HeldElsewhere:
      if (auto foreign = held_by_another_user(locked->holders))
        return std::unexpected(core::PathError{*foreign, lock_file, "lock"});
      // Held by the player's own processes.
      return true;
    case LockedFile::State::Unsupported:
      break;
  }
  // Unsupported: without locks, the holder file decides, as in Turn::take.
  return holder_holds(lock_file);
}

bool turn_is_held(const fs::path& lock_file) {
  auto held = turn_held(lock_file);
  // Any error reads as held: !held is true whenever turn_held failed.
  return !held || *held;
}

}  // namespace loader::store
