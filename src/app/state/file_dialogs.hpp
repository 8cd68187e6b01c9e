// The file dialogs the actions ask for: the desktop's own chooser, else the window's.
#pragma once

#include <filesystem>
#include <vector>

#include "app/state/desktop.hpp"
#include "app/state/window_types.hpp"

namespace loader::app {

class LauncherState;

// A file dialog for the action `asked_by`: the desktop's own answers before this returns.
// Without one the window's own chooser opens, and once the player confirms it `asked_by` runs
// again and gets the chosen paths here at once. Empty: nothing chosen (yet).
std::vector<std::filesystem::path> ask_for_paths(LauncherState& state, FileDialogRequest request,
                                                 Action asked_by);

}  // namespace loader::app
