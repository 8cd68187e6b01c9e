// Which process a record names, for as long as the machine runs, and whether it still runs:
// process ids and their start times, and the boot, pid namespace and machine they belong to.
// The turns' holder files and game.lock name their holders so (store/turns.hpp); the spawning
// code beside this file starts the children they name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace loader::platform {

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
// share a data home, unless two of them have one name; without a telling host name either,
// "boot-<boot id>", so that such a machine takes a record of its own earlier boot for another
// machine's rather than the other way.
std::optional<std::string> own_machine_id();
// Whether a record's machine id names this machine: its own_machine_id, or the "boot-<boot id>"
// an older launcher gave it in this boot when it had no machine id.
bool is_own_machine(std::string_view machine_id);
// The host name of a machine id made from one ("host-<host name>"); none for a true machine id.
std::optional<std::string_view> host_name_of(std::string_view machine_id);

enum class ProcessState {
  Runs,
  // A positive sign only: its id is gone in the same boot and pid namespace, it is another
  // process now (another start time), this machine (told by its machine id) has booted since,
  // or every thread has ended.
  Ended,
  // It could not be looked at (another machine, another pid namespace, /proc unreadable, a
  // record that names no machine from another boot, or a machine told only by its host name
  // from another boot, which may be another machine of that name): treat it as running.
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
// Where they are read unless a test says otherwise.
MachineIdSources system_machine_id_sources();
void read_machine_ids_from(MachineIdSources sources);

// For tests: every later look at a process's /proc entry fails with this errno (0: looks work
// again), as in a sandbox that may not read it.
void fail_process_reads_with(int error);

}  // namespace loader::platform
