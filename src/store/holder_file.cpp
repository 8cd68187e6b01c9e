#include "store/holder_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/hex.hpp"
#include "core/step_seam.hpp"
#include "core/text.hpp"
#include "platform/lock_file.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"

namespace loader::store {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

constexpr auto HOLDER_POLL = std::chrono::milliseconds(50);
// How long a wait without locks goes on before it names what holds the turn.
constexpr auto NAME_THE_HOLDER_AFTER = std::chrono::seconds(3);
constexpr std::uint64_t MAX_RECORD_BYTES = 4096;

// A name beside `file` that no other process uses, now or later: random rather than the process
// id, which a sandbox gives every launcher again, so that no leftover of a killed one is in the way.
std::expected<fs::path, std::error_code> own_sibling(const fs::path& file, std::string_view kind) {
  std::array<std::uint8_t, 8> bytes{};
  if (auto drawn = platform::secure_random(bytes); !drawn) return std::unexpected(drawn.error());
  fs::path sibling = file;
  sibling += fmt::format(
      ".{}.{}", core::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
      kind);
  return sibling;
}

// Why a holder file could not be had, in words: an entry in its place that is not one (refused
// at once, with what to do), a stale one that cannot be removed, or a file system that keeps
// neither locks nor hard links.
enum class Refusal { Folder = 1, Link, Other, NoLinks, StaleStays = 1000 };

class RefusalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "holder file"; }
  std::string message(int value) const override {
    switch (static_cast<Refusal>(value)) {
      case Refusal::Folder:
      case Refusal::Link:
      case Refusal::Other:
        return fmt::format("{} stands there; if no other Revovavoviv window or command is running, remove it",
                           value == 1   ? "a folder"
                           : value == 2 ? "a link"
                                        : "something that is not a file");
      case Refusal::NoLinks:
        return "this file system keeps neither file locks nor hard links, so Revovavoviv windows and "
               "commands cannot take turns on it; move the data home to another file system";
      case Refusal::StaleStays:
        break;
    }
    // A stale holder file that could not be removed, with the system's error added to the value.
    return fmt::format(
        "it names a process that has ended, but it cannot be removed: {}; remove it yourself (it may be "
        "immutable, or its folder read-only)",
        platform::errno_text(value - static_cast<int>(Refusal::StaleStays)));
  }
};

std::error_code refusal(Refusal what, int err = 0) {
  static const RefusalCategory category;
  return {static_cast<int>(what) + err, category};
}

std::error_code in_the_way(mode_t mode) {
  return refusal(S_ISDIR(mode) ? Refusal::Folder : S_ISLNK(mode) ? Refusal::Link : Refusal::Other);
}

}  // namespace

std::string describe_process(const platform::ProcessIdentity& holder, platform::ProcessState state) {
  using platform::ProcessState;
  const std::string pid = std::to_string(holder.pid);
  if (state == ProcessState::Runs) return "process " + pid + " of this machine, which is still running";
  if (state == ProcessState::Ended) return "process " + pid + " of this machine, which has ended";
  if (!holder.machine_id.empty() && !platform::is_own_machine(holder.machine_id))
    return fmt::format("process {} of another machine (machine id {})", pid, holder.machine_id);
  if (holder.machine_id.empty() && !holder.boot_id.empty())
    return fmt::format("process {} of another machine or of an earlier boot of this one", pid);
  return fmt::format(
      "process {}, which cannot be looked at from here (another pid namespace, or /proc "
      "unreadable)",
      pid);
}

