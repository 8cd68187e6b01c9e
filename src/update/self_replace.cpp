#include "update/self_replace.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "archive/unpack.hpp"
#include "core/atomic_file.hpp"
#include "core/step_seam.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/program_names.hpp"
#include "store/install.hpp"
#include "update/live_release.hpp"

namespace loader::update {

namespace fs = std::filesystem;

ProcessWait wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds limit) {
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return ProcessWait::Ended;  // gone already, or not ours to open
  pollfd p{static_cast<int>(fd), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int rc = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (rc < 0 && errno == EINTR) continue;
    break;
  }
  ::close(static_cast<int>(fd));
  return rc > 0 ? ProcessWait::Ended : ProcessWait::StillRunning;
}

std::expected<void, std::error_code> start_detached(const fs::path& program,
                                                    const std::vector<std::string>& args) {
  return platform::start_detached(program, args, {});
}

std::expected<void, std::string> replace_launcher(std::uint32_t old_pid, const fs::path& old_path,
                                                  bool background, const ReplaceSeams& seams) {
  if (seams.wait(old_pid, OLD_LAUNCHER_WAIT) != ProcessWait::Ended)
    return std::unexpected(std::string(OLD_LAUNCHER_STILL_OPEN));
  auto own = seams.own_program ? seams.own_program() : platform::own_program_path();
  if (!own) return std::unexpected(own.error().message());
  const fs::path self = *own;
  const fs::path update = old_path.parent_path() / platform::LAUNCHER_UPDATE_PROGRAM;
  const fs::path previous = old_path.parent_path() / platform::LAUNCHER_PREVIOUS_PROGRAM;
  auto rename = [&](const fs::path& from, const fs::path& to) {
    if (seams.rename) return seams.rename(from, to);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  auto link = [&](const fs::path& from, const fs::path& to) {
    if (seams.link) return seams.link(from, to);
    return ::link(from.c_str(), to.c_str()) == 0 ? std::error_code{} : platform::last_errno();
  };
  // The old program gets its second name while it keeps its first; where the file system
  // makes no links, a copy stands in, on the disk before the swap.
  auto keep_previous = [&] {
    if (!link(old_path, previous)) return true;
    return store::copy_file_chunked(old_path, previous, {}, {.mode = 0755, .flush = true}).has_value();
  };

  // Each step runs only when the one before it worked; any failure starts this program from
  // where it is instead. The old program is never renamed away: the new one replaces it in one
  // rename, so a kill or a power cut at any moment leaves one of the two at its path.
  const bool swapped = [&] {
    // On the disk before it takes the old program's name: flushed by the descriptor that wrote
    // it, so that no write-back error of the copy goes unseen.
    if (!store::copy_file_chunked(self, update, {}, {.mode = 0755, .flush = true})) return false;
    auto copied = sha256_file_hex(update);
    auto original = sha256_file_hex(self);
    if (!copied || !original || *copied != *original) return false;
    core::step_reached("self_replace:copied");
    if (!archive::remove_path(previous)) return false;
    if (!keep_previous()) return false;
    core::step_reached("self_replace:kept");
    if (rename(update, old_path)) {
      (void)archive::remove_path(previous);
      return false;
    }
    core::step_reached("self_replace:swapped");
    // The swap cannot be taken back: should this flush fail, a power cut may at worst bring the
    // old program back at its path, whole and working, to be swapped again at its next update.
    (void)core::sync_folder(old_path.parent_path());
    return true;
  }();

  const fs::path chosen = swapped ? old_path : self;
  // What a failed swap wrote beside the launcher (a partial copy, after a full disk) would take
  // its room until the next swap.
  if (!swapped && update != self) (void)::unlink(update.c_str());
  if (!swapped) (void)platform::make_executable(chosen);
  std::vector<std::string> args = {"--live-managed"};
  if (background) args.emplace_back("--background");
  if (auto started = seams.start(chosen, args); !started) return std::unexpected(started.error().message());
  return {};
}

}  // namespace loader::update
