// The launcher's self-replacement: run in a newly fetched launcher, it waits for the old one
// to end, copies itself over the old program (keeping the old one as `previous` beside it)
// and starts the launcher again from its usual place; if the swap fails, it starts itself
// from where it is, so the player always ends up with a running new launcher. A program
// stands at the old program's path at every moment of the swap, the old one or the new.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace loader::update {

inline constexpr std::chrono::milliseconds OLD_LAUNCHER_WAIT{60'000};
inline constexpr std::string_view OLD_LAUNCHER_STILL_OPEN = "The old launcher is still open.";

enum class ProcessWait { Ended, StillRunning };

// Waits for a process that is not our child: pidfd_open and poll. A process that cannot be
// opened (already gone) counts as ended at once.
ProcessWait wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds limit);

// Starts the program in a session of its own with stdin from /dev/null, the inherited
// environment and working folder; does not wait for it.
std::expected<void, std::error_code> start_detached(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args);

struct ReplaceSeams {
  std::function<ProcessWait(std::uint32_t, std::chrono::milliseconds)> wait = wait_for_process_exit;
  std::function<std::expected<std::filesystem::path, std::error_code>()>
      own_program;  // empty: the running program
  std::function<std::expected<void, std::error_code>(const std::filesystem::path&,
                                                     const std::vector<std::string>&)>
      start = start_detached;
  // rename(2) and link(2) of the swap, so a test can make one of them fail. Empty: the
  // system's own.
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> link;
};

std::expected<void, std::string> replace_launcher(std::uint32_t old_pid,
                                                  const std::filesystem::path& old_path, bool background,
                                                  const ReplaceSeams& seams = {});

}  // namespace loader::update