namespace {

// The text told a few seconds into a wait.
std::string holder_named(const fs::path& file, const Holder& holder) {
  return fmt::format(
      "{} names {} as holding the turn. If no Revovavoviv window or command is running, here or on "
      "another machine that shares this folder, remove that file.",
      file.string(), holder.what);
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// The file at `file` now, never through a link.
std::optional<FileId> id_at(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The error of a link(2) that failed: a file system without hard links says so in words.
std::error_code link_error(int err) {
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) return refusal(Refusal::NoLinks);
  return std::error_code(err, std::generic_category());
}

// A record written whole to a file of its own beside `file`, under a name of its own.
std::expected<fs::path, std::error_code> write_own(const fs::path& file, std::string_view record) {
  auto own = own_sibling(file, "new");
  if (!own) return std::unexpected(own.error());
  UniqueFd fd(::open(own->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(platform::last_errno());
  std::expected<void, std::error_code> done = platform::write_all(fd.get(), record);
  if (done) done = fd.close();
  if (!done) {
    ::unlink(own->c_str());
    return std::unexpected(done.error());
  }
  return own;
}

// Puts `record` in place at `file` in one step: written whole to a file of its own, then linked
// to the name, which fails when the name stands already. Made: the file's own name (none: the
// name stands already). The own name is kept as a second link, so that the file, and with it its
// inode number, lives on for as long as its maker holds it: no later file can pass for it.
std::expected<std::optional<fs::path>, std::error_code> link_record(const fs::path& file,
                                                                    std::string_view record) {
  auto own = write_own(file, record);
  if (!own) return std::unexpected(own.error());
  // A test's hook plays a file system without hard links here.
  const std::error_code injected = core::injected_failure("holder_file:link");
  if (!injected && ::link(own->c_str(), file.c_str()) == 0) return std::optional<fs::path>(std::move(*own));
  const int err = injected ? injected.value() : errno;
  // A network file system may report a link that was made (its reply lost): the count tells.
  struct stat st {};
  if (err != EEXIST && ::lstat(own->c_str(), &st) == 0 && st.st_nlink == 2)
    return std::optional<fs::path>(std::move(*own));
  ::unlink(own->c_str());
  if (err == EEXIST) return std::optional<fs::path>{};
  return std::unexpected(link_error(err));
}

// Whether `file` is the file `own` names too.
bool same_file(const fs::path& file, const fs::path& own) {
  const auto at = id_at(file);
  return at && at == id_at(own);
}

// The claim of whoever removes a stale holder file: "<holder file>.takeover".
fs::path claim_of(const fs::path& file) {
  fs::path claim = file;
  claim += ".takeover";
  return claim;
}

enum class Removal { Done, Busy };

// Removes the stale holder file judged (`stale`), and only that one. Removers take turns on a
// claim beside it, so of several takers that judged it stale one alone removes it: under the
// claim, what stands at the name is the file judged or one linked after its removal, and
// nothing but a claim holder removes a holder file of another process. Busy: another taker has
// the claim. A claim left by a taker that ended is never removed here (two removers of it could
// both think they hold it): a wait names it instead.
std::expected<Removal, std::error_code> remove_stale(const fs::path& file, const Holder& stale,
                                                     std::string_view record) {
  const fs::path claim = claim_of(file);
  auto claimed = link_record(claim, record);
  if (!claimed) return std::unexpected(claimed.error());
  if (!*claimed) return Removal::Busy;
  struct Unclaim {
    fs::path own;
    const fs::path& claim;
    ~Unclaim() {
      ::unlink(claim.c_str());
      ::unlink(own.c_str());
    }
  } unclaim{std::move(**claimed), claim};
  // Removed meanwhile, and perhaps taken anew: by its record too, as the judged file's inode
  // number may have been given to a new one. A record of an ended process is never written again.
  const Holder now = judge_holder(file);
  if (now.dev != stale.dev || now.ino != stale.ino || now.record != stale.record) return Removal::Done;
  core::step_reached("holder_file:removing_stale");
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(refusal(Refusal::StaleStays, errno));
  return Removal::Done;
}

std::atomic<bool> warned_without_locks{false};

void warn_without_locks(const fs::path& home, const LockWaitNotice& notice) {
  if (notice && !warned_without_locks.exchange(true)) notice(no_locks_warning(home));
}

}  // namespace

std::string no_locks_warning(const fs::path& home) {
  return fmt::format(
      "Warning: {} is on a file system without file locks. Changes of the game files, game starts and "
      "preparations still take turns there; the settings and the other files a window or command writes do "
      "not, so run one Revovavoviv window or command at a time.",
      home.string());
}

Holder judge_holder(const fs::path& file) {
  Holder holder;
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    struct stat st {};
    if (err == ENOENT) return holder;
    if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      holder.state = Holder::State::NotAFile;
      holder.what = in_the_way(st.st_mode).message();
      return holder;
    }
    holder.state = Holder::State::Unknown;
    holder.what = fmt::format("nothing this launcher can read ({})", platform::errno_text(err));
    return holder;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode)) {
    holder.state = Holder::State::NotAFile;
    holder.what = in_the_way(st.st_mode).message();
    return holder;
  }
  holder.dev = st.st_dev;
  holder.ino = st.st_ino;
  auto text = platform::read_all(fd.get(), MAX_RECORD_BYTES);
  holder.state = Holder::State::Unknown;
  if (!text) {
    holder.what = fmt::format("nothing this launcher can read ({})", text.error().message());
    return holder;
  }
  holder.record = std::move(*text);
  auto process = platform::parse_identity_record(holder.record);
  if (!process) {
    holder.what = fmt::format("no process this launcher can read (it holds \"{}\")",
                              core::terminal_safe(core::lossy_utf8(holder.record.substr(0, 80))));
    return holder;
  }
  const auto state = platform::process_state(*process);
  holder.state = state == platform::ProcessState::Runs    ? Holder::State::Runs
                 : state == platform::ProcessState::Ended ? Holder::State::Ended
                                                          : Holder::State::Unknown;
  holder.what = describe_process(*process, state);
  return holder;
}

