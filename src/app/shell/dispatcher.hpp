// The dispatcher: the one place where a player's request turns into work. Buttons only queue
// actions while the frame is drawn; after drawing, the frame hands the queue here in order.
// Also the installed-state refresh the actions end with, and the folder picker for Vantide's
// game files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/window_types.hpp"

namespace loader::app::shell {

class LauncherState;

// The skin arm: the Wardrobe page's skin controls.
void run_skin_action(LauncherState& state, double input_time, SkinAction action);

// Runs one action on the GUI thread. `input_time` is the toolkit's input clock in seconds.
// Actions that the arms queue wait for the next frame; a re-dispatch runs at once.
void run_action(LauncherState& state, double input_time, Action action);
// Takes the whole queue (leaving it empty) and runs it in order.
void run_actions(LauncherState& state, double input_time);

// Rebuilds the readiness snapshot, the Play button, the home rows, the account, the pointers
// and the release notes from the data home's files, and reloads the roster.
void refresh_installed_state(LauncherState& state);
// Folds the running job's progress, the status error and the realm's state into the held
// snapshot and derives the Play button and the home rows again, reading no file.
void refresh_play_button(LauncherState& state);

// The given lines, or the three built-in lines when there are none.
std::vector<std::string> release_notes_or_default(const std::vector<std::string>& notes);

// A file dialog for the action `asked_by`: the desktop's own answers before this returns.
// Without one the window's own chooser opens, and once the player confirms it `asked_by` runs
// again and gets the chosen paths here at once. Empty: nothing chosen (yet).
std::vector<std::filesystem::path> ask_for_paths(LauncherState& state, FileDialogRequest request,
                                                 Action asked_by);

// Asks for the folder holding Vantide's game files and keeps it when it holds them.
void choose_vantide_folder(LauncherState& state);

// 2 to 16 bytes, each an ASCII letter, digit or "_".
bool is_player_name(std::string_view name);

}  // namespace loader::app::shell
