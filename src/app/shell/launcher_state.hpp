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

#include "app/paint.hpp"
#include "app/shell/account_panel.hpp"
#include "app/shell/appearance.hpp"
#include "app/shell/cape_actions.hpp"
#include "app/shell/channel.hpp"
#include "app/shell/desktop.hpp"
#include "app/shell/effects.hpp"
#include "app/shell/figure_view.hpp"
#include "app/shell/history.hpp"
#include "app/shell/notices.hpp"
#include "app/shell/pickers.hpp"
#include "app/shell/roster_view.hpp"
#include "app/shell/task_message.hpp"
#include "app/shell/wardrobe_tiles.hpp"
#include "app/shell/window_types.hpp"
#include "app/widgets.hpp"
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

namespace loader::app::shell {

class LauncherState;

// The live update: fetches a newer launcher (its path) or brings the game up to date and
// prepared (nothing); an error is a sentence. The stop token ends it early.
using LiveSyncFn = std::function<std::expected<std::optional<std::filesystem::path>, std::string>(
    const std::filesystem::path& data_home, bool check_launcher, bool provision_and_prepare,
    core::ProgressSink progress, std::stop_token stop)>;

// Where the window's requests go and how its jobs are tuned: the build's values in the
// program, loopback servers and short waits in tests.
struct ShellConfig {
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
  // The sign-in job's waits between polls; they end early when `cancel` is set.
  std::function<auth::DeviceWaitClock(std::shared_ptr<std::atomic<bool>> cancel)> sign_in_wait{};
  // The back end's live update; the window starts no live sync without it.
  LiveSyncFn live_sync{};
  // The appearance poller's pause between attempts.
  std::function<void(std::chrono::seconds)> poller_sleep{};
  // How the readiness snapshot measures free disk space; empty: the system's answer.
  platform::FreeSpaceProbe free_space{};
};

// Steps that other parts of the window own, or that tests replace; each may be left empty.
struct ShellHooks {
  // Replace the installed-state refreshes (empty: the window's own).
  std::function<void(LauncherState&)> refresh_installed_state{};
  std::function<void(LauncherState&)> refresh_derived_status{};
  // Reloads the Characters page's roster (empty: nothing to reload yet).
  std::function<void(LauncherState&)> sync_roster{};
  // The preparer's check of the current version.
  std::function<bool(const std::filesystem::path& data_home)> is_prepared{};
  // Replaces the game start from the window after the play job (tests of the message alone).
  std::function<void(LauncherState&, PlayTarget, std::optional<std::filesystem::path> session)> start_game{};
};

// What a starter hands a job: the sending end and the repaint request, both safe to keep
// after the window closed, and the job's stop token, which fires as the window closes.
struct JobLink {
  Sender<TaskMessage> sender;
  RepaintHandle repaint;
  std::stop_token stop{};
};

// Sends the message (dropped when the window is gone), then asks for a repaint.
void post_and_repaint(const JobLink& link, TaskMessage message);

// The live sync's progress sink: a Progress message "Getting ready" with the sync's text.
void report_sync_progress(const JobLink& link, std::string_view detail, float fraction);

// The start page named by REVOVAVOVIV_LOADER_PAGE (exact, case-sensitive): Home otherwise.
Page start_page_from(const char* value);

// False for the five preset sizes, true for any other.
bool is_custom_window_size(std::uint32_t width, std::uint32_t height);

class CredentialMemo;

struct ShellSetup {
  store::SettingsStore store;
  std::shared_ptr<ShellEffects> effects;
  ShellConfig config;
  ShellHooks hooks{};
  const char* page_variable = nullptr;  // the value of REVOVAVOVIV_LOADER_PAGE, if set
  bool started_in_background = false;
  // File dialogs, opening folders and links, the clipboard; none: a desktop that does nothing.
  std::shared_ptr<Desktop> desktop{};
};

class LauncherState {
 public:
  using Clock = std::chrono::steady_clock;

  // Builds the state and starts the first background work (the appearance poller, the
  // launcher-account "session" request when a session is stored). Reads only the play
  // history and the stored session; everything slow runs on threads.
  explicit LauncherState(ShellSetup setup);
  LauncherState(const LauncherState&) = delete;
  LauncherState& operator=(const LauncherState&) = delete;

  ShellEffects& effects() { return *effects_; }
  const ShellConfig& config() const { return config_; }
  ShellHooks& hooks() { return hooks_; }
  Desktop& desktop() { return *desktop_; }
  const std::filesystem::path& data_home() const { return store.data_home; }

  // ---- messages and notices ------------------------------------------------------------
  void push_notice(NoticeKind kind, std::string text);
  void push_notice_str(NoticeKind kind, std::string_view text) { push_notice(kind, std::string(text)); }
  // Applies every waiting message in arrival order.
  void drain_task_messages();
  void apply_task_message(TaskMessage message);
  // The newest appearance the poller sent, if any.
  void take_appearance();

  // ---- jobs ----------------------------------------------------------------------------
  // A clone of the sending end and the repaint request, for a job.
  JobLink job_link();
  // Starts a job body on the job runner; false when the system refused a thread.
  bool start_job(std::function<void(const JobLink&)> body);

