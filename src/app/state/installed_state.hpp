// The installed-game state as the window shows it: what the data home's files and the free
// space say, read on a job, and shown with the window's own progress and error and the stored
// sign-in folded in. The sign-in is read from the keyring on a job of its own: a keyring that
// does not answer must not hold up the rest.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/state/task_message.hpp"
#include "auth/account.hpp"
#include "game/realm.hpp"
#include "platform/credential_store.hpp"
#include "platform/disk.hpp"
#include "store/bundle.hpp"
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
  bool release_build = false;                                  // the window takes only signed bundles
  store::BundleTrust trust = store::BundleTrust::developer();  // what the window starts
  // The account the keyring last confirmed; before its first answer, the profile file's.
  std::optional<auth::Account> account;
  bool account_known = false;
  // A preparation by another window or command was shown: once it has ended, whether the game
  // is prepared is looked at again.
  bool preparation_shown = false;
  // The folders checks found damaged: a read tells which of them another folder has replaced.
  std::vector<VersionFolder> damaged_folders{};
};
InstalledInputs installed_inputs(LauncherState& state);
// The account a read keys the roster and the snapshot's sign-in on.
std::optional<auth::Account> account_of(const InstalledInputs& inputs);
// Reads the files the installed state follows from; safe on any thread.
InstalledRead read_installed_state(const InstalledInputs& inputs);
// Shows a read: the snapshot with the window's own progress, error, realm and sign-in folded
// in, the Play button and the rows.
void apply_installed_state(LauncherState& state, InstalledRead read);
// Shows the stored sign-in as the keyring answered: the account and the Play button that
// follows from it.
void show_stored_account(LauncherState& state, std::optional<auth::Account> account);

// The given lines, or the three built-in lines when there are none.
std::vector<std::string> release_notes_or_default(const std::vector<std::string>& notes);

}  // namespace loader::app
