// The Play button and the Home page's status rows, derived from the held readiness snapshot.
#pragma once

namespace loader::app {

class LauncherState;

// Folds the running job's progress, the status error and the realm's state into the held
// snapshot and derives the Play button and the home rows again, reading no file.
void refresh_play_button(LauncherState& state);

}  // namespace loader::app
