/*
 * Tests for the launcher window's state and the background jobs it starts: coalesced file writes,
 * the window's opening values, the appearance poller and stored-session read, live update checks
 * and syncs, the game file check, device-code sign-in, and how job failures end. StateFixture
 * builds a LauncherState over FakeEffects, whose threads vector collects each started job without
 * running it. A test runs those jobs by hand, through run_last_thread, construction_threads or
 * finish_jobs. It then drains or applies the posted task messages, so it decides exactly when a
 * job runs and when the frame hears of it. The failure_cases table is shared by the last two
 * tests, which index it by address.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/state/dispatcher.hpp"
#include "app/state/latest_write.hpp"
#include "app/state/launcher_state.hpp"
#include "core/digest.hpp"
#include "core/process_flags.hpp"
#include "fake_desktop.hpp"
#include "state_fixture.hpp"
#include "support/bundle_builder.hpp"
#include "support/http_server.hpp"
#include "support/request_gate.hpp"
#include "support/sign_in_services.hpp"
#include "support/temp_dir.hpp"

namespace loader::app {
namespace {

using namespace std::chrono_literals;
using loader::app::testing::play_fields;
using loader::app::testing::StateFixture;
using loader::testing::CannedReply;
using loader::testing::LoopbackServer;
using loader::testing::RecordedRequest;
using loader::testing::ScopedEnv;
using loader::testing::TempDir;
using loader::testing::Tls;
using loader::testing::write_text;

// ---- one file's writes ------------------------------------------------------------------------

// A write that throws ends its job with the failure, but not before a value asked meanwhile (which
// started no job of its own) is written: it is not left waiting until the next ask.
TEST(LatestWrite, AValueAskedWhileAWriteFailsIsWrittenAllTheSame) {
  // Only values whose write got past the throw for value 1 land here, so the vector shows which
  // writes really finished.
  std::vector<int> written;
  // Called from inside the write of value 1, so anything it does happens while that write is under
  // way; assigned later because it must capture the writer.
  std::function<void()> during_first;
  // Each write returns std::nullopt on success here; the failure path is taken by throwing.
  LatestWrite<int> writer([&](int value, const JobLink&) -> std::optional<std::string> {
    if (value == 1) {
      during_first();
      throw std::runtime_error("the disk is full");
    }
    written.push_back(value);
    return std::nullopt;
  });
  during_first = [&] { EXPECT_FALSE(writer.ask(2)); };  // a job is on its way: none is started
  // True means no job was under way, so the caller should start one; the test plays that job
  // itself on this thread through write_waiting.
  ASSERT_TRUE(writer.ask(1));
  EXPECT_NO_THROW(writer.write_waiting(JobLink{}));  // the later write took the failed one's place
  EXPECT_EQ(written, std::vector<int>{2});
  // Nothing is left waiting, so even a deadline of now is met at once.
  EXPECT_TRUE(writer.wait_written(std::chrono::steady_clock::now()));
  // The failure of 1 was dropped, because the write of 2 that followed it succeeded.
  EXPECT_EQ(writer.failure(), std::nullopt);

  // A failure of the last write is the job's, and stays told until a write is made.
  during_first = [] {};
  ASSERT_TRUE(writer.ask(1));
  // With no later value waiting, the thrown failure leaves write_waiting and is kept as the
  // writer's failure.
  EXPECT_THROW(writer.write_waiting(JobLink{}), std::runtime_error);
  EXPECT_NE(writer.failure(), std::nullopt);
  // A kept failure does not block the next ask from starting a job.
  EXPECT_TRUE(writer.ask(3));  // the next ask starts a job again
}

// ---- construction ----------------------------------------------------------------------------

TEST(Construction, StartPageFollowsTheVariableExactly) {
  // Each pair gives the variable's value (nullptr meaning unset) and the page it must give.
  // Matching is exact and case-sensitive: "Settings", " skins" and "about " fall back to Home.
  // "skins" and "capes" both land on Wardrobe.
  const std::pair<const char*, Page> cases[] = {
      {nullptr, Page::Home},        {"", Page::Home},          {"characters", Page::Characters},
      {"wardrobe", Page::Wardrobe}, {"skins", Page::Wardrobe}, {"capes", Page::Wardrobe},
      {"settings", Page::Settings}, {"about", Page::About},    {"Settings", Page::Home},
      {" skins", Page::Home},       {"about ", Page::Home},    {"home", Page::Home},
  };
  // The null case is printed as "(unset)", because streaming a null char pointer is undefined.
  for (auto [value, page] : cases) EXPECT_EQ(start_page_from(value), page) << (value ? value : "(unset)");
}

// The size is compared as an ordered pair, so 720 by 1280, the 1280 by 720 preset turned on its
// side, counts as custom.
TEST(Construction, CustomWindowSizeIsAnySizeButThePresets) {
  EXPECT_FALSE(is_custom_window_size(1280, 720));
  EXPECT_FALSE(is_custom_window_size(3840, 2160));
  EXPECT_TRUE(is_custom_window_size(1366, 768));
  EXPECT_TRUE(is_custom_window_size(720, 1280));
}

TEST(Construction, StartValues) {
  StateFixture f;
  // 1366 by 768 is not a preset, so the loaded settings must set custom_window_size.
  write_text(f.home / "settings.json", R"({"window_width":1366,"window_height":768})");
  write_text(f.home / "cache/history.json", R"({"seconds":90,"sessions":3,"last_played":5})");
  // The clock moves before the window is built, so the timestamps below prove they were taken
  // during construction.
  f.effects->clock += 1h;
  // Starts on the "settings" page; the third argument true is what gives the single minimise call
  // checked below.
  f.build({}, "settings", true);
  auto& s = *f;
  EXPECT_EQ(s.page, Page::Settings);
  EXPECT_TRUE(s.fields.custom_window_size);
  EXPECT_EQ(s.play_flow.history(), (game::History{90, 3, 5}));
  EXPECT_EQ(f.effects->minimise_calls, 1);
  // Both the live check time and the play refresh time are stamped with the construction-time
  // clock, so neither counts as due at once.
  EXPECT_EQ(s.updates.live_checked_at, f.effects->clock);
  EXPECT_EQ(s.play.refreshed_at, f.effects->clock);
  EXPECT_TRUE(s.updates.live_updates);
  EXPECT_TRUE(std::holds_alternative<update_state::NotChecked>(s.updates.update_state));
  EXPECT_FALSE(s.job_progress || s.modal || s.status_error || s.game_running());
  EXPECT_TRUE(s.notices.empty() && s.actions.empty());
  EXPECT_EQ(s.view.appearance, Appearance{});
  // The appearance poller's receiver exists from construction, while no account reply is awaited:
  // the stored-session read is a job nobody has run yet.
  EXPECT_TRUE(s.view.appearance_receiver);
  EXPECT_FALSE(s.accounts.account_panel_state.reply_receiver);

  // A fixture with no settings or history files gives the defaults: the Home page, no custom size,
  // no minimise and an empty history.
  StateFixture plain;
  EXPECT_EQ(plain->page, Page::Home);
  EXPECT_FALSE(plain->fields.custom_window_size);
  EXPECT_EQ(plain.effects->minimise_calls, 0);
  EXPECT_EQ(plain->play_flow.history(), game::History{});
}

TEST(Construction, StartsTheAppearancePollerOnAThreadOfItsOwn) {
  LoopbackServer server;
  server.serve("/appearance.json", R"({"follow_mouse":true})", "application/json");
  // Filled in only after construction; the poller's sleep dereferences it only when its thread is
  // run by hand below, and by then it is set.
  LauncherState* window = nullptr;
  WindowConfig config;
  config.live_base = server.base_url();
  // After the first copy the window takes it and closes: the poller's next send ends it.
  config.poller_sleep = [&](std::chrono::seconds) {
    window->take_appearance();
    window->view.appearance_receiver.reset();
  };
  auto effects = std::make_shared<testing::FakeEffects>();
  TempDir home;
  LauncherState state(WindowSetup{store::load_settings(home.path()), effects, config});
  window = &state;
  // The poller has not run yet, so the default appearance is still in place.
  EXPECT_FALSE(state.view.appearance.follow_mouse);
  // The stored-session read, then the poller.
  ASSERT_EQ(effects->threads.size(), 2u);
  effects->threads[1]();
  EXPECT_TRUE(state.view.appearance.follow_mouse);
  EXPECT_EQ(*effects->repaints, 1);
  // Two fetches: the first, whose copy is applied during the sleep, and the second, whose send
  // finds no receiver and ends the poller.
  EXPECT_EQ(server.request_count("/appearance.json"), 2u);
}

TEST(Construction, AStoredLauncherAccountSessionSendsOneSessionRequest) {
  LoopbackServer server(Tls::On);
  // Answers every session request as an authenticated user named Ann, so a signed-in reply can be
  // checked end to end.
  server.handle("GET", "/session", [](const RecordedRequest&) {
    return CannedReply{
        200,
        {},
        R"({"status":200,"meta":{"is_authenticated":true},"data":{"user":{"username":"Ann"}}})",
        "application/json"};
  });
  WindowConfig config;
  // The trailing slash lets the "session" path be joined onto the base, and the server's CA makes
  // its TLS certificate trusted.
  config.account_service_base = server.base_url() + "/";
  config.account_ca_pem = server.ca_pem();

  // Nothing stored: the read finds nothing and nothing is asked.
  StateFixture none(config);
  none.construction_threads[0]();
  none->drain_task_messages();
  EXPECT_FALSE(none->accounts.account_panel_state.reply_receiver);

  auto effects = std::make_shared<testing::FakeEffects>();
  // The token goes into the fake credential store before the window exists, so the
  // construction-time read finds it.
  ASSERT_TRUE(effects->store->write(SESSION_CREDENTIAL_SERVICE, SESSION_CREDENTIAL_USER, "session-token-1"));
  TempDir home;
  LauncherState state(WindowSetup{store::load_settings(home.path()), effects, config});
  // The store is read on a job of its own (the first thread), and its answer arrives as a
  // message; the appearance poller's thread is left alone.
  EXPECT_FALSE(state.accounts.account_panel_state.reply_receiver);
  effects->threads[0]();
  state.drain_task_messages();
  EXPECT_EQ(state.accounts.account_panel_state.session_token, "session-token-1");
  ASSERT_TRUE(state.accounts.account_panel_state.reply_receiver);
  // The session request job that draining the token message started, always the last thread
  // pushed.
  effects->threads.back()();
  // Applying the reply consumes the receiver, which is why it is empty again on the next line.
  apply_account_reply(state);
  EXPECT_FALSE(state.accounts.account_panel_state.reply_receiver);
  EXPECT_EQ(state.accounts.account_panel_state.mode, AccountPanelMode::SignedInView);
  EXPECT_EQ(state.accounts.launcher_account_name, "Ann");
  auto requests = server.requests();
  // Exactly one request, carrying the stored token in its x-session-token header.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.find("x-session-token")->second, "session-token-1");
}

// The Discord page a reply asks for is opened on a job: looking for the opener and starting it
// touch the disk.
TEST(AccountReply, TheDiscordPageIsOpenedOnAJob) {
  const std::string authorize = "https://discord.com/oauth2/authorize?client_id=1234567890";
  LoopbackServer server(Tls::On);
  // The reply carries an authorize_url, which the window must open for the player.
  server.handle("POST", "/discord", [&](const RecordedRequest&) {
    return CannedReply{
        200, {}, R"({"status":200,"discord":{"authorize_url":")" + authorize + R"("}})", "application/json"};
  });
  WindowConfig config;
  config.account_service_base = server.base_url() + "/";
  config.account_ca_pem = server.ca_pem();
  StateFixture f;
  auto desktop = std::make_shared<testing::FakeDesktop>();
  // Set before build so the window opens links through the fake, which records them instead of
  // launching anything.
  f.desktop = desktop;
  f.build(config);
  auto& panel = f->accounts.account_panel_state;
  // A signed-in panel with a session token, so the POST is sent with credentials.
  panel.mode = AccountPanelMode::SignedInView;
  panel.launcher_account_name = "ada";
  panel.session_token = "session";
  start_service_request(*f, auth::ServiceMethod::PostJson, "discord");
  // Runs the request job; apply_account_reply then reads its reply on the frame and hands the
  // opening to a new job.
  f.effects->run_last_thread();
  apply_account_reply(*f);
  EXPECT_TRUE(panel.discord_link_pending);
  EXPECT_TRUE(desktop->opened.empty()) << "not on the frame";
  // Only running the remaining jobs opens the link, once and exactly as the reply gave it.
  f.finish_jobs();
  EXPECT_EQ(desktop->opened, std::vector<std::string>{authorize});
}

TEST(Construction, ARequestStartedBeforeTheStoredSessionArrivesHolds) {
  auto effects = std::make_shared<testing::FakeEffects>();
  ASSERT_TRUE(effects->store->write(SESSION_CREDENTIAL_SERVICE, SESSION_CREDENTIAL_USER, "stored"));
  TempDir home;
  LauncherState state(WindowSetup{store::load_settings(home.path()), effects, WindowConfig{}});
  // Copied so the stored-session read can be run after the fresh request has started.
  auto read = effects->threads[0];
  // The player signs in before the store answers: the stored session must not replace the
  // request in flight nor its token.
  state.accounts.account_panel_state.session_token = "fresh";
  start_service_request(state, auth::ServiceMethod::Get, "session");
  // The thread count after the fresh request: if the stored session started a second request, this
  // would grow.
  auto in_flight = effects->threads.size();
  read();
  state.drain_task_messages();
  EXPECT_EQ(state.accounts.account_panel_state.session_token, "fresh");
  EXPECT_EQ(effects->threads.size(), in_flight);
}

// ---- job frame -------------------------------------------------------------------------------

TEST(JobFrame, AJobWhoseWindowClosedDropsItsMessage) {
  std::optional<StateFixture> f(std::in_place);
  auto link = (*f)->job_link();
  // The repaint counter is shared with the effects and is copied out, so it can still be read
  // after the fixture is gone.
  auto repaints = f->effects->repaints;
  f.reset();  // the window closes while the job still runs
  post_and_repaint(link, message::FilesVerified{"done"});
  // The post to the closed window is dropped, yet the link still asks for its one repaint without
  // touching the destroyed state.
  EXPECT_EQ(*repaints, 1);
}

TEST(JobFrame, ARefusedThreadLeavesNoGuardSet) {
  StateFixture f;
  loader::testing::make_bundle(f.home / "versions/1.0.0", "1.0.0", {{"a.txt", "a"}});
  write_text(f.home / "versions/pointers.json", R"({"current":"1.0.0","previous":null,"pending":null})");
  // With threads refused, starting a job fails at once, and the guard set for it must be cleared
  // again.
  f.effects->refuse_threads = true;
  check_files(*f);
  EXPECT_FALSE(f->updates.file_check_running);
  WindowConfig config;
  config.live_sync = [](auto&&...) -> LiveSyncOutcome { return {}; };
  // Rebuilt with a live sync that does nothing, so start_live_sync has something to start.
  f.build(config);
  f.effects->refuse_threads = true;
  start_live_sync(*f, false);
  EXPECT_FALSE(f->job_progress);
  // A refused sync shows no progress but leaves a status error, so the failure is visible.
  EXPECT_TRUE(f->status_error);
}

// ---- live sync -------------------------------------------------------------------------------

struct FakeSync {
  std::vector<bool> check_launcher;
  LiveSyncOutcome result{};
  LiveSyncFn fn() {
    return [this](const std::filesystem::path&, bool check, bool prepare, core::ProgressSink progress,
                  std::stop_token) -> LiveSyncOutcome {
      // Every sync started in these tests is asked to prepare the game as well.
      EXPECT_TRUE(prepare);
      check_launcher.push_back(check);
      progress("Downloading the game", 0.25f);
      progress("Unpacking", NAN);
      return result;
    };
  }
};

TEST(LiveSync, RunsOnceAtATimeAndReportsThroughTheChannel) {
  FakeSync sync;
  WindowConfig config;
  config.live_sync = sync.fn();
  StateFixture f(config);
  // Drops the sync the window starts as it opens, so thread counts below start from zero.
  f.forget_construction_sync();
  // A leftover error is cleared when a new sync starts.
  f->status_error = "old";
  start_live_sync(*f, false);
  ASSERT_EQ(f.effects->threads.size(), 1u);
  EXPECT_FALSE(f->status_error);
  EXPECT_EQ(f->job_progress->status, "Getting ready");
  EXPECT_EQ(f->job_progress->detail, "Checking for updates");
  EXPECT_EQ(f.counts.derived, 1);
  // Neither a check nor a prepare may start a second job while one runs, and neither may change
  // the shown detail.
  check_for_update(*f);  // "Check now" while it runs
  start_prepare(*f);
  EXPECT_EQ(f.effects->threads.size(), 1u);
  EXPECT_EQ(f->job_progress->detail, "Checking for updates");

  f.effects->run_last_thread();
  EXPECT_EQ(*f.effects->repaints, 3);
  // Messages are applied one at a time, so the progress state can be checked after each of them.
  f->apply_task_message(*f->task_receiver.try_receive());
  EXPECT_EQ(f->job_progress->detail, "Downloading the game");
  f->apply_task_message(*f->task_receiver.try_receive());
  EXPECT_EQ(f->job_progress->detail, "Unpacking");
  // The NaN fraction of the "Unpacking" step left the earlier 0.25 in place.
  EXPECT_FLOAT_EQ(f->job_progress->fraction, 0.25f);
  f->drain_task_messages();
  EXPECT_FALSE(f->job_progress);
  // The default outcome marks the game prepared and clears the progress.
  EXPECT_TRUE(f->updates.prepared);

  play_fields(*f).game = std::make_unique<testing::FakeGame>();  // no sync while the game runs
  check_for_update(*f);
  EXPECT_TRUE(f.effects->threads.empty());
}

TEST(LiveSync, OnlyTheFirstSyncAfterAHandOverSkipsTheLauncherCheck) {
  FakeSync sync;
  WindowConfig config;
  config.live_sync = sync.fn();
  // A process-wide flag: cleared before construction and set again right after, so the window's
  // opening sync reads false. Setting it back also keeps it from leaking into other tests.
  core::check_launcher_on_sync = false;  // the entry saw --live-managed
  StateFixture f(config);
  core::check_launcher_on_sync = true;  // the window read it once, as it opened
  // The sync the window starts as it opens, then the next one.
  f.construction_threads.back()();
  f->drain_task_messages();
  start_live_sync(*f, false);
  f.effects->run_last_thread();
  f->drain_task_messages();
  EXPECT_EQ(sync.check_launcher, (std::vector<bool>{false, true}));
}

TEST(LiveSync, ACheckThatFindsAnUpdateStartsTheSyncOnlyWhenNothingElseIsGoingOn) {
  FakeSync sync;
  WindowConfig config;
  config.live_sync = sync.fn();
  StateFixture f(config);
  f.forget_construction_sync();
  // Marked running so the message's handling can be seen to clear it.
  f->updates.live_check_running = true;
  // An open dialog counts as something going on, so a found update must not start a sync.
  f->modal = modal::PlayerName{"Steve"};
  f->apply_task_message(message::LiveChecked{true});
  EXPECT_FALSE(f->updates.live_check_running);
  EXPECT_TRUE(f.effects->threads.empty());
  f->modal.reset();
  // A failed check and a check that found nothing start nothing and show nothing: checks fail
  // quietly.
  f->apply_task_message(message::LiveChecked{std::unexpected("Could not reach the update server.")});
  f->apply_task_message(message::LiveChecked{false});
  EXPECT_TRUE(f.effects->threads.empty());
  EXPECT_FALSE(f->status_error);
  EXPECT_TRUE(f->notices.empty());
  // With no dialog and no job, a found update starts the sync, with its progress shown at once.
  f->apply_task_message(message::LiveChecked{true});
  EXPECT_EQ(f.effects->threads.size(), 1u);
  EXPECT_TRUE(f->job_progress);
}

// Try again's sync takes the release in place of a version that is not the release's own; the
// window, which words the Home card by the same rule, knows the release from its last look or
// sync, and without either takes a roll back for a version the release has moved past.
TEST(LiveSync, TryAgainTakesTheReleaseByWhatTheWindowLastSaw) {
  struct Case {
    std::optional<std::string> installed, previous, release;
    bool takes;
  };
  // Read from the table: when the release version is known, the release is taken whenever the
  // installed version differs from it. When it is unknown, the release is taken only if the
  // previous version is newer than the installed one, that is, after a roll back.
  const Case cases[] = {
      {"1.0.0", std::nullopt, "1.1.0", true}, {"1.0.0", std::nullopt, "1.0.0", false},
      {"1.0.0", "1.1.0", "1.0.0", false},  // rolled back to the release's own version
      {"1.0.0", "1.1.0", std::nullopt, true}, {"1.0.0", "0.9.0", std::nullopt, false},
      {"1.1.0", "1.0.0", "1.0.0", true},  // a release gone back is taken all the same
  };
  for (const Case& c : cases) {
    StateFixture f;
    f.forget_construction_sync();
    f->play.status.installed = c.installed;
    f->updates.pointers.previous = c.previous;
    f->updates.release_version = c.release;
    EXPECT_EQ(try_again_takes_release(*f), c.takes)
        << c.installed.value_or("-") << " " << c.previous.value_or("-") << " " << c.release.value_or("-");
  }
  // A look or a sync tells the release; one that did not read it leaves what was seen before.
  StateFixture f;
  f.forget_construction_sync();
  f->apply_task_message(message::LiveChecked{false, "1.1.0"});
  // A check that failed, and so read no release, keeps the 1.1.0 seen before.
  f->apply_task_message(message::LiveChecked{std::unexpected("Could not reach the update server.")});
  EXPECT_EQ(f->updates.release_version, "1.1.0");
  f->apply_task_message(
      message::LiveUpdate{std::unexpected("The update server answered with an error (503).")});
  EXPECT_EQ(f->updates.release_version, "1.1.0");
  // A successful sync carries its release, which replaces the one the earlier check saw.
  f->apply_task_message(
      message::LiveUpdate{.outcome = std::optional<std::filesystem::path>{}, .release = "1.2.0"});
  EXPECT_EQ(f->updates.release_version, "1.2.0");
}

TEST(LiveReleaseCheck, ComparesTheLauncherFirstThenTheCurrentVersion) {
  loader::testing::FakeLiveService service;
  TempDir bin;
  // The fake launcher's bytes, so its digest can be matched against the published one.
  write_text(bin / "launcher", "launcher program bytes");
  const std::string own_digest = core::sha256_hex("launcher program bytes");
  struct Case {
    std::string launcher_sha256;
    std::optional<std::string> current;
    bool needed;
  };
  // Each case pairs the published launcher digest and the current version with the expected
  // answer. The published release is 1.0.0: a digest of 64 'a's never matches, no current version
  // or 0.9.0 needs the update, and only a matching digest with 1.0.0 needs nothing.
  const Case cases[] = {
      {own_digest, "1.0.0", false},
      {std::string(64, 'a'), "1.0.0", true},
      {own_digest, std::nullopt, true},
      {own_digest, "0.9.0", true},
  };
  for (const auto& c : cases) {
    loader::testing::FakeLiveService::Release release;
    release.launcher_zip = "L";
    release.game_zip = "G";
    release.launcher_sha256 = c.launcher_sha256;
    service.publish(release);
    WindowConfig config;
    config.live_base = service.base_url();
    config.download_options.trust.ca_pem = service.ca_pem();
    StateFixture f(config);
    f.effects->own_path = bin / "launcher";
    if (c.current)
      write_text(f.home / "versions/pointers.json",
                 R"({"current":")" + *c.current + R"(","previous":null,"pending":null})");
    // 61 s is one second past the minimum gap that FailuresEndTheCheckQuietly shows for a due
    // check.
    f.effects->clock += 61s;
    ASSERT_TRUE(live_release_check_due(*f));
    start_live_check(*f);
    EXPECT_TRUE(f->updates.live_check_running);
    // A check already under way is not due again.
    EXPECT_FALSE(live_release_check_due(*f));
    // The comma operator runs the check's thread before the message is taken from the receiver.
    auto message = (f.effects->run_last_thread(), f->task_receiver.try_receive());
    ASSERT_TRUE(message);
    auto& checked = std::get<message::LiveChecked>(*message);
    ASSERT_TRUE(checked.outcome) << checked.outcome.error();
    EXPECT_EQ(*checked.outcome, c.needed) << c.launcher_sha256 << " " << c.current.value_or("-");
    EXPECT_EQ(checked.release, "1.0.0");
  }
}

TEST(LiveReleaseCheck, FailuresEndTheCheckQuietly) {
  loader::testing::FakeLiveService service;
  WindowConfig config;
  config.live_base = service.base_url();
  config.download_options.trust.ca_pem = service.ca_pem();
  StateFixture f(config);
  f.effects->clock += 60s;
  // The check needs more than 60 s since the last one; exactly 60 s is too soon.
  EXPECT_FALSE(live_release_check_due(*f));  // 60 s exactly is not enough
  f.effects->clock += 1s;
  // An open account dialog also holds the check back, even once enough time has passed.
  f->modal = modal::Account{};
  EXPECT_FALSE(live_release_check_due(*f));
  f->modal.reset();

  // Runs one check and applies its outcome, so the running flag clears before the next call.
  auto run = [&] {
    start_live_check(*f);
    f.effects->run_last_thread();
    auto message = f->task_receiver.try_receive();
    auto outcome = std::get<message::LiveChecked>(*message).outcome;
    f->apply_task_message(message::LiveChecked{outcome});
    return outcome;
  };
  // A body of blank padding larger than the service accepts is refused with its own error text.
  service.set_latest_json(std::string(1'048'577, ' '));
  auto big = run();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "The update server sent more than it should have.");
  service.set_latest_json(R"({"schema":1})");
  // A reply naming only a schema, with no release in it, also fails.
  EXPECT_FALSE(run());
  // Once the launcher cannot locate its own program, the check fails with that error passed on
  // word for word.
  f.effects->own_path = std::unexpected("The launcher could not find its own program.");
  loader::testing::FakeLiveService::Release release;
  release.launcher_zip = "L";
  release.game_zip = "G";
  service.publish(release);
  auto no_path = run();
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(), "The launcher could not find its own program.");
  // Every failure leaves the check stopped, with no notice and no status error.
  EXPECT_FALSE(f->updates.live_check_running);
  EXPECT_TRUE(f->notices.empty());
  EXPECT_FALSE(f->status_error);
}

// ---- file check ------------------------------------------------------------------------------

TEST(FileCheck, ReportsIntactFilesWithTheirSizeOrTheFirstFault) {
  StateFixture f;
  check_files(*f);
  // The pointers file is read by the job, so nothing can be told before the job runs.
  EXPECT_TRUE(f->notices.empty()) << "the pointers are read by the job";
  f.finish_jobs();
  ASSERT_FALSE(f->notices.empty());
  EXPECT_EQ(f->notices.back().text, "No game is installed to check.");
  EXPECT_EQ(f->notices.back().kind, NoticeKind::Warning);
  EXPECT_FALSE(f->updates.file_check_running);

  loader::testing::make_bundle(f.home / "versions/1.0.0", "1.0.0",
                               {{"a.bin", std::string(1000, 'a')}, {"b/c.bin", std::string(24, 'c')}});
  write_text(f.home / "versions/pointers.json", R"({"current":"1.0.0","previous":null,"pending":null})");
  check_files(*f);
  // The running flag stops the second press, so only one thread is started.
  check_files(*f);  // a second press while the check runs starts nothing
  ASSERT_EQ(f.effects->threads.size(), 1u);
  EXPECT_TRUE(f->updates.file_check_running);
  f.effects->run_last_thread();
  f->drain_task_messages();
  EXPECT_FALSE(f->updates.file_check_running);
  EXPECT_EQ(f->notices.back().text, "All 2 game files are intact (1.0 KB).");

  // Same size but different bytes, so only the digest can catch the change.
  write_text(f.home / "versions/1.0.0/b/c.bin", std::string(24, 'x'));
  check_files(*f);
  f.effects->run_last_thread();
  f->drain_task_messages();
  ASSERT_TRUE(f->status_error);
  // The error names the first faulty file by its path within the bundle.
  EXPECT_NE(f->status_error->find("b/c.bin"), std::string::npos) << *f->status_error;
}

TEST(FileCheck, SizeTextOfTheConfirmation) {
  // Builds a one-file manifest of the given size, so only the size wording changes.
  auto text = [](std::uint64_t size) {
    store::Manifest m;
    m.files.push_back({"a", "", size});
    return files_intact_text(m);
  };
  // Units step by 1024: 1023 stays in bytes, 1024 gives 1.0 KB, and 1572864 (1.5 × 1024 × 1024)
  // gives 1.5 MB.
  EXPECT_EQ(text(1023), "All 1 game files are intact (1023 B).");
  EXPECT_EQ(text(1024), "All 1 game files are intact (1.0 KB).");
  EXPECT_EQ(text(1572864), "All 1 game files are intact (1.5 MB).");
}

// ---- sign-in ---------------------------------------------------------------------------------

const char* CLIENT = "0123abcd-4567-89ef-0123-456789abcdef";

// The sign-in services, and a window configuration that signs in against them.
struct Services : loader::testing::FakeSignInServices {
  // All four sign-in endpoints point at the one fake server, and its CA makes its TLS trusted.
  WindowConfig config(std::vector<std::chrono::seconds>* waits) {
    WindowConfig c;
    auto base = server.base_url();
    c.sign_in_endpoints = {base, base, base, base};
    c.sign_in_agent.ca_pem = server.ca_pem();
    // Waits are recorded and take no time, only moving the sign-in's own clock; a stop ends them.
    c.sign_in_wait = [waits](std::stop_token stop) {
      // Shared by now and sleep, so each sleep advances the sign-in's clock by exactly what it
      // waited.
      auto slept = std::make_shared<std::chrono::seconds>(0);
      return auth::DeviceWaitClock{
          .now = [slept] { return std::chrono::steady_clock::time_point{} + *slept; },
          .sleep =
              [waits, slept, stop](std::chrono::seconds s) {
                waits->push_back(s);
                *slept += s;
                // Returning false ends the wait loop, which is how a requested stop cancels the
                // attempt.
                return !stop.stop_requested();
              },
      };
    };
    return c;
  }
};

TEST(SignIn, NotSetUpWarnsAndStartsNothing) {
  // With the client id variable unset, sign-in cannot start.
  ScopedEnv env("REVOVAVOVIV_MSA_CLIENT_ID", nullptr);
  StateFixture f;
  start_sign_in(*f);
  EXPECT_FALSE(f->modal);
  EXPECT_TRUE(f.effects->threads.empty());
  EXPECT_EQ(f->notices.back().text, "Sign-in is not set up in this build.");
  EXPECT_EQ(f->notices.back().kind, NoticeKind::Warning);
}

TEST(SignIn, ShowsTheCodeThenSignsInAfterPollingAtTheGivenPace) {
  ScopedEnv env("REVOVAVOVIV_MSA_CLIENT_ID", CLIENT);
  Services services;
  std::vector<std::chrono::seconds> waits;
  StateFixture f(services.config(&waits));
  // An open log dialog, to show that starting sign-in replaces it with the sign-in dialog.
  f->modal = modal::GameLog{"log"};
  start_sign_in(*f);
  ASSERT_TRUE(f->modal && std::holds_alternative<modal::MicrosoftSignIn>(*f->modal));
  f.effects->run_last_thread();
  // The first message must be the code, so the dialog can show it before any polling answers.
  auto first = f->task_receiver.try_receive();
  ASSERT_TRUE(first && std::holds_alternative<message::SignInCode>(*first));
  f->apply_task_message(std::move(*first));
  EXPECT_EQ(std::get<modal::MicrosoftSignIn>(*f->modal).code->user_code, "ABCD-1234");
  // The rest of the messages complete the sign-in: the dialog closes and a notice names the
  // player.
  f->drain_task_messages();
  EXPECT_FALSE(f->modal);
  EXPECT_EQ(f->notices.back().text, "Signed in as Steve.");
  // Polls 5 s after the code, then again after pending, then 10 s after a slow-down.
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{5s, 5s, 10s}));
  // The refresh token lands in the credential store and the account file on disk.
  EXPECT_EQ(auth::read_refresh_token(*f.effects->store), "ms-refresh");
  EXPECT_TRUE(std::filesystem::exists(f.home / "account.json"));
}

TEST(SignIn, TryAgainCancelsTheOldAttemptWithoutDisturbingTheNew) {
  ScopedEnv env("REVOVAVOVIV_MSA_CLIENT_ID", CLIENT);
  Services services;
  std::vector<std::chrono::seconds> waits;
  StateFixture f(services.config(&waits));
  start_sign_in(*f);
  auto first_cancel = std::get<modal::MicrosoftSignIn>(*f->modal).cancel;
  start_sign_in(*f);  // "Try again"
  auto second_cancel = std::get<modal::MicrosoftSignIn>(*f->modal).cancel;
  // Starting again stops the first attempt's token but leaves the new one's alone.
  EXPECT_TRUE(first_cancel->stop_requested());
  EXPECT_FALSE(second_cancel->stop_requested());
  ASSERT_EQ(f.effects->threads.size(), 2u);
  // Taken out so the first attempt's job can run alone as the last thread.
  auto second_job = std::move(f.effects->threads.back());
  f.effects->threads.pop_back();
  f.effects->run_last_thread();  // the first attempt ends at its first wait, polling nothing
  f->drain_task_messages();
  EXPECT_EQ(services.server.request_count("/consumers/oauth2/v2.0/token"), 0u);
  auto& dialog = std::get<modal::MicrosoftSignIn>(*f->modal);
  // The cancelled attempt's messages touch nothing in the new dialog, which shows neither a code
  // nor an error.
  EXPECT_FALSE(dialog.code);
  EXPECT_FALSE(dialog.error);

  // Closing the dialog cancels the second attempt at its first wait too.
  f->modal.reset();
  second_cancel->request_stop();
  second_job();
  f->drain_task_messages();
  EXPECT_FALSE(f->modal);
  // A cancel after the dialog is closed posts nothing the player would see.
  EXPECT_TRUE(f->notices.empty());
  EXPECT_EQ(services.server.request_count("/consumers/oauth2/v2.0/token"), 0u);
}

// Closing the dialog while a poll is on its way lets that poll finish: a grant is completed into
// a sign-in all the same (the player approved on their phone, then closed the dialog), and a
// poll still pending ends at the next wait with "Sign-in cancelled.".
TEST(SignIn, ClosingTheDialogLetsThePollUnderWayFinish) {
  ScopedEnv env("REVOVAVOVIV_MSA_CLIENT_ID", CLIENT);
  for (bool granted : {true, false}) {
    SCOPED_TRACE(granted ? "granted" : "pending");
    Services services;
    // Holds the token reply on the server until the test opens it, so the dialog can be closed
    // while the poll is in flight.
    auto gate = std::make_shared<loader::testing::RequestGate>();
    const loader::testing::CannedReply answer =
        granted ? loader::testing::CannedReply{200,
                                               {},
                                               R"({"access_token":"ms-access","refresh_token":"ms-refresh",)"
                                               R"("expires_in":3600})",
                                               "application/json"}
                : loader::testing::CannedReply{
                      400, {}, R"({"error":"authorization_pending"})", "application/json"};
    services.server.handle("POST", loader::testing::SIGN_IN_TOKEN_PATH,
                           [gate, answer](const loader::testing::RecordedRequest&) {
                             gate->hold();
                             return answer;
                           });
    std::vector<std::chrono::seconds> waits;
    StateFixture f(services.config(&waits));
    start_sign_in(*f);
    ASSERT_EQ(f.effects->threads.size(), 1u);
    // Run on a real thread, since the server blocks it at the gate while this thread acts.
    std::thread job(f.effects->threads.back());
    gate->arrived.wait();  // the first poll is on its way
    // Closes the dialog as the player would, while the poll waits at the gate.
    run_action(*f, 1.0, action::CloseModal{});
    EXPECT_FALSE(f->modal);
    gate->open();
    job.join();
    std::optional<std::expected<auth::CompletedSignIn, std::string>> outcome;
    // Messages are scanned for the SignedIn outcome; any code messages before it are skipped.
    while (auto m = f->task_receiver.try_receive())
      if (auto* signed_in = std::get_if<message::SignedIn>(&*m)) outcome = signed_in->outcome;
    ASSERT_TRUE(outcome);
    // Closing did not stop the poll in flight, and no second poll followed it.
    EXPECT_EQ(services.server.request_count(loader::testing::SIGN_IN_TOKEN_PATH), 1u);
    if (granted) {
      ASSERT_TRUE(*outcome) << outcome->error();
      EXPECT_EQ((*outcome)->login.name, "Steve");
      EXPECT_EQ(auth::read_refresh_token(*f.effects->store), "ms-refresh");
      EXPECT_TRUE(std::filesystem::exists(f.home / "account.json"));
    } else {
      ASSERT_FALSE(*outcome);
      EXPECT_EQ(outcome->error(), "Sign-in cancelled.");
      EXPECT_FALSE(std::filesystem::exists(f.home / "account.json"));
    }
  }
}

// The window closing ends a sign-in that waits for the player on the system's own clock: the
// job reached its wait, the window's stop ends it at once, and nothing is posted.
TEST(SignIn, TheWaitEndsWhenTheWindowCloses) {
  ScopedEnv env("REVOVAVOVIV_MSA_CLIENT_ID", CLIENT);
  Services services;
  // No sign_in_wait is set, so the job waits on the real clock and only a stop can end its wait
  // quickly.
  WindowConfig config;
  auto base = services.server.base_url();
  config.sign_in_endpoints = {base, base, base, base};
  config.sign_in_agent.ca_pem = services.server.ca_pem();
  StateFixture f(config);
  start_sign_in(*f);
  ASSERT_EQ(f.effects->threads.size(), 1u);
  // The code message is the job's last step before its first wait.
  std::latch waiting(1);
  std::atomic<bool> posted{false};
  *f.effects->repaint_hook = [&] {
    if (!posted.exchange(true)) waiting.count_down();
  };
  std::thread job(f.effects->threads.back());
  waiting.wait();
  // The window-wide stop that closing the window raises for every job.
  f.effects->stop_jobs.request_stop();
  job.join();
  auto code = f->task_receiver.try_receive();
  ASSERT_TRUE(code && std::holds_alternative<message::SignInCode>(*code));
  EXPECT_FALSE(f->task_receiver.try_receive()) << "a stopped sign-in posts nothing more";
  EXPECT_EQ(services.server.request_count("/consumers/oauth2/v2.0/token"), 0u);
}

TEST(SignIn, AFailedStepIsWordedForTheDialog) {
  using Kind = auth::SignInError::Kind;
  // Cancelled and Expired carry default texts when none is given, while an Expired with its own
  // text and a Refused are shown word for word.
  EXPECT_EQ(sign_in_failure_text({Kind::Cancelled, {}}), "Sign-in cancelled.");
  EXPECT_EQ(sign_in_failure_text({Kind::Expired, {}}),
            "The sign-in code expired. Press Try again to get a new one.");
  EXPECT_EQ(
      sign_in_failure_text({Kind::Expired, "The sign-in code expired. Press Sign in to get a new one."}),
      "The sign-in code expired. Press Sign in to get a new one.");
  EXPECT_EQ(sign_in_failure_text({Kind::Refused, "Sign-in was declined."}), "Sign-in was declined.");
}

TEST(SignIn, FailuresReachTheDialog) {
  ScopedEnv env("REVOVAVOVIV_MSA_CLIENT_ID", CLIENT);
  struct Case {
    std::function<void(Services&)> script;
    std::string text;
  };
  const Case cases[] = {
      {[](Services& s) {
         // The first poll answers that the code expired; the exact text is not checked.
         s.script_polls({{400, {}, R"({"error":"expired_token"})", "application/json"}});
       },
       ""},
      {[](Services& s) {
         // A code that expires at once ends before any poll, with the default Try again text.
         s.json_route("POST", "/consumers/oauth2/v2.0/devicecode", 200,
                      R"({"device_code":"d","user_code":"U","interval":1,"expires_in":0})");
       },
       "The sign-in code expired. Press Try again to get a new one."},
      {[](Services& s) { s.json_route("GET", "/entitlements/mcstore", 200, R"({"items":[]})"); }, ""},
  };
  for (const auto& c : cases) {
    Services services;
    c.script(services);
    std::vector<std::chrono::seconds> waits;
    StateFixture f(services.config(&waits));
    start_sign_in(*f);
    f.effects->run_last_thread();
    f->drain_task_messages();
    // The dialog stays open with the error and no code, no notice is raised, and no refresh token
    // is kept.
    ASSERT_TRUE(f->modal);
    auto& dialog = std::get<modal::MicrosoftSignIn>(*f->modal);
    ASSERT_TRUE(dialog.error);
    EXPECT_FALSE(dialog.code);
    if (!c.text.empty()) {
      EXPECT_EQ(*dialog.error, c.text);
    }
    EXPECT_TRUE(f->notices.empty());
    EXPECT_FALSE(auth::read_refresh_token(*f.effects->store));
  }
}

// One job's failure handler with hooks: one marks that job busy, one reads the mark back, and one
// checks that its failure shows.
struct FailureCase {
  JobFailure failure;
  std::function<void(LauncherState&)> busy;
  std::function<bool(const LauncherState&)> still_busy;
  std::function<bool(const LauncherState&)> told;
};

// Failures named where their jobs start, each with the busy state it clears and where it shows.
const std::vector<FailureCase>& failure_cases() {
  // Static, so entries keep stable addresses; the tests use them both for an index in traces and
  // for telling entries apart.
  static const std::vector<FailureCase> cases = {
      {file_check_failed, [](LauncherState& s) { s.updates.file_check_running = true; },
       [](const LauncherState& s) { return s.updates.file_check_running; },
       [](const LauncherState& s) { return s.status_error.has_value(); }},
      {storage_measure_failed, [](LauncherState& s) { s.updates.storage_measuring = true; },
       [](const LauncherState& s) { return s.updates.storage_measuring; },
       [](const LauncherState& s) {
         return !s.notices.empty() && s.notices.back().kind == NoticeKind::Error;
       }},
      {catalogue_downloads_failed, [](LauncherState& s) { s.wardrobe.cape_picker.catalogue_loading = true; },
       [](const LauncherState& s) { return s.wardrobe.cape_picker.catalogue_loading; },
       [](const LauncherState& s) { return !s.wardrobe.cape_picker.catalogue_errors.empty(); }},
      {PlayFlow::play_job_failed, [](LauncherState& s) { play_fields(s).play_starting = true; },
       [](const LauncherState& s) { return s.play_flow.starting(); },
       [](const LauncherState& s) { return s.status_error.has_value(); }},
      {library_change_failed, [](LauncherState& s) { s.wardrobe.library_changes.running = true; },
       [](const LauncherState& s) { return s.wardrobe.library_changes.running; },
       [](const LauncherState& s) {
         return !s.notices.empty() && s.notices.back().kind == NoticeKind::Error;
       }},
      {realm_ask_failed, [](LauncherState& s) { s.play.realm_ask_running = true; },
       [](const LauncherState& s) { return s.play.realm_ask_running; },
       [](const LauncherState& s) {
         return s.play.realm_status.kind == game::RealmStatus::Kind::NotAnswering;
       }},
  };
  return cases;
}

// A job that throws, or that no thread could be had for, ends all the same: its busy state
// clears and its failure shows where that job's failures show.
TEST(JobFailure, AJobThatThrowsEndsVisiblyAndClearsItsBusyState) {
  WindowConfig config;
  config.live_sync = [](const std::filesystem::path&, bool, bool, core::ProgressSink,
                        std::stop_token) -> LiveSyncOutcome { throw std::runtime_error("boom"); };
  StateFixture f(config);
  ASSERT_TRUE(f->job_progress) << "the sync the window started as it opened";
  // Runs the construction-time sync, whose throw is turned into a status error and clears the
  // progress.
  f.construction_threads.back()();
  f->drain_task_messages();
  EXPECT_FALSE(f->job_progress);
  EXPECT_EQ(f->status_error, "A background task stopped unexpectedly (boom).");

  for (const FailureCase& c : failure_cases()) {
    SCOPED_TRACE(&c - failure_cases().data());
    StateFixture g;
    g.forget_construction_sync();
    c.busy(*g);
    // The body throws a value that is not an exception, and the job must still end through its
    // failure handler.
    ASSERT_TRUE(g->start_job(c.failure, [](const JobLink&) { throw 42; }));
    g.effects->run_last_thread();
    // The failure reaches the state only as a message, so the busy flag is untouched until the
    // frame drains it.
    EXPECT_TRUE(c.still_busy(*g)) << "nothing changes before the frame hears of it";
    g->drain_task_messages();
    EXPECT_FALSE(c.still_busy(*g));
    EXPECT_TRUE(c.told(*g));
    // No thread to be had: the same end at once.
    c.busy(*g);
    // What the first round showed is cleared, so told checks the second failure alone; the realm
    // status is set back to Asking for the same reason.
    g->status_error.reset();
    g->notices.clear();
    g->wardrobe.cape_picker.catalogue_errors.clear();
    g->play.realm_status = {game::RealmStatus::Kind::Asking, 0, 0};
    g.effects->refuse_threads = true;
    // Refused threads make start_job return false and apply the failure at once, without any
    // message.
    EXPECT_FALSE(g->start_job(c.failure, [](const JobLink&) {}));
    EXPECT_FALSE(c.still_busy(*g));
    EXPECT_TRUE(c.told(*g));
  }
}

// A failure clears its own job's busy state and nothing of another job's.
TEST(JobFailure, AFailureClearsOnlyItsOwnJobsState) {
  for (const FailureCase& c : failure_cases()) {
    SCOPED_TRACE(&c - failure_cases().data());
    StateFixture g;
    g.forget_construction_sync();
    // Every job is marked busy first, so any failure that cleared more than its own flag would
    // show.
    for (const FailureCase& other : failure_cases()) other.busy(*g);
    ASSERT_TRUE(g->start_job(c.failure, [](const JobLink&) { throw 42; }));
    g.effects->run_last_thread();
    g->drain_task_messages();
    // Only the failed job's own flag is cleared; the failure printed with each check gives the
    // index of the other entry.
    for (const FailureCase& other : failure_cases())
      EXPECT_EQ(other.still_busy(*g), &other != &c) << &other - failure_cases().data();
  }
}

}  // namespace
}  // namespace loader::app
