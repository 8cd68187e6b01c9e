#include "platform/lock_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/random.hpp"

namespace loader::platform {

namespace {
std::atomic<int> injected_failure{0};
}

std::expected<LockResult, std::error_code> lock_descriptor(int fd, LockKind kind, LockWait wait) {
  const int operation = (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | (wait == LockWait::No ? LOCK_NB : 0);
  for (;;) {
    int err = injected_failure.load();
    if (err == 0) {
      if (::flock(fd, operation) == 0) return LockResult::Taken;
      err = errno;
    }
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK && wait == LockWait::No) return LockResult::HeldElsewhere;
    if (err == ENOLCK) return LockResult::Unsupported;
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
}

void fail_locks_with(int error) {
  injected_failure.store(error);
}

namespace {

std::optional<pid_t> pid_of(std::string_view digits) {
  pid_t pid = 0;
  if (digits.empty() ||
      std::from_chars(digits.data(), digits.data() + digits.size(), pid).ptr !=
          digits.data() + digits.size() ||
      pid <= 0)
    return std::nullopt;
  return pid;
}

// The processes the kernel's list of locks names as having taken a flock on `file`: each took
// it, but may have ended since (a child holding it on), and its id may be another process's now.
std::vector<pid_t> lock_takers(FileId file) {
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF"; a waiter's line starts "1: -> FLOCK".
  // Read through a descriptor of its own, close-on-exec as every one the launcher opens.
  UniqueFd fd(::open("/proc/locks", O_RDONLY | O_CLOEXEC));
  auto text = fd ? read_all(fd.get(), 64 << 20) : std::expected<std::string, std::error_code>();
  std::istringstream locks(text ? *text : std::string());
  const std::string id =
      fmt::format("{:02x}:{:02x}:{}", major(file.dev), minor(file.dev), static_cast<unsigned long>(file.ino));
  std::vector<pid_t> takers;
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, at;
    if (!(fields >> number >> kind >> advisory >> access >> pid >> at) || kind != "FLOCK" || at != id)
      continue;
    if (auto taker = pid_of(pid)) takers.push_back(*taker);
  }
  return takers;
}

std::optional<uid_t> user_of(pid_t pid) {
  struct stat st {};
  if (::stat(fmt::format("/proc/{}", pid).c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

std::string program_of(pid_t pid) {
  UniqueFd fd(::open(fmt::format("/proc/{}/comm", pid).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  auto name = read_all(fd.get(), 256);
  if (!name) return {};
  while (!name->empty() && name->back() == '\n') name->pop_back();
  // A program run from a descriptor (the game, the preparer) is named by its number on kernels
  // before 6.13: its file's own name says more, where it may be read.
  if (!name->empty() && name->find_first_not_of("0123456789") == std::string::npos) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
    if (!ec && !exe.filename().empty()) return exe.filename().string();
  }
  return std::move(*name);
}

// Whether process `pid` has `file` open through a descriptor that holds a lock on it: its
// fdinfo lists the locks of that open file, whichever process took them.
enum class Holds { Yes, No, CannotLook };
Holds holds(pid_t pid, FileId file) {
  const std::string fds = fmt::format("/proc/{}/fd", pid);
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) return errno == EACCES || errno == EPERM ? Holds::CannotLook : Holds::No;
  Holds found = Holds::No;
  while (dirent* entry = ::readdir(dir)) {
    if (!pid_of(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || st.st_dev != file.dev || st.st_ino != file.ino)
      continue;
    UniqueFd info(
        ::open(fmt::format("/proc/{}/fdinfo/{}", pid, entry->d_name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!info) continue;
    auto text = read_all(info.get(), 1 << 16);
    if (text && ("\n" + *text).find("\nlock:") != std::string::npos) {
      found = Holds::Yes;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::optional<LockHolder> holder_if_holding(pid_t pid, FileId file) {
  if (holds(pid, file) != Holds::Yes) return std::nullopt;
  const auto uid = user_of(pid);
  if (!uid) return std::nullopt;  // it has just ended
  return LockHolder{pid, *uid, program_of(pid)};
}

}  // namespace

LockHolders lock_holders(FileId file) {
  LockHolders holders;
  const std::vector<pid_t> takers = lock_takers(file);
  // Most often the taker holds the lock itself.
  for (pid_t taker : takers)
    if (auto holder = holder_if_holding(taker, file)) holders.seen.push_back(std::move(*holder));
  if (!holders.seen.empty()) return holders;
  // Otherwise a process that inherited it (a preparer whose launcher was killed): every process
  // this one may look at.
  const uid_t self = ::geteuid();
  bool ours_looked_at = false;
  if (DIR* proc = ::opendir("/proc")) {
    ours_looked_at = true;
    while (dirent* entry = ::readdir(proc)) {
      const auto pid = pid_of(entry->d_name);
      if (!pid) continue;
      const auto uid = user_of(*pid);
      if (!uid || (self != 0 && *uid != self)) continue;
      if (auto holder = holder_if_holding(*pid, file)) holders.seen.push_back(std::move(*holder));
    }
    ::closedir(proc);
  }
  if (!holders.seen.empty()) return holders;
  for (pid_t taker : takers) {
    const auto uid = user_of(taker);
    if (uid && *uid != self && holds(taker, file) == Holds::CannotLook) {
      holders.unseen_user = *uid;
      break;
    }
  }
  // A taker this pid namespace shows (so whatever inherited its lock shows too), and none of this
  // user's processes holding it: the holder is a process of another user that inherited it from a
  // taker that has ended. (Of this user's own processes only those that made themselves
  // unreadable, an agent keeping keys, cannot be looked at: none of them holds a turn.)
  holders.none_of_ours = self != 0 && !holders.unseen_user && !takers.empty() && ours_looked_at;
  return holders;
}

bool held_by_other_users_only(const LockHolders& holders) {
  const uid_t self = ::geteuid();
  if (holders.seen.empty()) return holders.unseen_user.has_value() || holders.none_of_ours;
  for (const auto& holder : holders.seen)
    if (holder.uid == self) return false;
  return true;
}

namespace {

LockFileFault fault(LockFileFault::Kind kind, int error) {
  LockFileFault f;
  f.kind = kind;
  f.error = error;
  return f;
}

LockFileFault other_owner(const struct stat& st) {
  LockFileFault f;
  f.kind = LockFileFault::Kind::OtherOwner;
  f.owner = st.st_uid;
  f.file = FileId{st.st_dev, st.st_ino};
  return f;
}

LockFileFault not_a_file(mode_t mode) {
  LockFileFault f;
  f.kind = LockFileFault::Kind::NotAFile;
  f.mode = mode;
  return f;
}

// Whether `path` still names the file `file` (another taker may have replaced a lock file others
// could open meanwhile).
bool still_named(const std::filesystem::path& path, FileId file) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == file;
}

// How a wait ended when it did not take the lock: the file was replaced (take it anew), or only
// other users' processes hold it now (no wait of the player's would see them end).
enum class WaitEnd { Result, Replaced, OthersOnly };

struct WaitOutcome {
  WaitEnd end = WaitEnd::Result;
  std::expected<LockResult, std::error_code> result = LockResult::HeldElsewhere;
  LockHolders holders{};
};

// How often a wait in line looks again at who holds the lock and whether its file still stands.
constexpr auto WAIT_LOOKS_AGAIN = std::chrono::seconds(3);

// Waits for the lock on `fd` in the kernel (in line, woken as soon as it is free) on a thread of
// its own, while this one tells who holds it once the wait has gone on for a while, and every
// few seconds looks whether the wait can still end: a wait for a file replaced meanwhile, or for
// other users' processes, is given up (the thread then lets go of what it takes).
WaitOutcome wait_in_line(int fd, const std::filesystem::path& path, FileId file, const LockRequest& request) {
  using Result = std::expected<LockResult, std::error_code>;
  struct Waiter {
    UniqueFd fd;
    std::promise<Result> promise;
  };
  auto waiter = std::make_shared<Waiter>();
  waiter->fd.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  std::future<Result> result = waiter->promise.get_future();
  if (!waiter->fd) return {WaitEnd::Result, lock_descriptor(fd, request.kind, LockWait::Yes), {}};
  try {
    std::thread([waiter, kind = request.kind] {
      Result taken = lock_descriptor(waiter->fd.get(), kind, LockWait::Yes);
      // Its copy goes at once: a wait given up leaves the lock to the caller's descriptor, which
      // is closed with it.
      waiter->fd.reset();
      waiter->promise.set_value(taken);
    }).detach();
  } catch (...) {
    return {WaitEnd::Result, lock_descriptor(fd, request.kind, LockWait::Yes), {}};  // untold
  }
  bool told = false;
  for (;;) {
    const auto next = !told && request.still_held ? request.tell_holders_after : WAIT_LOOKS_AGAIN;
    if (result.wait_for(next) == std::future_status::ready) return {WaitEnd::Result, result.get(), {}};
    if (!still_named(path, file)) return {WaitEnd::Replaced, LockResult::HeldElsewhere, {}};
    LockHolders holders = lock_holders(file);
    if (held_by_other_users_only(holders)) return {WaitEnd::OthersOnly, LockResult::HeldElsewhere, holders};
    if (!told && request.still_held) request.still_held(holders);
    told = true;
  }
}

// Tries again and again until `at_most` has passed.
std::expected<LockResult, std::error_code> wait_a_while(int fd, FileId file, const LockRequest& request) {
  using namespace std::chrono_literals;
  const auto began = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    auto locked = lock_descriptor(fd, request.kind, LockWait::No);
    if (!locked || *locked != LockResult::HeldElsewhere) return locked;
    const auto waited = std::chrono::steady_clock::now() - began;
    if (waited >= *request.at_most) return locked;
    if (!told && waited >= request.tell_holders_after) {
      told = true;
      if (request.still_held) request.still_held(lock_holders(file));
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

namespace {

// A lock file that others could open (an earlier launcher's 0644, a shell's `: > file`): another
// user may hold a descriptor of it, and its lock, for as long as she likes, and narrowing its
// mode takes no descriptor back. So it is replaced: a fresh file of the player's alone, made and
// locked under a name of its own, is swapped with it, and the old one removed; a descriptor of
// the old file then holds nothing anyone takes. Only while nothing of the player's holds it
// (this process takes it first, or only other users' processes hold it), and only the file
// judged: when the swap brings back another (a taker of the player's replaced it first) it is
// swapped back. True when the file was replaced (or found replaced): the caller opens it anew.
bool replace_open_lock_file(const std::filesystem::path& path, int fd, FileId file) {
  auto locked = lock_descriptor(fd, LockKind::Exclusive, LockWait::No);
  if (!locked || *locked == LockResult::Unsupported) return false;
  if (*locked == LockResult::HeldElsewhere && !held_by_other_users_only(lock_holders(file))) return false;
  std::array<std::uint8_t, 8> random{};
  if (!secure_random(random)) return false;
  std::string name = path.filename().string() + ".";
  for (std::uint8_t byte : random) name += fmt::format("{:02x}", byte);
  const std::filesystem::path fresh_path = path.parent_path() / (name + ".new");
  UniqueFd fresh(::open(fresh_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fresh) return false;
  // Held while it is swapped in, so that no taker takes it before it is known to stay.
  auto held = lock_descriptor(fresh.get(), LockKind::Exclusive, LockWait::No);
  if (::fchmod(fresh.get(), 0600) != 0 || !held || *held != LockResult::Taken ||
      ::renameat2(AT_FDCWD, fresh_path.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    ::unlink(fresh_path.c_str());
    // A file system that cannot swap two names: no one else opens it from now on, at least.
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
      struct stat st {};
      if (::fstat(fd, &st) == 0) (void)::fchmod(fd, st.st_mode & 0700);
    }
    return false;
  }
  // The name of the fresh file now holds what stood at `path`.
  if (!still_named(fresh_path, file))
    (void)::renameat2(AT_FDCWD, fresh_path.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
  ::unlink(fresh_path.c_str());
  return true;
}

// Whether `name` is one a replacement of the lock file `base` makes: "<base>.<16 hex digits>.new".
bool is_replacement_of(std::string_view name, std::string_view base) {
  constexpr std::string_view SUFFIX = ".new";
  if (name.size() != base.size() + 1 + 16 + SUFFIX.size() || !name.starts_with(base) ||
      !name.ends_with(SUFFIX))
    return false;
  const std::string_view hex = name.substr(base.size() + 1, 16);
  return name[base.size()] == '.' && hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes what replacements of the lock file at `path` left when killed: the fresh file not yet
// swapped in, or the old one swapped out (which another user may still hold). Called by the
// holder of its exclusive lock, under which no replacement of it is under way: one that began on
// an earlier file holds its own file locked, and is left to end.
void sweep_replacement_leftovers(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  const std::string base = path.filename().string();
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir))
    if (is_replacement_of(entry->d_name, base)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::filesystem::path leftover = folder / name;
    UniqueFd fd(::open(leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const FileId file{st.st_dev, st.st_ino};
    auto locked = lock_descriptor(fd.get(), LockKind::Exclusive, LockWait::No);
    if (!locked || *locked == LockResult::Unsupported) continue;
    if (*locked == LockResult::HeldElsewhere && !held_by_other_users_only(lock_holders(file))) continue;
    if (still_named(leftover, file)) ::unlink(leftover.c_str());
  }
}

// Rounds of opening a lock file found replaced meanwhile, before the last file opened is used.
constexpr int MAX_REOPENS = 16;

}  // namespace

std::expected<LockedFile, LockFileFault> take_lock_file(const std::filesystem::path& path,
                                                        const LockRequest& request) {
  using Kind = LockFileFault::Kind;
  int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (request.open != LockFileOpen::Existing) flags |= O_CREAT;
  if (request.open == LockFileOpen::Fresh) flags |= O_EXCL;
  // Only a taker of the lock replaces a file others could open, or finds it replaced: a look
  // that holds it for a moment (shared) leaves it to them.
  const bool taker = request.lock && request.kind == LockKind::Exclusive;
  bool told_waiting = false;
  for (int round = 0;; ++round) {
    const bool last_round = round + 1 >= MAX_REOPENS;
    LockedFile locked;
    locked.fd.reset(::open(path.c_str(), flags, 0600));
    struct stat st {};
    if (!locked.fd) {
      const int err = errno;
      if (::lstat(path.c_str(), &st) == 0) {
        if (st.st_uid != ::geteuid() && (err == EACCES || err == EPERM))
          return std::unexpected(other_owner(st));
        if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file(st.st_mode));
      }
      return std::unexpected(fault(Kind::Open, err));
    }
    if (::fstat(locked.fd.get(), &st) != 0) return std::unexpected(fault(Kind::Open, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file(st.st_mode));
    if (st.st_uid != ::geteuid()) return std::unexpected(other_owner(st));
    locked.file = FileId{st.st_dev, st.st_ino};
    if ((st.st_mode & 077) != 0 && taker && !last_round &&
        replace_open_lock_file(path, locked.fd.get(), locked.file))
      continue;
    if (!request.lock) {
      locked.state = LockedFile::State::Opened;
      return locked;
    }
    if (request.held_here && request.held_here(locked.file)) {
      locked.state = LockedFile::State::HeldHere;
      return locked;
    }

    auto result = lock_descriptor(locked.fd.get(), request.kind, LockWait::No);
    if (result && *result == LockResult::HeldElsewhere) {
      locked.holders = lock_holders(locked.file);
      // Held by other users' processes alone: no wait of the player's would see them end.
      if (request.wait == LockWait::Yes && !held_by_other_users_only(locked.holders)) {
        if (request.waiting && !std::exchange(told_waiting, true)) request.waiting();
        if (request.at_most) {
          result = wait_a_while(locked.fd.get(), locked.file, request);
        } else {
          WaitOutcome waited = wait_in_line(locked.fd.get(), path, locked.file, request);
          if (waited.end == WaitEnd::Replaced && !last_round) continue;
          result = waited.result;
          if (waited.end == WaitEnd::OthersOnly) locked.holders = std::move(waited.holders);
        }
        if (result && *result == LockResult::HeldElsewhere && !held_by_other_users_only(locked.holders))
          locked.holders = lock_holders(locked.file);
      }
    }
    if (!result) return std::unexpected(fault(Kind::Lock, result.error().value()));
    switch (*result) {
      case LockResult::Taken:
        // Replaced while it was being taken: the one that stands now is the turn, for a shared
        // look too (a look's lock on the file replaced and an exclusive one on its successor would
        // be two holders of one turn).
        if (!last_round && !still_named(path, locked.file)) continue;
        if (taker) sweep_replacement_leftovers(path);
        locked.state = LockedFile::State::Taken;
        locked.holders = {};
        break;
      case LockResult::Unsupported:
        // Without locks no descriptor holds anything: the mode alone is narrowed.
        if ((st.st_mode & 077) != 0 && ::fchmod(locked.fd.get(), st.st_mode & 0700) != 0)
          return std::unexpected(fault(Kind::Narrow, errno));
        locked.state = LockedFile::State::Unsupported;
        break;
      case LockResult::HeldElsewhere:
        // A file others could open that a process of the player's holds stays as it is until a
        // taker finds it free, and is replaced then.
        locked.state = LockedFile::State::HeldElsewhere;
        break;
    }
    return locked;
  }
}

}  // namespace loader::platform
