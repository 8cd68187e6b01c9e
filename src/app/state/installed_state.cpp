/*
 * Builds the window's view of the installed game in three steps. installed_inputs copies what is
 * needed out of LauncherState on the window thread. read_installed_state reads the data home's
 * files from those copies alone. apply_installed_state then writes the result back into the state.
 * The keyring's answer arrives separately through show_stored_account. Both that function and
 * apply_installed_state pass through fold_in_stored_account and refresh the Play button, so
 * whichever arrives last still shows the keyring's sign-in.
 */
#include "app/state/installed_state.hpp"

#include <utility>

#include "app/state/credential_memo.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/play_button.hpp"
#include "app/state/updates_state.hpp"
#include "auth/account.hpp"
#include "auth/microsoft.hpp"
#include "core/atomic_file.hpp"
#include "game/play_history.hpp"
#include "game/prepare.hpp"
#include "game/readiness.hpp"
#include "game/vantide.hpp"
#include "store/install.hpp"
#include "store/running_game.hpp"
#include "store/version_folder.hpp"
#include "store/versions.hpp"

namespace loader::app {

// Returns a copy of notes when it has any lines; otherwise it returns the three fixed lines below.
std::vector<std::string> release_notes_or_default(const std::vector<std::string>& notes) {
  if (!notes.empty()) return notes;
  return {"Wards protect bramblecots: owners build, visitors cannot.", "Farmland is never trampled.",
          "A new main menu and loading screen."};
}

namespace {

// Far above any real manifest; a refresh never reads a giant file into memory.
constexpr std::uint64_t MANIFEST_READ_LIMIT = 64ull << 20;

// An empty list results from each failed step: no current version folder, an unreadable
// manifest.json, or a manifest that does not parse.
std::vector<std::string> installed_release_notes(const std::filesystem::path& data_home) {
  auto dir = store::current_version_dir(data_home);
  if (!dir) return {};
  auto bytes = core::read_file(*dir / "manifest.json", MANIFEST_READ_LIMIT);
  if (!bytes) return {};
  auto manifest = store::parse_manifest(*bytes);
  if (!manifest) return {};
  return std::move(manifest->notes);
}

}  // namespace

// Every field is a value copy, so a job can hold the result after the state changes. account_known
// turns true once account_read_shown is above zero.
InstalledInputs installed_inputs(LauncherState& state) {
  return {.store = state.store,
          .prepared = state.updates.prepared,
          .running = state.play_flow.game_running(),
          .endpoints = state.config().realm_endpoints,
          .free_space = state.config().free_space,
          .sign_in_set_up = state.config().environment.msa_client_id.has_value(),
          .release_build = state.config().trust.kind == store::BundleTrust::Kind::Signed,
          .trust = state.config().trust,
          .account = state.accounts.account,
          .account_known = state.accounts.account_read_shown > 0,
          .preparation_shown = state.play.status.preparing,
          .damaged_folders = damaged_folders(state.updates)};
}

std::optional<auth::Account> account_of(const InstalledInputs& in) {
  // Until the keyring has answered, the profile left by the last sign-in stands in, so a
  // signed-in player's roster shows at once rather than another's.
  if (in.account_known) return in.account;
  // Before the keyring's first answer, the account file in the data home is read instead.
  return auth::read_account_file(in.store.data_home);
}

InstalledRead read_installed_state(const InstalledInputs& in) {
  game::SnapshotSources sources{.endpoints = in.endpoints,
                                .signed_in = account_of(in).has_value(),
                                .release_build = in.release_build,
                                .trust = in.trust};
  // The snapshot's default free-space source is replaced only when a probe is set.
  if (in.free_space) sources.free_space = in.free_space;
  InstalledRead read;
  const auto& home = in.store.data_home;
  // The game lock tells of a game another window or a command started, as a start would judge it.
  read.game_elsewhere = !in.running && store::running_game(home).running;
  bool prepared = in.prepared;
  // The prepared flag is read again only after another party's preparation was shown and has since
  // ended. Otherwise read.prepared stays empty, and apply_installed_state keeps the window's own
  // flag.
  if (in.preparation_shown && !game::preparing_elsewhere(home)) {
    read.prepared = game::is_prepared(home);
    prepared = *read.prepared;
  }
  // The snapshot sees a running game if either this window's game or one elsewhere runs.
  read.status = game::status_snapshot(in.store, prepared, in.running || read.game_elsewhere, sources);
  read.pointers = store::read_pointers(in.store.data_home);
  read.history = game::read_history(in.store.data_home);
  read.release_notes = installed_release_notes(in.store.data_home);
  read.sign_in_set_up = in.sign_in_set_up;
  read.vantide_files = game::find_vantide_files(in.store.settings.files_dir);
  // A damaged folder counts as replaced when the identity of the folder now at versions/<version>
  // differs from the identity recorded when the check failed.
  for (const VersionFolder& damaged : in.damaged_folders)
    if (folder_identity(store::versions_dir(home) / damaged.version) != damaged.folder)
      read.replaced.push_back(damaged);
  read.data_home_free_space = in.free_space ? store::free_disk_space(in.store.data_home, in.free_space)
                                            : store::free_disk_space(in.store.data_home);
  return read;
}

namespace {

// Once the keyring has answered, the sign-in shown is its answer, whatever a read started before
// it keyed on.
void fold_in_stored_account(LauncherState& state) {
  game::AccountState& shown = state.play.status.account;
  // An Offline state is left untouched. Before the keyring has answered (account_read_shown is 0),
  // the snapshot's own sign-in stands.
  if (shown == game::AccountState::Offline || state.accounts.account_read_shown == 0) return;
  shown = state.accounts.account ? game::AccountState::SignedIn : game::AccountState::SignedOut;
}

}  // namespace

void show_stored_account(LauncherState& state, std::optional<auth::Account> account) {
  state.accounts.account = std::move(account);
  fold_in_stored_account(state);
  refresh_play_button(state);
}

void apply_installed_state(LauncherState& state, InstalledRead read) {
  // This assignment overwrites the whole status. The lines below put back the parts the window
  // owns, such as pending and the sign-in.
  state.play.status = read.status;
  // A mend by any road put another folder in place: the failed check was of the old one.
  for (const VersionFolder& replaced : read.replaced) forget_replaced_damage(state, replaced);
  forget_other_versions_damage_error(state);
  state.play.game_elsewhere = read.game_elsewhere;
  state.play_flow.take_newer_history(read.history);
  // The window's prepared flag changes only when the read looked again.
  if (read.prepared) state.updates.prepared = *read.prepared;
  // This must follow the status assignment above, which replaced the sign-in with the one the read
  // keyed on.
  fold_in_stored_account(state);
  state.updates.pointers = read.pointers;
  // The pending version comes from the pointers just read, not from the snapshot.
  state.play.status.pending = state.updates.pointers.pending;
  state.updates.release_notes = read.release_notes;
  // This runs after status, sign-in and pending are set, so the button follows them.
  refresh_play_button(state);
  state.play.offline_name = state.play.status.offline_name;
  state.updates.pending_version = state.play.status.pending;
  state.accounts.sign_in_set_up = read.sign_in_set_up;
  state.updates.vantide_files = read.vantide_files;
  state.updates.data_home_free_space = read.data_home_free_space;
  // The read is kept whole and moved in last, because every line above reads from it.
  state.play.shown_installed_read = std::move(read);
}

}  // namespace loader::app
