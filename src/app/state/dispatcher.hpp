// The dispatcher: the one place where a player's request turns into work. Buttons only queue
// actions while the frame is drawn; after drawing, the frame hands the queue here in order.
// Also the installed-state refresh the actions end with, and the folder picker for Vantide's
// game files.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/task_message.hpp"
#include "app/state/window_types.hpp"
#include "game/realm.hpp"
#include "platform/credential_store.hpp"
#include "platform/disk.hpp"
#include "store/settings.hpp"

namespace loader::app {

class LauncherState;

// The skin arm: the Wardrobe page's skin controls.
void run_skin_action(LauncherState& state, double input_time, SkinAction action);

// Runs one action on the GUI thread. `input_time` is the toolkit's input clock in seconds.
// Actions that the arms queue wait for the next frame; a re-dispatch runs at once.
void run_action(LauncherState& state, double input_time, Action action);
// Takes the whole queue (leaving it empty) and runs it in order.
void run_actions(LauncherState& state, double input_time);

// Rebuilds the readiness snapshot, the Play button, the home rows, the account, the pointers
// and the release notes from the data home's files, and reloads the roster.
void refresh_installed_state(LauncherState& state);
// What the installed-state read needs of the window's state, copied so that a job can read.
struct InstalledInputs {
  store::SettingsStore store;
  bool prepared = false;
  bool running = false;
  game::RealmEndpoints endpoints;
  platform::FreeSpaceProbe free_space;  // empty: the system's
};
InstalledInputs installed_inputs(LauncherState& state);
// Reads the files and the stored sign-in the installed state follows from; safe on any thread.
InstalledRead read_installed_state(const InstalledInputs& inputs, platform::CredentialStore& credentials);
// Shows a read: the snapshot with the window's own progress, error and realm folded in, the
// Play button, the rows, the account, and the roster reloaded.
void apply_installed_state(LauncherState& state, InstalledRead read);

// A credential store that keeps the answers of the one behind it, so that the periodic
// refresh asks the system's store (a D-Bus round trip, or a failed session-bus start) only
// when something points to a change: the account file changed, or a refresh after a player's
// request forgot the answers. Safe from any thread.
class CredentialMemo final : public platform::CredentialStore {
 public:
  void set_store(std::shared_ptr<platform::CredentialStore> store);
  void forget();
  // Forgets the answers when the account file's size, time or identity differs from the last
  // look (a sign-in writes it, a sign-out removes it, also from another process).
  void watch_account_file(const std::filesystem::path& data_home);

  std::expected<std::optional<std::string>, platform::CredentialError> read(std::string_view service,
                                                                            std::string_view user) override;
  std::expected<void, platform::CredentialError> write(std::string_view service, std::string_view user,
                                                       std::string_view secret) override;
  std::expected<void, platform::CredentialError> remove(std::string_view service,
                                                        std::string_view user) override;

 private:
  std::shared_ptr<platform::CredentialStore> store_locked();
  std::mutex mutex_;
  std::shared_ptr<platform::CredentialStore> store_;
  std::uint64_t generation_ = 0;  // counts forgets: an answer read across one is not kept
  std::map<std::string, std::expected<std::optional<std::string>, platform::CredentialError>, std::less<>>
      answers_;
  std::optional<std::string> account_stamp_;
};

// Folds the running job's progress, the status error and the realm's state into the held
// snapshot and derives the Play button and the home rows again, reading no file.
void refresh_play_button(LauncherState& state);

// The given lines, or the three built-in lines when there are none.
std::vector<std::string> release_notes_or_default(const std::vector<std::string>& notes);

// A file dialog for the action `asked_by`: the desktop's own answers before this returns.
// Without one the window's own chooser opens, and once the player confirms it `asked_by` runs
// again and gets the chosen paths here at once. Empty: nothing chosen (yet).
std::vector<std::filesystem::path> ask_for_paths(LauncherState& state, FileDialogRequest request,
                                                 Action asked_by);

// Asks for the folder holding Vantide's game files and keeps it when it holds them.
void choose_vantide_folder(LauncherState& state);

// 2 to 16 bytes, each an ASCII letter, digit or "_".
bool is_player_name(std::string_view name);

}  // namespace loader::app
