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
// and an empty signal mask, whatever this process ignores or blocks.
std::expected<ChildProcess, std::error_code> spawn_process(const ProcessCommand& command);

// A child forked and held before its exec until release(): the caller records it (its process
// id, its start time) before it may run. Between the fork and the exec the child makes only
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
  friend std::expected<HeldChild, std::error_code> spawn_held(const ProcessCommand&);
  HeldChild(pid_t pid, int go, int failed, int out_fd, int err_fd, bool own_group)
      : pid_(pid), go_(go), failed_(failed), out_fd_(out_fd), err_fd_(err_fd), own_group_(own_group) {}
  void abandon();
  pid_t pid_ = -1;
  int go_ = -1;      // writing end: one byte lets the child go on, closing it ends the child
  int failed_ = -1;  // reading end: the errno of a failed exec; closed by a good one
  int out_fd_ = -1;  // reading ends of the piped streams, handed on by release()
  int err_fd_ = -1;
  bool own_group_ = false;
};

// Forks the child for `command` and holds it (standard streams and pipes, descriptors, working
// folder, session, process group and signals as spawn_process sets them; standard input is
// never piped).
std::expected<HeldChild, std::error_code> spawn_held(const ProcessCommand& command);

// One read(2), retried on EINTR. EPIPE and ECONNRESET read as the end of the stream.
std::expected<std::size_t, std::error_code> read_some(int fd, char* buffer, std::size_t size);

// Adds execute bits where the file has read bits (as chmod +x under a 022 mask would);
// follows links.
std::expected<void, std::error_code> make_executable(const std::filesystem::path& file);

// One process for as long as the machine runs, however process ids are reused: its id, when it
// started (clock ticks since boot), and which machine, boot and pid namespace the id belongs
// to, so that a launcher that sees other ids (a sandbox, `unshare -p`, another machine sharing
// the data home) or a later boot never mistakes them.
struct ProcessIdentity {
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
  std::string boot_id;              // empty: not known (a record of an older launcher)
  std::uint64_t pid_namespace = 0;  // 0: not known
  std::string machine_id;           // empty: not known (a record of an older launcher)
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The identity of the process with this id, ended or not, as seen from this process; the errno
// of the look that failed (ESRCH: there is no such process; EACCES: /proc may not be read).
std::expected<ProcessIdentity, std::error_code> process_identity(pid_t pid);

// This machine's id: /etc/machine-id (or D-Bus's copy); without one, "host-<host name>", which
// outlives a reboot (a container keeps its host name) and differs between the machines that
// share a data home; without a telling host name either, "boot-<boot id>", so that such a
// machine takes a record of its own earlier boot for another machine's rather than the other way.
std::optional<std::string> own_machine_id();
// Whether a record's machine id names this machine: its own_machine_id, or the "boot-<boot id>"
// an older launcher gave it in this boot when it had no machine id.
bool is_own_machine(std::string_view machine_id);

enum class ProcessState {
  Runs,
  // A positive sign only: its id is gone in the same boot and pid namespace, it is another
  // process now (another start time), this machine has booted since, or every thread has ended.
  Ended,
  // It could not be looked at (another machine, another pid namespace, /proc unreadable, a
  // record that names no machine from another boot): treat it as running.
  Unknown,
};
ProcessState process_state(const ProcessIdentity& process);

// One line naming the process: "<pid> <start ticks> <boot id> <pid namespace> <machine id>\n".
// Records of older launchers have the first two or four fields only.
std::string identity_record(const ProcessIdentity& process);
// None unless the text is one whole record, line end included.
std::optional<ProcessIdentity> parse_identity_record(std::string_view text);

// For tests: where this machine's ids are read, as on a machine without a machine id.
struct MachineIdSources {
  std::vector<std::filesystem::path> machine_id_files;  // the first readable one wins
  std::filesystem::path host_name_file;                 // the kernel's host name
};
void read_machine_ids_from(MachineIdSources sources);

// For tests: every later look at a process's /proc entry fails with this errno (0: looks work
// again), as in a sandbox that may not read it.
void fail_process_reads_with(int error);

}  // namespace loader::platform
