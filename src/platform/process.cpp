#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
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

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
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

std::expected<ExitStatus, std::error_code> ChildProcess::wait() {
  if (pid_ <= 0 || reaped_) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      int err = errno;
      if (err == ECHILD) reaped_ = true;
      return std::unexpected(errno_code(err));
    }
  }
  reaped_ = true;
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::expected<ChildProcess, std::error_code> spawn_process(const ProcessCommand& command) {
  SpawnParts parts;
  if (int rc = posix_spawn_file_actions_init(&parts.actions); rc != 0) return std::unexpected(errno_code(rc));
  parts.actions_ok = true;
  if (int rc = posix_spawnattr_init(&parts.attr); rc != 0) return std::unexpected(errno_code(rc));
  parts.attr_ok = true;

  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  int rc = posix_spawnattr_setsigdefault(&parts.attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&parts.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setflags(&parts.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) rc = set_stream(parts, command.std_in, STDIN_FILENO, -1);
  if (rc == 0) rc = set_stream(parts, command.std_out, STDOUT_FILENO, 0);
  if (rc == 0) rc = set_stream(parts, command.std_err, STDERR_FILENO, 1);
  if (rc == 0 && command.working_dir)
    rc = posix_spawn_file_actions_addchdir_np(&parts.actions, command.working_dir->c_str());
  if (rc != 0) return std::unexpected(errno_code(rc));

  std::vector<std::string> env_store;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool dropped = false;
    for (const auto& name : command.env_remove) dropped = dropped || names_variable(entry, name);
    for (const auto& [name, value] : command.env_set) dropped = dropped || names_variable(entry, name);
    if (!dropped) env_store.emplace_back(entry);
  }
  for (const auto& [name, value] : command.env_set) env_store.push_back(name + "=" + value);

  std::string path = command.program.native();
  std::vector<std::string> arg_store = command.args;
  std::vector<char*> argv{path.data()};
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, path.c_str(), &parts.actions, &parts.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(errno_code(rc));
  // The writing ends belong to the child now; ours close so the reader sees the end.
  close_fd(parts.pipes[0][1]);
  close_fd(parts.pipes[1][1]);
  return ChildProcess(pid, std::exchange(parts.pipes[0][0], -1), std::exchange(parts.pipes[1][0], -1));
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

namespace {
std::atomic<int> injected_read_failure{0};

struct ProcessStat {
  char state = '?';
  std::uint64_t start_ticks = 0;
};

// A process's or a thread's stat line (`/proc/<pid>/stat`, `/proc/<pid>/task/<tid>/stat`), or
// the errno of the failed look (ENOENT: no such process here).
std::expected<ProcessStat, int> read_stat_file(const std::string& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  auto text = read_all(fd.get(), 4096);
  // ESRCH: it went between the open and the read.
  if (!text) return std::unexpected(text.error().value());
  // "pid (name) state ppid ..." where the name may hold anything, brackets and blanks too:
  // the fields are counted from the last ')'. The state is the 3rd field, the start time the 22nd.
  const auto name_end = text->rfind(')');
  if (name_end == std::string::npos) return std::unexpected(EINVAL);
  std::string_view rest = std::string_view(*text).substr(name_end + 1);
  std::vector<std::string_view> fields;
  while (fields.size() < 20) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = std::min(rest.find(' '), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (fields.size() < 20 || fields[0].empty()) return std::unexpected(EINVAL);
  ProcessStat stat{fields[0][0], 0};
  const std::string_view digits = fields[19];
  if (std::from_chars(digits.data(), digits.data() + digits.size(), stat.start_ticks).ptr !=
      digits.data() + digits.size())
    return std::unexpected(EINVAL);
  return stat;
}

std::expected<ProcessStat, int> read_process_stat(pid_t pid) {
  if (pid <= 0) return std::unexpected(ENOENT);
  if (int injected = injected_read_failure.load()) return std::unexpected(injected);
  return read_stat_file("/proc/" + std::to_string(pid) + "/stat");
}

std::optional<std::string> own_boot_id() {
  UniqueFd fd(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  auto text = read_all(fd.get(), 64);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  if (text->empty() || text->find(' ') != std::string::npos) return std::nullopt;
  return std::move(*text);
}

// The pid namespace whose ids /proc shows this process (the one it was started in).
std::optional<std::uint64_t> own_pid_namespace() {
  struct stat st {};
  if (::stat("/proc/self/ns/pid", &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_ino);
}

// Whether a thread of the process other than its first still runs. A first thread that has
// ended shows as a zombie until the last of the others has ended too.
std::optional<bool> other_threads_run(pid_t pid) {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec);
  if (ec) return std::nullopt;
  const std::string leader = std::to_string(pid);
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string name = it->path().filename().string();
    if (name == leader) continue;
    pid_t tid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), tid).ptr != name.data() + name.size())
      continue;
    auto stat = read_stat_file("/proc/" + leader + "/task/" + name + "/stat");
    if (!stat) {
      if (stat.error() == ENOENT || stat.error() == ESRCH) continue;  // that thread has just ended
      return std::nullopt;
    }
    if (stat->state != 'Z' && stat->state != 'X') return true;
  }
  return false;
}
}  // namespace

