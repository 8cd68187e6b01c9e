// Which game started from this data home runs now, and from which installed version, so that
// no second game starts beside it and no clean-up removes the folder it runs from.
//
// A started game inherits a descriptor holding a lock on game.lock, so the lock lasts as long
// as the game, whether or not the launcher that started it is still there. Whatever the game
// starts (a crash reporter, a browser) inherits that descriptor too and may outlive it, so the
// lock alone does not say the game runs: game.lock holds the game's process identity, and a
// lock whose recorded game is known to have ended is stale (the next start takes it over). A
// lock without a readable record (a start under way, a game of an older launcher), or with a
// game this launcher cannot look at (another pid namespace, /proc unreadable), counts as a
// running game.
// Beside it, game.version names the version folder the game started from; it is believed only
// while the game runs. Starts take turns on game.start.lock, held only while a game starts.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/path_error.hpp"
#include "platform/fd.hpp"
#include "store/data_lock.hpp"

namespace loader::store {

inline constexpr std::string_view GAME_LOCK_FILE = "game.lock";
inline constexpr std::string_view GAME_START_LOCK_FILE = "game.start.lock";
inline constexpr std::string_view GAME_VERSION_FILE = "game.version";

// game.lock, held for a game about to start, with the turn of the start that holds it.
class GameLock {
 public:
  GameLock(platform::UniqueFd start, platform::UniqueFd lock, std::filesystem::path file)
      : start_(std::move(start)), lock_(std::move(lock)), file_(std::move(file)) {}

  // The descriptor the game is to inherit; on a file system without locks it holds none.
  int fd() const { return lock_.get(); }
  // Names the started game in game.lock: from now on the lock counts while that process runs.
  // Called before the game may run: a game without its record would count as running for as
  // long as anything it started holds the lock, so a failure must stop the start.
  std::expected<void, core::PathError> record_game(pid_t pid);

 private:
  platform::UniqueFd start_;
  platform::UniqueFd lock_;
  std::filesystem::path file_;
};

struct GameLockFailure {
  bool running = false;     // a game started from this data home runs (or is being started)
  core::PathError error{};  // otherwise: the lock could not be had
};

// Takes game.lock for a game about to start; refused while a game runs. A lock left held by
// what an ended game started is taken over: game.lock is made anew. A lock held without a
// record is waited for briefly first: a status read holds it shared for a moment. On a file system without
// locks (told to `notice`) the record alone keeps two games apart.
std::expected<GameLock, GameLockFailure> take_game_lock(const std::filesystem::path& data_home,
                                                        const LockWaitNotice& notice);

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
