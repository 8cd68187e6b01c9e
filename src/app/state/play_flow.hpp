// Play, from the player's click to the game's end, with one owner: the play job (the realm's
// route, the sign-in, the session file), the game start that follows its answer (the character
// hand-off files, the character's cape, the command and the process), the running game until it
// ends, and the play history that counts it. Its fields are written here only; the window's
// other features raise its events and read what it shows.
//
// The order of a start, kept here and nowhere else:
//   request -> the play job -> LaunchReady, held while wardrobe library changes or roster changes
//   asked before it are under way (the start selects the character's cape in the cape library
//   and hands the roster to the game) -> the start's job, which library changes wait for ->
//   GameStarted -> the running game, polled every frame until it ends.
//
//   state.play_flow.request(state, {play_target::Solo{}});      // a Play button
//   state.play_flow.library_settled(state);                      // the wardrobe, after a change
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/state/effects.hpp"
#include "app/state/window_types.hpp"
#include "auth/account.hpp"
#include "auth/microsoft.hpp"
#include "game/play_history.hpp"
#include "wardrobe/capes.hpp"

namespace loader::app {

class LauncherState;

// How the play job's sign-in came out: none (sign-in not set up: offline play), the written
// session file, or a failure whose kind says whether the stored sign-in is still good.
using SessionOutcome = std::variant<std::monostate, std::filesystem::path, auth::RefreshError>;

namespace message {
// The play job's answer.
struct LaunchReady {
  PlayTarget target;
  SessionOutcome session;
  // The stored account once the sign-in was refreshed, read by the job so that the start on
  // the window thread never waits for the credential store.
  std::optional<auth::Account> account{};
  // The current version's folder and its quick check, made by the job: none when no version is
  // installed; the check's failure text when its files are not whole.
  std::optional<std::filesystem::path> version_dir{};
  std::optional<FolderIdentity> version_folder{};
  std::optional<std::string> check_failure{};
  // The check failed on the files themselves (fetching them again mends them).
  bool files_damaged = false;
  // Another window or command prepares the game: no start, as the command line's play refuses.
  bool preparing_elsewhere = false;
};
// The game start made on a job: the hand-off files, the character's cape, the command and the
// process.
struct GameStarted {
  // The running game, or why it could not start (shown under the Play button).
  std::expected<std::unique_ptr<RunningGame>, std::string> game;
  // The hand-off could not be written (told on the Characters page); nothing was started.
  std::optional<std::string> roster_error{};
  // The cape library as the start left it (the character's cape selected), for the Wardrobe.
  std::optional<wardrobe::CapeLibrary> cape_library{};
};
}  // namespace message

// What the player asks to play.
struct PlayRequest {
  PlayTarget target;
  // Given for a solo world the player named: no character is handed to the game, and this is
  // played instead when the world's folder is not there (the play job looks).
  std::optional<PlayTarget> without_world{};
};

class PlayFlow {
 public:
  using Clock = std::chrono::steady_clock;

  // ---- what the window reads ------------------------------------------------------------
  // A play job or a game start is under way: Play is busy.
  bool starting() const { return f_.play_starting; }
  bool game_running() const { return f_.game != nullptr; }
  std::optional<Clock::time_point> game_started_at() const { return f_.game_started_at; }
  const game::History& history() const { return f_.history; }
  // The start's job selects the character's cape in the cape library: a library change waits
  // until it has ended (the start asks for the next one then).
  bool holds_cape_library() const { return f_.game_start_running; }

  // ---- events ----------------------------------------------------------------------------
  // The window opens: the play history as its file holds it.
  void read_history(const std::filesystem::path& data_home);
  // The file read again: games counted since by others (the command line, another window) are
  // shown. The history only grows: a read made before the window's own game was written is not
  // taken.
  void take_newer_history(const game::History& read);
  // The player asks to play: starts the play job, unless a game runs, a play is starting or a
  // job shows progress (the request is then dropped).
  void request(LauncherState& state, PlayRequest request);
  // The play job's answer; the start waits for the library and roster changes under way.
  void launch_ready(LauncherState& state, message::LaunchReady& ready);
  // The wardrobe's library changes, or the window's roster changes, asked before now have all
  // ended: a start that waited for them goes on.
  void library_settled(LauncherState& state);
  void roster_settled(LauncherState& state);
  // The game start's answer: the running game, or why it did not start.
  void game_started(LauncherState& state, message::GameStarted& started);
  // A frame's look at the running game: an ended game is counted in the history, a failure shows
  // as the status error, and a window minimised for the game comes back.
  void poll(LauncherState& state);
  // Starts the game after the play job, on a job of its own: the character hand-off files, the
  // character's cape, the command and the process (failures go to the status error or the
  // Characters page when its answer is applied). `ready` holds what the play job found: the
  // stored account, the current version and its quick check.
  void start_game(LauncherState& state, PlayTarget target, std::optional<std::filesystem::path> session,
                  const message::LaunchReady& ready);

  // The play job's and the start's job's failures (a JobFailure each): the start ends, and the
  // reason shows under the Play button.
  static void play_job_failed(LauncherState& state, std::string text);
  static void start_job_failed(LauncherState& state, std::string text);

 private:
  friend struct PlayFlowForTests;

  struct Fields {
    bool play_starting = false;
    // The pending play names a solo world, so no character is handed to the game.
    bool launching_world = false;
    // A play job's answer that came while library or roster changes were under way.
    std::optional<message::LaunchReady> launch_waiting;
    // The start's job writes the hand-off and the cape library and starts the game.
    bool game_start_running = false;
    std::unique_ptr<RunningGame> game;  // the started game, until a poll sees it end
    std::optional<Clock::time_point> game_started_at;
    game::History history{};
  };

  void start_waiting_launch(LauncherState& state);
  void start_ended(LauncherState& state);

  Fields f_;
};

void apply_message(LauncherState& state, message::LaunchReady& m);
void apply_message(LauncherState& state, message::GameStarted& m);

}  // namespace loader::app
