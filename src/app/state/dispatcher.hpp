// The dispatcher: the one place where a player's request turns into work. Buttons only queue
// actions while the frame is drawn; after drawing, the frame hands the queue here in order.
#pragma once

#include "app/state/task_message.hpp"
#include "app/state/window_types.hpp"

namespace loader::app {

class LauncherState;

// Runs one action on the GUI thread. `input_time` is the toolkit's input clock in seconds.
// Actions that the arms queue wait for the next frame; a re-dispatch runs at once.
void run_action(LauncherState& state, double input_time, Action action);
// Takes the whole queue (leaving it empty) and runs it in order.
void run_actions(LauncherState& state, double input_time);

// The answers of the jobs some arms start.
void apply_message(LauncherState& state, message::LogRead& m);
void apply_message(LauncherState& state, message::SignedOut& m);
void apply_message(LauncherState& state, message::VantideFolderLooked& m);

}  // namespace loader::app
