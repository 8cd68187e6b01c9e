// Which installed version a running game started from, so that no clean-up removes the folder
// a game still runs from. A started game holds a lock on game.lock for as long as it runs
// (whether or not the launcher that started it is still there); beside it, game.version names
// the version folder it started from. The record is believed only while the lock is held, so
// a record left by a game that has ended (or by a launcher that was killed) protects nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/path_error.hpp"

namespace loader::store {

inline constexpr std::string_view GAME_LOCK_FILE = "game.lock";
inline constexpr std::string_view GAME_VERSION_FILE = "game.version";

// The version folder below the data home's versions that `program` lies in; none when it lies
// elsewhere.
std::optional<std::string> version_of_program(const std::filesystem::path& data_home,
                                              const std::filesystem::path& program);

// Called by a game start that holds the game lock, before the game starts: names the version
// it starts from (none: a program outside the versions folder). The old record goes first, so
// a failure leaves no record at all rather than another game's.
std::expected<void, core::PathError> record_running_version(const std::filesystem::path& data_home,
                                                            const std::optional<std::string>& version);

struct RunningGame {
  bool running = false;
  // Running only: false when its record cannot be read (a game started by an older launcher,
  // or a record that failed to write), so which folder it uses is not known.
  bool known = true;
  std::optional<std::string> version;  // the folder it started from, when known and a version's
};

// Whether a game started from this data home runs now, and from which version.
RunningGame running_game(const std::filesystem::path& data_home);

}  // namespace loader::store
