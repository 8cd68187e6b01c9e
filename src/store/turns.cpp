#include "store/turns.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/step_seam.hpp"
#include "core/text.hpp"
#include "store/turn_words.hpp"

namespace loader::store {

namespace fs = std::filesystem;
using platform::LockedFile;
using platform::LockFileFault;
using platform::LockHolders;

// ---- The sentences ----------------------------------------------------------------------------

namespace {

// Sentences made at the time they are told (they name processes and users), for a PathError's
// parentheses: each text once, by its number.
class SaidCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "turns"; }
  std::string message(int value) const override {
    std::lock_guard lock(mutex_);
    return value >= 0 && static_cast<std::size_t>(value) < texts_.size() ? texts_[value] : std::string();
  }
  int number_of(std::string text) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < texts_.size(); ++i)
      if (texts_[i] == text) return static_cast<int>(i);
    texts_.push_back(std::move(text));
    return static_cast<int>(texts_.size() - 1);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> texts_;
};

std::error_code said(std::string text) {
  static const SaidCategory category;
  return {category.number_of(std::move(text)), category};
}

constexpr std::string_view IF_NONE_RUNS = "if no other Revovavoviv window or command is running, remove it";

std::string one_holder(const platform::LockHolder& holder) {
  std::string text = std::to_string(holder.pid);
  if (!holder.program.empty()) text += fmt::format(" ({})", core::terminal_safe(holder.program));
  if (holder.uid != ::geteuid()) text += fmt::format(" of another user (user id {})", holder.uid);
  return text;
}

bool several(const LockHolders& holders) {
  return holders.seen.size() > 1;
}

}  // namespace

namespace words {

std::error_code in_the_way(mode_t mode) {
  const char* what = S_ISDIR(mode) ? "a folder" : S_ISLNK(mode) ? "a link" : "something that is not a file";
  return said(fmt::format("{} stands there; {}", what, IF_NONE_RUNS));
}

std::error_code no_hard_links() {
  return said(
      "this file system keeps neither file locks nor hard links, so Revovavoviv windows and commands cannot "
      "take turns on it; move the data home to another file system");
}

std::error_code stale_stays(int err) {
  return said(fmt::format(
      "it names a process that has ended, but it cannot be removed: {}; remove it yourself (it may be "
      "immutable, or its folder read-only)",
      platform::errno_text(err)));
}

std::error_code no_longer_own() {
  return said("it no longer names this launcher: it was removed, and the turn may be another's now");
}

std::string describe_process(const platform::ProcessIdentity& holder, platform::ProcessState state) {
  using platform::ProcessState;
  const std::string pid = std::to_string(holder.pid);
  if (state == ProcessState::Runs) return "process " + pid + " of this machine, which is still running";
  if (state == ProcessState::Ended) return "process " + pid + " of this machine, which has ended";
  if (!holder.machine_id.empty() && !platform::is_own_machine(holder.machine_id))
    return fmt::format("process {} of another machine (machine id {})", pid, holder.machine_id);
  if (const auto host = platform::host_name_of(holder.machine_id))
    return fmt::format(
        "process {} of the machine named {} in another boot (this machine before it restarted, or another "
        "machine of that name)",
        pid, core::terminal_safe(*host));
  if (holder.machine_id.empty() && !holder.boot_id.empty())
    return fmt::format("process {} of another machine or of an earlier boot of this one", pid);
  return fmt::format(
      "process {}, which cannot be looked at from here (another pid namespace, or /proc "
      "unreadable)",
      pid);
}

std::string unreadable_holder(std::string_view why) {
  return fmt::format("nothing this launcher can read ({})", why);
}

std::string unparsable_holder(std::string_view record) {
  return fmt::format("no process this launcher can read (it holds \"{}\")",
                     core::terminal_safe(core::lossy_utf8(record.substr(0, 80))));
}

std::string unreadable_game(int err) {
  return fmt::format("a game this launcher cannot read ({})", platform::errno_text(err));
}

std::string older_launchers_game(pid_t pid) {
  return fmt::format(
      "process {}, recorded by an older launcher that does not say which pid namespace it belongs to", pid);
}

namespace {
constexpr std::string_view CLEAR_IT =
    "If no Revovavoviv window or command is running, here or on another machine that shares this folder, "
    "remove that file.";
}

std::string holder_named(const fs::path& file, std::string_view what) {
  return fmt::format("{} names the holder of the turn: {}. {}", file.string(), what, CLEAR_IT);
}

std::string claim_named(const fs::path& claim, std::string_view what) {
  return fmt::format(
      "{} is the claim of a launcher taking the turn over, and no one takes the turn while it stands; it "
      "was left by {}. {}",
      claim.string(), what, CLEAR_IT);
}

std::string game_running(std::string_view refusal, const fs::path& file, std::string_view recorded) {
  if (recorded.empty()) return std::string(refusal);
  return fmt::format(
      "{} {} names it: {}. If no game started from this data home is running, here or on another machine "
      "that shares this folder, remove that file.",
      refusal, file.string(), recorded);
}

}  // namespace words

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
      if (i > 0) text += i + 1 == holders.seen.size() ? " and " : ", ";
      text += one_holder(holders.seen[i]);
    }
    return text;
  }
  if (holders.unseen_user)
    return fmt::format("a process of another user (user id {}) that this launcher may not look at",
                       *holders.unseen_user);
  return "a process this launcher cannot look at (another user's, or one in another pid namespace)";
}

std::string lock_held_text(const fs::path& file, const LockHolders& holders) {
  return fmt::format("{} is locked by {}; the wait ends once {} go of it or {}.", file.string(),
                     lock_holders_text(holders), several(holders) ? "they let" : "it lets",
                     several(holders) ? "end" : "ends");
}

