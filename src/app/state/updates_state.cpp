#include "app/state/updates_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/state/launcher_state.hpp"
#include "app/state/update_jobs.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "store/settings.hpp"
#include "update/live_release.hpp"

namespace loader::app {

namespace {

// The new launcher is started on a job (finding the own program and the fork touch the disk); the
// window closes once it has started.
void restart_into(LauncherState& state, const std::filesystem::path& launcher) {
  WindowEffects& effects = state.effects();
  bool background = effects.window_minimised() || !effects.window_focused();
  state.start_job(show_under_play, [effects = state.effects_handle(), launcher, background,
                                    home = state.data_home()](const JobLink& link) {
    auto own = effects->own_program_path();
    if (!own) {
      post_and_repaint(link, message::LauncherRestarted{std::unexpected(std::move(own.error()))});
      return;
    }
    std::vector<std::string> args = {"--replace-launcher", fmt::format("{}", effects->own_process_id()),
                                     own->string()};
    if (background) args.emplace_back("--background");
    post_and_repaint(link, message::LauncherRestarted{effects->start_program(
                               launcher, args, {{"REVOVAVOVIV_HOME", home.string()}})});
  });
}

// A failed sync or version change ends its progress; the reason shows under the Play button.
void progress_job_failed(LauncherState& state, std::string text) {
  state.job_progress.reset();
  show_under_play(state, std::move(text));
}

// A failed check is tried again at the next scheduled one, without a word.
void live_check_failed(LauncherState& state, std::string) {
  state.updates.live_check_running = false;
}

}  // namespace

void note_damage(UpdatesState& updates, DamagedFiles damage) {
  forget_damage(updates, damage.version);
  updates.damaged_versions.push_back(std::move(damage));
}

void forget_damage(UpdatesState& updates, std::string_view version) {
  std::erase_if(updates.damaged_versions, [&](const DamagedFiles& d) { return d.version == version; });
}

std::vector<VersionFolder> damaged_folders(const UpdatesState& updates) {
  std::vector<VersionFolder> folders;
  for (const DamagedFiles& d : updates.damaged_versions)
    if (d.folder) folders.push_back({d.version, *d.folder});
  return folders;
}

void forget_replaced_damage(LauncherState& state, const VersionFolder& replaced) {
  std::erase_if(state.updates.damaged_versions, [&](const DamagedFiles& d) {
    if (d.version != replaced.version || d.folder != replaced.folder) return false;
    if (state.status_error == d.text) state.status_error.reset();
    return true;
  });
}

void forget_other_versions_damage_error(LauncherState& state) {
  if (!state.status_error) return;
  const DamagedFiles* own = standing_damage(state);
  if (own && own->text == *state.status_error) return;
  const auto& installed = state.play.status.installed;
  for (const DamagedFiles& d : state.updates.damaged_versions)
    if (d.text == *state.status_error && d.version != installed) {
      state.status_error.reset();
      return;
    }
}

bool known_damaged(const LauncherState& state, std::string_view version) {
  return std::ranges::any_of(state.updates.damaged_versions,
                             [&](const DamagedFiles& d) { return d.version == version; });
}

const DamagedFiles* standing_damage(const LauncherState& state) {
  const auto& installed = state.play.status.installed;
  if (!installed) return nullptr;
  for (const DamagedFiles& d : state.updates.damaged_versions)
    if (d.version == *installed) return &d;
  return nullptr;
}

const LiveSyncFailure* shown_sync_failure(const LauncherState& state) {
  const auto& failure = state.updates.sync_failure;
  if (!failure || !state.status_error || *state.status_error != failure->text) return nullptr;
  return &*failure;
}

void start_live_sync(LauncherState& state, bool by_hand) {
  if (state.job_progress || state.game_running()) return;
  if (!state.config().live_sync) return;
  state.updates.sync_by_hand = by_hand;
  state.status_error.reset();
  state.updates.sync_failure.reset();
  state.job_progress = JobProgress{"Getting ready", "Checking for updates", 0.0f};
  state.refresh_derived_status();
  // While a failed check stands for the installed files, the sync fetches them again and checks
  // them once more.
  const DamagedFiles* damage = standing_damage(state);
  const bool mend = damage && state.config().live_mend;
  state.updates.mending = mend ? std::optional(damage->version) : std::nullopt;
  auto sync = mend ? state.config().live_mend : state.config().live_sync;
  std::optional<store::BundleTrust> check_after;
  if (mend) check_after = state.config().trust;
  bool check_launcher = state.updates.check_launcher_next_sync;
  bool started = state.start_job(progress_job_failed, [sync, home = state.data_home(), check_launcher,
                                                       check_after](const JobLink& link) {
    run_update_check(link, sync, home, check_launcher, check_after);
  });
  if (started) state.updates.check_launcher_next_sync = true;
}

void check_for_update(LauncherState& state) {
  start_live_sync(state, true);
}

void try_again(LauncherState& state) {
  // Without a road to fetch them again, damaged files are only looked at again (the player
  // may have put them back).
  if (standing_damage(state) && !state.config().live_mend) {
    check_files(state);
    return;
  }
  start_live_sync(state, true);
}

bool on_rolled_back_version(const LauncherState& state) {
  const auto& previous = state.updates.pointers.previous;
  const auto& installed = state.play.status.installed;
  return previous && installed && core::is_newer_version(*previous, *installed);
}

bool try_again_takes_release(const LauncherState& state) {
  if (const auto& release = state.updates.release_version)
    return update::release_replaces(state.play.status.installed, *release);
  return on_rolled_back_version(state);
}

void start_prepare(LauncherState& state) {
  start_live_sync(state, true);
}

bool live_release_check_due(LauncherState& state) {
  const UpdatesState& u = state.updates;
  return u.live_updates && !u.live_check_running && !state.job_progress && !state.game_running() &&
         !state.dialog_open() && state.effects().now() - u.live_checked_at > std::chrono::seconds(60);
}

void start_live_check(LauncherState& state) {
  UpdatesState& u = state.updates;
  u.live_check_running = true;
  u.live_checked_at = state.effects().now();
  LiveReleaseCheck check{state.data_home(), state.config().live_base, state.config().download_options,
                         state.effects().own_program_path()};
  state.start_job(live_check_failed, [check = std::move(check)](const JobLink& link) mutable {
    run_live_release_check(link, std::move(check));
  });
}

// The failure of a job the player started is told as its success is, with a notice, and shows
// under the Play button as every failure does.
void tell_failure(LauncherState& state, std::string text) {
  state.push_notice(NoticeKind::Error, text);
  state.status_error = std::move(text);
}

void file_check_failed(LauncherState& state, std::string text) {
  state.updates.file_check_running = false;
  tell_failure(state, std::move(text));
  state.refresh_derived_status();
}

void check_files(LauncherState& state) {
  UpdatesState& u = state.updates;
  if (u.file_check_running) return;
  u.file_check_running = true;
  // The current version is looked up by the job: the pointers are a file.
  state.start_job(file_check_failed, [home = state.data_home(), trust = state.config().trust](
                                         const JobLink& link) { run_verify_files(link, home, trust); });
}

void storage_measure_failed(LauncherState& state, std::string text) {
  state.updates.storage_measuring = false;
  state.updates.storage_by_hand = false;
  show_as_notice(state, std::move(text));
}

void start_storage_measure(LauncherState& state, bool by_hand) {
  UpdatesState& u = state.updates;
  // A measure under way answers a press too.
  u.storage_by_hand = u.storage_by_hand || by_hand;
  if (u.storage_measuring) return;
  u.storage_measuring = true;
  state.start_job(storage_measure_failed,
                  [home = state.data_home()](const JobLink& link) { run_storage_usage(link, home); });
}

// ---- messages --------------------------------------------------------------------------------

void apply_message(LauncherState& state, message::Progress& m) {
  // A step that reports only its text keeps the bar where it was.
  if (!std::isfinite(m.progress.fraction))
    m.progress.fraction = state.job_progress ? state.job_progress->fraction : 0;
  state.job_progress = std::move(m.progress);
  state.refresh_derived_status();
}

void apply_message(LauncherState& state, message::Prepared& m) {
  state.job_progress.reset();
  if (m.outcome) {
    state.updates.prepared = m.prepared;
    state.status_error.reset();
    if (state.updates.prepared) state.push_notice(NoticeKind::Success, "The game is prepared.");
  } else {
    state.status_error = std::move(m.outcome.error());
  }
  state.refresh_installed_state();
}

void start_version_change(LauncherState& state, VersionChange change, std::filesystem::path bundle) {
  // One job reports progress at a time; the controls that ask for a change are disabled
  // meanwhile, and one asked for all the same is not dropped without a word.
  if (state.job_progress || state.game_running()) {
    state.push_notice(NoticeKind::Information, std::string(BUSY_NOTICE));
    return;
  }
  const auto& pointers = state.updates.pointers;
  const bool to_newer = change == VersionChange::RollBack && pointers.previous && pointers.current &&
                        core::is_newer_version(*pointers.previous, *pointers.current);
  state.job_progress =
      JobProgress{std::string(version_change_status(change, to_newer)), "Checking the game files", 0.0f};
  state.refresh_derived_status();
  VersionChangeJob job{change, state.data_home(), std::move(bundle), state.config().trust, to_newer};
  state.start_job(progress_job_failed, [job = std::move(job)](const JobLink& link) mutable {
    run_version_change(link, std::move(job));
  });
}

void apply_message(LauncherState& state, message::VersionChanged& m) {
  state.job_progress.reset();
  UpdatesState& u = state.updates;
  // A whole copy put in place is whole; a roll back returns to the folder as it was left, damage
  // and all.
  if (m.outcome && *m.outcome && m.change != VersionChange::RollBack) forget_damage(u, **m.outcome);
  switch (m.change) {
    case VersionChange::Install:
      if (m.outcome) {
        state.push_notice(NoticeKind::Success, fmt::format("Installed {}.", m.outcome->value_or("")));
        u.prepared = m.prepared;
        state.status_error.reset();
      } else {
        tell_failure(state, std::move(m.outcome.error()));
      }
      break;
    case VersionChange::RollBack:
      if (m.outcome) {
        state.store.settings.skip_version = std::move(m.left_behind);
        state.save_settings({SettingsSaveReason::Kind::Choice});
        if (std::holds_alternative<update_state::Downloaded>(u.update_state))
          u.update_state = update_state::NotChecked{};
        // Back on a version whose files a check found damaged is no success: the card says why.
        const std::string now_on = m.outcome->value_or("");
        if (std::ranges::any_of(u.damaged_versions,
                                [&](const DamagedFiles& d) { return d.version == now_on; }))
          state.push_notice(NoticeKind::Warning, fmt::format("Now on {}. Its files are damaged.", now_on));
        else
          state.push_notice(NoticeKind::Success, fmt::format("Now on {}.", now_on));
        u.prepared = m.prepared;
      } else {
        state.push_notice(NoticeKind::Error, std::move(m.outcome.error()));
      }
      break;
    case VersionChange::Apply:
      if (!m.outcome) {
        u.update_state = update_state::NotChecked{};
        state.push_notice(NoticeKind::Error,
                          fmt::format("The update could not be applied: {}", m.outcome.error()));
      } else if (*m.outcome) {
        u.update_state = update_state::UpToDate{};
        u.prepared = m.prepared;
        state.push_notice(NoticeKind::Success, fmt::format("Updated to {}.", **m.outcome));
      }
      break;
  }
  state.refresh_installed_state();
}

void apply_message(LauncherState& state, message::ReleaseUpdate& m) {
  if (auto* d = std::get_if<update_state::Downloaded>(&m.state))
    state.push_notice(NoticeKind::Success,
                      fmt::format("Version {} is ready and applies on the next start.", d->version));
  if (auto* n = std::get_if<update_state::NeedsNewerLauncher>(&m.state))
    state.push_notice(NoticeKind::Warning,
                      fmt::format("Version {} needs a newer Tollen Launcher.", n->version));
  state.updates.update_state = std::move(m.state);
  state.refresh_installed_state();
}

namespace {

// A check's outcome as it concerns the files: a failure of the files themselves stands for the
// version checked until that version is mended or left; a passing check forgets it.
void note_files_checked(LauncherState& state, const message::FilesVerified& m) {
  UpdatesState& u = state.updates;
  if (!m.installed) return;
  if (m.outcome) {
    for (const DamagedFiles& d : u.damaged_versions)
      // The check's failure was what Play showed: it no longer holds.
      if (d.version == m.version && state.status_error == d.text) state.status_error.reset();
    forget_damage(u, m.version);
  } else if (m.damaged) {
    note_damage(u, DamagedFiles{m.version, m.outcome.error(), m.folder});
  }
}

}  // namespace

void apply_message(LauncherState& state, message::LiveUpdate& m) {
  state.job_progress.reset();
  UpdatesState& u = state.updates;
  if (m.release) u.release_version = std::move(m.release);
  if (m.outcome && !*m.outcome && m.files_checked) {
    // The mended files, checked again.
    message::FilesVerified& checked = *m.files_checked;
    // Another release may have replaced the damaged version instead: that is an update as any.
    const bool mended = std::exchange(u.mending, std::nullopt) == checked.version;
    note_files_checked(state, checked);
    u.prepared = true;
    u.sync_failure.reset();
    u.update_state = update_state::UpToDate{};
    if (checked.outcome) {
      state.status_error.reset();
      if (mended)
        state.push_notice(NoticeKind::Success,
                          fmt::format("The damaged game files were fetched again. {}", *checked.outcome));
      else
        // The release took the damaged version's place (one rolled back to, or one a newer
        // release has overtaken): said as the window's other updates are.
        state.push_notice(NoticeKind::Success, fmt::format("Updated to {}.", checked.version));
    } else {
      tell_failure(state, std::move(checked.outcome.error()));
    }
    state.refresh_installed_state();
    return;
  }
  if (!m.outcome) {
    // The game as installed stays playable: a window opened now knows it as one open before.
    u.prepared = m.prepared;
    u.sync_failure = LiveSyncFailure{m.outcome.error(), m.launcher_failed};
    if (u.sync_by_hand)
      tell_failure(state, std::move(m.outcome.error()));
    else
      state.status_error = std::move(m.outcome.error());
  } else if (!*m.outcome) {
    u.prepared = true;
    u.sync_failure.reset();
    state.status_error.reset();
    u.update_state = update_state::UpToDate{};
  } else {
    u.prepared = m.prepared;
    restart_into(state, **m.outcome);
  }
  state.refresh_installed_state();
}

void apply_message(LauncherState& state, message::LauncherRestarted& m) {
  if (m.outcome) {
    state.effects().close_window();
    return;
  }
  state.updates.sync_failure = LiveSyncFailure{m.outcome.error(), true};
  state.status_error = std::move(m.outcome.error());
  state.refresh_derived_status();
}

void apply_message(LauncherState& state, message::LiveChecked& m) {
  state.updates.live_check_running = false;
  if (m.release) state.updates.release_version = std::move(m.release);
  // A failed check is tried again at the next scheduled one, without a word.
  if (m.outcome && *m.outcome && !state.game_running() && !state.job_progress && !state.dialog_open())
    start_live_sync(state, false);
}

void apply_message(LauncherState& state, message::FilesVerified& m) {
  state.updates.file_check_running = false;
  note_files_checked(state, m);
  if (!m.installed) {
    state.push_notice(NoticeKind::Warning, "No game is installed to check.");
  } else if (m.outcome) {
    state.push_notice(NoticeKind::Success, std::move(*m.outcome));
    state.refresh_derived_status();
  } else {
    tell_failure(state, std::move(m.outcome.error()));
    state.refresh_installed_state();
  }
}

void apply_message(LauncherState& state, message::StorageMeasured& m) {
  UpdatesState& u = state.updates;
  u.storage_measuring = false;
  if (std::exchange(u.storage_by_hand, false)) {
    std::uint64_t total = 0;
    for (const StorageRow& row : m.rows) total = core::saturating_add(total, row.size);
    state.push_notice(NoticeKind::Success, fmt::format("Measured again: {} in all.", core::size_text(total)));
  }
  u.storage_rows = std::move(m.rows);
}

}  // namespace loader::app
