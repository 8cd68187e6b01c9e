// The turns' sentences that the lock and holder files share (store/turns.hpp says the rest):
// made here once, so that a wait, a refusal and a holder read the same everywhere. Holder files
// and turns both use these; neither uses the other's words.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/process_identity.hpp"

namespace loader::store::words {

// The way on for whatever stands where a lock or holder file goes.
inline constexpr std::string_view IF_NONE_RUNS =
    "if no other Revovavoviv window or command is running, remove it";

// An entry that is no lock or holder file where one belongs (a folder, a link, something else),
// with what to do.
std::error_code in_the_way(mode_t mode);
// A file system without locks that keeps no hard links either.
std::error_code no_hard_links();
// A stale holder file that could not be removed (`err`).
std::error_code stale_stays(int err);
// A holder file that no longer names this holder: handing it on would take another's turn.
std::error_code no_longer_own();

// A recorded process, as a holder file or game.lock names it: "process 12 of another machine (…)".
std::string describe_process(const platform::ProcessIdentity& process, platform::ProcessState state);
// A holder file that cannot be read (`why`), or holds no record this launcher can read.
std::string unreadable_holder(std::string_view why);
std::string unparsable_holder(std::string_view record);
// A recorded game that cannot be read (`err`), and one an older launcher recorded without its pid
// namespace.
std::string unreadable_game(int err);
std::string older_launchers_game(pid_t pid);

// Told a while into a wait without locks: the holder file and what it records, or the claim a
// taker left, and how to clear it.
std::string holder_named(const std::filesystem::path& file, std::string_view what);
std::string claim_named(const std::filesystem::path& claim, std::string_view what);

}  // namespace loader::store::words
