#include "platform/lock_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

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
  std::ifstream locks("/proc/locks");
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
  if (DIR* proc = ::opendir("/proc")) {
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
  return holders;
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

// Waits for the lock on `fd` in the kernel (in line, woken as soon as it is free) on a thread of
// its own, while this one tells who holds it once the wait has gone on for a while.
std::expected<LockResult, std::error_code> wait_in_line(int fd, FileId file, const LockRequest& request) {
  using Result = std::expected<LockResult, std::error_code>;
  auto wait = [fd, kind = request.kind] { return lock_descriptor(fd, kind, LockWait::Yes); };
  std::promise<Result> promise;
  std::future<Result> result = promise.get_future();
  std::thread waiter;
  try {
    waiter = std::thread([&promise, &wait] { promise.set_value(wait()); });
  } catch (...) {
    return wait();  // without a thread to be had, the wait goes on untold
  }
  if (result.wait_for(request.tell_holders_after) == std::future_status::timeout && request.still_held)
    request.still_held(lock_holders(file));
  waiter.join();
  return result.get();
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

std::expected<LockedFile, LockFileFault> take_lock_file(const std::filesystem::path& path,
                                                        const LockRequest& request) {
  using Kind = LockFileFault::Kind;
  int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (request.open != LockFileOpen::Existing) flags |= O_CREAT;
  if (request.open == LockFileOpen::Fresh) flags |= O_EXCL;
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
  if ((st.st_mode & 077) != 0 && ::fchmod(locked.fd.get(), st.st_mode & 0700) != 0)
    return std::unexpected(fault(Kind::Narrow, errno));
  locked.file = FileId{st.st_dev, st.st_ino};
  if (!request.lock) {
    locked.state = LockedFile::State::Opened;
    return locked;
  }
  if (request.held_here && request.held_here(locked.file)) {
    locked.state = LockedFile::State::HeldHere;
    return locked;
  }

  auto result = lock_descriptor(locked.fd.get(), request.kind, LockWait::No);
  if (result && *result == LockResult::HeldElsewhere && request.wait == LockWait::Yes) {
    if (request.waiting) request.waiting();
    result = request.at_most ? wait_a_while(locked.fd.get(), locked.file, request)
                             : wait_in_line(locked.fd.get(), locked.file, request);
  }
  if (!result) return std::unexpected(fault(Kind::Lock, result.error().value()));
  switch (*result) {
    case LockResult::Taken:
      locked.state = LockedFile::State::Taken;
      break;
    case LockResult::Unsupported:
      locked.state = LockedFile::State::Unsupported;
      break;
    case LockResult::HeldElsewhere:
      locked.state = LockedFile::State::HeldElsewhere;
      locked.holders = lock_holders(locked.file);
      break;
  }
  return locked;
}

}  // namespace loader::platform
