// The end of a job that could not say its own last word. The code that starts a job names its
// failure there (a `JobFailure`): the busy state it clears, and where its sentence shows. The
// places a failure most often shows are here, for those failures to name.
#pragma once

#include <string>
#include <string_view>

#include "app/state/task_message.hpp"

namespace loader::app {

class LauncherState;

// "A background task stopped unexpectedly ({cause})."
std::string job_failure_text(std::string_view cause);

// The status error under the Play button.
void show_under_play(LauncherState& state, std::string text);
// An error notice.
void show_as_notice(LauncherState& state, std::string text);
// Nowhere: for a job nothing waits on, whose next run tries again.
void show_nothing(LauncherState& state, std::string text);

// Runs the failure the job's start named.
void apply_message(LauncherState& state, message::JobFailed& m);

}  // namespace loader::app
