#include "store/holder_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/step_seam.hpp"
#include "core/text.hpp"
#include "platform/lock_file.hpp"
#include "platform/process.hpp"

namespace loader::store {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

constexpr auto HOLDER_POLL = std::chrono::milliseconds(50);
// How long a wait without locks goes on before it names what holds the turn.
constexpr auto NAME_THE_HOLDER_AFTER = std::chrono::seconds(3);
constexpr std::uint64_t MAX_RECORD_BYTES = 4096;

std::atomic<unsigned> names_made{0};

// A name beside `file` that no other taker uses.
fs::path own_sibling(const fs::path& file, std::string_view kind) {
  fs::path sibling = file;
  sibling += fmt::format(".{}-{}.{}", ::getpid(), names_made.fetch_add(1), kind);
  return sibling;
}

// An entry in the holder file's place that is not one: refused at once, with what to do.
class InTheWayCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "holder in the way"; }
  std::string message(int value) const override {
    const char* what = value == 1 ? "a folder" : value == 2 ? "a link" : "something that is not a file";
    return fmt::format("{} stands there; if no other Revovavoviv window or command is running, remove it",
                       what);
  }
};

std::error_code in_the_way(int what) {
  static const InTheWayCategory category;
  return {what, category};
}

std::error_code in_the_way(mode_t mode) {
  return in_the_way(S_ISDIR(mode) ? 1 : S_ISLNK(mode) ? 2 : 3);
}

// The holder's process in words, from what can be told of it here.
std::string describe(const platform::ProcessIdentity& holder, platform::ProcessState state) {
  using platform::ProcessState;
  const std::string pid = std::to_string(holder.pid);
  if (state == ProcessState::Runs) return "process " + pid + " of this machine, which is still running";
  if (state == ProcessState::Ended) return "process " + pid + " of this machine, which has ended";
  const auto machine = platform::own_machine_id();
  if (!holder.machine_id.empty() && machine != holder.machine_id)
    return fmt::format("process {} of another machine (machine id {})", pid, holder.machine_id);
  if (holder.machine_id.empty() && !holder.boot_id.empty())
    return fmt::format("process {} of another machine or of an earlier boot of this one", pid);
  return fmt::format(
      "process {}, which cannot be looked at from here (another pid namespace, or /proc "
      "unreadable)",
      pid);
}

// The text told a few seconds into a wait.
std::string holder_named(const fs::path& file, const Holder& holder) {
  return fmt::format(
      "{} names {} as holding the turn. If no Revovavoviv window or command is running, here or on "
      "another machine that shares this folder, remove that file.",
      file.string(), holder.what);
}

// Removes the stale holder file judged, and only that one: it is moved aside first and its
// record compared with the one judged; one that another taker put in its place meanwhile goes
// back.
void remove_stale(const fs::path& file, const std::string& judged) {
  const fs::path aside = own_sibling(file, "stale");
  if (::rename(file.c_str(), aside.c_str()) != 0) return;
  auto moved = core::read_file(aside, MAX_RECORD_BYTES, core::Links::Refuse);
  if (!moved || *moved != judged) (void)::link(aside.c_str(), file.c_str());
  ::unlink(aside.c_str());
}

enum class Linked { Made, Exists };

// Puts `record` in place at `file` in one step: written whole to a file of its own, then linked
// to the name, which fails when the name stands already.
std::expected<Linked, std::error_code> link_record(const fs::path& file, std::string_view record) {
  const fs::path own = own_sibling(file, "new");
  UniqueFd fd(::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(platform::last_errno());
  struct Remove {
    const fs::path& path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{own};
  if (auto written = platform::write_all(fd.get(), record); !written) return std::unexpected(written.error());
  if (auto closed = fd.close(); !closed) return std::unexpected(closed.error());
  if (::link(own.c_str(), file.c_str()) == 0) return Linked::Made;
  const int err = errno;
  if (err == EEXIST) return Linked::Exists;
  // A network file system may report a link that was made (its reply lost): the count tells.
  struct stat st {};
  if (::lstat(own.c_str(), &st) == 0 && st.st_nlink == 2) return Linked::Made;
  return std::unexpected(std::error_code(err, std::generic_category()));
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
  holder.what = describe(*process, state);
  return holder;
}

HolderFile::HolderFile(HolderFile&& other) noexcept
    : file_(std::exchange(other.file_, {})), record_(std::move(other.record_)) {}

HolderFile& HolderFile::operator=(HolderFile&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::exchange(other.file_, {});
    record_ = std::move(other.record_);
  }
  return *this;
}

HolderFile::~HolderFile() {
  release();
}

void HolderFile::release() {
  if (file_.empty()) return;
  // Ours only: never one that a taker made after judging ours stale.
  auto named = core::read_file(file_, MAX_RECORD_BYTES, core::Links::Refuse);
  if (named && *named == record_) ::unlink(file_.c_str());
  file_.clear();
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
    if (*linked == Linked::Made) return std::optional<HolderFile>(HolderFile(file, record));
    const Holder holder = judge_holder(file);
    switch (holder.state) {
      case Holder::State::None:
        continue;
      case Holder::State::Ended:
        core::step_reached("holder_file:judged_stale");
        remove_stale(file, holder.record);
        continue;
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
      if (notice) notice(holder_named(file, holder));
    }
    std::this_thread::sleep_for(HOLDER_POLL);
  }
}

std::expected<UniqueFd, std::error_code> open_lock_file(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(platform::last_errno());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(platform::last_errno());
  if (!S_ISREG(st.st_mode)) return std::unexpected(core::not_a_regular_file());
  return fd;
}

fs::path holder_file_of(const fs::path& lock_file) {
  fs::path holder = lock_file;
  holder += ".owner";
  return holder;
}

std::expected<std::optional<Turn>, core::PathError> Turn::take(UniqueFd fd, const fs::path& lock_file,
                                                               const fs::path& home, TurnWait wait,
                                                               const LockWaitNotice& notice,
                                                               std::string_view waiting) {
  using platform::LockResult;
  auto locked = platform::lock_descriptor(fd.get(), platform::LockKind::Exclusive, platform::LockWait::No);
  if (locked && *locked == LockResult::HeldElsewhere) {
    if (wait == TurnWait::No) return std::optional<Turn>{};
    if (notice) notice(waiting);
    locked = platform::lock_descriptor(fd.get(), platform::LockKind::Exclusive, platform::LockWait::Yes);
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

bool turn_is_held(const fs::path& lock_file) {
  UniqueFd fd(::open(lock_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno != ENOENT;
  // Tried without waiting, and let go at once.
  auto locked = platform::lock_descriptor(fd.get(), platform::LockKind::Shared, platform::LockWait::No);
  if (!locked) return true;
  if (*locked == platform::LockResult::Taken) return false;
  if (*locked == platform::LockResult::HeldElsewhere) return true;
  const Holder holder = judge_holder(holder_file_of(lock_file));
  return holder.state != Holder::State::None && holder.state != Holder::State::Ended;
}

}  // namespace loader::store
