// The window's own files, written on jobs so that the frame never waits for the disk: the
// settings (kept in memory at once, on disk when the write comes back) and the play history.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/state/latest_write.hpp"
#include "app/state/task_message.hpp"
#include "game/play_history.hpp"
#include "store/settings.hpp"

namespace loader::app {

class LauncherState;

// A copy of the settings for the writer, with what its save tells the player.
struct SettingsWrite {
  std::filesystem::path data_home;
  store::Settings settings;
  // The copy the window last read or saved when it asked for this write, and the newest save
  // whose answer it had taken in by then: what the write tells the window's changes apart by.
  store::Settings base;
  std::uint64_t answered = 0;
  std::vector<SettingsSaveReason> reasons;
  std::uint64_t generation = 0;
};

// The settings' writer: each write lays over the file only what the window changed since the
// copy it compares with, so a member someone else changed there meanwhile (a name set from the
// command line) keeps their value. A save asked for while another waits takes its place and
// keeps both reasons.
LatestWrite<SettingsWrite> settings_writer();

struct HistoryWrite {
  std::filesystem::path data_home;
  std::vector<game::FinishedGame> games;  // counted in the file in this order
};

// The play history's writer: each write counts its games in what the file holds then (another
// window's or the command line's games kept). Its failures are not told: the history in memory
// keeps the games. Games asked for while a write waits are counted with it.
LatestWrite<HistoryWrite> history_writer();

// The window's record of its settings saves.
struct SettingsSaves {
  std::uint64_t asked = 0;        // saves asked for
  std::uint64_t answered = 0;     // the newest save whose write has come back
  bool auto_save_failed = false;  // told once until a save works again
  bool waiting() const { return answered < asked; }
};

// The settings written take the place of those held, except where the window changed them
// since it asked; the reasons are told.
void apply_message(LauncherState& state, message::SettingsSaved& m);

}  // namespace loader::app
