// Keeping the game current: the live sync and the cheap look at the release record, the
// version card's state, the prepared flag, the file check and the storage measurement, with
// the messages their jobs send back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/state/task_message.hpp"
#include "app/state/update_jobs.hpp"
#include "app/state/window_types.hpp"
#include "store/versions.hpp"

namespace loader::app {

class LauncherState;

inline constexpr std::string_view BUSY_NOTICE = "Another task is running. Try again once it has finished.";

// A check that found the installed files damaged: the version it checked and its sentence.
struct DamagedFiles {
  std::string version;
  std::string text;
  // The folder the check read: once another stands under the version's name, whatever road put
  // it there, the damage went with the old one.
  std::optional<FolderIdentity> folder{};
  friend bool operator==(const DamagedFiles&, const DamagedFiles&) = default;
};

struct UpdatesState {
  bool live_updates = true;  // the game is kept current through the live release service
  bool live_check_running = false;
  // False only until the first live sync after a start by the launcher this one replaced.
  bool check_launcher_next_sync = true;
  std::chrono::steady_clock::time_point live_checked_at{};
  UpdateState update_state = update_state::NotChecked{};
  bool prepared = false;
  bool file_check_running = false;
  bool storage_measuring = false;
  // The measure under way was asked for by the player ("Measure again"), who is told its total.
  bool storage_by_hand = false;
  std::optional<std::vector<StorageRow>> storage_rows;
  // The installed versions and the current one's notes as last read.
  store::Pointers pointers{};
  std::vector<std::string> release_notes;
  std::optional<std::string> pending_version;
  // The Settings page's Vantide files folder and the data home's free space, as last read.
  std::optional<std::filesystem::path> vantide_files;
  std::optional<std::uint64_t> data_home_free_space;
  // The last live sync's failure, with whether it was the launcher's own update.
  std::optional<LiveSyncFailure> sync_failure;
  // The running live sync was started by the player, who is told how it fails.
  bool sync_by_hand = false;
  // The running live sync mends this version's damaged files, if the release is that version.
  std::optional<std::string> mending;
  // The update server's current release as the last look or sync saw it.
  std::optional<std::string> release_version;
  // The versions whose files a check found damaged, for the window's life: a version rolled
  // back to or reached again is still damaged until a check of it passes or a whole copy of it
  // is put in place.
  std::vector<DamagedFiles> damaged_versions;
};

// Notes a failed check of `version`'s files, or forgets it once they are whole again.
void note_damage(UpdatesState& updates, DamagedFiles damage);
void forget_damage(UpdatesState& updates, std::string_view version);

// The folders of the failed checks, for a read of the files to tell which were replaced since.
std::vector<VersionFolder> damaged_folders(const UpdatesState& updates);
// Forgets the failed check of a folder another has replaced, and its failure under Play.
void forget_replaced_damage(LauncherState& state, const VersionFolder& replaced);
// A failed check of another version than the one installed now is no failure of this one: it
// no longer shows under Play (it is kept for that version).
void forget_other_versions_damage_error(LauncherState& state);

// The failed check of the version installed now, if any: no Play calls the game ready, and the
// next live sync mends the files.
const DamagedFiles* standing_damage(const LauncherState& state);
// Whether a check found `version`'s files damaged.
bool known_damaged(const LauncherState& state, std::string_view version);

// The last live sync's failure while it is still the status error shown: none once the sync is
// tried again or something else has failed since.
const LiveSyncFailure* shown_sync_failure(const LauncherState& state);

// `by_hand`: the player asked for it (a button), and is told when it fails as a notice as well
// as under the Play button; a sync of the window's own (its start, a newer release seen) fails
// only there.
void start_live_sync(LauncherState& state, bool by_hand);
void check_for_update(LauncherState& state);
// The Play button's "Try again": the live sync, which mends damaged files where it can.
void try_again(LauncherState& state);
// The installed version is older than the previous one: the player rolled back.
bool on_rolled_back_version(const LauncherState& state);
// Whether Try again on the installed version's damaged files, where this build fetches them,
// takes the update server's current release in place of that version (the sync mends only the
// release's own version), as far as the window knows the release: by the version the last look
// or sync saw, else by a roll back (the release is at least the version gone back from).
bool try_again_takes_release(const LauncherState& state);
void start_prepare(LauncherState& state);
// The cheap look at the release record: due 60 s after the last one, while no check, no
// job, no game and no dialog is there.
bool live_release_check_due(LauncherState& state);
void start_live_check(LauncherState& state);
// Starts the file check of the current version unless one runs or none is installed.
void check_files(LauncherState& state);
// A check that failed clears its flag; the reason shows under the Play button and as a notice.
void file_check_failed(LauncherState& state, std::string text);
// Installs a bundle folder, rolls back or applies the pending version on a job; its end
// comes back as VersionChanged. Not started while another job reports progress or the game
// runs: the player is told so (BUSY_NOTICE).
void start_version_change(LauncherState& state, VersionChange change, std::filesystem::path bundle = {});
// Measures the three big folders of the data home for the Settings page, once at a time.
// `by_hand`: the player asked for it, and is told the total it finds.
void start_storage_measure(LauncherState& state, bool by_hand = false);
// A measure that failed clears its flag; the reason shows as a notice.
void storage_measure_failed(LauncherState& state, std::string text);

void apply_message(LauncherState& state, message::Progress& m);
void apply_message(LauncherState& state, message::Prepared& m);
void apply_message(LauncherState& state, message::VersionChanged& m);
void apply_message(LauncherState& state, message::ReleaseUpdate& m);
void apply_message(LauncherState& state, message::LiveUpdate& m);
void apply_message(LauncherState& state, message::LauncherRestarted& m);
void apply_message(LauncherState& state, message::LiveChecked& m);
void apply_message(LauncherState& state, message::FilesVerified& m);
void apply_message(LauncherState& state, message::StorageMeasured& m);

}  // namespace loader::app
