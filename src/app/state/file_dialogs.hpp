// The file dialogs the actions ask for: the desktop's own chooser, else the window's.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "app/state/desktop.hpp"
#include "app/state/task_message.hpp"
#include "app/state/window_types.hpp"

namespace loader::app {

class LauncherState;

// A file dialog, asked on a job: the window keeps drawing while the desktop's chooser is open
// (or, without one, opens its own). Once the player has chosen, `then` runs with the chosen
// paths, once; a cancelled dialog runs nothing. While a dialog is open, another is not asked
// for; the player is told.
void ask_for_paths(LauncherState& state, FileDialogRequest request, AfterFileDialog then);

inline constexpr std::string_view FILE_DIALOG_OPEN = "A file dialog is open already. Finish with it first.";

void apply_message(LauncherState& state, message::FileDialogAnswered& m);
// Shows the window's own chooser that waits for the dialog open before it, once none is open (a
// frame step).
void show_waiting_chooser(LauncherState& state);

// A step of the window's own chooser: a move that needs the disk is looked at on a job, whose
// answer the chooser takes when it comes; a confirm that answers runs what its ask named.
void take_chooser_step(LauncherState& state, ChooserStep step);
void apply_message(LauncherState& state, message::ChooserLooked& m);

// The window's own chooser was confirmed with these paths.
void file_chosen(LauncherState& state, std::vector<std::filesystem::path> paths);

}  // namespace loader::app
