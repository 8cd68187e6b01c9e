/*
 * Keeps the launcher window's state and turns requests into background jobs on effects_. Each job
 * (sync, release check, file check, play start, sign-in, skin face, realm ask, storage measure,
 * installed-state read) posts its result back as a TaskMessage. run_frame_steps runs each frame on
 * the window thread: it drains those messages through apply_task_message, then starts whatever is
 * due. Most jobs set a busy flag or job_progress before they start; the flag is cleared when the
 * result arrives, or at once if the job cannot start, so a repeat request while one runs is
 * skipped. Job bodies are free run_* functions that get copied inputs and a JobLink.
 */
#include "app/shell/launcher_state.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <string_view>
#include <thread>

#include "app/shell/dispatcher.hpp"
#include "characters/handoff.hpp"
#include "characters/roster.hpp"
#include "core/atomic_file.hpp"
#include "core/process_flags.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "game/session.hpp"
#include "game/worlds.hpp"
#include "net/http.hpp"
#include "update/live_release.hpp"
#include "wardrobe/capes.hpp"
#include "wardrobe/face.hpp"

namespace loader::app::shell {

namespace {

// Joins several lambdas into one callable, so std::visit can take one lambda per message kind.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Returns the open modal as a sign-in dialog, or null when no modal is open or it is another kind.
modal::MicrosoftSignIn* sign_in_dialog(std::optional<Modal>& modal) {
  return modal ? std::get_if<modal::MicrosoftSignIn>(&*modal) : nullptr;
}

// The open sign-in dialog when it belongs to this attempt.
modal::MicrosoftSignIn* sign_in_dialog(std::optional<Modal>& modal, const message::SignInAttempt& attempt) {
  auto* dialog = sign_in_dialog(modal);
  // Attempts are matched by the cancel flag the job carries, so a late reply from a replaced
  // dialog's job finds nothing.
  return dialog && dialog->cancel == attempt ? dialog : nullptr;
}

}  // namespace

// ---- jobs' side ----------------------------------------------------------------------------

void post_and_repaint(const JobLink& link, TaskMessage message) {
  (void)link.sender.send(std::move(message));
  // A failed send is ignored. The repaint handle, when set, wakes the window so the message is
  // drained on the next frame.
  if (link.repaint) link.repaint();
}

void report_sync_progress(const JobLink& link, std::string_view detail, float fraction) {
  // Every sync step shows under one title; a fraction that is not finite keeps the bar where it
  // was, as the Progress case below handles.
  post_and_repaint(link, message::Progress{{"Getting ready", std::string(detail), fraction}});
}

// Null or unknown text gives Home; three different names all lead to Wardrobe.
Page start_page_from(const char* value) {
  if (value == nullptr) return Page::Home;
  std::string_view v(value);
  if (v == "characters") return Page::Characters;
  if (v == "wardrobe" || v == "skins" || v == "capes") return Page::Wardrobe;
  if (v == "settings") return Page::Settings;
  if (v == "about") return Page::About;
  return Page::Home;
}

// True unless the size equals one of the five presets exactly: 1280 × 720 is not custom, 1280 ×
// 721 is.
bool is_custom_window_size(std::uint32_t width, std::uint32_t height) {
  constexpr std::pair<std::uint32_t, std::uint32_t> presets[] = {
      {1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
  for (auto [w, h] : presets)
    if (w == width && h == height) return false;
  return true;
}

// ---- construction --------------------------------------------------------------------------

LauncherState::LauncherState(ShellSetup setup)
    : store(std::move(setup.store)),
      effects_(std::move(setup.effects)),
      config_(std::move(setup.config)),
      hooks_(std::move(setup.hooks)),
      desktop_(setup.desktop ? std::move(setup.desktop) : inert_desktop()) {
  effects_->install_fonts(store.settings.typeface);
  effects_->apply_theme();
  // The channel every job posts its result on; the receiver is drained each frame.
  auto [sender, receiver] = make_channel<TaskMessage>();
  task_sender = std::move(sender);
  task_receiver = std::move(receiver);
  // The first periodic release check comes about 60 s after the window opens, the first
  // installed-state refresh about 3 s after.
  last_release_check = effects_->now();
  hero_texture = effects_->upload_builtin_picture("hero");
  wordmark_texture = effects_->upload_builtin_picture("wordmark");
  last_refresh = effects_->now();
  last_tick = last_refresh;
  // The realm address and status start from what the data home remembers, before any ask is made.
  realm_host = game::realm_address(store.data_home, config_.realm_endpoints);
  realm_status = game::initial_realm_status(store.data_home, config_.realm_endpoints);
  // A damaged library is held empty with its failure text, which the Wardrobe page shows.
  load_wardrobe_editors(skin_editor, cape_editor, store.data_home);
  history = read_history(store.data_home);
  start_session_request();
  live_updates = true;
  custom_window_size = is_custom_window_size(store.settings.window_width, store.settings.window_height);
  // A null page_variable opens Home.
  page = start_page_from(setup.page_variable);
  if (setup.started_in_background) effects_->minimise_window();
  start_appearance_poller();
  start_live_sync();
  // Settings shows storage sizes, so a window that opens on that page measures them at once.
  if (page == Page::Settings) measure_storage();
}

void LauncherState::start_session_request() {
  // The store is asked on a job: its D-Bus round trip (or a session bus that fails to start)
  // must not hold up the window's first frame. Nothing stored, or a store that cannot be
  // reached: no request, no message.
  start_job([store = effects_->credentials()](const JobLink& link) {
    auto stored = SessionCredential{*store}.read();
    if (stored) post_and_repaint(link, message::StoredSession{std::move(*stored)});
  });
}

void LauncherState::take_stored_session(std::string token) {
  // The player started an account request meanwhile (a sign-in): that one holds.
  if (launcher_account.reply_receiver || !launcher_account.session_token.empty()) {
    wipe_field(token);
    return;
  }
  // Takes the stored token and starts a GET of "session" on the account service.
  launcher_account.session_token = std::move(token);
  start_service_request(auth::ServiceMethod::Get, "session");
}

// Starts one account-service request. The shared helper is given a job starter that runs on
// effects_, so the request leaves the window thread.
void LauncherState::start_service_request(auth::ServiceMethod method, std::string path,
                                          std::optional<nlohmann::json> body) {
  AccountService service{.base = config_.account_service_base, .ca_pem = config_.account_ca_pem};
  // A copy of effects_ is captured, so the starter does not refer to this object.
  auto effects = effects_;
  shell::start_service_request(
      launcher_account, service,
      [effects](std::function<void(std::stop_token)> f) { return effects->start_job(std::move(f)); }, method,
      std::move(path), std::move(body));
}

void LauncherState::apply_account_reply() {
  // Applies the service reply to launcher_account and the credential store, then copies the
  // account name to the window's field.
  shell::apply_account_reply(launcher_account, *effects_->credentials(), *desktop_);
  launcher_account_name = launcher_account.launcher_account_name;
}

// Starts the long-running appearance poller. Its updates come over their own channel, which
// take_appearance reads each frame.
void LauncherState::start_appearance_poller() {
  auto [sender, receiver] = make_channel<Appearance>();
  appearance_receiver = std::move(receiver);
  // The client is made on the poller's own thread: making one loads the HTTP library, which
  // the window's first frame need not wait for.
  effects_->start_job([sender = std::move(sender), repaint = effects_->repaint_handle(),
                       options = config_.download_options, live_base = config_.live_base,
                       sleep = config_.poller_sleep](std::stop_token stop) mutable {
    // Without a configured sleep, each wait ends early when the job is asked to stop, so the
    // poller can exit promptly.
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
  // Each notice carries the time it was pushed.
  app::push_notice(notices, kind, std::move(text), effects_->now());
}

void LauncherState::refresh_installed_state() {
  // With a hook, the hook does the refresh and the roster is synced afterward; without one, the
  // shell refresh does all of it.
  if (hooks_.refresh_installed_state) {
    last_refresh = effects_->now();
    hooks_.refresh_installed_state(*this);
    sync_roster();
  } else {
    shell::refresh_installed_state(*this);
  }
}

CredentialMemo& LauncherState::credential_memo() {
  // The memo is made on first use, and its store is set again on every call so it follows the
  // current credential store.
  if (!credential_memo_) credential_memo_ = std::make_shared<CredentialMemo>();
  credential_memo_->set_store(effects_->credentials());
  return *credential_memo_;
}

void LauncherState::start_installed_read() {
  last_refresh = effects_->now();
  // With a hook, the refresh runs at once on this thread instead of on a job.
  if (hooks_.refresh_installed_state) {
    refresh_installed_state();
    return;
  }
  // exchange returns the old value, so this call returns if a read is already running; the job
  // clears the flag when its read ends.
  if (installed_read_running_->exchange(true)) return;
  // Makes sure credential_memo_ exists before the job captures it.
  credential_memo();
  // The job captures only copies: the inputs, the memo, the last shown state and the current
  // generation.
  bool started = start_job([inputs = installed_inputs(*this), memo = credential_memo_,
                            shown = shown_installed_read, generation = installed_refresh_generation,
                            running = installed_read_running_](const JobLink& link) {
    memo->watch_account_file(inputs.store.data_home);
    auto read = read_installed_state(inputs, *memo);
    // The flag is cleared before posting, so the next read may start while this result still
    // waits. The generation check in apply_task_message drops the result if the window refreshed
    // meanwhile.
    running->store(false);
    // Nothing changed: the window is not woken.
    if (shown && read == *shown) return;
    post_and_repaint(link, message::InstalledRefreshed{std::move(read), generation});
  });
  // A job that never started must release the flag, or no read would ever start again.
  if (!started) installed_read_running_->store(false);
}

void LauncherState::refresh_derived_status() {
  // A hook, when given, replaces the play-button refresh.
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
  // The roster on screen follows the disk and the game's ledgers; an account change resets it.
  shell::sync_roster(roster_view, store.data_home,
                     characters::account_key_for(account, store.settings.player_name));
}

void LauncherState::take_appearance() {
  // Reads the poller's channel only once the poller has been started.
  if (appearance_receiver) take_latest_appearance(*appearance_receiver, appearance);
}

// ---- messages --------------------------------------------------------------------------------

void LauncherState::drain_task_messages() {
  while (auto message = task_receiver.try_receive()) apply_task_message(std::move(*message));
}

// Applies one job result on the window thread. Each case whose job set a busy flag or progress
// clears it first, so a case that returns early still releases it.
void LauncherState::apply_task_message(TaskMessage msg) {
  std::visit(
      Overloaded{
          [&](message::Progress& m) {
            // A step that reports only its text keeps the bar where it was.
            if (!std::isfinite(m.progress.fraction))
              m.progress.fraction = job_progress ? job_progress->fraction : 0;
            // The progress then drives the play button's state.
            job_progress = std::move(m.progress);
            refresh_derived_status();
          },
          [&](message::Prepared& m) {
            job_progress.reset();
            if (m.outcome) {
              // prepared is read again only when a hook is given; otherwise it keeps its value,
              // and the notice below depends on it.
              if (hooks_.is_prepared) prepared = hooks_.is_prepared(data_home());
              status_error.reset();
              if (prepared) push_notice(NoticeKind::Success, "The game is prepared.");
            } else {
              // The failure text shows in the status line; installed state is refreshed after
              // either outcome.
              status_error = std::move(m.outcome.error());
            }
            refresh_installed_state();
          },
          [&](message::SignInCode& m) {
            // No sign-in dialog: the sign-in was cancelled meanwhile.
            if (auto* dialog = sign_in_dialog(modal, m.attempt)) dialog->code = std::move(m.code);
          },
          [&](message::SignedIn& m) {
            // A failure stays in the dialog with its code cleared, so Try again can start over. A
            // failure for a replaced dialog is dropped.
            if (!m.outcome) {
              if (auto* dialog = sign_in_dialog(modal, m.attempt)) {
                dialog->error = std::move(m.outcome.error());
                dialog->code.reset();
              }
            } else {
              // Success closes whichever sign-in dialog is open and reports the account name, plus
              // any warning from storing it.
              if (sign_in_dialog(modal)) modal.reset();
              status_error.reset();
              push_notice(NoticeKind::Success, fmt::format("Signed in as {}.", m.outcome->login.name));
              if (m.outcome->store_warning) push_notice(NoticeKind::Warning, *m.outcome->store_warning);
            }
            refresh_installed_state();
          },
          [&](message::LaunchReady& m) {
            // Cleared first, so a later Play is possible whichever way this case ends.
            starting_play = false;
            if (auto* failure = std::get_if<auth::RefreshError>(&m.session)) {
              // A failed start must not make a later Play skip the selected character.
              solo_world_requested = false;
              // Only a missing or refused sign-in is forgotten: a network or service failure
              // (an Xbox profile missing, a server down) leaves the stored sign-in alone.
              using Kind = auth::RefreshError::Kind;
              if (failure->kind == Kind::NotSignedIn || failure->kind == Kind::Expired) {
                (void)auth::forget_account(*effects_->credentials(), data_home());
                push_notice(NoticeKind::Warning, std::move(failure->text));
              } else {
                status_error = std::move(failure->text);
              }
              refresh_installed_state();
              return;
            }
            std::optional<std::filesystem::path> session;
            // A session path is passed on only when the job wrote one.
            if (auto* path = std::get_if<std::filesystem::path>(&m.session)) session = std::move(*path);
            // A start_game hook, when given, replaces the start from the window.
            if (hooks_.start_game)
              hooks_.start_game(*this, std::move(m.target), std::move(session));
            else
              start_game_from_window(std::move(m.target), std::move(session), std::move(m.account));
          },
          [&](message::FaceReady& m) {
            // A face for a key the window has moved on from, or a failure, is dropped.
            if (!face_key || *face_key != m.key || !m.face) return;
            // Only a face of exactly 256 bytes is uploaded; any other size clears the texture.
            if (m.face->size() == 256)
              face_texture = effects_->upload_face(*m.face);
            else
              face_texture.reset();
          },
          [&](message::CatalogueLoaded& m) {
            cape_editor.catalogue_errors = std::move(m.errors);
            cape_editor.catalogue_loaded = m.loaded;
            cape_editor.catalogue_total = m.total;
            cape_editor.catalogue_loading = false;
          },
          [&](message::ReleaseUpdate& m) {
            // A downloaded release, or one that needs a newer launcher, gets a notice. Every
            // state, these two included, is then kept in update_state.
            if (auto* d = std::get_if<update_state::Downloaded>(&m.state))
              push_notice(NoticeKind::Success,
                          fmt::format("Version {} is ready and applies on the next start.", d->version));
            if (auto* n = std::get_if<update_state::NeedsNewerLauncher>(&m.state))
              push_notice(NoticeKind::Warning,
                          fmt::format("Version {} needs a newer Tollen Launcher.", n->version));
            update_state = std::move(m.state);
            refresh_installed_state();
          },
          [&](message::LiveUpdate& m) {
            job_progress.reset();
            // The outcome has three forms. An error goes to the status line. An empty value means
            // nothing is new, and the game then counts as prepared and up to date. A path names a
            // new launcher, and the window restarts into it.
            if (!m.outcome) {
              status_error = std::move(m.outcome.error());
            } else if (!*m.outcome) {
              prepared = true;
              status_error.reset();
              update_state = update_state::UpToDate{};
            } else {
              restart_into(**m.outcome);
            }
            refresh_installed_state();
          },
          [&](message::LiveChecked& m) {
            checking_live_release = false;
            // A failed check is tried again at the next scheduled one, without a word.
            if (m.outcome && *m.outcome && !game_running() && !job_progress && !dialog_open())
              start_live_sync();
          },
          [&](message::FilesVerified& m) {
            verifying_files = false;
            if (m.outcome) {
              // The success text comes from files_intact_text; a failure also refreshes the
              // installed state.
              push_notice(NoticeKind::Success, std::move(*m.outcome));
            } else {
              status_error = std::move(m.outcome.error());
              refresh_installed_state();
            }
          },
          [&](message::StorageMeasured& m) {
            measuring_storage = false;
            storage_rows = std::move(m.rows);
          },
          [&](message::InstalledRefreshed& m) {
            // A refresh on the window thread since the read began shows newer files.
            if (m.generation == installed_refresh_generation) apply_installed_state(*this, std::move(m.read));
          },
          [&](message::StoredSession& m) { take_stored_session(std::move(m.token)); },
          [&](message::RouteProbed& m) {
            asking_realm = false;
            // The route changed while the ask ran: its answer says nothing about the new one.
            if (game::read_realm_route(data_home()) != m.route) return;
            if (m.answer) {
              // An answer records the player counts, plus the address it was reached on and its
              // description from the ping.
              realm_status = {game::RealmStatus::Kind::Open, m.answer->ping.online, m.answer->ping.max};
              realm_host = std::move(m.answer->address);
              realm_description = m.answer->ping.description;
              realm_answer = std::move(m.answer->ping);
            } else {
              // No answer clears the description and the last answer.
              realm_status = {game::RealmStatus::Kind::NotAnswering, 0, 0};
              realm_description.reset();
              realm_answer.reset();
            }
            refresh_derived_status();
          },
      },
      msg);
}

// Starts the given launcher program to replace this one, and closes the window only once that
// program is running. Either failure leaves the window open with its text in the status line.
void LauncherState::restart_into(const std::filesystem::path& launcher) {
  // Read before the window changes: a minimised or unfocused window passes --background to the new
  // launcher.
  bool background = effects_->window_minimised() || !effects_->window_focused();
  auto own = effects_->own_program_path();
  if (!own) {
    status_error = own.error();
    return;
  }
  // After --replace-launcher, the new program gets this process's id and path, and it gets the
  // data home in its environment.
  std::vector<std::string> args = {"--replace-launcher", fmt::format("{}", effects_->own_process_id()),
                                   own->string()};
  if (background) args.emplace_back("--background");
  auto started = effects_->start_program(launcher, args, {{"REVOVAVOVIV_HOME", data_home().string()}});
  if (!started) {
    status_error = started.error();
    return;
  }
  effects_->close_window();
}

// ---- job frame -------------------------------------------------------------------------------

JobLink LauncherState::job_link() {
  // A link carries the sender and the repaint handle; start_job adds the stop token.
  return JobLink{task_sender, effects_->repaint_handle()};
}

// Runs body as a job and returns false when effects_ could not start it; every caller then clears
// the flag it had set.
bool LauncherState::start_job(std::function<void(const JobLink&)> body) {
  return effects_->start_job([link = job_link(), body = std::move(body)](std::stop_token stop) mutable {
    link.stop = std::move(stop);
    body(link);
  });
}

void LauncherState::start_live_sync() {
  // Skipped while progress shows or a game runs, and when no sync function is configured.
  if (job_progress || game_running()) return;
  if (!config_.live_sync) return;
  status_error.reset();
  // Progress is set before the job starts, so Play and a second sync wait until this job's
  // LiveUpdate arrives.
  job_progress = JobProgress{"Getting ready", "Checking for updates", 0.0f};
  refresh_derived_status();
  auto sync = config_.live_sync;
  bool started =
      start_job([sync, home = data_home()](const JobLink& link) { run_update_check(link, sync, home); });
  // A job that did not start takes the progress back and shows why.
  if (!started) {
    job_progress.reset();
    status_error = "Could not start a background task.";
    refresh_derived_status();
  }
}

bool LauncherState::live_release_check_due() {
  // Due at most once a minute, and only while nothing else runs and no dialog is open.
  return live_updates && !checking_live_release && !job_progress && !game_running() && !dialog_open() &&
         effects_->now() - last_release_check > std::chrono::seconds(60);
}

void LauncherState::start_live_release_check() {
  checking_live_release = true;
  // Stamped when the check starts, so the minute counts from the start rather than from the
  // result.
  last_release_check = effects_->now();
  // own_program_path's result, error or not, goes into the job, which reports the error there.
  LiveReleaseCheck check{data_home(), config_.live_base, config_.download_options,
                         effects_->own_program_path()};
  bool started = start_job([check = std::move(check)](const JobLink& link) mutable {
    run_live_release_check(link, std::move(check));
  });
  // A job that did not start releases the flag so the next due check can try.
  if (!started) checking_live_release = false;
}

// Asks the release service whether a sync is needed and posts the answer. Any step that fails
// posts its error text instead.
void run_live_release_check(const JobLink& link, LiveReleaseCheck check) {
  auto needed = [&]() -> std::expected<bool, std::string> {
    auto client = net::new_download_client(check.download_options);
    auto text =
        net::http_get_text(client, fmt::format("{}/latest.json", check.live_base), update::LATEST_JSON_LIMIT);
    if (!text) return std::unexpected(std::move(text.error()));
    auto release = update::parse_live_release(*text);
    if (!release) return std::unexpected(release.error().text());
    if (auto valid = update::validate_live_release(*release); !valid) return std::unexpected(valid.error());
    if (!check.own_program) return std::unexpected(check.own_program.error());
    auto own = update::sha256_file_hex(*check.own_program);
    if (!own) return std::unexpected(std::move(own.error()));
    // A launcher whose SHA-256 differs from the release's needs a sync whatever the game version.
    // Otherwise a sync is needed when no current version is recorded or the recorded one differs
    // from the release's.
    if (*own != release->launcher_sha256) return true;
    auto current = store::read_pointers(check.data_home).current;
    return !current || *current != release->version;
  }();
  post_and_repaint(link, message::LiveChecked{std::move(needed)});
}

// Both actions run the same sync, which checks and prepares in one job.
void LauncherState::check_for_update() {
  start_live_sync();
}
void LauncherState::start_prepare() {
  start_live_sync();
}

void run_update_check(const JobLink& link, const LiveSyncFn& sync, const std::filesystem::path& data_home) {
  // A launcher started by its predecessor skips the launcher check on its first sync only.
  bool check_launcher = core::SELF_UPDATE_ALLOWED.exchange(true);
  // Progress goes through report_sync_progress, and the job's stop token is passed so a stop can
  // end the sync.
  auto outcome = sync(
      data_home, check_launcher, true,
      [&link](std::string_view text, float fraction) { report_sync_progress(link, text, fraction); },
      link.stop);
  // A stopped job posts nothing.
  if (link.stop.stop_requested()) return;
  post_and_repaint(link, message::LiveUpdate{std::move(outcome)});
}

// For 120 files the text reads "All 120 game files are intact (...)", with the total size written
// by core::size_text.
std::string files_intact_text(const store::Manifest& manifest) {
  return fmt::format("All {} game files are intact ({}).", manifest.files.size(),
                     core::size_text(store::total_size(manifest.files)));
}

void run_verify_files(const JobLink& link, std::filesystem::path version_dir, store::BundleTrust trust) {
  // A full check of the installed version's files, with progress ignored.
  auto manifest = store::verify_bundle(version_dir, trust, "Checking game files", core::ignore_progress());
  message::FilesVerified result;
  if (manifest)
    result.outcome = files_intact_text(*manifest);
  else
    result.outcome = std::unexpected(store::fmt_bundle_error(manifest.error()));
  post_and_repaint(link, std::move(result));
}

void LauncherState::check_files() {
  // With no installed version the warning shows even while a check is running.
  auto dir = store::current_version_dir(data_home());
  if (!dir) {
    push_notice(NoticeKind::Warning, "No game is installed to check.");
    return;
  }
  // A check already running makes this a no-op.
  if (verifying_files) return;
  verifying_files = true;
  bool started = start_job(
      [dir = *dir, trust = config_.trust](const JobLink& link) { run_verify_files(link, dir, trust); });
  if (!started) verifying_files = false;
}

// ---- realm -----------------------------------------------------------------------------------

void run_route_probe(const JobLink& link, std::string address, game::RealmRoute route,
                     game::RealmEndpoints endpoints, game::PingLimits limits) {
  // The route read on the window thread travels with the answer, so the window can tell whether
  // the answer still applies.
  auto answer = game::ask_realm(address, endpoints, limits);
  post_and_repaint(link, message::RouteProbed{route, std::move(answer)});
}

// Asks at most every 30 s, never while a game runs or an ask is pending, and only once a realm
// host is known.
void LauncherState::ask_realm_if_due() {
  if (!realm_host) return;
  auto now = effects_->now();
  bool due = !asking_realm && !game_running() &&
             (!last_realm_ask || now - *last_realm_ask > std::chrono::seconds(30));
  if (!due) return;
  // Read now so that RouteProbed can compare it with the route at answer time.
  auto route = game::read_realm_route(data_home());
  std::string address = *realm_host;
  // A built-in endpoint is asked on the route remembered now.
  if (game::alternate_route(address, config_.realm_endpoints))
    if (auto remembered = game::realm_address(data_home(), config_.realm_endpoints)) address = *remembered;
  asking_realm = true;
  last_realm_ask = now;
  bool started =
      start_job([address, route, endpoints = config_.realm_endpoints, limits = config_.ping_limits](
                    const JobLink& link) { run_route_probe(link, address, route, endpoints, limits); });
  if (!started) asking_realm = false;
}

// ---- play ------------------------------------------------------------------------------------

void LauncherState::start_play(PlayTarget target) {
  // One start at a time: skipped while a game runs, a start is pending, or a job shows progress.
  if (game_running() || starting_play || job_progress) return;
  starting_play = true;
  // Everything the job needs is copied in, so the job reads no window state.
  PlayJob job{
      .target = std::move(target),
      .data_home = data_home(),
      .realm_endpoints = config_.realm_endpoints,
      .ping_limits = config_.ping_limits,
      .client_id = auth::msa_client_id(),
      .endpoints = config_.sign_in_endpoints,
      .agent_options = config_.sign_in_agent,
      .transport = auth::sign_in_transport(),
      .credentials = effects_->credentials(),
  };
  bool started =
      start_job([job = std::move(job)](const JobLink& link) mutable { run_play(link, std::move(job)); });
  // A start that could not run also drops the solo-world request, as a failed LaunchReady does.
  if (!started) {
    starting_play = false;
    solo_world_requested = false;
    status_error = "Could not start a background task.";
    refresh_derived_status();
  }
}

// Resolves the realm address, refreshes the sign-in and writes the game session, then posts one
// LaunchReady with the target, the session outcome and the account.
void run_play(const JobLink& link, PlayJob job) {
  if (auto* realm = std::get_if<play_target::Realm>(&job.target); realm && !realm->address.empty()) {
    // A built-in endpoint is asked on the route remembered now; an unanswered ask keeps it.
    if (game::alternate_route(realm->address, job.realm_endpoints))
      if (auto remembered = game::realm_address(job.data_home, job.realm_endpoints))
        realm->address = std::move(*remembered);
    // An answered ask gives the address to connect to; an unanswered ask leaves the address as it
    // was.
    if (auto answer = game::ask_realm(realm->address, job.realm_endpoints, job.ping_limits))
      realm->address = std::move(answer->address);
  }
  SessionOutcome session;
  // Without a client id no sign-in is refreshed, and session keeps its default value.
  if (job.client_id) {
    auth::SignInAgent agent(job.agent_options);
    auto signed_in = auth::refresh_sign_in(agent, job.transport, job.endpoints, *job.credentials,
                                           job.data_home, *job.client_id);
    if (!signed_in) {
      session = std::move(signed_in.error());
    } else if (auto written = game::write_game_session(job.data_home, signed_in->login)) {
      session = std::move(*written);
    } else {
      session = auth::RefreshError{
          auth::RefreshError::Kind::Other,
          fmt::format("The session file could not be written: {}.", written.error().message())};
    }
  }
  std::optional<auth::Account> account;
  // The account is loaded only when the refresh did not fail.
  if (!std::holds_alternative<auth::RefreshError>(session))
    account = auth::load_account(*job.credentials, job.data_home);
  post_and_repaint(link, message::LaunchReady{std::move(job.target), std::move(session), std::move(account)});
}

// ---- storage ---------------------------------------------------------------------------------

std::vector<StorageRow> storage_rows_of(const std::filesystem::path& data_home) {
  // The three folders the Settings page sizes, each with a title and a note. Sizes start at 0 and
  // are filled in by run_storage_usage.
  return {
      {data_home / "versions", "Game", "Installed versions", 0},
      {data_home / "prepared", "Prepared resources", "Built from Vantide's game files", 0},
      {data_home / "game", "Game data", "Options, screenshots and logs", 0},
  };
}

void run_storage_usage(const JobLink& link, std::filesystem::path data_home) {
  auto rows = storage_rows_of(data_home);
  // Each folder is sized in turn on the job's thread.
  for (auto& row : rows) row.size = game::folder_size(row.folder);
  post_and_repaint(link, message::StorageMeasured{std::move(rows)});
}

void LauncherState::measure_storage() {
  // A measurement already running makes this a no-op.
  if (measuring_storage) return;
  measuring_storage = true;
  bool started = start_job([home = data_home()](const JobLink& link) { run_storage_usage(link, home); });
  if (!started) measuring_storage = false;
}

// ---- the frame's logic -------------------------------------------------------------------------

void LauncherState::run_frame_steps() {
  // Messages are applied first, so the due checks below see flags cleared by finished jobs.
  drain_task_messages();
  ask_realm_if_due();
  poll_game();
  refresh_face();
  if (live_release_check_due()) start_live_release_check();
  auto now = effects_->now();
  // Installed state is read every 3 s; start_installed_read skips if a read is still running.
  if (now - last_refresh > std::chrono::seconds(3)) start_installed_read();
  if (now - last_tick >= std::chrono::seconds(30)) last_tick = now;
  take_appearance();
}

// Polls a started game once per frame. When it has ended or failed, this records the session in
// history, shows any failure, brings the window back if it was minimised for play, and refreshes.
void LauncherState::poll_game() {
  if (!game) return;
  game::GamePoll polled = game->poll();
  if (polled.kind == game::GamePoll::Kind::Running) return;
  game.reset();
  // exchange clears the start time, so each session is recorded once.
  if (auto started = std::exchange(game_started_at, std::nullopt))
    record_finished_session(history, data_home(), *started, effects_->now(), effects_->wall_now());
  if (polled.kind == game::GamePoll::Kind::Failed) status_error = std::move(polled.message);
  // Restores only under the Minimize setting, the one that minimised the window at start.
  if (store.settings.after_launch == store::AfterLaunch::Minimize) effects_->restore_and_focus_window();
  refresh_installed_state();
}

// ---- game start from the window ------------------------------------------------------------------

void LauncherState::start_game_from_window(PlayTarget target, std::optional<std::filesystem::path> session,
                                           std::optional<auth::Account> account) {
  // Every way out forgets the solo-world request: it belongs to this start only, and a start
  // that stopped early must not make a later Play skip the selected character.
  const bool solo_world = std::exchange(solo_world_requested, false);

  // The realm address in use becomes the known host, even if the start stops below.
  if (auto* realm = std::get_if<play_target::Realm>(&target)) realm_host = realm->address;
  auto version_dir = store::current_version_dir(data_home());
  // With no installed version, or a game already running, nothing starts and no error is set.
  if (!version_dir || game_running()) return;
  // A quick check of the installed files; a failure shows in the status line and stops the start.
  if (auto checked = store::quick_verify_bundle(*version_dir, config_.trust); !checked) {
    status_error = store::fmt_bundle_error(checked.error());
    refresh_installed_state();
    return;
  }
  // The same key is used for the roster, the handoff and the game command.
  std::string key = characters::account_key_for(account, store.settings.player_name);
  // Until the Characters page has loaded the account's roster, it is read here.
  if (!roster_view.roster)
    if (auto loaded = characters::load_roster(data_home(), key)) roster_view.roster = std::move(*loaded);
  if (!roster_view.roster) {
    // The Characters page tells the player that the roster is unavailable.
    page = Page::Characters;
    return;
  }
  // The character handoff is written before the game starts; a failure shows on the Characters
  // page.
  if (auto written = characters::write_character_handoff(data_home(), key, *roster_view.roster, solo_world);
      !written) {
    roster_view.roster_error = std::move(written.error());
    page = Page::Characters;
    return;
  }
  // Solo launches into nothing, a world into its folder, and a realm into its server address.
  game::LaunchTarget launch = std::visit(
      Overloaded{
          [](const play_target::Solo&) -> game::LaunchTarget { return game::LaunchNothing{}; },
          [](const play_target::World& w) -> game::LaunchTarget { return game::LaunchWorld{w.folder}; },
          [](const play_target::Realm& r) -> game::LaunchTarget { return game::LaunchServer{r.address}; },
      },
      target);
  // A solo-world start skips the character's cape and bound world.
  if (!solo_world) {
    if (auto character = characters::selected_character(*roster_view.roster)) {
      // A cape library that does not load is passed over, but a cape that cannot be selected stops
      // the start.
      if (auto library = wardrobe::load_cape_library(data_home())) {
        std::optional<std::string_view> cape;
        if (character->cape) cape = *character->cape;
        if (auto selected = wardrobe::select_cape(*library, data_home(), cape); !selected) {
          status_error = std::move(selected.error());
          return;
        }
      }
      // Playing solo with a character bound to a world opens that world.
      std::error_code ec;
      // Only a solo start moves into the world, and only when the label is a valid world folder
      // name and that save folder exists. A filesystem error counts as absent.
      if (std::holds_alternative<game::LaunchNothing>(launch) &&
          game::is_world_folder_name(character->realm_label) &&
          std::filesystem::is_directory(game::game_dir(data_home()) / "saves" / character->realm_label, ec))
        launch = game::LaunchWorld{character->realm_label};
    }
  }
  auto command = game::build_game_command(data_home(), *version_dir, store.settings, session, launch, key);
  auto started = effects_->start_game(data_home(), command);
  // After a successful start, the after-launch setting minimises or closes the window.
  if (started) {
    game = std::move(*started);
    game_started_at = effects_->now();
    status_error.reset();
    if (store.settings.after_launch == store::AfterLaunch::Minimize)
      effects_->minimise_window();
    else if (store.settings.after_launch == store::AfterLaunch::Close)
      effects_->close_window();
  } else {
    status_error = std::move(started.error());
  }
  refresh_installed_state();
}

// ---- face ------------------------------------------------------------------------------------

namespace {
// The skin download limit: 262,144 bytes, or 256 KiB.
constexpr std::uint64_t SKIN_DOWNLOAD_LIMIT = 262'144;

// Returns true for empty text as well; texture_id_of checks for emptiness first.
bool is_hex(std::string_view text) {
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}
}  // namespace

std::optional<std::string> texture_id_of(std::string_view address, std::string_view texture_host) {
  std::string_view rest;
  if (address.starts_with("https://"))
    rest = address.substr(8);
  else if (address.starts_with("http://"))
    rest = address.substr(7);
  else
    return std::nullopt;
  auto slash = rest.find('/');
  // An empty texture_host never matches.
  if (slash == std::string_view::npos || texture_host.empty() || rest.substr(0, slash) != texture_host)
    return std::nullopt;
  rest.remove_prefix(slash + 1);
  if (!rest.starts_with("texture/")) return std::nullopt;
  rest.remove_prefix(8);
  if (rest.empty() || rest.size() > 128 || !is_hex(rest)) return std::nullopt;
  return std::string(rest);
}

void run_skin_fetch(const JobLink& link, SkinFetch fetch) {
  // Uses the cached face when present. Otherwise the skin is downloaded, cut into a face and
  // cached, and any failure becomes a short error text.
  auto face = [&]() -> std::expected<wardrobe::AvatarFace, std::string> {
    if (auto cached = wardrobe::load_cached_face(fetch.data_home, fetch.uuid, fetch.skin_address))
      return *cached;
    auto id = texture_id_of(fetch.skin_address, fetch.texture_host);
    if (!id) return std::unexpected("The skin is not on Mojang's texture host.");
    net::HttpAgentConfig config;
    // At most 10 redirects, https only, 20 s overall, with the configured trust.
    config.max_redirects = 10;
    config.https_only = true;
    config.overall_limit = std::chrono::seconds(20);
    config.trust = fetch.trust;
    auto agent = net::build_http_agent(config);
    // An http address is fetched over https all the same.
    auto reply =
        net::send_request(agent, {.url = fmt::format("https://{}/texture/{}", fetch.texture_host, *id),
                                  .max_body_bytes = SKIN_DOWNLOAD_LIMIT});
    // An oversized body gets its own message; every other failure, and any status but 200, reads
    // as not downloaded.
    if (!reply) {
      if (reply.error().kind == net::HttpFailure::BodyTooLarge)
        return std::unexpected("The skin picture is too large.");
      return std::unexpected("The skin could not be downloaded.");
    }
    if (reply->status != 200) return std::unexpected("The skin could not be downloaded.");
    auto rendered = wardrobe::render_face(reply->body);
    if (!rendered) return rendered;
    // The cache keeps only this face; failures to keep it cost a download next time.
    auto path = wardrobe::face_cache_path(fetch.data_home, fetch.uuid, fetch.skin_address);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::vector<std::filesystem::path> old_faces;
    // Old face files in the cache folder are listed and removed before the new face is written; an
    // error while listing ends the listing.
    for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
      auto name = it->path().filename().string();
      if (name.starts_with("face-") && name.ends_with(".rgba")) old_faces.push_back(it->path());
    }
    // Removal errors are ignored.
    for (const auto& old : old_faces) std::filesystem::remove(old, ec);
    (void)core::write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(rendered->data()), rendered->size()));
    return rendered;
  }();
  // The reply is keyed by the skin address, which apply_task_message compares with face_key to
  // drop a face the window has moved on from.
  message::FaceReady ready;
  ready.key = std::move(fetch.skin_address);
  if (face)
    ready.face = std::vector<std::uint8_t>(face->begin(), face->end());
  else
    ready.face = std::unexpected(std::move(face.error()));
  post_and_repaint(link, std::move(ready));
}

// Keeps the face picture in step with the current skin. The key is the account's skin address, or
// "local:" plus the id of the selected library skin; a key equal to face_key does nothing.
void LauncherState::refresh_face() {
  std::optional<std::string> wanted;
  if (account) {
    wanted = account->skin;
  } else if (auto selected = skin_editor.library.selected) {
    for (const auto& skin : skin_editor.library.skins)
      if (skin.id == *selected) wanted = "local:" + skin.id;
  }
  if (wanted == face_key) return;
  if (!account && wanted) {
    // A library skin is on disk: its face is cut here at once.
    face_texture.reset();
    // substr(6) drops the six-character "local:" prefix to get the library skin id.
    auto png = wardrobe::load_skin(data_home(), wanted->substr(6));
    // A skin that fails to load or render leaves no face, but its key is still taken, so it is not
    // retried every frame.
    if (png)
      if (auto face = wardrobe::render_face(*png)) face_texture = effects_->upload_face(*face);
    face_key = std::move(wanted);
    return;
  }
  // An account skin starts without a face. A cached face shows at once; otherwise a fetch starts
  // and its FaceReady fills the face in.
  face_texture.reset();
  face_key = wanted;
  if (!account || !wanted) return;
  if (auto cached = wardrobe::load_cached_face(data_home(), account->uuid, *wanted)) {
    face_texture = effects_->upload_face(*cached);
    return;
  }
  SkinFetch fetch{data_home(), account->uuid, *wanted, config_.texture_host, config_.texture_trust};
  (void)start_job(
      [fetch = std::move(fetch)](const JobLink& link) mutable { run_skin_fetch(link, std::move(fetch)); });
}

// ---- sign-in ---------------------------------------------------------------------------------

auth::DeviceWaitClock cancellable_wait_clock(std::shared_ptr<std::atomic<bool>> cancel) {
  using Clock = std::chrono::steady_clock;
  // The sleep checks the cancel flag at least every 150 ms: a 5 s wait is about 34 slices. It
  // returns false as soon as the flag is set and true once the full wait has passed.
  return auth::DeviceWaitClock{
      .now = [] { return Clock::now(); },
      .sleep =
          [cancel = std::move(cancel)](std::chrono::seconds wait) {
            auto until = Clock::now() + wait;
            while (Clock::now() < until) {
              if (cancel->load()) return false;
              std::this_thread::sleep_for(
                  std::min<Clock::duration>(std::chrono::milliseconds(150), until - Clock::now()));
            }
            return true;
          },
  };
}

std::string sign_in_failure_text(const auth::SignInError& error) {
  // The dialog offers Try again, so a code that ran out while waiting says so.
  if (error.kind == auth::SignInError::Kind::Expired && error.text.empty())
    return "The sign-in code expired. Press Try again to get a new one.";
  return auth::sign_in_error_text(error);
}

// Runs the whole device-code sign-in on a job: it gets a code, posts it, waits for the grant, then
// completes the sign-in. One SignedIn, success or failure, is posted last, carrying the cancel
// flag that identifies the attempt.
void run_microsoft_sign_in(const JobLink& link, SignInJob job) {
  auth::SignInAgent agent(job.agent_options);
  auto outcome = [&]() -> std::expected<auth::CompletedSignIn, std::string> {
    auto code = auth::request_device_code(agent, job.endpoints, job.client_id);
    if (!code) return std::unexpected(sign_in_failure_text(code.error()));
    // The code is posted midway so the dialog can show it while the wait runs.
    post_and_repaint(link, message::SignInCode{*code, job.cancel});
    auto tokens = auth::wait_for_device_grant(
        *code, [&] { return auth::poll_device_code(agent, job.endpoints, job.client_id, code->device_code); },
        job.wait);
    if (!tokens) return std::unexpected(sign_in_failure_text(tokens.error()));
    auto done = auth::complete_sign_in(agent, job.transport.post_json, job.transport.get_with_bearer,
                                       job.endpoints, *job.credentials, job.data_home, *tokens);
    if (!done) return std::unexpected(sign_in_failure_text(done.error()));
    return std::move(*done);
  }();
  post_and_repaint(link, message::SignedIn{std::move(outcome), job.cancel});
}

void LauncherState::start_sign_in() {
  // Without a client id no dialog opens.
  auto client_id = auth::msa_client_id();
  if (!client_id) {
    push_notice(NoticeKind::Warning, "Sign-in is not set up in this build.");
    return;
  }
  // A sign-in dialog being replaced ends its job at the job's next look at the flag.
  if (auto* old = sign_in_dialog(modal)) old->cancel->store(true);
  modal.reset();
  modal::MicrosoftSignIn dialog;
  dialog.opened = effects_->now();
  // The new dialog's cancel flag is copied before the dialog moves into modal, so the job and the
  // dialog share it.
  auto cancel = dialog.cancel;
  modal = std::move(dialog);
  // The wait clock comes from the config when one is given, otherwise from the one that watches
  // cancel.
  SignInJob job{
      .client_id = std::move(*client_id),
      .data_home = data_home(),
      .cancel = cancel,
      .endpoints = config_.sign_in_endpoints,
      .agent_options = config_.sign_in_agent,
      .transport = auth::sign_in_transport(),
      .credentials = effects_->credentials(),
      .wait = config_.sign_in_wait ? config_.sign_in_wait(cancel) : cancellable_wait_clock(cancel),
  };
  bool started = start_job(
      [job = std::move(job)](const JobLink& link) mutable { run_microsoft_sign_in(link, std::move(job)); });
  // If the job could not start, the dialog stays open and shows why.
  if (!started)
    if (auto* dialog = sign_in_dialog(modal)) dialog->error = "Could not start a background task.";
}

}  // namespace loader::app::shell