std::optional<ProcessIdentity> process_identity(pid_t pid) {
  auto stat = read_process_stat(pid);
  auto boot = own_boot_id();
  auto space = own_pid_namespace();
  if (!stat || !boot || !space) return std::nullopt;
  return ProcessIdentity{pid, stat->start_ticks, std::move(*boot), *space};
}

ProcessState process_state(const ProcessIdentity& process) {
  // An older launcher's record names neither: its ids are taken as this process sees them.
  const bool legacy = process.boot_id.empty();
  if (!legacy) {
    auto boot = own_boot_id();
    if (!boot) return ProcessState::Unknown;
    if (*boot != process.boot_id) return ProcessState::Ended;
    auto space = own_pid_namespace();
    if (!space || *space != process.pid_namespace) return ProcessState::Unknown;
  }
  auto stat = read_process_stat(process.pid);
  if (!stat)
    return stat.error() == ENOENT || stat.error() == ESRCH ? ProcessState::Ended : ProcessState::Unknown;
  if (stat->start_ticks != process.start_ticks) return ProcessState::Ended;
  // Z: its first thread has ended (the process has, unless other threads run); X: being removed.
  if (stat->state != 'Z' && stat->state != 'X') return ProcessState::Runs;
  auto others = other_threads_run(process.pid);
  if (!others) return ProcessState::Unknown;
  return *others ? ProcessState::Runs : ProcessState::Ended;
}

std::string identity_record(const ProcessIdentity& process) {
  return std::to_string(process.pid) + " " + std::to_string(process.start_ticks) + " " + process.boot_id +
         " " + std::to_string(process.pid_namespace) + "\n";
}

std::optional<ProcessIdentity> parse_identity_record(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;  // empty, or cut short while it was written
  text.remove_suffix(1);
  std::vector<std::string_view> fields;
  for (std::size_t at = 0; at <= text.size();) {
    const auto blank = std::min(text.find(' ', at), text.size());
    fields.push_back(text.substr(at, blank - at));
    at = blank + 1;
  }
  auto number = [](std::string_view digits, auto& out) {
    return !digits.empty() && std::from_chars(digits.data(), digits.data() + digits.size(), out).ptr ==
                                  digits.data() + digits.size();
  };
  ProcessIdentity process;
  if ((fields.size() != 2 && fields.size() != 4) || !number(fields[0], process.pid) ||
      !number(fields[1], process.start_ticks) || process.pid <= 0)
    return std::nullopt;
  if (fields.size() == 4) {
    if (fields[2].empty() || !number(fields[3], process.pid_namespace) || process.pid_namespace == 0)
      return std::nullopt;
    process.boot_id = std::string(fields[2]);
  }
  return process;
}

void fail_process_reads_with(int error) {
  injected_read_failure.store(error);
}

}  // namespace loader::platform
