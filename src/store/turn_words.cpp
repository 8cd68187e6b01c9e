/*
 * Builds the sentences that lock files and holder files share. The failures come back as
 * error_codes carrying their text through said_error, and the descriptions of a recorded holder
 * come back as plain strings that callers put into the sentences of turns and holder files.
 * describe_process picks its wording in a fixed order: first the process state, then the machine
 * id, then a host name, then the boot id.
 */
#include "store/turn_words.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/path_error.hpp"
#include "core/text.hpp"
#include "platform/fd.hpp"

namespace loader::store {

namespace fs = std::filesystem;
using core::said_error;

namespace words {

std::error_code in_the_way(mode_t mode) {
  // Checks run in order: folder, then link, then anything else. A mode of 0, which a failed lstat
  // in turns.cpp passes, reads as "something that is not a file".
  const char* what = S_ISDIR(mode) ? "a folder" : S_ISLNK(mode) ? "a link" : "something that is not a file";
  return said_error(fmt::format("{} stands there; {}", what, IF_NONE_RUNS));
}

std::error_code no_hard_links() {
  return said_error(
      "this file system keeps neither file locks nor hard links, so Revovavoviv windows and commands cannot "
      "take turns on it; move the data home to another file system");
}

std::error_code stale_stays(int err) {
  return said_error(fmt::format(
      "it names a process that has ended, but it cannot be removed: {}; remove it yourself (it may be "
      "immutable, or its folder read-only)",
      platform::errno_text(err)));
}

std::error_code no_longer_own() {
  return said_error("it no longer names this launcher: it was removed, and the turn may be another's now");
}

std::string describe_process(const platform::ProcessIdentity& holder, platform::ProcessState state) {
  using platform::ProcessState;
  const std::string pid = std::to_string(holder.pid);
  if (state == ProcessState::Runs) return "process " + pid + " of this machine, which is still running";
  if (state == ProcessState::Ended) return "process " + pid + " of this machine, which has ended";
  // Reached only when the state is neither Runs nor Ended. A machine id that is present but not
  // this machine's settles it as another machine.
  if (!holder.machine_id.empty() && !platform::is_own_machine(holder.machine_id))
    return fmt::format("process {} of another machine (machine id {})", pid, holder.machine_id);
  // A host name found for the machine id is passed through terminal_safe before it is printed,
  // because it comes from the record and not from this process.
  if (const auto host = platform::host_name_of(holder.machine_id))
    return fmt::format(
        "process {} of the machine named {} in another boot (this machine before it restarted, or another "
        "machine of that name)",
        pid, core::terminal_safe(*host));
  // No machine id but a boot id: the record cannot tell another machine from an earlier boot of
  // this one, so the sentence names both.
  if (holder.machine_id.empty() && !holder.boot_id.empty())
    return fmt::format("process {} of another machine or of an earlier boot of this one", pid);
  // Fallback when nothing recorded places the process, for example an empty machine id and an
  // empty boot id.
  return fmt::format(
      "process {}, which cannot be looked at from here (another pid namespace, or /proc "
      "unreadable)",
      pid);
}

std::string unreadable_holder(std::string_view why) {
  return fmt::format("nothing this launcher can read ({})", why);
}

std::string unparsable_holder(std::string_view record) {
  // At most the first 80 bytes of the record are quoted, after lossy_utf8 and terminal_safe. A
  // record of 200 bytes shows 80 of them; a shorter one shows whole.
  return fmt::format("no process this launcher can read (it holds \"{}\")",
                     core::terminal_safe(core::lossy_utf8(record.substr(0, 80))));
}

std::string unreadable_game(int err) {
  return fmt::format("a game this launcher cannot read ({})", platform::errno_text(err));
}

std::string older_launchers_game(pid_t pid) {
  return fmt::format(
      "process {}, recorded by an older launcher that does not say which pid namespace it belongs to", pid);
}

namespace {
// Closes both holder_named and claim_named, so every wait without locks ends with the same way on.
constexpr std::string_view CLEAR_IT =
    "If no Revovavoviv window or command is running, here or on another machine that shares this folder, "
    "remove that file.";
}

std::string holder_named(const fs::path& file, std::string_view what) {
  return fmt::format("{} names the holder of the turn: {}. {}", file.string(), what, CLEAR_IT);
}

std::string claim_named(const fs::path& claim, std::string_view what) {
  return fmt::format(
      "{} is the claim of a launcher taking the turn over, and no one takes the turn while it stands; it "
      "was left by {}. {}",
      claim.string(), what, CLEAR_IT);
}

}  // namespace words

}  // namespace loader::store
