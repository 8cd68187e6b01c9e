// Which game started from this data home runs now, and which preparation, and from which
// installed versions, so that no second game starts beside the first, no two preparers run at
// once, and no clean-up removes a folder either runs from. The turns they take, on game.lock,
// game.start.lock and prepare.lock, are those of store/turns.hpp (docs/turns.md).
//
// A started game inherits a descriptor holding a lock on game.lock, so the lock lasts as long
// as the game, whether or not the launcher that started it is still there. Whatever the game
// starts (a crash reporter, a browser) inherits that descriptor too and may outlive it, so the
// lock alone does not say the game runs: game.lock holds the game's process identity, and a
// lock whose recorded game is known to have ended is stale (the next start takes it over). A
// lock without a readable record (a start under way, a launcher that cannot read its child's
// /proc entry), with a game this launcher cannot look at (another machine or pid namespace,
// /proc unreadable), or with an older launcher's two-field record that does not name its pid
// namespace, counts as a running game. Without file locks the record alone tells.
// Beside it, game.version names the version folder the game started from; it is believed only
// while the game runs. Starts take turns on game.start.lock, held only while a game starts.
// A preparation's turn on prepare.lock is held by the preparer itself (it inherits the locked
// descriptor, or, without locks, the holder file names it), so the turn lasts exactly as long as
// the preparer runs, even past a launcher killed meanwhile; prepare.version names the version
// folder the preparer runs from.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/path_error.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "store/turns.hpp"

namespace loader::store {

inline constexpr std::string_view GAME_VERSION_FILE = "game.version";
inline constexpr std::string_view PREPARE_VERSION_FILE = "prepare.version";

// game.lock, held for a game about to start, with the turn of the start that holds it.
class GameLock {
 public:
  GameLock(Turn start, platform::UniqueFd lock, bool locked, std::filesystem::path file)
      : start_(std::move(start)), lock_(std::move(lock)), locked_(locked), file_(std::move(file)) {}

  // Starts the game `command` describes holding the lock: it inherits the lock's descriptor at
  // `child_fd` and is named in game.lock before it may run (start_named_child), so that from
  // then on the lock counts while that process runs. Where the lock is held, a held lock without
  // a record already counts as a running game: a process that cannot be looked at (its /proc
  // entry unreadable) is no reason not to start, and the record stays empty. Without locks the
  // record is all that keeps two games apart, so a failure to write it stops the start.
  std::expected<platform::ChildProcess, HandOverFailure> start_game(platform::ProcessCommand command,
                                                                    int child_fd,
                                                                    std::chrono::milliseconds bound);
  // The record start_game wrote (empty: none).
  const std::string& record() const { return record_; }

 private:
  std::expected<void, core::PathError> record_game(pid_t pid);
  Turn start_;
  platform::UniqueFd lock_;
  bool locked_;
  std::filesystem::path file_;
  std::string record_;
};

// Called by a launcher that saw its own game end (`record`: what GameLock::record_game wrote):
// clears that record from game.lock, so that a game this launcher can no longer vouch for is not
// taken for running by launchers that cannot look at it (another machine sharing the folder).
// Another start's record, or a lock still held by what the game started, is left.
void forget_ended_game(const std::filesystem::path& data_home, std::string_view record);

struct GameLockFailure {
  bool running = false;     // a game started from this data home runs (or is being started)
  core::PathError error{};  // otherwise: the lock could not be had
  // Running: game.lock, and the game it records in words when that game cannot be looked at from
  // here (another machine, another pid namespace, an earlier boot): it may have ended long ago.
  std::filesystem::path file{};
  std::string recorded{};

  // The refusal for the player: GAME_ALREADY_RUNNING, and, for a game that cannot be looked at,
  // the file that records it and how to clear it when no game runs; else the error's message.
  std::string text() const;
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
  // Running only: the game game.lock records, in words, when it cannot be looked at from here
  // (GameLockFailure::recorded).
  std::string recorded{};
  // Running only: game.lock could not be opened (another user's file, something else in its
  // place), which a start is refused with too; which game it would name is not known.
  std::optional<core::PathError> lock_error{};

  // What a start or a preparation is refused with while this game counts as running.
  std::string refusal(std::string_view running_text, const std::filesystem::path& data_home) const;
};

// Whether a game started from this data home runs now, and from which version.
RunningGame running_game(const std::filesystem::path& data_home);

// A preparation's look at the game before its preparer runs: refused while a game started from
// this data home runs (it reads the prepared files), with GAME_RUNNING_NO_PREPARATION and, for a
// game that cannot be looked at, the file that records it and how to clear it.
std::expected<void, std::string> no_game_running(const std::filesystem::path& data_home);

// The turn of one preparation of the game, held for the preparer's whole run: the window's and
// the command line's preparations take turns. `version` is the version folder the preparer runs
// from (none: a folder outside versions); it stays named while the turn is held.
class PreparationTurn {
 public:
  PreparationTurn(PreparationTurn&& other) noexcept
      : record_(std::exchange(other.record_, {})), turn_(std::move(other.turn_)) {}
  PreparationTurn& operator=(PreparationTurn&&) = delete;
  ~PreparationTurn();

  // Waits for a preparation under way to end, telling `notice` (PREPARE_WAIT). Creates the data
  // home.
  static std::expected<PreparationTurn, core::PathError> take(const std::filesystem::path& data_home,
                                                              const std::optional<std::string>& version,
                                                              const LockWaitNotice& notice);
  // As take, without waiting: none while another window or command holds the turn. For a look
  // that changes the prepare root only when no preparation is under way.
  static std::expected<std::optional<PreparationTurn>, core::PathError> try_take(
      const std::filesystem::path& data_home, const std::optional<std::string>& version);

  // Starts the preparer `command` describes as the turn's holder (Turn::hand_over): it holds the
  // turn for as long as it runs, whether or not this launcher is still there.
  std::expected<platform::ChildProcess, HandOverFailure> start_preparer(platform::ProcessCommand command,
                                                                        int child_fd,
                                                                        std::chrono::milliseconds bound) {
    return turn_.hand_over(std::move(command), child_fd, bound, "prepare_game");
  }

 private:
  static std::expected<std::optional<PreparationTurn>, core::PathError> take_turn(
      const std::filesystem::path& data_home, const std::optional<std::string>& version,
      const TurnRequest& request);
  PreparationTurn(std::filesystem::path record, Turn turn)
      : record_(std::move(record)), turn_(std::move(turn)) {}
  std::filesystem::path record_;
  Turn turn_;
};

// Whether a preparation runs now for this data home (in any process), and from which version.
RunningGame running_preparation(const std::filesystem::path& data_home);

}  // namespace loader::store
