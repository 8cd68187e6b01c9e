#include "platform/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"

extern char** environ;

namespace loader::platform {

namespace {

std::error_code errno_code(int err) {
  return {err, std::generic_category()};
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool names_variable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// The child's argument and environment lists, built before it starts: a forked child may not
// allocate. The environment is this process's without the removed names, then the command's
// variables (a name set twice keeps its last value).
struct ExecLists {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;

  explicit ExecLists(const ProcessCommand& command) : program(command.program.native()), args(command.args) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      bool dropped = false;
      for (const auto& name : command.env_remove) dropped = dropped || names_variable(entry, name);
      if (!dropped) env.emplace_back(entry);
    }
    for (const auto& [name, value] : command.env_set) {
      std::erase_if(env, [&](const std::string& entry) { return names_variable(entry, name); });
      env.push_back(name + "=" + value);
    }
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// The descriptors a child is given, each first copied above every number it goes to, so that
// placing one never closes another; the copies are close-on-exec and ours until the start.
struct GivenFds {
  std::vector<UniqueFd> copies;
  std::vector<std::pair<int, int>> moves;  // copy, the child's number
  std::error_code error;

  explicit GivenFds(const std::vector<std::pair<int, int>>& give) {
    int above = STDERR_FILENO + 1;
    for (const auto& [from, to] : give) above = std::max(above, to + 1);
    for (const auto& [from, to] : give) {
      UniqueFd copy(::fcntl(from, F_DUPFD_CLOEXEC, above));
      if (!copy) {
        error = last_errno();
        return;
      }
      moves.emplace_back(copy.get(), to);
      copies.push_back(std::move(copy));
    }
  }
};

// How long a child forked for spawn_process may take to run its program.
constexpr auto HELD_START_BOUND = std::chrono::seconds(10);

// The signals whose default ends a process and that a process may catch: ended by one of
// them, this process first ends the children that must not outlive it.
constexpr std::array<int, 9> ENDING_SIGNALS{SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,
                                            SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ};
constexpr std::size_t MAX_ENDING_GROUPS = 64;
std::array<std::atomic<pid_t>, MAX_ENDING_GROUPS> ending_groups{};

void end_groups_then_die(int signal) {
  for (auto& group : ending_groups)
    if (const pid_t g = group.load(); g > 0) ::kill(-g, SIGTERM);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);  // blocked until the handler returns, then it ends the process
}

void catch_ending_signals() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (int signal : ENDING_SIGNALS) {
      struct sigaction now {};
      // One this process ignores, or handles itself, stays so.
      if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
      struct sigaction ending {};
      ending.sa_handler = end_groups_then_die;
      sigemptyset(&ending.sa_mask);
      ::sigaction(signal, &ending, nullptr);
    }
  });
}

void register_group(pid_t group) {
  for (auto& slot : ending_groups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group)) return;
  }
}

void unregister_group(pid_t group) {
  for (auto& slot : ending_groups) {
    pid_t held = group;
    if (slot.compare_exchange_strong(held, 0)) return;
  }
}

// Owns the spawn attribute objects and any pipe ends until the child is started.
struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok = false;
  bool attr_ok = false;
  int pipes[2][2] = {{-1, -1}, {-1, -1}};  // stdout, stderr: [read, write]
  ~SpawnParts() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
    for (auto& p : pipes) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  }
};