  void start_live_sync();
  // The play job: settles the realm's route, refreshes the sign-in and writes the session
  // file; declines while a game runs, a play is starting or a job shows progress.
  void start_play(PlayTarget target);
  // Measures the three big folders of the data home for the Settings page, once at a time.
  void measure_storage();
  // The cheap look at the release record: due 60 s after the last one, while no check, no
  // job, no game and no dialog is there.
  bool live_release_check_due();
  void start_live_release_check();
  void check_for_update();
  void start_prepare();
  void start_sign_in();
  // Starts the file check of the current version unless one runs or none is installed.
  void check_files();

  // Asks the realm for its status when it has an address, no ask runs, no game runs and the
  // last ask started more than 30 s ago (or never).
  void ask_realm_if_due();
  // Shows the face of the account's skin, or without an account of the worn library skin.
  void refresh_face();

  // Rebuilds the readiness snapshot and all that follows from it from the data home's files.
  void refresh_installed_state();
  // The periodic refresh: the same read on a job, whose answer comes back as a message only
  // when it differs from what is shown (a replaced refresh runs at once).
  void start_installed_read();
  // The credential store of the installed-state reads, with the effects' store behind it.
  CredentialMemo& credential_memo();
  // Derives the Play button and the home rows again from the held snapshot and the window's
  // job progress, status error and realm state.
  void refresh_derived_status();
  // Reloads the account's roster and imports the game's ledgers.
  void sync_roster();

  // ---- launcher account ----------------------------------------------------------------
  // Sends one request to the account service; the reply is applied in a later frame.
  void start_service_request(auth::ServiceMethod method, std::string path,
                             std::optional<nlohmann::json> body = std::nullopt);
  // Applies the reply of the request in flight once it has come (a frame step).
  void apply_account_reply();

  bool game_running() const { return game != nullptr; }
  bool dialog_open() const { return modal.has_value(); }

  // True while a job shows progress or a play is being started.
  bool job_running() const { return job_progress.has_value() || starting_play; }

  // ---- the frame's logic ---------------------------------------------------------------
  // The steps before drawing, in their fixed order: apply the jobs' messages, ask the realm
  // when due, poll the game (an ended game is counted in the history), refresh the face,
  // start the live release check when due, refresh the installed state every 3 s, take the
  // newest appearance.
  void run_frame_steps();
  // Polls the running game; when it has ended, counts the session, shows a failure as the
  // status error and brings the window back when it was minimised for the game.
  void poll_game();
  // Starts the game after the play job: the quick check, the character hand-off files, the
  // character's cape, the command and the process (failures go to the status error or the
  // Characters page).
  // `account` is the stored account as the play job read it (none: no sign-in stored).
  void start_game_from_window(PlayTarget target, std::optional<std::filesystem::path> session,
                              std::optional<auth::Account> account = std::nullopt);

  // ---- state (only the GUI thread reads or writes it) -------------------------------------
  // Pictures and scene
  std::shared_ptr<ShellTexture> hero_texture;
  std::shared_ptr<ShellTexture> wordmark_texture;
  std::optional<Receiver<Appearance>> appearance_receiver;
  Appearance appearance{};
  Vec2 scene_offset;  // the background's parallax, eased a little every frame
  Page page = Page::Home;
  double page_shown_at = 0;  // seconds of the input clock
  bool custom_window_size = false;
  // The top of the Home card as last laid out: the header fits itself above it.
  std::optional<float> last_layout_height;
  // The drawing's eased values (hover, selection, the page veil), keyed by widget.
  Animations animations;
  bool repaint_soon = false;    // something drawn this frame wants the next one at once
  bool page_animating = false;  // the page drawn this frame moves by itself: frames every 33 ms

  // Settings and data home
  store::SettingsStore store;

  // Message channel and queues
  Sender<TaskMessage> task_sender;
  Receiver<TaskMessage> task_receiver;
  std::vector<Notice> notices;
  ActionList actions;

  // Jobs and their results
  std::optional<JobProgress> job_progress;
  std::optional<std::string> status_error;
  bool checking_live_release = false;
  Clock::time_point last_release_check{};
  bool live_updates = true;
  UpdateState update_state = update_state::NotChecked{};
  bool prepared = false;
  bool verifying_files = false;
  bool measuring_storage = false;
  std::optional<std::vector<StorageRow>> storage_rows;
  std::optional<Modal> modal;
  // The window's own file chooser's answer, while the action that asked for it runs again.
  std::optional<std::vector<std::filesystem::path>> chooser_answer;

  // Installed game: the readiness snapshot last built and what follows from it
  game::StatusSnapshot status{};
  game::PlayButton play_button_state{};
  std::vector<game::StatusRow> home_rows;
  store::Pointers pointers{};
  std::vector<std::string> release_notes;
  Clock::time_point last_refresh{};
  Clock::time_point last_tick{};
  std::optional<InstalledRead> shown_installed_read;  // the read the fields above show
  std::uint64_t installed_refresh_generation = 0;     // counts refreshes on the window thread