HolderFile::HolderFile(HolderFile&& other) noexcept
    : file_(std::exchange(other.file_, {})), own_(std::exchange(other.own_, {})) {}

HolderFile& HolderFile::operator=(HolderFile&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::exchange(other.file_, {});
    own_ = std::exchange(other.own_, {});
  }
  return *this;
}

HolderFile::~HolderFile() {
  release();
}

void HolderFile::release() {
  if (file_.empty()) return;
  // Ours only, by the file itself rather than by what it says (another holder of this process
  // writes the same record): never one that a taker made after judging ours stale.
  if (same_file(file_, own_)) ::unlink(file_.c_str());
  ::unlink(own_.c_str());
  file_.clear();
}

std::expected<void, core::PathError> HolderFile::hand_to(pid_t pid) {
  auto process = platform::process_identity(pid);
  if (!process)
    return std::unexpected(
        core::PathError{process.error(), fs::path("/proc") / std::to_string(pid) / "stat", "read"});
  auto own = write_own(file_, platform::identity_record(*process));
  if (!own) return std::unexpected(core::PathError{own.error(), file_, "write"});
  auto failed = [&](std::error_code error) {
    ::unlink(own->c_str());
    return std::unexpected(core::PathError{error, file_, "write"});
  };
  // The new record replaces ours in one step, through a third name (its own stays its second
  // link): a reader finds one or the other, both running.
  auto step = own_sibling(file_, "new");
  if (!step) return failed(step.error());
  if (::link(own->c_str(), step->c_str()) != 0) return failed(link_error(errno));
  if (!same_file(file_, own_) || ::rename(step->c_str(), file_.c_str()) != 0) {
    const std::error_code error = same_file(file_, own_)
                                      ? platform::last_errno()
                                      : std::make_error_code(std::errc::no_such_file_or_directory);
    ::unlink(step->c_str());
    return failed(error);
  }
  ::unlink(own_.c_str());
  own_ = std::move(*own);
  return {};
}

