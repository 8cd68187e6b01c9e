/*
 * Runs the window's update jobs on their own threads: version changes under the data home's lock,
 * the cheap look at the release record, the live sync (with an optional file check after it), the
 * file check, and the storage measurement. Each job takes a JobLink, checks its stop token after
 * each slow step, and reports once through post_and_repaint; a job stopped before its report posts
 * nothing. verify_current_files is shared by the file check and a mending sync, so both report
 * their outcome as the same FilesVerified message.
 */
#include "app/state/update_jobs.hpp"

#include <fmt/format.h>

#include <limits>

#include "app/state/play_jobs.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "game/vantide.hpp"
#include "game/worlds.hpp"
#include "net/http.hpp"
#include "store/data_lock.hpp"
#include "store/install.hpp"
#include "store/versions.hpp"
#include "update/live_release.hpp"

namespace loader::app {

namespace {

// The data home's lock for a window job, waited for without holding up the job's stop. None
// when stopped, or when no lock can be had at all (the operation then says why).
std::optional<store::DataLock> wait_for_data_lock(const JobLink& link, const std::filesystem::path& home,
                                                  std::string_view status) {
  // Makes sure the waiting notice is posted once, not on every 200 ms pass.
  bool told = false;
  while (!link.stop.stop_requested()) {
    auto taken = store::DataLock::try_take(home);
    // try_take failing means no lock can be had at all: the caller then runs its change without
    // one, and the store operation says why.
    if (!taken) return std::nullopt;
    if (*taken) return std::move(*taken);
    if (!told) {
      told = true;
      // A NaN fraction tells the Progress handler to keep the bar where it was and change only the
      // text.
      post_and_repaint(link, message::Progress{{std::string(status), std::string(store::DATA_LOCK_WAIT),
                                                std::numeric_limits<float>::quiet_NaN()}});
    }
    // The other holder gives no sign when it lets go: look again shortly.
    core::sleep_unless_stopped(link.stop, std::chrono::milliseconds(200));
  }
  // Reached only when stopped; the caller checks the stop itself and gives up.
  return std::nullopt;
}

}  // namespace

std::string_view version_change_status(VersionChange change, bool to_newer) {
  switch (change) {
    case VersionChange::Install:
      return "Installing";
    case VersionChange::RollBack:
      return to_newer ? "Changing version" : "Rolling back";
    case VersionChange::Apply:
      return "Updating";
  }
  // Reached only by a value outside the enum's three names.
  return "Updating";
}

void run_version_change(const JobLink& link, VersionChangeJob job) {
  const auto& home = job.data_home;
  // The lock, if any, is held in `lock` until the job returns, so the whole change runs under it.
  auto lock = wait_for_data_lock(link, home, version_change_status(job.change, job.to_newer));
  // Stopped while waiting: nothing was changed, and nothing is posted.
  if (link.stop.stop_requested()) return;
  // Starts as success with no version; each case below overwrites it.
  message::VersionChanged done{.change = job.change, .outcome = std::optional<std::string>{}};
  switch (job.change) {
    case VersionChange::Install: {
      auto installed = store::install_bundle(home, job.bundle, job.trust, link.stop);
      if (installed)
        done.outcome = std::optional<std::string>(std::move(*installed));
      else
        done.outcome = std::unexpected(store::fmt_bundle_error(installed.error()));
      break;
    }
    case VersionChange::RollBack: {
      // Read before roll_back moves the pointers, so it names the version being left.
      done.left_behind = store::read_pointers(home).current;
      auto now_current = store::roll_back(home, job.trust, link.stop);
      if (now_current)
        done.outcome = std::optional<std::string>(std::move(*now_current));
      else
        done.outcome = std::unexpected(store::fmt_bundle_error(now_current.error()));
      break;
    }
    case VersionChange::Apply: {
      // apply_pending_version already answers with an optional: none when no version was pending.
      auto applied = store::apply_pending_version(home, job.trust, link.stop);
      if (applied)
        done.outcome = std::move(*applied);
      else
        done.outcome = std::unexpected(store::fmt_bundle_error(applied.error()));
      break;
    }
  }
  // Stopped as the window closes: what was done is whole, and nobody is left to hear.
  if (link.stop.stop_requested()) return;
  // Only a change that left a version current looks at preparation; a failure, or an Apply with
  // nothing pending, keeps false.
  if (done.outcome && *done.outcome) done.prepared = game::is_prepared(home);
  post_and_repaint(link, std::move(done));
}

void run_live_release_check(const JobLink& link, LiveReleaseCheck check) {
  std::optional<std::string> seen;
  // An immediately run lambda lets each failure return early, while `seen` outlives it and is
  // posted either way.
  auto needed = [&]() -> std::expected<bool, std::string> {
    auto client = net::new_download_client(check.download_options);
    auto text = net::http_get_text(client, fmt::format("{}/latest.json", check.live_base),
                                   update::LATEST_JSON_LIMIT, link.stop);
    if (!text) return std::unexpected(std::move(text.error()));
    auto release = update::parse_live_release(*text);
    if (!release) return std::unexpected(release.error().text());
    if (auto valid = update::validate_live_release(*release); !valid) return std::unexpected(valid.error());
    // Set once the record has parsed and validated, before the own-program steps, so a failure
    // there still reports the release's version.
    seen = release->version;
    if (!check.own_program) return std::unexpected(check.own_program.error());
    auto own = update::sha256_file_hex(*check.own_program);
    if (!own) return std::unexpected(std::move(own.error()));
    // A launcher whose hash differs from the release's needs a sync whatever the game's version
    // is.
    if (*own != release->launcher_sha256) return true;
    // With the launcher current, a sync is needed only when the release replaces the current
    // version (or there is none).
    return update::release_replaces(store::read_pointers(check.data_home).current, release->version);
  }();
  post_and_repaint(link, message::LiveChecked{std::move(needed), std::move(seen)});
}

namespace {

// The current version's files against its manifest; none when stopped.
std::optional<message::FilesVerified> verify_current_files(const std::filesystem::path& data_home,
                                                           const store::BundleTrust& trust,
                                                           const core::ProgressSink& sink,
                                                           std::stop_token stop) {
  auto version_dir = store::current_version_dir(data_home);
  // No current version: the outcome stays its default success and only `installed` says there was
  // nothing to check.
  if (!version_dir) return message::FilesVerified{.installed = false};
  message::FilesVerified result;
  result.version = version_dir->filename().string();
  result.folder = folder_identity(*version_dir);
  auto manifest = store::verify_bundle(*version_dir, trust, "Checking game files", sink, stop);
  // A check cut short proves nothing either way, so it gives no result.
  if (stop.stop_requested()) return std::nullopt;
  if (manifest) {
    result.outcome = files_intact_text(*manifest);
  } else {
    // Only a fault in the files themselves is marked damaged, which later lets a sync fetch them
    // again.
    result.damaged = files_damaged_by(manifest.error());
    result.outcome = std::unexpected(store::fmt_bundle_error(manifest.error()));
  }
  return result;
}

}  // namespace

void run_update_check(const JobLink& link, const LiveSyncFn& sync, const std::filesystem::path& data_home,
                      bool check_launcher, std::optional<store::BundleTrust> check_after) {
  const core::ProgressSink progress = [&link](std::string_view text, float fraction) {
    report_sync_progress(link, text, fraction);
  };
  // The third argument asks the sync to provision and prepare the game as well.
  auto outcome = sync(data_home, check_launcher, true, progress, link.stop);
  if (link.stop.stop_requested()) return;
  message::LiveUpdate done;
  if (outcome) {
    done.outcome = std::move(*outcome);
  } else {
    done.outcome = std::unexpected(std::move(outcome.error().text));
    done.launcher_failed = outcome.error().launcher;
  }
  // A failed update leaves the installed game as it was: the window shows it as it is. One that
  // took the game road made the release current.
  if (!done.outcome || *done.outcome)
    done.prepared = game::is_prepared(data_home);
  else
    done.release = store::read_pointers(data_home).current;
  // Only a sync that took the game road (no launcher path) and was asked to mend checks the files
  // again.
  if (check_after && done.outcome && !*done.outcome) {
    done.files_checked = verify_current_files(data_home, *check_after, progress, link.stop);
    // Stopped during the check: the sync's report is dropped too.
    if (!done.files_checked) return;
  }
  if (link.stop.stop_requested()) return;
  post_and_repaint(link, std::move(done));
}

std::string files_intact_text(const store::Manifest& manifest) {
  return fmt::format("All {} game files are intact ({}).", manifest.files.size(),
                     core::size_text(store::total_size(manifest.files)));
}

void run_verify_files(const JobLink& link, const std::filesystem::path& data_home, store::BundleTrust trust) {
  auto result = verify_current_files(data_home, trust, core::ignore_progress(), link.stop);
  // Stopped as the window closes: nobody is left to hear.
  if (!result || link.stop.stop_requested()) return;
  post_and_repaint(link, std::move(*result));
}

std::vector<StorageRow> storage_rows_of(const std::filesystem::path& data_home) {
  return {
      {data_home / "versions", "Game", "Installed versions", 0},
      {data_home / "prepared", "Prepared resources", "Built from Vantide's game files", 0},
      {data_home / "game", "Game data", "Options, screenshots and logs", 0},
  };
}

void run_storage_usage(const JobLink& link, std::filesystem::path data_home) {
  auto rows = storage_rows_of(data_home);
  // Folders are measured in turn; a stop part way leaves later rows at 0, but then nothing is
  // posted.
  for (auto& row : rows) row.size = game::folder_size(row.folder, link.stop);
  if (link.stop.stop_requested()) return;
  post_and_repaint(link, message::StorageMeasured{std::move(rows)});
}

}  // namespace loader::app
