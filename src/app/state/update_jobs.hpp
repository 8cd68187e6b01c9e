// The update jobs' bodies: the live sync, the cheap look at the release record, the file
// check and the storage measurement. Each runs on a thread of its own and reports by message.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/state/job_link.hpp"
#include "core/progress.hpp"
#include "net/download.hpp"
#include "store/bundle.hpp"

namespace loader::app {

// A live update that failed: its sentence, and whether it failed on the launcher's own update
// (the game was then left as it was).
struct LiveSyncFailure {
  std::string text;
  bool launcher = false;
};

// The live update: fetches a newer launcher (its path) or brings the game up to date and
// prepared (nothing). The stop token ends it early.
using LiveSyncOutcome = std::expected<std::optional<std::filesystem::path>, LiveSyncFailure>;
using LiveSyncFn = std::function<LiveSyncOutcome(const std::filesystem::path& data_home, bool check_launcher,
                                                 bool provision_and_prepare, core::ProgressSink progress,
                                                 std::stop_token stop)>;

// The live sync's body; a sync stopped by the job's token posts nothing. A sync that did not
// leave the game ready says whether the game as installed is prepared. With `check_after`, a
// sync that leaves the game (no launcher to restart into) checks its files with that trust
// before it reports, as the file check does.
void run_update_check(const JobLink& link, const LiveSyncFn& sync, const std::filesystem::path& data_home,
                      bool check_launcher, std::optional<store::BundleTrust> check_after = std::nullopt);

struct LiveReleaseCheck {
  std::filesystem::path data_home;
  std::string live_base;
  net::AgentOptions download_options;
  std::expected<std::filesystem::path, std::string> own_program;
};
// Posts LiveChecked: true when the running launcher or the current version differs from
// the release's, with the release's version; writes nothing.
void run_live_release_check(const JobLink& link, LiveReleaseCheck check);

// The file check's confirmation: "All {} game files are intact ({})."
std::string files_intact_text(const store::Manifest& manifest);

// The job bodies, each on a thread of its own.
// The current version's files against its manifest (none installed: said so).
void run_verify_files(const JobLink& link, const std::filesystem::path& data_home, store::BundleTrust trust);

// A change of the installed versions from the window: installs the bundle folder, rolls
// back or applies the pending version. Waits for the data home's lock as the commands do
// (telling the window while it waits), then posts VersionChanged; a job stopped while it
// waits changes nothing and posts nothing.
struct VersionChangeJob {
  VersionChange change = VersionChange::Install;
  std::filesystem::path data_home;
  std::filesystem::path bundle{};  // Install only
  store::BundleTrust trust{};
  // RollBack: the previous version is newer than the current one, so the change is no roll back.
  bool to_newer = false;
};
// The Play button's progress title while a change runs.
std::string_view version_change_status(VersionChange change, bool to_newer = false);
void run_version_change(const JobLink& link, VersionChangeJob job);

// The three measured folders of the data home, in the Settings page's order, sizes 0.
std::vector<StorageRow> storage_rows_of(const std::filesystem::path& data_home);
// Measures each row's folder (0 when it cannot be read) and posts StorageMeasured.
void run_storage_usage(const JobLink& link, std::filesystem::path data_home);

}  // namespace loader::app
