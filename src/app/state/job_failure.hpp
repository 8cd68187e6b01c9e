// The end of a job that could not say its own last word: its busy state clears, and its
// failure shows where that job's failures show (the status error under the Play button, a
// notice, the dialog or the list it belongs to).
#pragma once

#include <string>
#include <string_view>

#include "app/state/task_message.hpp"

namespace loader::app {

class LauncherState;

// "A background task stopped unexpectedly ({cause})."
std::string job_failure_text(std::string_view cause);

void apply_message(LauncherState& state, message::JobFailed& m);

}  // namespace loader::app