std::optional<std::error_code> held_by_another_user(const LockHolders& holders) {
  const uid_t self = ::geteuid();
  bool others_only = !holders.seen.empty() || holders.unseen_user.has_value();
  for (const auto& holder : holders.seen) others_only = others_only && holder.uid != self;
  if (!others_only) return std::nullopt;
  return said(fmt::format("{} {} it; no Revovavoviv window or command of yours can take it until {} {}",
                          lock_holders_text(holders), several(holders) ? "hold" : "holds",
                          several(holders) ? "those processes" : "that process",
                          several(holders) ? "end" : "ends"));
}

core::PathError lock_file_error(const LockFileFault& fault, const fs::path& file) {
  switch (fault.kind) {
    case LockFileFault::Kind::NotAFile:
      return {words::in_the_way(fault.mode), file, "lock"};
    case LockFileFault::Kind::OtherOwner: {
      const LockHolders holders = fault.file ? platform::lock_holders(*fault.file) : LockHolders{};
      if (holders.seen.empty() && !holders.unseen_user)
        return {said(fmt::format("it belongs to another user, who could hold it; {}", IF_NONE_RUNS)), file,
                "lock"};
      return {said(fmt::format("it belongs to another user, and {} {} it; once {} ended, remove it",
                               lock_holders_text(holders), several(holders) ? "hold" : "holds",
                               several(holders) ? "those processes have" : "that process has")),
              file, "lock"};
    }
    case LockFileFault::Kind::Narrow:
      return {said(fmt::format("it could not be made the player's alone (mode 0600): {}",
                               platform::errno_text(fault.error))),
              file, "lock"};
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
  open.lock = false;
  auto opened = platform::take_lock_file(file, open);
  if (!opened) return std::unexpected(lock_file_error(opened.error(), file));
  return std::move(opened->fd);
}

// ---- Handing a turn to a child ----------------------------------------------------------------

std::string HandOverFailure::detail() const {
  return naming ? naming->detail() : start.message();
}

std::expected<platform::ChildProcess, HandOverFailure> start_named_child(
    const platform::ProcessCommand& command, std::chrono::milliseconds bound,
    const std::function<std::expected<void, core::PathError>(pid_t)>& name, std::string_view seam) {
  auto held = platform::spawn_held(command);
  if (!held) return std::unexpected(HandOverFailure{held.error()});
  core::step_reached(fmt::format("{}:spawned", seam));
  // Dropped unnamed, the held child ends without running.
  if (auto named = name(held->pid()); !named) return std::unexpected(HandOverFailure{{}, named.error()});
  core::step_reached(fmt::format("{}:named", seam));
  auto child = held->release(bound);
  if (!child) return std::unexpected(HandOverFailure{child.error()});
  return std::move(*child);
}

// ---- Turns --------------------------------------------------------------------------------------

namespace {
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
  ask.waiting = [&] {
    if (request.notice) request.notice(request.waiting);
  };
  ask.still_held = [&](const LockHolders& holders) {
    if (request.notice) request.notice(lock_held_text(lock_file, holders));
  };
  auto locked = platform::take_lock_file(lock_file, ask);
  if (!locked) return std::unexpected(lock_file_error(locked.error(), lock_file));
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
      return std::optional<Turn>{};
    case LockedFile::State::Unsupported:
      break;
  }
  warn_without_locks(home, request.notice);
  auto holder = HolderFile::take(holder_file_of(lock_file), request.wait, request.notice, request.waiting);
  if (!holder) return std::unexpected(holder.error());
  if (!*holder) return std::optional<Turn>{};
  return std::optional<Turn>(Turn(std::move(locked->fd), locked->file, std::move(**holder), false));
}

std::expected<platform::ChildProcess, HandOverFailure> Turn::hand_over(platform::ProcessCommand command,
                                                                       int child_fd,
                                                                       std::chrono::milliseconds bound,
                                                                       std::string_view seam) {
  command.give_fds.emplace_back(fd_.get(), child_fd);
  return start_named_child(
      command, bound,
      [this](pid_t pid) -> std::expected<void, core::PathError> {
        if (!holder_) return {};
        return holder_->hand_to(pid);
      },
      seam);
}

std::expected<WindowLock, core::PathError> take_window_lock(
    const fs::path& file, std::chrono::milliseconds patience,
    const std::function<void(const LockHolders&)>& still_held, std::chrono::milliseconds tell_after) {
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
      lock.state = WindowLock::State::WithoutLocks;
      break;
    case LockedFile::State::HeldElsewhere:
      if (auto foreign = held_by_another_user(locked->holders))
        return std::unexpected(core::PathError{*foreign, file, "lock"});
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
    const mode_t mode = ::lstat(owner.c_str(), &at) == 0 ? at.st_mode : 0;
    return std::unexpected(core::PathError{words::in_the_way(mode), owner, "lock"});
  }
  return holder.state != Holder::State::None && holder.state != Holder::State::Ended;
}
}  // namespace

std::expected<bool, core::PathError> turn_held(const fs::path& lock_file) {
  // Tried without waiting, and let go at once.
  platform::LockRequest probe;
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
      return false;
    case LockedFile::State::HeldElsewhere:
      if (auto foreign = held_by_another_user(locked->holders))
        return std::unexpected(core::PathError{*foreign, lock_file, "lock"});
      return true;
    case LockedFile::State::Unsupported:
      break;
  }
  return holder_holds(lock_file);
}

bool turn_is_held(const fs::path& lock_file) {
  auto held = turn_held(lock_file);
  return !held || *held;
}

}  // namespace loader::store
