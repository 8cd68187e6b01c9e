#include "app/state/launcher_state.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <thread>
#include <utility>

#include "app/state/close_writes.hpp"
#include "app/state/credential_memo.hpp"
#include "app/state/dispatcher.hpp"
#include "app/state/file_dialogs.hpp"
#include "app/state/installed_state.hpp"
#include "app/state/job_failure.hpp"
#include "app/state/jobs.hpp"
#include "app/state/play_button.hpp"
#include "characters/roster.hpp"
#include "core/process_flags.hpp"
#include "core/worker_pool.hpp"
#include "platform/paths.hpp"
#include "store/settings.hpp"

namespace loader::app {

WindowEnvironment read_window_environment() {
  WindowEnvironment environment;
  environment.start_page = start_page_from(std::getenv("REVOVAVOVIV_LOADER_PAGE"));
  environment.check_launcher_on_first_sync = core::check_launcher_on_sync;
  environment.started_in_background = core::started_in_background;
  environment.msa_client_id = auth::msa_client_id();
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    environment.home_folder = home;
  environment.user_data_folder = platform::user_data_folder();
  return environment;
}

bool is_custom_window_size(std::uint32_t width, std::uint32_t height) {
  constexpr std::pair<std::uint32_t, std::uint32_t> presets[] = {
      {1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
  for (auto [w, h] : presets)
    if (w == width && h == height) return false;
  return true;
}

// ---- construction --------------------------------------------------------------------------

LauncherState::LauncherState(WindowSetup setup)
    : store(std::move(setup.store)),
      effects_(std::move(setup.effects)),
      config_(std::move(setup.config)),
      hooks_(std::move(setup.hooks)),
      desktop_(setup.desktop ? std::move(setup.desktop) : inert_desktop()) {
  effects_->install_fonts(store.settings.typeface);
  effects_->apply_theme();
  auto [sender, receiver] = make_channel<TaskMessage>();
  task_sender = std::move(sender);
  task_receiver = std::move(receiver);
  // The first periodic release check comes about 60 s after the window opens, the first
  // installed-state refresh about 3 s after.
  updates.live_checked_at = effects_->now();
  view.hero_texture = effects_->upload_builtin_picture("hero");
  view.wordmark_texture = effects_->upload_builtin_picture("wordmark");
  play.refreshed_at = effects_->now();
  last_tick = play.refreshed_at;
  play.realm_endpoint = game::realm_address(store.data_home, config_.realm_endpoints);
  play.realm_status = game::initial_realm_status(store.data_home, config_.realm_endpoints);
  // A damaged library is held empty with its failure text, which the Wardrobe page shows.
  load_wardrobe_pickers(wardrobe.skin_picker, wardrobe.cape_picker, store.data_home);
  show_start_face(*this);
  play_flow.read_history(store.data_home);
  accounts.sign_in_set_up = config_.environment.msa_client_id.has_value();
  start_session_request(*this);
  updates.live_updates = true;
  fields.custom_window_size =
      is_custom_window_size(store.settings.window_width, store.settings.window_height);
  wardrobe.plain_figure = effects_->upload_picture("wardrobe-plain", 64, 64, paint_plain_figure());
  updates.check_launcher_next_sync = config_.environment.check_launcher_on_first_sync;
  page = config_.environment.start_page;
  if (config_.environment.started_in_background) effects_->minimise_window();
  start_appearance_poller();
  start_live_sync(*this, false);
  // The Settings page shows what the installed-state read finds: a start there reads at once.
  if (page == Page::Settings) {
    start_storage_measure(*this);
    start_installed_read();
  }
}

LauncherState::~LauncherState() {
  finish_library_changes(*this);
  finish_saves();
}

void LauncherState::start_appearance_poller() {
  auto [sender, receiver] = make_channel<Appearance>();
  view.appearance_receiver = std::move(receiver);
  // The client is made on the poller's own thread: making one loads the HTTP library, which
  // the window's first frame need not wait for.
  effects_->start_job([sender = std::move(sender), repaint = effects_->repaint_handle(),
                       options = config_.download_options, live_base = config_.live_base,
                       sleep = config_.poller_sleep](std::stop_token stop) mutable {
    if (!sleep) sleep = [stop](std::chrono::seconds s) { (void)core::sleep_unless_stopped(stop, s); };
    run_appearance_poller(AppearancePoller{
        .sender = std::move(sender),
        .repaint = std::move(repaint),
        .client = net::new_download_client(options),
        .live_base = std::move(live_base),
        .sleep = std::move(sleep),
        .stop = std::move(stop),
    });
  });
}

// ---- notices, refreshes ----------------------------------------------------------------------

void LauncherState::push_notice(NoticeKind kind, std::string text) {
  app::push_notice(notices, kind, std::move(text), effects_->now());
  ++notices_pushed_;
}

void LauncherState::refresh_installed_state() {
  // What the window itself changed (an error, a job's end) shows at once; the files follow.
  if (!hooks_.refresh_installed_state) refresh_derived_status();
  request_installed_read(true);
}

void LauncherState::start_installed_read() {
  request_installed_read(false);
}

void LauncherState::installed_read_ended() {
  installed_read_running_->store(false);
}

void LauncherState::account_read_ended() {
  account_read_running_->store(false);
}

CredentialMemo& LauncherState::credential_memo() {
  if (!credential_memo_) credential_memo_ = std::make_shared<CredentialMemo>();
  credential_memo_->set_store(effects_->credentials());
  return *credential_memo_;
}

void LauncherState::request_installed_read(bool forget) {
  play.refreshed_at = effects_->now();
  if (hooks_.refresh_installed_state) {
    hooks_.refresh_installed_state(*this);
    if (hooks_.sync_roster) hooks_.sync_roster(*this);
    return;
  }
  read_installed_files();
  request_account_read(forget);
}

namespace {

// A read that failed says nothing: the next refresh reads again.
void installed_read_failed(LauncherState& state, std::string) {
  state.installed_read_ended();
}

void account_read_failed(LauncherState& state, std::string) {
  state.account_read_ended();
}

}  // namespace

void LauncherState::read_installed_files() {
  if (hooks_.refresh_installed_state) return;
  // One read at a time: a disk that does not answer holds up one job, not one per click.
  if (installed_read_running_->exchange(true)) {
    installed_read_wanted_ = true;
    return;
  }
  // What the roster shown was read from, and its failure: not the roster itself.
  RosterRead shown_roster{roster_view.account_key_text, std::nullopt, roster_view.roster_error,
                          roster_view.roster_files};
  start_job(installed_read_failed,
            [inputs = installed_inputs(*this), shown = play.shown_installed_read,
             shown_roster = std::move(shown_roster), roster_shown = roster_view.roster.has_value(),
             generation = ++play.installed_reads_started, roster_generation = ++roster_view.reads_started,
             running = installed_read_running_](const JobLink& link) {
              auto read = read_installed_state(inputs);
              // The roster and the game's ledgers change behind the window's back (a game writing
              // its ledgers, the command line): they are read again at a refresh once their files changed.
              auto roster = read_roster_if_changed(
                  inputs.store.data_home,
                  characters::account_key_for(account_of(inputs), inputs.store.settings.player_name),
                  shown_roster);
              running->store(false);
              // A read that fails as the one shown did tells nothing new.
              if (roster && !roster->roster && !roster_shown && *roster == shown_roster) roster.reset();
              // Nothing changed: the window is not woken.
              if (shown && read == *shown && !roster) return;
              post_and_repaint(link, message::InstalledRefreshed{std::move(read), std::move(roster),
                                                                 generation, roster_generation});
            });
}

void LauncherState::request_account_read(bool forget) {
  // One keyring read at a time: a keyring that does not answer holds up one job, not one per click.
  if (account_read_running_->exchange(true)) {
    account_read_wanted_ = account_read_wanted_.value_or(false) || forget;
    return;
  }
  credential_memo();
  start_job(account_read_failed,
            [memo = credential_memo_, home = data_home(), forget, shown = accounts.account,
             known = accounts.account_read_shown > 0, generation = ++accounts.account_reads_started,
             running = account_read_running_](const JobLink& link) {
              if (forget) memo->forget();
              memo->watch_account_file(home);
              auto account = auth::load_account(*memo, home);
              running->store(false);
              if (known && account == shown) return;
              post_and_repaint(link, message::AccountRead{std::move(account), generation});
            });
}

void LauncherState::refresh_derived_status() {
  if (hooks_.refresh_derived_status)
    hooks_.refresh_derived_status(*this);
  else
    refresh_play_button(*this);
}

void LauncherState::sync_roster() {
  if (hooks_.sync_roster) {
    hooks_.sync_roster(*this);
    return;
  }
  change_roster([](RosterView&) -> std::optional<Action> { return std::nullopt; });
}

namespace {

// The Characters page says why; what waited on the change goes on.
void roster_change_failed(LauncherState& state, std::string text) {
  state.roster_view.roster_error = std::move(text);
  state.roster_change_ended();
}

}  // namespace

void LauncherState::change_roster(std::function<std::optional<Action>(RosterView&)> change,
                                  bool notify_errors) {
  std::string key = characters::account_key_for(accounts.account, store.settings.player_name);
  ++roster_view.changes_under_way;
  start_job(
      roster_change_failed, [home = data_home(), key = std::move(key), change = std::move(change),
                             notify_errors, generation = ++roster_view.reads_started](const JobLink& link) {
        std::optional<Action> then;
        auto roster = change_roster_on_disk(home, key, [&](RosterView& view) { then = change(view); });
        post_and_repaint(
            link, message::RosterChanged{std::move(roster), generation, std::move(then), notify_errors});
      });
}

void LauncherState::roster_change_ended() {
  if (roster_view.changes_under_way > 0) --roster_view.changes_under_way;
  play_flow.roster_settled(*this);
}

void apply_message(LauncherState& state, message::RosterChanged& m) {
  if (m.notify_errors && m.roster.error) state.push_notice(NoticeKind::Error, *m.roster.error);
  state.show_roster_read(std::move(m.roster), m.generation);
  if (m.then) state.actions.push_back(std::move(*m.then));
  state.roster_change_ended();
}

void LauncherState::show_roster_read(RosterRead read, std::uint64_t generation) {
  if (generation <= roster_view.read_shown) return;
  roster_view.read_shown = generation;
  if (show_roster(roster_view, std::move(read))) reset_character_page(fields.characters);
}

void LauncherState::take_appearance() {
  if (view.appearance_receiver) take_latest_appearance(*view.appearance_receiver, view.appearance);
}

// ---- messages and jobs -----------------------------------------------------------------------

void LauncherState::drain_task_messages() {
  while (auto message = task_receiver.try_receive()) apply_task_message(std::move(*message));
}

void LauncherState::apply_task_message(TaskMessage msg) {
  const bool job_shown = job_progress.has_value();
  const std::uint64_t notices_before = notices_pushed_;
  std::visit([this](auto& m) { apply_message(*this, m); }, msg);
  if (!job_shown || job_progress) return;
  // A job's end is told by its outcome once: by the notice it pushed, else here.
  job_outcome.clear();
  if (notices_pushed_ != notices_before) return;
  if (status_error) {
    job_outcome = *status_error;
  } else if (const auto* sync = std::get_if<message::LiveUpdate>(&msg);
             sync && sync->outcome && !*sync->outcome) {
    job_outcome = "The game is up to date.";
  }
}

JobLink LauncherState::job_link() {
  return JobLink{task_sender, effects_->repaint_handle()};
}

bool LauncherState::start_job(JobFailure failed, std::function<void(const JobLink&)> body) {
  bool started =
      effects_->start_job([link = job_link(), failed, body = std::move(body)](std::stop_token stop) mutable {
        link.stop = std::move(stop);
        // A job always ends with a message: one that throws sends its failure instead.
        try {
          body(link);
        } catch (const std::exception& e) {
          post_and_repaint(link, message::JobFailed{failed, job_failure_text(e.what())});
        } catch (...) {
          post_and_repaint(link, message::JobFailed{failed, job_failure_text("unknown failure")});
        }
      });
  if (!started && failed) failed(*this, std::string(JOB_NOT_STARTED));
  return started;
}

// ---- the frame's logic -------------------------------------------------------------------------

// ---- saves ---------------------------------------------------------------------------------

namespace {

void settings_save_failed(LauncherState& state, std::string text) {
  // No write will answer: the next periodic save tries again.
  state.settings_saves.answered = state.settings_saves.asked;
  state.push_notice(NoticeKind::Error, fmt::format("Settings could not be saved: {}", text));
}

}  // namespace

void LauncherState::save_settings(SettingsSaveReason reason) {
  ask_write(settings_writer_, settings_save_failed,
            SettingsWrite{data_home(),
                          store.settings,
                          store.saved,
                          settings_saves.answered,
                          {std::move(reason)},
                          ++settings_saves.asked});
}

void LauncherState::save_finished_game(const game::FinishedGame& game) {
  // A failure is as a failed write: the history in memory keeps the game.
  ask_write(history_writer_, show_nothing, HistoryWrite{data_home(), {game}});
}

void LauncherState::change_keyring(KeyringChange change) {
  std::erase_if(keyring_changes_asked_, [](const KeyringChange& asked) { return asked.made->is_set(); });
  keyring_changes_asked_.push_back({change.unmade, {}, change.made});
  ask_write(keyring_writer_, show_as_notice, KeyringChanges{{std::move(change)}});
}

// What the settings hold in memory and the file does not yet (a save that failed, or a
// change made without its own save) is written, like every other save; when nothing changed,
// or a save is still on its way, nothing is asked for.
void LauncherState::auto_save_settings() {
  if (store.settings == store.saved || settings_saves.waiting()) return;
  save_settings({SettingsSaveReason::Kind::Auto});
}

void LauncherState::finish_saves() {
  // What the window holds and the file may not: its last save, on a job as every other.
  const bool unsaved = store.settings != store.saved || settings_saves.waiting();
  if (store.settings != store.saved) save_settings({SettingsSaveReason::Kind::Auto});
  if (!config_.close_writes) return;
  // Settings the file does not hold are lost when the write that ends fails (a full disk): the
  // close names it, as it names a write still waiting.
  CloseWrites::Failure failed;
  if (unsaved) failed = [writer = settings_writer_] { return writer.failure(); };
  config_.close_writes->add(
      data_home() / store::SETTINGS_FILE,
      [writer = settings_writer_](auto deadline) { return writer.wait_written(deadline); },
      std::move(failed));
  config_.close_writes->add(game::history_path(data_home()), [writer = history_writer_](auto deadline) {
    return writer.wait_written(deadline);
  });
  for (const KeyringChange& asked : keyring_changes_asked_)
    if (!asked.made->is_set())
      config_.close_writes->add_keyring_change(
          asked.unmade, [made = asked.made](auto deadline) { return made->wait_until(deadline); });
}

void LauncherState::run_frame_steps() {
  drain_task_messages();
  show_waiting_chooser(*this);
  ask_realm_if_due(*this);
  play_flow.poll(*this);
  refresh_face(*this);
  if (live_release_check_due(*this)) start_live_check(*this);
  auto now = effects_->now();
  bool read_asked = false;
  if (installed_read_wanted_ && !installed_read_running_->load()) {
    installed_read_wanted_ = false;
    read_installed_files();
    read_asked = true;
  }
  if (account_read_wanted_ && !account_read_running_->load()) {
    request_account_read(*std::exchange(account_read_wanted_, std::nullopt));
    read_asked = true;
  }
  if (!read_asked && now - play.refreshed_at > std::chrono::seconds(3)) start_installed_read();
  if (now - last_tick >= std::chrono::seconds(30)) {
    last_tick = now;
    auto_save_settings();
  }
  take_appearance();
  age_notices(notices, effects_->now());
}

}  // namespace loader::app
