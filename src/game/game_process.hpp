// Starting the game client, watching it without blocking, and the redacted tail of its log.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "game/game_command.hpp"
#include "store/running_game.hpp"

namespace loader::game {

// The started game. It runs in a session of its own and outlives the launcher; dropping
// this value leaves it running (a still-running game is reaped in the background).
class GameProcess {
 public:
  GameProcess(pid_t pid, std::filesystem::path log) : pid_(pid), log_(std::move(log)) {}
  // `record`: what game.lock of `home` names it by, cleared once it is seen to end.
  GameProcess(pid_t pid, std::filesystem::path log, std::filesystem::path home, std::string record)
      : pid_(pid), log_(std::move(log)), home_(std::move(home)), record_(std::move(record)) {}
  GameProcess(GameProcess&& other) noexcept;
  GameProcess& operator=(GameProcess&&) = delete;
  GameProcess(const GameProcess&) = delete;
  ~GameProcess();

  pid_t pid() const { return pid_; }
  const std::filesystem::path& log() const { return log_; }

 private:
  friend struct GamePoll poll_game(GameProcess& game);
  pid_t pid_;
  bool reaped_ = false;
  std::filesystem::path log_;
  std::filesystem::path home_;
  std::string record_;
};

struct GamePoll {
  enum class Kind { Running, Ended, Failed };
  Kind kind = Kind::Running;
  std::string message;  // Failed only
};

inline constexpr std::string_view GAME_ALREADY_RUNNING = store::GAME_ALREADY_RUNNING;
// Held by a started game for as long as it runs (see start_game).
inline constexpr std::string_view GAME_LOCK_FILE = store::GAME_LOCK_FILE;
inline constexpr std::string_view GAME_PROGRAM_MISSING = "The game program is missing. Reinstall Tollen.";
inline constexpr std::string_view DEFAULT_OPTIONS =
    "guiScale:2\nonboardAccessibility:false\ntutorialStep:none\nskipMultiplayerWarning:true\n"
    "telemetryOptInExtra:false\n";

std::filesystem::path latest_log_path(const std::filesystem::path& home);

// Refused with GAME_ALREADY_RUNNING while a game started from this data home runs, whether or
// not the launcher that started it is still there; what an ended game started does not count
// (store/running_game.hpp). The version folder the program lies in is recorded beside the
// lock. On a file system without locks the start goes on, told once to `notice`.
std::expected<GameProcess, std::string> start_game(const std::filesystem::path& home,
                                                   const GameCommand& command,
                                                   const store::LockWaitNotice& notice = {});

// Never waits. After Ended or Failed the process is gone and further polls fail, and game.lock
// no longer names it (store::forget_ended_game).
GamePoll poll_game(GameProcess& game);

// The last 200 lines of logs/latest.log with the home folder shown as "~" and secrets
// replaced by "[redacted]"; empty when there is no log. Only the end of the file is read,
// a very long line is cut, and bytes that are not UTF-8 are shown as U+FFFD.
std::string redacted_log_tail(const std::filesystem::path& home);

// One line's redaction, with the home folder (empty: none) to shorten. The values of names
// ending in token, secret, password, passwd or session are hidden ("name=value",
// "name: value", "\"name\":\"value\"", "--name value"), and so is the word after "Bearer".
std::string redact_line(std::string_view line, std::string_view home);

}  // namespace loader::game