int set_stream(SpawnParts& parts, StreamMode mode, int target, int pipe_index) {
  switch (mode) {
    case StreamMode::Inherit:
      return 0;
    case StreamMode::Null:
      return posix_spawn_file_actions_addopen(&parts.actions, target, "/dev/null",
                                              target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case StreamMode::Pipe: {
      if (pipe_index < 0) return EINVAL;  // standard input is never piped here
      auto& p = parts.pipes[pipe_index];
      if (::pipe2(p, O_CLOEXEC) != 0) return errno;
      // dup2 in the child clears close-on-exec on the copy only.
      return posix_spawn_file_actions_adddup2(&parts.actions, p[1], target);
    }
  }
  return EINVAL;
}

// Blocks the ending signals on this thread while a child that must end with this process is
// started and registered, so a signal cannot come between the two.
class EndingSignalsBlocked {
 public:
  explicit EndingSignalsBlocked(bool block) : blocked_(block) {
    if (!blocked_) return;
    sigset_t set;
    sigemptyset(&set);
    for (int signal : ENDING_SIGNALS) sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~EndingSignalsBlocked() {
    if (blocked_) ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  bool blocked_;
  sigset_t old_{};
};

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      own_group_(other.own_group_),
      reaped_(std::exchange(other.reaped_, true)) {}

ChildProcess::~ChildProcess() {
  close_fd(out_fd_);
  close_fd(err_fd_);
  if (pid_ > 0 && !reaped_) (void)wait();
}

int ChildProcess::take_stdout() {
  return std::exchange(out_fd_, -1);
}
int ChildProcess::take_stderr() {
  return std::exchange(err_fd_, -1);
}
void ChildProcess::close_stdout() {
  close_fd(out_fd_);
}
void ChildProcess::close_stderr() {
  close_fd(err_fd_);
}

void ChildProcess::terminate() const {
  if (pid_ > 0 && !reaped_) ::kill(own_group_ ? -pid_ : pid_, SIGTERM);
}

void ChildProcess::leave() {
  close_fd(out_fd_);
  close_fd(err_fd_);
  pid_ = -1;
  reaped_ = true;
}

std::expected<ExitStatus, std::error_code> ChildProcess::wait() {
  if (pid_ <= 0 || reaped_) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      int err = errno;
      if (err == ECHILD) reaped_ = true;
      if (own_group_ && reaped_) unregister_group(pid_);
      return std::unexpected(errno_code(err));
    }
  }
  reaped_ = true;
  if (own_group_) unregister_group(pid_);
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::wait_for(
    std::chrono::milliseconds bound) {
  if (pid_ <= 0 || reaped_) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  const auto deadline = std::chrono::steady_clock::now() + bound;
  auto left = [&] {
    return std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
               .count());
  };
  bool ended = false;
  if (const long fd = ::syscall(SYS_pidfd_open, pid_, 0); fd >= 0) {
    const UniqueFd held(static_cast<int>(fd));
    pollfd p{held.get(), POLLIN, 0};
    int rc = 0;
    while ((rc = ::poll(&p, 1, static_cast<int>(left()))) < 0 && errno == EINTR) {
    }
    ended = rc > 0;
  } else {
    // Without process descriptors: a look every few milliseconds, leaving it unreaped.
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_) {
        ended = true;
        break;
      }
      if (left() == 0) break;
      ::usleep(5'000);
    }
  }
  if (!ended) return std::optional<ExitStatus>{};
  auto status = wait();
  if (!status) return std::unexpected(status.error());
  return std::optional<ExitStatus>(*status);
}

std::expected<HeldChild, std::error_code> spawn_child(const ProcessCommand& command, bool at_once);

std::expected<ChildProcess, std::error_code> spawn_process(const ProcessCommand& command) {
  if (command.program_fd >= 0 || command.private_files || command.working_dir_fd >= 0) {
    auto held = spawn_child(command, true);
    if (!held) return std::unexpected(held.error());
    return held->release(HELD_START_BOUND);
  }
  SpawnParts parts;
  if (int rc = posix_spawn_file_actions_init(&parts.actions); rc != 0) return std::unexpected(errno_code(rc));
  parts.actions_ok = true;
  if (int rc = posix_spawnattr_init(&parts.attr); rc != 0) return std::unexpected(errno_code(rc));
  parts.attr_ok = true;

  const bool own_group = command.ends_with_this_process && !command.own_session;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (command.own_session) flags |= POSIX_SPAWN_SETSID;
  if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
  int rc = posix_spawnattr_setsigdefault(&parts.attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&parts.attr, &none);
  if (rc == 0 && own_group) rc = posix_spawnattr_setpgroup(&parts.attr, 0);
  if (rc == 0) rc = posix_spawnattr_setflags(&parts.attr, flags);
  if (rc == 0) rc = set_stream(parts, command.std_in, STDIN_FILENO, -1);
  if (rc == 0) rc = set_stream(parts, command.std_out, STDOUT_FILENO, 0);
  if (rc == 0) rc = set_stream(parts, command.std_err, STDERR_FILENO, 1);
  GivenFds given(command.give_fds);
  if (given.error) return std::unexpected(given.error);
  for (const auto& [copy, to] : given.moves)
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&parts.actions, copy, to);
  // Nothing but what it is given reaches the program, whatever this process holds without
  // close-on-exec.
  int above = STDERR_FILENO + 1;
  for (const auto& [copy, to] : given.moves) above = std::max(above, to + 1);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&parts.actions, above);
  if (rc == 0 && command.working_dir)
    rc = posix_spawn_file_actions_addchdir_np(&parts.actions, command.working_dir->c_str());
  if (rc != 0) return std::unexpected(errno_code(rc));

  ExecLists lists(command);
  if (command.ends_with_this_process) catch_ending_signals();
  EndingSignalsBlocked blocked(command.ends_with_this_process);
  pid_t pid = -1;
  rc = posix_spawn(&pid, lists.program.c_str(), &parts.actions, &parts.attr, lists.argv.data(),
                   lists.envp.data());
  if (rc != 0) return std::unexpected(errno_code(rc));
  if (own_group) register_group(pid);
  // The writing ends belong to the child now; ours close so the reader sees the end.
  close_fd(parts.pipes[0][1]);
  close_fd(parts.pipes[1][1]);
  return ChildProcess(pid, std::exchange(parts.pipes[0][0], -1), std::exchange(parts.pipes[1][0], -1),
                      own_group);
}

