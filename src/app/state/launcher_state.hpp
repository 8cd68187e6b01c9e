// The window's state and logic, without any drawing: what the window keeps between frames,
// how it comes into being, how it applies its jobs' messages and how it starts its jobs.
// Only the GUI thread touches it; jobs hold clones of the sending end and the repaint handle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/account_jobs.hpp"
#include "app/state/account_panel.hpp"
#include "app/state/account_state.hpp"
#include "app/state/appearance.hpp"
#include "app/state/cape_actions.hpp"
#include "app/state/channel.hpp"
#include "app/state/close_writes.hpp"
#include "app/state/desktop.hpp"
#include "app/state/effects.hpp"
#include "app/state/figure_view.hpp"
#include "app/state/job_failure.hpp"
#include "app/state/job_link.hpp"
#include "app/state/latest_write.hpp"
#include "app/state/notices.hpp"
#include "app/state/page_fields.hpp"
#include "app/state/pickers.hpp"
#include "app/state/play_flow.hpp"
#include "app/state/play_state.hpp"
#include "app/state/roster_view.hpp"
#include "app/state/saves.hpp"
#include "app/state/task_message.hpp"
#include "app/state/update_jobs.hpp"
#include "app/state/updates_state.hpp"
#include "app/state/view_state.hpp"
#include "app/state/wardrobe_state.hpp"
#include "app/state/wardrobe_tiles.hpp"
#include "app/state/window_types.hpp"
#include "auth/account.hpp"
#include "auth/endpoints.hpp"
#include "auth/microsoft.hpp"
#include "auth/service_client.hpp"
#include "auth/transport.hpp"
#include "characters/roster.hpp"
#include "core/progress.hpp"
#include "game/readiness.hpp"
#include "game/realm.hpp"
#include "net/download.hpp"
#include "platform/disk.hpp"
#include "store/bundle.hpp"
#include "store/settings.hpp"
#include "store/versions.hpp"

namespace loader::app {

class LauncherState;

// What the process's entry read once for the window: its flags and its environment. Nothing
// in the window reads the environment while it runs.
struct WindowEnvironment {
  Page start_page = Page::Home;  // REVOVAVOVIV_LOADER_PAGE
  // Started by the launcher it replaced (--live-managed): the first live sync leaves the
  // launcher alone, and with --background the window opens minimised.
  bool check_launcher_on_first_sync = true;
  bool started_in_background = false;
  // The Microsoft application id (REVOVAVOVIV_MSA_CLIENT_ID); none: sign-in is not set up.
  std::optional<std::string> msa_client_id;
  // The user's home folder, where the window's own file chooser opens ("/" without one).
  std::filesystem::path home_folder = "/";
  // The user's data folder, below which Vantide's launcher keeps its game files.
  std::optional<std::filesystem::path> user_data_folder;
};

// The process's flags and environment as the window uses them: the process's entry reads them
// once, as the window opens, and hands them down in the window's configuration.
WindowEnvironment read_window_environment();

// Where the window's requests go and how its jobs are tuned: the build's values in the
// program, loopback servers and short waits in tests.
struct WindowConfig {
  std::string live_base;  // the live release service, no trailing "/"
  net::AgentOptions download_options{};
  auth::SignInEndpoints sign_in_endpoints{};
  auth::SignInAgentOptions sign_in_agent{};  // 30 s for each request
  std::string account_service_base;          // ends in "/" (account_service_base)
  std::optional<std::string> account_ca_pem{};
  store::BundleTrust trust{};
  game::RealmEndpoints realm_endpoints{};
  game::PingLimits ping_limits{};
  // The Minecraft texture host's name (no scheme), where players' skins are fetched.
  std::string texture_host;
  net::TrustAnchors texture_trust{};
  // The sign-in job's waits between polls, for its stop token (empty: the system's clock).
  std::function<auth::DeviceWaitClock(std::stop_token)> sign_in_wait{};
  // The back end's live update; the window starts no live sync without it.
  LiveSyncFn live_sync{};
  // The same, fetching again the current version's files when they failed their check (and
  // the release is that version); none: damaged files are only checked again.
  LiveSyncFn live_mend{};
  // The appearance poller's pause between attempts.
  std::function<void(std::chrono::seconds)> poller_sleep{};
  // How the readiness snapshot measures free disk space; empty: the system's answer.
  platform::FreeSpaceProbe free_space{};
  WindowEnvironment environment{};
  // Where the window's close leaves the writes its jobs still make, for the process to wait
  // for once the window has gone (none: nobody waits).
  std::shared_ptr<CloseWrites> close_writes{};
};

// Steps that other parts of the window own, or that tests replace; each may be left empty.
struct WindowHooks {
  // Replace the installed-state refreshes (empty: the window's own).
  std::function<void(LauncherState&)> refresh_installed_state{};
  std::function<void(LauncherState&)> refresh_derived_status{};
  // Reloads the Characters page's roster (empty: nothing to reload yet).
  std::function<void(LauncherState&)> sync_roster{};
  // Replaces the game start from the window after the play job (tests of the message alone).
  std::function<void(LauncherState&, PlayTarget, std::optional<std::filesystem::path> session)> start_game{};
};

// False for the five preset sizes, true for any other.
bool is_custom_window_size(std::uint32_t width, std::uint32_t height);

class CredentialMemo;

struct WindowSetup {
  store::SettingsStore store;
  std::shared_ptr<WindowEffects> effects;
  WindowConfig config;
  WindowHooks hooks{};
  // File dialogs, opening folders and links, the clipboard; none: a desktop that does nothing.
  std::shared_ptr<Desktop> desktop{};
};

class LauncherState {
 public:
  using Clock = std::chrono::steady_clock;

