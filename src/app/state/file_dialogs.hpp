// The file dialogs the actions ask for: the desktop's own chooser, else the window's.
#pragma once

#include <filesystem>
#include <vector>

#include "app/state/desktop.hpp"
#include "app/state/task_message.hpp"
#include "app/state/window_types.hpp"

namespace loader::app {

class LauncherState;

// A file dialog for the action `asked_by`, asked on a job: the window keeps drawing while the
// desktop's chooser is open (or, without one, opens its own). Once the player has chosen,
// `asked_by` runs again and gets the chosen paths here at once. Empty: nothing chosen (yet).
// While a dialog is open, another is not asked for; the player is told.
std::vector<std::filesystem::path> ask_for_paths(LauncherState& state, FileDialogRequest request,
                                                 Action asked_by);

inline constexpr std::string_view FILE_DIALOG_OPEN = "A file dialog is open already. Finish with it first.";

void apply_message(LauncherState& state, message::FileDialogAnswered& m);

// A step of the window's own chooser: a move that needs the disk is looked at on a job, whose
// answer the chooser takes when it comes; a confirm that answers runs the asking action again.
void take_chooser_step(LauncherState& state, double input_time, ChooserStep step);
void apply_message(LauncherState& state, message::ChooserLooked& m);

// The window's own chooser was confirmed with these paths.
void file_chosen(LauncherState& state, double input_time, std::vector<std::filesystem::path> paths);

}  // namespace loader::app
