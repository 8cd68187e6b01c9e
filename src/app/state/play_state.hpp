// What the Home page and the status panel show of the game: the readiness snapshot and what
// follows from it, and the realm's status with its ask. (Play itself, from the click to the
// game's end, is the play flow's: play_flow.hpp.)
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state/task_message.hpp"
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
  // A game started by another window or a command runs, as the last read found it: Play shows
  // it as playing, and the window's own game's start and end forget it (they show at once).
  bool game_elsewhere = false;

  std::optional<std::string> realm_endpoint;  // host:port; after each ask the one that answered
  game::RealmStatus realm_status{};
  std::optional<std::string> realm_description;
  std::optional<game::RealmPing> realm_answer;
  bool realm_ask_running = false;
  std::optional<Clock::time_point> realm_asked_at;
};

// Asks the realm for its status when it has an address, no ask runs, no game runs and the
// last ask started more than 30 s ago (or never).
void ask_realm_if_due(LauncherState& state);
// An ask that failed counts as a realm not answering.
void realm_ask_failed(LauncherState& state, std::string text);
void apply_message(LauncherState& state, message::RouteProbed& m);
void apply_message(LauncherState& state, message::InstalledRefreshed& m);

}  // namespace loader::app