std::expected<std::optional<HolderFile>, core::PathError> HolderFile::take(const fs::path& file,
                                                                           TurnWait wait,
                                                                           const LockWaitNotice& notice,
                                                                           std::string_view waiting) {
  const pid_t self_pid = ::getpid();
  auto self = platform::process_identity(self_pid);
  if (!self)
    return std::unexpected(
        core::PathError{self.error(), fs::path("/proc") / std::to_string(self_pid) / "stat", "read"});
  const std::string record = platform::identity_record(*self);
  const auto started = std::chrono::steady_clock::now();
  bool told = false;
  bool named = false;
  for (;;) {
    auto linked = link_record(file, record);
    if (!linked) return std::unexpected(core::PathError{linked.error(), file, "lock"});
    if (*linked) return std::optional<HolderFile>(HolderFile(file, std::move(**linked)));
    // What holds the turn, and the file that names it (the claim of a taker removing a stale
    // holder file).
    fs::path holding = file;
    Holder holder = judge_holder(file);
    switch (holder.state) {
      case Holder::State::None:
        continue;
      case Holder::State::Ended: {
        core::step_reached("holder_file:judged_stale");
        auto removed = remove_stale(file, holder, record);
        if (!removed) return std::unexpected(core::PathError{removed.error(), file, "lock"});
        if (*removed == Removal::Done) continue;
        holding = claim_of(file);
        holder = judge_holder(holding);
        if (holder.state == Holder::State::None) continue;
        // A claim that is not a file is in the way like a holder file that is not one.
        if (holder.state == Holder::State::NotAFile) {
          struct stat st {};
          const mode_t mode = ::lstat(holding.c_str(), &st) == 0 ? st.st_mode : 0;
          return std::unexpected(core::PathError{in_the_way(mode), holding, "lock"});
        }
        break;
      }
      case Holder::State::NotAFile: {
        struct stat st {};
        const mode_t mode = ::lstat(file.c_str(), &st) == 0 ? st.st_mode : 0;
        return std::unexpected(core::PathError{in_the_way(mode), file, "lock"});
      }
      case Holder::State::Runs:
      case Holder::State::Unknown:
        break;
    }
    if (wait == TurnWait::No) return std::optional<HolderFile>{};
    if (!told && notice) notice(waiting);
    told = true;
    if (!named && std::chrono::steady_clock::now() - started >= NAME_THE_HOLDER_AFTER) {
      named = true;
      if (notice) notice(holder_named(holding, holder));
    }
    std::this_thread::sleep_for(HOLDER_POLL);
  }
}

std::expected<UniqueFd, std::error_code> open_lock_file(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) {
    const std::error_code error = platform::last_errno();
    if (error == std::errc::permission_denied && platform::owned_by_another_user(file))
      return std::unexpected(platform::lock_file_not_trusted());
    return std::unexpected(error);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(platform::last_errno());
  if (!S_ISREG(st.st_mode)) return std::unexpected(core::not_a_regular_file());
  if (auto own = platform::keep_lock_file_private(fd.get()); !own) return std::unexpected(own.error());
  return fd;
}

fs::path holder_file_of(const fs::path& lock_file) {
  fs::path holder = lock_file;
  holder += ".owner";
  return holder;
}

namespace {
// The text told a few seconds into a wait for a lock file's lock.
std::string lock_holder_named(const fs::path& file, int fd) {
  const auto holder = platform::lock_holder(fd);
  std::string who = "a process this launcher cannot see";
  if (holder && holder->uid == ::geteuid())
    who = fmt::format("process {}", holder->pid);
  else if (holder)
    who = fmt::format("process {} of another user (user id {})", holder->pid, holder->uid);
  return fmt::format(
      "{} is locked by {}. If no Revovavoviv window or command is running, end that process or remove "
      "that file.",
      file.string(), who);
}

// Waits in the kernel for the lock on `fd` (in line, woken as soon as it is free) on a thread of
// its own, while this one names what holds it to `notice` once the wait has gone on for a while.
std::expected<platform::LockResult, std::error_code> wait_for_lock(int fd, const fs::path& file,
                                                                   const LockWaitNotice& notice) {
  using Result = std::expected<platform::LockResult, std::error_code>;
  auto wait = [fd] {
    return platform::lock_descriptor(fd, platform::LockKind::Exclusive, platform::LockWait::Yes);
  };
  std::promise<Result> promise;
  std::future<Result> result = promise.get_future();
  std::thread waiter;
  try {
    waiter = std::thread([&promise, &wait] { promise.set_value(wait()); });
  } catch (...) {
    return wait();  // without a thread to be had, the wait goes on unnamed
  }
  if (result.wait_for(NAME_THE_HOLDER_AFTER) == std::future_status::timeout && notice)
    notice(lock_holder_named(file, fd));
  waiter.join();
  return result.get();
}
}  // namespace

