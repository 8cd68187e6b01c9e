// The installed-game state as the window shows it: what the data home's files, the free space
// and the stored sign-in say, read on a job or at once, and shown with the window's own
// progress and error folded in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/state/task_message.hpp"
#include "game/realm.hpp"
#include "platform/credential_store.hpp"
#include "platform/disk.hpp"
#include "store/settings.hpp"

namespace loader::app {

class LauncherState;

// What the installed-state read needs of the window's state, copied so that a job can read.
struct InstalledInputs {
  store::SettingsStore store;
  bool prepared = false;
  bool running = false;
  game::RealmEndpoints endpoints;
  platform::FreeSpaceProbe free_space;  // empty: the system's
  bool sign_in_set_up = false;
};
InstalledInputs installed_inputs(LauncherState& state);
// Reads the files and the stored sign-in the installed state follows from; safe on any thread.
InstalledRead read_installed_state(const InstalledInputs& inputs, platform::CredentialStore& credentials);
// Shows a read: the snapshot with the window's own progress, error and realm folded in, the
// Play button, the rows and the account.
void apply_installed_state(LauncherState& state, InstalledRead read);

// The given lines, or the three built-in lines when there are none.
std::vector<std::string> release_notes_or_default(const std::vector<std::string>& notes);

}  // namespace loader::app