namespace {

// A pipe between this process and a child it forks, both ends close-on-exec and numbered at
// `above` or higher: an end the child's given descriptors were placed over would be lost there
// (a failed exec then reads as a good one).
struct ForkPipe {
  UniqueFd read, write;
  std::error_code open(int above) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return last_errno();
    UniqueFd low_read(ends[0]), low_write(ends[1]);
    read.reset(::fcntl(low_read.get(), F_DUPFD_CLOEXEC, above));
    if (!read) return last_errno();
    write.reset(::fcntl(low_write.get(), F_DUPFD_CLOEXEC, above));
    if (!write) return last_errno();
    return {};
  }
};

// Everything the forked child needs, made before the fork.
struct HeldPlan {
  int go = -1;
  int go_other_end = -1;  // closed first, so that a killed launcher leaves the child the pipe's end
  int failed = -1;
  const std::pair<int, int>* moves = nullptr;
  std::size_t move_count = 0;
  bool own_session = false;
  bool own_group = false;
  const char* working_dir = nullptr;
  int working_dir_fd = -1;
  const char* program = nullptr;
  int program_fd = -1;  // the file checked, above every number a descriptor is given at
  bool leased = false;  // held against writers: checked again right before the exec
  int above = 0;        // the lowest number no given descriptor takes
  bool private_files = false;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const sigset_t* no_signals = nullptr;
};

// The forked child: async-signal-safe calls only. Waits for the go-ahead, then sets itself up
// and runs the program; any failure goes back as its errno.
[[noreturn]] void run_held(const HeldPlan& p) {
  // At once, so that a signal to the group reaches it while it waits too (it stays pending, as
  // the ending signals are blocked, and ends it before the exec).
  if (p.own_group) (void)::setpgid(0, 0);
  if (p.go >= 0) {
    ::close(p.go_other_end);
    char byte = 0;
    ssize_t n;
    do {
      n = ::read(p.go, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) ::_exit(127);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) (void)::sigaction(signal, &fallback, nullptr);
  bool ready = ::sigprocmask(SIG_SETMASK, p.no_signals, nullptr) == 0;
  if (ready && p.own_session) ready = ::setsid() >= 0;
  for (std::size_t i = 0; ready && i < p.move_count; ++i)
    ready = ::dup2(p.moves[i].first, p.moves[i].second) >= 0;
  // Whatever else this process held without close-on-exec (a library's descriptor) stops at the
  // exec: the program gets only what it is given.
  if (ready) (void)::syscall(SYS_close_range, static_cast<unsigned>(p.above), ~0U, CLOSE_RANGE_CLOEXEC);
  if (ready && p.working_dir_fd >= 0) {
    ready = ::fchdir(p.working_dir_fd) == 0;
  } else if (ready && p.working_dir != nullptr) {
    ready = ::chdir(p.working_dir) == 0;
  }
  if (ready && p.private_files) ::umask(::umask(0) | S_IWGRP | S_IWOTH);
  if (ready && p.program_fd >= 0) {
    // Started by its path, so that it sees its own place ($0, /proc/self/exe), yet only while
    // that path still names the file checked.
    struct stat held {};
    struct stat named {};
    ready = ::fstat(p.program_fd, &held) == 0 && ::stat(p.program, &named) == 0;
    if (ready && (held.st_dev != named.st_dev || held.st_ino != named.st_ino)) {
      errno = ESTALE;
      ready = false;
    }
    if (ready && p.leased && ::fcntl(p.program_fd, F_GETLEASE) != F_RDLCK) {
      errno = ETXTBSY;
      ready = false;
    }
  }
  if (ready) ::execve(p.program, p.argv, p.envp);
  const int err = errno;
  (void)!::write(p.failed, &err, sizeof err);
  ::_exit(127);
}

// In a frame of its own, so that nothing of the caller's lives across the vfork.
[[gnu::noinline]] pid_t vfork_held(const HeldPlan& plan) {
  const pid_t pid = ::vfork();
  if (pid == 0) run_held(plan);
  return pid;
}

}  // namespace

