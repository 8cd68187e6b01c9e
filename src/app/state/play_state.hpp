// Home and play: the readiness snapshot and what the Home page and the status panel derive
// from it, the running game and the play history, the play job and the realm's status, with
// the messages their jobs send back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/effects.hpp"
#include "app/state/history.hpp"
#include "app/state/task_message.hpp"
#include "app/state/window_types.hpp"
#include "auth/account.hpp"
#include "game/readiness.hpp"
#include "game/realm.hpp"

namespace loader::app {

class LauncherState;

struct PlayState {
  using Clock = std::chrono::steady_clock;

  // The readiness snapshot last built and what follows from it.
  game::StatusSnapshot status{};
  game::PlayButton play_button_state{};
  std::vector<game::StatusRow> home_rows;
  std::optional<std::string> offline_name;  // the snapshot's valid offline name
  Clock::time_point refreshed_at{};
  std::optional<InstalledRead> shown_installed_read;  // the read the fields above show
  std::uint64_t installed_reads_started = 0;          // numbers the reads; a newer one's answer wins
  std::uint64_t installed_read_shown = 0;

  std::unique_ptr<RunningGame> game;  // the started game, until the frame sees it end
  std::optional<Clock::time_point> game_started_at;
  bool play_starting = false;
  // A game start that came while wardrobe library changes or roster changes were under way: the
  // start chooses the character's cape in the cape library and hands the roster to the game, so
  // it waits until the changes asked before it are written and held.
  std::optional<message::LaunchReady> launch_waiting;
  // The start's job writes the hand-off and the cape library and starts the game; library
  // changes wait for it.
  bool game_start_running = false;
  // The pending play names a solo world, so no character is handed to the game.
  bool launching_world = false;
  History history{};

  std::optional<std::string> realm_endpoint;  // host:port; after each ask the one that answered
  game::RealmStatus realm_status{};
  std::optional<std::string> realm_description;
  std::optional<game::RealmPing> realm_answer;
  bool realm_ask_running = false;
  std::optional<Clock::time_point> realm_asked_at;
};

// The play job: settles the realm's route, refreshes the sign-in and writes the session
// file; declines while a game runs, a play is starting or a job shows progress.
// `without_world`: what plays instead when a world target's folder is not there (looked at by
// the play job).
void start_play(LauncherState& state, PlayTarget target,
                std::optional<PlayTarget> without_world = std::nullopt);
// A play job that failed ends the start; the reason shows under the Play button.
void play_failed(LauncherState& state, std::string text);
// Asks the realm for its status when it has an address, no ask runs, no game runs and the
// last ask started more than 30 s ago (or never).
void ask_realm_if_due(LauncherState& state);
// An ask that failed counts as a realm not answering.
void realm_ask_failed(LauncherState& state, std::string text);
// Polls the running game; when it has ended, counts the session, shows a failure as the
// status error and brings the window back when it was minimised for the game.
void poll_game(LauncherState& state);
// Starts the game after the play job, on a job of its own: the character hand-off files, the
// character's cape, the command and the process (failures go to the status error or the
// Characters page when its answer is applied). `ready` holds what the play job found: the stored
// account, the current version and its quick check.
void start_game_from_window(LauncherState& state, PlayTarget target,
                            std::optional<std::filesystem::path> session, const message::LaunchReady& ready);
// A roster change asked by the window has ended (its answer applied, or its job failed).
void roster_change_ended(LauncherState& state);
// The game start's job has ended: the library changes asked meanwhile may start.
void game_start_ended(LauncherState& state);
// Applies the game start that waited, once no library or roster change is under way.
void start_waiting_launch(LauncherState& state);

void apply_message(LauncherState& state, message::LaunchReady& m);
void apply_message(LauncherState& state, message::GameStarted& m);
void apply_message(LauncherState& state, message::RouteProbed& m);
void apply_message(LauncherState& state, message::InstalledRefreshed& m);
void apply_message(LauncherState& state, message::RosterChanged& m);

}  // namespace loader::app
