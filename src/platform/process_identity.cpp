#include "platform/process_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"

namespace loader::platform {

namespace {
std::error_code errno_code(int err) {
  return {err, std::generic_category()};
}
}  // namespace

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

// A one-line system file's text without its line end; none when it cannot be read or holds a
// blank (it could not stand as one field of a record).
std::expected<std::string, int> read_id_file(const char* file) {
  UniqueFd fd(::open(file, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  auto text = read_all(fd.get(), 256);
  if (!text) return std::unexpected(text.error().value());
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  if (text->empty() || text->find_first_of(" \n") != std::string::npos) return std::unexpected(EINVAL);
  return std::move(*text);
}

std::expected<std::string, int> own_boot_id() {
  return read_id_file("/proc/sys/kernel/random/boot_id");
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

namespace {
std::mutex id_sources_mutex;
MachineIdSources id_sources = system_machine_id_sources();

MachineIdSources current_id_sources() {
  std::lock_guard lock(id_sources_mutex);
  return id_sources;
}

// The machine id an older launcher gave a machine without one: it changed at every boot.
std::optional<std::string> legacy_machine_id() {
  auto boot = own_boot_id();
  if (!boot) return std::nullopt;
  return "boot-" + *boot;
}
}  // namespace

MachineIdSources system_machine_id_sources() {
  return {{"/etc/machine-id", "/var/lib/dbus/machine-id"}, "/proc/sys/kernel/hostname"};
}

void read_machine_ids_from(MachineIdSources sources) {
  std::lock_guard lock(id_sources_mutex);
  id_sources = std::move(sources);
}

std::optional<std::string> own_machine_id() {
  const MachineIdSources sources = current_id_sources();
  for (const auto& file : sources.machine_id_files)
    if (auto id = read_id_file(file.c_str())) return std::move(*id);
  // A host name that every machine may have tells none apart.
  if (auto host = read_id_file(sources.host_name_file.c_str());
      host && *host != "localhost" && *host != "localhost.localdomain" && *host != "(none)")
    return "host-" + *host;
  return legacy_machine_id();
}

bool is_own_machine(std::string_view machine_id) {
  const auto own = own_machine_id();
  if (own && *own == machine_id) return true;
  // A record an older launcher made here, in this boot, without a machine id.
  if (!machine_id.starts_with("boot-")) return false;
  for (const auto& file : current_id_sources().machine_id_files)
    if (read_id_file(file.c_str())) return false;
  const auto legacy = legacy_machine_id();
  return legacy && *legacy == machine_id;
}

std::optional<std::string_view> host_name_of(std::string_view machine_id) {
  if (!machine_id.starts_with("host-")) return std::nullopt;
  return machine_id.substr(5);
}

std::expected<ProcessIdentity, std::error_code> process_identity(pid_t pid) {
  auto stat = read_process_stat(pid);
  // ENOENT from /proc: no such process.
  if (!stat) return std::unexpected(errno_code(stat.error() == ENOENT ? ESRCH : stat.error()));
  auto boot = own_boot_id();
  if (!boot) return std::unexpected(errno_code(boot.error()));
  auto space = own_pid_namespace();
  if (!space) return std::unexpected(last_errno());
  auto machine = own_machine_id();
  if (!machine) return std::unexpected(errno_code(EIO));
  return ProcessIdentity{pid, stat->start_ticks, std::move(*boot), *space, std::move(*machine)};
}

ProcessState process_state(const ProcessIdentity& process) {
  // An older launcher's two-field record names neither boot nor namespace: its ids are taken
  // as this process sees them (the caller decides how far to believe that).
  const bool legacy = process.boot_id.empty();
  if (!legacy) {
    auto boot = own_boot_id();
    if (!boot) return ProcessState::Unknown;
    if (!process.machine_id.empty()) {
      // Another machine sharing the data home: nothing of it can be seen from here.
      if (!is_own_machine(process.machine_id)) return ProcessState::Unknown;
      if (*boot != process.boot_id) {
        // A host name is no proof: another machine of the same name writes the same id.
        if (host_name_of(process.machine_id)) return ProcessState::Unknown;
        return ProcessState::Ended;  // this machine has booted since
      }
    } else if (*boot != process.boot_id) {
      // A record that names no machine cannot tell a boot since from another machine.
      return ProcessState::Unknown;
    }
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
         " " + std::to_string(process.pid_namespace) + " " + process.machine_id + "\n";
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
  if ((fields.size() != 2 && fields.size() != 4 && fields.size() != 5) || !number(fields[0], process.pid) ||
      !number(fields[1], process.start_ticks) || process.pid <= 0)
    return std::nullopt;
  if (fields.size() >= 4) {
    if (fields[2].empty() || !number(fields[3], process.pid_namespace) || process.pid_namespace == 0)
      return std::nullopt;
    process.boot_id = std::string(fields[2]);
  }
  if (fields.size() == 5) {
    if (fields[4].empty()) return std::nullopt;
    process.machine_id = std::string(fields[4]);
  }
  return process;
}

void fail_process_reads_with(int error) {
  injected_read_failure.store(error);
}

}  // namespace loader::platform