std::expected<std::optional<Turn>, core::PathError> Turn::take(UniqueFd fd, const fs::path& lock_file,
                                                               const fs::path& home, TurnWait wait,
                                                               const LockWaitNotice& notice,
                                                               std::string_view waiting) {
  using platform::LockResult;
  auto locked = platform::lock_descriptor(fd.get(), platform::LockKind::Exclusive, platform::LockWait::No);
  if (locked && *locked == LockResult::HeldElsewhere) {
    if (wait == TurnWait::No) {
      // Not a turn of the player's windows and commands: one no wait of theirs would see end.
      if (auto foreign = platform::held_by_another_user(fd.get()))
        return std::unexpected(core::PathError{*foreign, lock_file, "lock"});
      return std::optional<Turn>{};
    }
    if (notice) notice(waiting);
    locked = wait_for_lock(fd.get(), lock_file, notice);
  }
  if (!locked) return std::unexpected(core::PathError{locked.error(), lock_file, "lock"});
  if (*locked == LockResult::Taken) return std::optional<Turn>(Turn(std::move(fd), std::nullopt));
  warn_without_locks(home, notice);
  auto holder = HolderFile::take(holder_file_of(lock_file), wait, notice, waiting);
  if (!holder) return std::unexpected(holder.error());
  if (!*holder) return std::optional<Turn>{};
  return std::optional<Turn>(Turn(std::move(fd), std::move(**holder)));
}

std::expected<std::optional<Turn>, core::PathError> Turn::take(const fs::path& lock_file,
                                                               const fs::path& home, TurnWait wait,
                                                               const LockWaitNotice& notice,
                                                               std::string_view waiting) {
  auto fd = open_lock_file(lock_file);
  if (!fd) return std::unexpected(core::PathError{fd.error(), lock_file, "lock"});
  return take(std::move(*fd), lock_file, home, wait, notice, waiting);
}

std::expected<void, core::PathError> Turn::hand_to(pid_t pid) {
  if (!holder_) return {};
  return holder_->hand_to(pid);
}

namespace {
// Whether the holder file of `lock_file` holds the turn, for a lock that cannot tell.
std::expected<bool, core::PathError> holder_holds(const fs::path& lock_file) {
  const fs::path owner = holder_file_of(lock_file);
  const Holder holder = judge_holder(owner);
  if (holder.state == Holder::State::NotAFile) {
    struct stat at {};
    const mode_t mode = ::lstat(owner.c_str(), &at) == 0 ? at.st_mode : 0;
    return std::unexpected(core::PathError{in_the_way(mode), owner, "lock"});
  }
  return holder.state != Holder::State::None && holder.state != Holder::State::Ended;
}
}  // namespace

std::expected<bool, core::PathError> turn_held(const fs::path& lock_file) {
  UniqueFd fd(::open(lock_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const std::error_code error = platform::last_errno();
    // Every taker makes the lock file before any holder file: a holder file without one stands
    // on a file system without locks (its lock file removed), and still decides.
    if (error == std::errc::no_such_file_or_directory) return holder_holds(lock_file);
    if (error == std::errc::permission_denied && platform::owned_by_another_user(lock_file))
      return std::unexpected(core::PathError{platform::lock_file_not_trusted(), lock_file, "lock"});
    return std::unexpected(core::PathError{error, lock_file, "lock"});
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(core::PathError{platform::last_errno(), lock_file, "lock"});
  if (!S_ISREG(st.st_mode))
    return std::unexpected(core::PathError{core::not_a_regular_file(), lock_file, "lock"});
  if (st.st_uid != ::geteuid())
    return std::unexpected(core::PathError{platform::lock_file_not_trusted(), lock_file, "lock"});
  // Tried without waiting, and let go at once.
  auto locked = platform::lock_descriptor(fd.get(), platform::LockKind::Shared, platform::LockWait::No);
  if (!locked) return std::unexpected(core::PathError{locked.error(), lock_file, "lock"});
  if (*locked == platform::LockResult::Taken) return false;
  if (*locked == platform::LockResult::HeldElsewhere) {
    if (auto foreign = platform::held_by_another_user(fd.get()))
      return std::unexpected(core::PathError{*foreign, lock_file, "lock"});
    return true;
  }
  return holder_holds(lock_file);
}

bool turn_is_held(const fs::path& lock_file) {
  auto held = turn_held(lock_file);
  return !held || *held;
}

}  // namespace loader::store