  // Builds the state and starts the first background work (the appearance poller, the
  // launcher-account "session" request when a session is stored). Reads only the play
  // history and the stored session; everything slow runs on threads.
  explicit LauncherState(WindowSetup setup);
  // Leaves what waits to be written to jobs (finish_saves, finish_library_changes).
  ~LauncherState();
  LauncherState(const LauncherState&) = delete;
  LauncherState& operator=(const LauncherState&) = delete;

  WindowEffects& effects() { return *effects_; }
  // For a job that acts on the world outside (starts the game): it may outlive the window.
  std::shared_ptr<WindowEffects> effects_handle() { return effects_; }
  const WindowConfig& config() const { return config_; }
  WindowHooks& hooks() { return hooks_; }
  Desktop& desktop() { return *desktop_; }
  std::shared_ptr<Desktop> desktop_handle() { return desktop_; }
  const std::filesystem::path& data_home() const { return store.data_home; }

  // ---- messages and notices ------------------------------------------------------------
  void push_notice(NoticeKind kind, std::string text);
  void push_notice_str(NoticeKind kind, std::string_view text) { push_notice(kind, std::string(text)); }
  // Applies every waiting message in arrival order.
  void drain_task_messages();
  // Hands the message to the feature it concerns.
  void apply_task_message(TaskMessage message);
  // The newest appearance the poller sent, if any.
  void take_appearance();

  // ---- jobs ----------------------------------------------------------------------------
  // A clone of the sending end and the repaint request, for a job.
  JobLink job_link();
  // Starts a job body on the job runner. A body that throws ends as a JobFailed message that runs
  // `failed`; a job no thread could be had for runs `failed` at once. False then.
  bool start_job(JobFailure failed, std::function<void(const JobLink&)> body);

  // Reads the installed state and the roster again on a job, after a player's request, and the
  // stored sign-in on another, asking the credential store again: a keyring that does not
  // answer holds up only its own job. Each answer shows when it comes, if it differs from what
  // is shown; a read asked for while one of its kind runs starts when that one has ended.
  void refresh_installed_state();
  // The periodic read: the same, with the credential store's answers kept unless the account
  // file changed.
  void start_installed_read();
  // The files and the roster alone (the account known changed).
  void read_installed_files();
  // The reads' jobs have ended (their answers applied, or they failed).
  void installed_read_ended();
  void account_read_ended();
  // The credential store of the installed-state reads, with the effects' store behind it.
  CredentialMemo& credential_memo();
  // Derives the Play button and the home rows again from the held snapshot and the window's
  // job progress, status error and realm state.
  void refresh_derived_status();
  // Reads the account's roster again and imports the game's ledgers, on a job.
  void sync_roster();
  // Runs `change` on a job, on the roster as it is on disk, under the roster lock; the roster
  // shows when it comes. What `change` returns is run next (a play).
  void change_roster(std::function<std::optional<Action>(RosterView&)> change, bool notify_errors = false);
  // A roster change asked by the window has ended (its answer applied, or its job failed).
  void roster_change_ended();
  // Shows a roster read unless a newer one was shown; an account change resets the page.
  void show_roster_read(RosterRead read, std::uint64_t generation);

