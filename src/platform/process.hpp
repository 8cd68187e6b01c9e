// Starting a program with an argument list (never through a shell), an edited environment,
// a working folder and chosen standard streams; reading its pipes; reaping it. Every start of
// another program goes through one builder here: spawn_process, the held start, and the
// wrappers of child_process.hpp.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace loader::platform {

enum class StreamMode { Inherit, Null, Pipe };

struct ProcessCommand {
  std::filesystem::path program;
  std::vector<std::string> args;  // after argv[0], which is the program path
  std::optional<std::filesystem::path> working_dir{};
  // The working folder as an open folder (the one a check walked to), taken in place of
  // `working_dir`; -1: none.
  int working_dir_fd = -1;
  std::vector<std::string> env_remove{};                       // names removed from the inherited set
  std::vector<std::pair<std::string, std::string>> env_set{};  // set after the removals
  StreamMode std_in = StreamMode::Inherit;
  StreamMode std_out = StreamMode::Inherit;
  StreamMode std_err = StreamMode::Inherit;
  // Descriptors of this process the child has at the given numbers (its standard streams
  // included: {log, 1} sends its output there); every other descriptor is close-on-exec.
  std::vector<std::pair<int, int>> give_fds{};
  // In a session of its own: it outlives this process and its terminal.
  bool own_session = false;
  // In a process group of its own, which this process ends (SIGTERM to the group) when a
  // signal it can catch ends it: a helper that must not outlive its launcher.
  bool ends_with_this_process = false;
  // The very file its check read, open: `program` is started only while it names this file,
  // and, when a lease holds it against writers (hold_against_writers, below), only while no
  // process has asked to write it since (text_file_busy; ESTALE when the path names
  // another file now); -1: none.
  int program_fd = -1;
  // hold_against_writers took a lease on `program_fd`: the start then needs it unbroken. (A lease
  // whose break has begun reads as none, so it is told apart here.)
  bool program_leased = false;
  // Starts with group and other write taken out of its umask, as the launcher caps its own
  // folders: what it makes in the data home stays the player's (the game, the preparer).
  bool private_files = false;

  ProcessCommand& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
};

struct ExitStatus {
  std::optional<int> code;  // none when a signal ended the process
  int signal = 0;
  bool success() const { return code && *code == 0; }
};

// A started child. The pipe ends it holds (close-on-exec) belong to it; the destructor closes
// them and reaps the child, waiting for it to end, so no child is ever left a zombie.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Reading ends of the piped streams; -1 when not piped or already taken.
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }
  // Hands a reading end over to the caller, who closes it.
  int take_stdout();
  int take_stderr();
  void close_stdout();
  void close_stderr();

  std::expected<ExitStatus, std::error_code> wait();
  // Waits at most `bound` for the child to end: its status once it has (it is then reaped), none
  // while it still runs.
  std::expected<std::optional<ExitStatus>, std::error_code> wait_for(std::chrono::milliseconds bound);
  // Sends SIGTERM to the child (to its process group when it has one of its own).
  void terminate() const;
  // Leaves the child to run on unreaped (it has a session of its own and outlives this
  // process); the value then owns nothing.
  void leave();

 private:
  friend std::expected<ChildProcess, std::error_code> spawn_process(const ProcessCommand&);
  friend class HeldChild;
  ChildProcess(pid_t pid, int out_fd, int err_fd, bool own_group)
      : pid_(pid), out_fd_(out_fd), err_fd_(err_fd), own_group_(own_group) {}
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool own_group_ = false;
  bool reaped_ = false;
};

// posix_spawn with argv; the child starts with SIGPIPE and every other signal at its default
// and an empty signal mask, whatever this process ignores or blocks. A command run from a
// descriptor or with private files is started as spawn_held starts a child, released at once
// (vforked: nothing is left for this process to do before the exec), which posix_spawn cannot do.
std::expected<ChildProcess, std::error_code> spawn_process(const ProcessCommand& command);

// A child forked and held before its exec until release(): the caller records it (its process
// id, its start time) before it may run, as a child that is to hold a turn is named as its
// holder before it is released. Between the fork and the exec the child makes only
// async-signal-safe calls. Dropped unreleased, the child ends without running the program and
// is reaped; a launcher killed meanwhile leaves it the same end (it reads the end of its
// go-ahead pipe), so nothing it was to record ever runs unrecorded.
class HeldChild {
 public:
  HeldChild(HeldChild&& other) noexcept;
  HeldChild& operator=(HeldChild&&) = delete;
  HeldChild(const HeldChild&) = delete;
  ~HeldChild();

  pid_t pid() const { return pid_; }
  // Lets the child run the program, and waits at most `bound` for its exec. The error of a
  // failed exec, or timed_out (the child is then killed): either way the child is reaped. On
  // success the running child, with its pipes.
  std::expected<ChildProcess, std::error_code> release(std::chrono::milliseconds bound);

 private:
  // `at_once`: released as soon as it is made (spawn_process), so it borrows this process's
  // memory until its exec rather than waiting in a copy of it.
  friend std::expected<HeldChild, std::error_code> spawn_child(const ProcessCommand&, bool at_once);
  HeldChild(pid_t pid, int go, int failed, int out_fd, int err_fd, bool own_group)
      : pid_(pid), go_(go), failed_(failed), out_fd_(out_fd), err_fd_(err_fd), own_group_(own_group) {}
  void abandon();
  pid_t pid_ = -1;
  int go_ = -1;      // writing end: one byte lets the child go on, closing it ends the child
  int failed_ = -1;  // reading end: the errno of a failed exec; closed by a good one
  int out_fd_ = -1;  // reading ends of the piped streams, handed on by release()
  int err_fd_ = -1;
  int program_ = -1;  // a copy of the checked program's descriptor, and whether it is leased
  bool leased_ = false;
  bool own_group_ = false;
};

// Forks the child for `command` and holds it (standard streams and pipes, descriptors, working
// folder, session, process group and signals as spawn_process sets them; standard input is
// never piped).
std::expected<HeldChild, std::error_code> spawn_held(const ProcessCommand& command);

// Holds the file open (for reading only) on `fd` against writers with a read lease: the kernel
// grants none while any process holds the file open for writing (text_file_busy then), and one
// that opens it for writing later waits on the lease while it stands. True when held; false where
// no lease can be had (a file system without leases, a file this user does not own). The lease
// goes with the last descriptor of this open file; no signal tells this process of its break.
std::expected<bool, std::error_code> hold_against_writers(int fd);
// Whether the lease hold_against_writers took on this open file stands unbroken: no process has
// asked to write the file since.
bool writers_held_off(int fd);

// One read(2), retried on EINTR. EPIPE and ECONNRESET read as the end of the stream.
std::expected<std::size_t, std::error_code> read_some(int fd, char* buffer, std::size_t size);

// Adds execute bits where the file has read bits (as chmod +x under a 022 mask would);
// follows links.
std::expected<void, std::error_code> make_executable(const std::filesystem::path& file);

}  // namespace loader::platform