std::expected<HeldChild, std::error_code> spawn_child(const ProcessCommand& command, bool at_once) {
  if (command.std_in == StreamMode::Pipe)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::vector<std::pair<int, int>> give = command.give_fds;
  UniqueFd null_in, null_out;
  auto null_stream = [&](StreamMode mode, int target, UniqueFd& null, int flags) {
    if (mode != StreamMode::Null) return true;
    if (!null) null.reset(::open("/dev/null", flags | O_CLOEXEC));
    if (!null) return false;
    give.insert(give.begin(), {null.get(), target});
    return true;
  };
  if (!null_stream(command.std_in, STDIN_FILENO, null_in, O_RDONLY) ||
      !null_stream(command.std_out, STDOUT_FILENO, null_out, O_WRONLY) ||
      !null_stream(command.std_err, STDERR_FILENO, null_out, O_WRONLY))
    return std::unexpected(last_errno());
  // Piped streams: the child is given the writing ends; ours close once it is forked.
  UniqueFd out_read, out_write, err_read, err_write;
  auto piped = [&](StreamMode mode, int target, UniqueFd& read_end, UniqueFd& write_end) {
    if (mode != StreamMode::Pipe) return true;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    give.insert(give.begin(), {write_end.get(), target});
    return true;
  };
  if (!piped(command.std_out, STDOUT_FILENO, out_read, out_write) ||
      !piped(command.std_err, STDERR_FILENO, err_read, err_write))
    return std::unexpected(last_errno());
  GivenFds given(give);
  if (given.error) return std::unexpected(given.error);
  ExecLists lists(command);
  const std::string working_dir = command.working_dir ? command.working_dir->native() : std::string();
  sigset_t none;
  sigemptyset(&none);
  // `go` lets the child run the program; `failed` brings back the errno of a failed exec (it
  // closes on a good one).
  int above = STDERR_FILENO + 1;
  for (const auto& [copy, to] : given.moves) above = std::max(above, to + 1);
  ForkPipe go, failed;
  if (auto error = go.open(above)) return std::unexpected(error);
  if (auto error = failed.open(above)) return std::unexpected(error);
  // Above every given number too, or placing one there would close it.
  UniqueFd program;
  if (command.program_fd >= 0) {
    program.reset(::fcntl(command.program_fd, F_DUPFD_CLOEXEC, above));
    if (!program) return std::unexpected(last_errno());
  }
  UniqueFd working_dir_fd;
  if (command.working_dir_fd >= 0) {
    working_dir_fd.reset(::fcntl(command.working_dir_fd, F_DUPFD_CLOEXEC, above));
    if (!working_dir_fd) return std::unexpected(last_errno());
  }
  const bool own_group = command.ends_with_this_process && !command.own_session;
  HeldPlan plan;
  plan.go = at_once ? -1 : go.read.get();
  plan.go_other_end = at_once ? -1 : go.write.get();
  plan.failed = failed.write.get();
  plan.moves = given.moves.data();
  plan.move_count = given.moves.size();
  plan.own_session = command.own_session;
  plan.own_group = own_group;
  plan.working_dir = command.working_dir ? working_dir.c_str() : nullptr;
  plan.working_dir_fd = working_dir_fd.get();
  plan.program = lists.program.c_str();
  plan.program_fd = program.get();
  plan.leased = program && command.program_leased;
  plan.above = above;
  plan.private_files = command.private_files;
  plan.argv = lists.argv.data();
  plan.envp = lists.envp.data();
  plan.no_signals = &none;
  if (command.ends_with_this_process) catch_ending_signals();
  EndingSignalsBlocked blocked(command.ends_with_this_process);
  // Let go at once, the child needs nothing more of this process: it borrows its memory until
  // the exec (this process waits meanwhile) rather than copying it, which a process of this size
  // pays for in milliseconds. What it changes before the exec is its own (descriptors, signal
  // actions, folder, mask); the ending signals stay blocked until its own actions are the defaults.
  const pid_t pid = at_once ? vfork_held(plan) : ::fork();
  if (pid < 0) return std::unexpected(last_errno());
  if (pid == 0) run_held(plan);
  if (own_group) {
    // Here too, so that the group exists before it is registered, whichever runs first.
    (void)::setpgid(pid, pid);
    register_group(pid);
  }
  HeldChild held(pid, at_once ? -1 : go.write.release(), failed.read.release(), out_read.release(),
                 err_read.release(), own_group);
  // Let go at once, it has checked the lease itself, right before its exec.
  held.leased_ = !at_once && program && command.program_leased;
  held.program_ = program.release();
  return held;
}

