// Runs the actions that widgets queued during a frame, after the frame's drawing, on the GUI
// thread.
#pragma once

#include "app/shell/launcher_state.hpp"

namespace loader::app::shell {

// Runs one queued action; `now` is the input clock (seconds), which page switches remember.
void run_action(LauncherState& state, double now, Action action);
// Takes the whole queue out and runs it in order; actions queued meanwhile wait for the
// next frame.
void run_actions(LauncherState& state, double now);

}  // namespace loader::app::shell