  // ---- saves -----------------------------------------------------------------------------
  // Hands a copy of the settings held now to their writer, on a job: the window goes on with
  // them at once, and `reason` says what the player is told when the write comes back.
  void save_settings(SettingsSaveReason reason);
  // Counts a finished game in the play history's file, on a job; failures are not told.
  void save_finished_game(const game::FinishedGame& game);
  // The window's close: the settings held and not yet in the file are saved as any other save,
  // and the writes and keyring changes still to make are left in the close's writes.
  void finish_saves();
  // Hands a keyring change to the window's one keyring writer, after the changes asked before it.
  void change_keyring(KeyringChange change);

  // The window's own game, or one another window or a command started (as the installed-state
  // read last found it).
  bool game_running() const { return play_flow.game_running() || play.game_elsewhere; }
  bool dialog_open() const { return modal.has_value(); }

  // True while a job shows progress or a play is being started.
  bool job_running() const { return job_progress.has_value() || play_flow.starting(); }

  // ---- the frame's logic ---------------------------------------------------------------
  // The steps before drawing, in their fixed order: apply the jobs' messages, show the window's
  // own file chooser that waited for a dialog to close, ask the realm when due, poll the game (an
  // ended game is counted in the history), refresh the face, start the live release check when
  // due, refresh the installed state every 3 s, save the settings every 30 s when they changed,
  // take the newest appearance.
  void run_frame_steps();

  // ---- state (only the GUI thread reads or writes it) -------------------------------------
  store::SettingsStore store;  // the data home and the settings

  Sender<TaskMessage> task_sender;
  Receiver<TaskMessage> task_receiver;
  std::vector<Notice> notices;
  ActionList actions;

  Page page = Page::Home;
  double page_switched_at = 0;  // seconds of the input clock
  std::optional<ModalDialog> modal;
  // A file dialog is asked on a job and has not answered yet, or its answer (the window's own
  // chooser) waits for the dialog open before it to close.
  bool file_dialog_open = false;
  std::optional<modal::FileChooser> chooser_waiting;

  // The running job's progress and the last failure, shown by the status panel.
  std::optional<JobProgress> job_progress;
  std::optional<std::string> status_error;
  // How the last job that showed progress ended, as readers are told it: its failure or its
  // outcome; empty when a notice of its own tells it, or it has nothing to tell.
  std::string job_outcome;
  Clock::time_point last_tick{};  // when the settings were last saved or found unchanged
  SettingsSaves settings_saves{};

  // One state per feature.
  ViewState view{};
  PlayFlow play_flow{};  // Play, from the click to the game's end
  PlayState play{};      // the readiness and the realm's status
  AccountsState accounts{};
  UpdatesState updates{};
  WardrobeState wardrobe{};
  RosterView roster_view{};  // the Characters page

  // What the pages keep of their own and write while they draw; the rest they only read.
  PageFields fields{};

 private:
  void start_appearance_poller();
  void auto_save_settings();
  // Puts `value` where the writer takes its next write from, and starts the job that writes it
  // when none is on its way.
  template <class T>
  void ask_write(LatestWrite<T>& writer, JobFailure failed, T value) {
    if (writer.ask(std::move(value)) &&
        !start_job(failed, [writer](const JobLink& link) { writer.write_waiting(link); }))
      writer.job_lost();
  }

  std::shared_ptr<WindowEffects> effects_;
  std::shared_ptr<CredentialMemo> credential_memo_;
  std::uint64_t notices_pushed_ = 0;
  void request_installed_read(bool forget);
  void request_account_read(bool forget);
  std::shared_ptr<std::atomic<bool>> installed_read_running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> account_read_running_ = std::make_shared<std::atomic<bool>>(false);
  // Reads asked for while one of their kind ran; for the account, whether it asks the credential
  // store again.
  bool installed_read_wanted_ = false;
  std::optional<bool> account_read_wanted_;
  WindowConfig config_;
  WindowHooks hooks_;
  std::shared_ptr<Desktop> desktop_;
  // One writer for each of the window's own files: one write at a time, the last asked for wins.
  LatestWrite<SettingsWrite> settings_writer_ = settings_writer();
  LatestWrite<HistoryWrite> history_writer_ = history_writer();
  LatestWrite<KeyringChanges> keyring_writer_ = keyring_writer();
  // The keyring changes asked for and, as far as the window knows, not yet made, for the close to
  // wait for and name: what each would do and its flag (the change itself, which may hold a
  // secret, goes to the writer alone).
  std::vector<KeyringChange> keyring_changes_asked_;
};

// A roster change's answer: the roster as it left it, and what it asks for next.
void apply_message(LauncherState& state, message::RosterChanged& m);

}  // namespace loader::app