std::expected<HeldChild, std::error_code> spawn_held(const ProcessCommand& command) {
  return spawn_child(command, false);
}

HeldChild::HeldChild(HeldChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      go_(std::exchange(other.go_, -1)),
      failed_(std::exchange(other.failed_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      program_(std::exchange(other.program_, -1)),
      leased_(other.leased_),
      own_group_(other.own_group_) {}

HeldChild::~HeldChild() {
  abandon();
}

void HeldChild::abandon() {
  close_fd(go_);
  close_fd(failed_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  close_fd(program_);
  if (pid_ <= 0) return;
  // It has not run the program: it may go at once, wherever it is.
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (own_group_) unregister_group(pid_);
  pid_ = -1;
}

std::expected<ChildProcess, std::error_code> HeldChild::release(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  // Something asked to write the program since its check: it waits on the lease until it is let
  // go, so what would start is still what was checked, but it must not start.
  if (leased_ && !writers_held_off(program_)) {
    abandon();
    return std::unexpected(std::make_error_code(std::errc::text_file_busy));
  }
  if (go_ >= 0) {
    const char byte = 1;
    if (auto sent = write_all(go_, std::string_view(&byte, 1)); !sent) {
      abandon();
      return std::unexpected(sent.error());
    }
    close_fd(go_);
  }
  const auto until = std::chrono::steady_clock::now() + bound;
  pollfd p{failed_, POLLIN, 0};
  int ready;
  do {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    const auto error = ready == 0 ? std::make_error_code(std::errc::timed_out) : last_errno();
    abandon();
    return std::unexpected(error);
  }
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(failed_, &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    abandon();
    return std::unexpected(errno_code(exec_error));
  }
  close_fd(failed_);
  close_fd(program_);
  // The caller's now.
  return ChildProcess(std::exchange(pid_, -1), std::exchange(out_fd_, -1), std::exchange(err_fd_, -1),
                      own_group_);
}

std::expected<bool, std::error_code> hold_against_writers(int fd) {
  // A break would otherwise be told by SIGIO, which ends a process that does not catch it: a
  // signal ignored by default stands in while the lease is set up, and then none is sent at all.
  (void)::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    if (errno == EAGAIN || errno == EBUSY)
      return std::unexpected(std::make_error_code(std::errc::text_file_busy));
    if (errno == EINVAL || errno == EACCES || errno == ENOLCK || errno == ENOSYS || errno == EPERM)
      return false;
    return std::unexpected(last_errno());
  }
  (void)::fcntl(fd, F_SETOWN, 0);
  return true;
}

bool writers_held_off(int fd) {
  return ::fcntl(fd, F_GETLEASE) == F_RDLCK;
}

std::expected<std::size_t, std::error_code> read_some(int fd, char* buffer, std::size_t size) {
  while (true) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EPIPE || errno == ECONNRESET) return 0;
    return std::unexpected(errno_code(errno));
  }
}

std::expected<void, std::error_code> make_executable(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::unexpected(errno_code(errno));
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = mode | ((mode & 0444) >> 2) | S_IXUSR;
  if (wanted == mode) return {};
  if (::chmod(file.c_str(), wanted) != 0) return std::unexpected(errno_code(errno));
  return {};
}

}  // namespace loader::platform