  // Game and history
  std::unique_ptr<RunningGame> game;  // the started game, until the frame sees it end
  std::optional<Clock::time_point> game_started_at;
  bool starting_play = false;
  // The pending play names a solo world, so no character is handed to the game.
  bool solo_world_requested = false;
  History history{};

  // Realm
  std::optional<std::string> realm_host;
  game::RealmStatus realm_status{};
  std::optional<std::string> realm_description;
  std::optional<game::RealmPing> realm_answer;
  bool asking_realm = false;
  std::optional<Clock::time_point> last_realm_ask;

  // What the sidebar and account card show until the refreshes that own them fill them in.
  std::optional<std::string> offline_name;  // the status snapshot's valid offline name
  std::optional<std::string> pending_version;
  std::optional<std::string> launcher_account_name;
  bool sign_in_set_up = false;

  // Accounts
  std::optional<auth::Account> account;
  std::shared_ptr<ShellTexture> face_texture;
  std::optional<std::string> face_key;
  LauncherAccountState launcher_account{};

  // Wardrobe
  SkinEditor skin_editor{};
  CapeEditor cape_editor{};
  WardrobeTab wardrobe_tab = WardrobeTab::Skins;
  // The Wardrobe page's filtered list, kept while the list and the search stay the same.
  TileFilter wardrobe_filter{};
  // The desktop's file dialogs and the roster view's reload, for the cape actions.
  WardrobeServices wardrobe_services{};
  FigureView figure_view{};

  // Characters
  RosterView roster_view{};

 private:
  void restart_into(const std::filesystem::path& launcher);
  void start_session_request();
  void take_stored_session(std::string token);
  void start_appearance_poller();

  std::shared_ptr<ShellEffects> effects_;
  std::shared_ptr<CredentialMemo> credential_memo_;
  std::shared_ptr<std::atomic<bool>> installed_read_running_ = std::make_shared<std::atomic<bool>>(false);
  ShellConfig config_;
  ShellHooks hooks_;
  std::shared_ptr<Desktop> desktop_;
};

// The live sync's body: swaps the process-wide launcher-check flag back on and runs the sync;
// a sync stopped by the job's token posts nothing.
void run_update_check(const JobLink& link, const LiveSyncFn& sync, const std::filesystem::path& data_home);

struct LiveReleaseCheck {
  std::filesystem::path data_home;
  std::string live_base;
  net::AgentOptions download_options;
  std::expected<std::filesystem::path, std::string> own_program;
};
// Posts LiveChecked: true when the running launcher or the current version differs from
// the release's; writes nothing.
void run_live_release_check(const JobLink& link, LiveReleaseCheck check);

// The file check's confirmation: "All {} game files are intact ({})."
std::string files_intact_text(const store::Manifest& manifest);

// The job bodies, each on a thread of its own.
void run_verify_files(const JobLink& link, std::filesystem::path version_dir, store::BundleTrust trust);

void run_route_probe(const JobLink& link, std::string address, game::RealmRoute route,
                     game::RealmEndpoints endpoints, game::PingLimits limits);

// The three measured folders of the data home, in the Settings page's order, sizes 0.
std::vector<StorageRow> storage_rows_of(const std::filesystem::path& data_home);
// Measures each row's folder (0 when it cannot be read) and posts StorageMeasured.
void run_storage_usage(const JobLink& link, std::filesystem::path data_home);

struct PlayJob {
  PlayTarget target;
  std::filesystem::path data_home;
  game::RealmEndpoints realm_endpoints;
  game::PingLimits ping_limits;
  std::optional<std::string> client_id;  // none: sign-in is not set up, the game plays offline
  auth::SignInEndpoints endpoints;
  auth::SignInAgentOptions agent_options;
  auth::SignInTransport transport;
  std::shared_ptr<platform::CredentialStore> credentials;
};
// Asks the realm on the remembered route (a realm target starts on the address that
// answered), refreshes the sign-in and writes the session file, then posts LaunchReady.
void run_play(const JobLink& link, PlayJob job);

struct SkinFetch {
  std::filesystem::path data_home;
  std::string uuid;
  std::string skin_address;
  std::string texture_host;
  net::TrustAnchors trust;
};
// The texture id of a skin address on the texture host ("http(s)://host/texture/<hex>"), or
// none for any other address.
std::optional<std::string> texture_id_of(std::string_view address, std::string_view texture_host);
void run_skin_fetch(const JobLink& link, SkinFetch fetch);

struct SignInJob {
  std::string client_id;
  std::filesystem::path data_home;
  std::shared_ptr<std::atomic<bool>> cancel;
  auth::SignInEndpoints endpoints;
  auth::SignInAgentOptions agent_options;
  auth::SignInTransport transport;
  std::shared_ptr<platform::CredentialStore> credentials;
  auth::DeviceWaitClock wait;
};
void run_microsoft_sign_in(const JobLink& link, SignInJob job);
// The sign-in dialog's sentence for a failed step.
std::string sign_in_failure_text(const auth::SignInError& error);

// Sleeps in steps of 150 ms, ending early (false) once `cancel` is set.
auth::DeviceWaitClock cancellable_wait_clock(std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace loader::app::shell
