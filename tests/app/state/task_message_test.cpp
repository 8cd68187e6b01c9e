/*
 * These tests apply each kind of job message directly to a window state built by StateFixture,
 * without running the job that would send it, and check what the message changes: job_progress,
 * status_error, notices and their kinds, the modal, the updates and wardrobe fields, and the
 * counted hooks. The counts come from counting_hooks, where derived and installed count hook calls
 * and games lists each game started with its optional session path. A few messages start jobs of
 * their own, such as the launcher handover, and those tests run them with finish_jobs. The last
 * test posts messages through job_link instead and checks that draining applies them in arrival
 * order.
 */
#include <gtest/gtest.h>

#include <functional>

#include <cmath>

#include "app/state/launcher_state.hpp"
#include "app/state/play_jobs.hpp"
#include "auth/account.hpp"
#include "state_fixture.hpp"
#include "support/temp_dir.hpp"

namespace loader::app {
namespace {

using namespace std::chrono_literals;
using loader::app::testing::play_fields;
using loader::app::testing::StateFixture;

// The same helper as the fixture's, taking the state itself as reached through *f.
std::vector<std::string> notice_texts(const LauncherState& s) {
  std::vector<std::string> out;
  for (const auto& n : s.notices) out.push_back(n.text);
  return out;
}

// The fraction goes 0 on the first NaN, then 0.4, then stays 0.4 through NaN and infinity, while
// each detail text is still taken; each of the four messages counts one derived call.
TEST(TaskMessage, ProgressKeepsTheBarWhenTheFractionIsNotANumber) {
  StateFixture f;
  f->apply_task_message(message::Progress{{"Getting ready", "first", NAN}});
  EXPECT_EQ(f->job_progress->fraction, 0.0f);  // the first text-only step starts at 0
  f->apply_task_message(message::Progress{{"Getting ready", "downloading", 0.4f}});
  f->apply_task_message(message::Progress{{"Getting ready", "unpacking", NAN}});
  f->apply_task_message(message::Progress{{"Getting ready", "still", INFINITY}});
  EXPECT_EQ(f->job_progress->detail, "still");
  EXPECT_FLOAT_EQ(f->job_progress->fraction, 0.4f);
  EXPECT_EQ(f.counts.derived, 4);
  EXPECT_EQ(f.counts.installed, 0);
}

// A successful preparation is believed only as far as the job's check of the current version
// says so; applying the message reads nothing (no version is installed here at all).
TEST(TaskMessage, PreparedEndsTheJobAndTellsTheOutcome) {
  // The Prepared flag is the job's own check; with false, the job still ends and the old error
  // clears, but nothing counts as prepared and nothing is said.
  StateFixture f;
  f->job_progress = JobProgress{"Preparing", "x", 0.5f};
  f->status_error = "old";
  f->apply_task_message(message::Prepared{{}, false});
  EXPECT_FALSE(f->job_progress);
  EXPECT_FALSE(f->status_error);
  EXPECT_FALSE(f->updates.prepared) << "the check found nothing prepared";
  EXPECT_TRUE(f->notices.empty());

  f->apply_task_message(message::Prepared{{}, true});
  EXPECT_TRUE(f->updates.prepared);
  EXPECT_EQ(notice_texts(*f), std::vector<std::string>{"The game is prepared."});

  f->job_progress = JobProgress{"Preparing", "x", 0.5f};
  // A failure sets status_error and adds no notice, so the one notice stays from the earlier
  // success; each of the three messages counted one installed call.
  f->apply_task_message(message::Prepared{std::unexpected("The preparer failed."), true});
  EXPECT_FALSE(f->job_progress);
  EXPECT_EQ(f->status_error, "The preparer failed.");
  EXPECT_EQ(f->notices.size(), 1u);
  EXPECT_EQ(f.counts.installed, 3);
}

// Only the user code varies; the other fields are fixed values.
auth::DeviceCode code(std::string user) {
  return auth::DeviceCode{"dev", std::move(user), "https://x/link", 5, 900};
}

// A completed sign-in with no store warning.
auth::CompletedSignIn steve() {
  return auth::CompletedSignIn{{"Steve", "id", "token", {}, {}}, std::nullopt};
}

TEST(TaskMessage, SignInMessagesReachOnlyTheDialogOfTheirAttempt) {
  StateFixture f;
  // A stop source that belongs to no dialog, standing for an earlier or finished attempt.
  auto gone = std::make_shared<std::stop_source>();
  // No dialog: the code and a failure are dropped without a trace.
  f->apply_task_message(message::SignInCode{code("A"), gone});
  f->apply_task_message(message::SignedIn{std::unexpected("Sign-in cancelled."), gone});
  EXPECT_FALSE(f->modal);
  EXPECT_TRUE(f->notices.empty());

  f->modal = modal::MicrosoftSignIn{};
  auto attempt = std::get<modal::MicrosoftSignIn>(*f->modal).cancel;
  // A reference into the modal, valid while it holds this alternative; the success below closes
  // the modal, and dialog is not read after that.
  auto& dialog = std::get<modal::MicrosoftSignIn>(*f->modal);
  // An attempt that "Try again" replaced cannot fill in the new dialog.
  f->apply_task_message(message::SignInCode{code("old"), gone});
  f->apply_task_message(message::SignedIn{std::unexpected("Sign-in cancelled."), gone});
  // Messages that carry another attempt's stop source leave the new dialog untouched.
  EXPECT_FALSE(dialog.code);
  EXPECT_FALSE(dialog.error);

  f->apply_task_message(message::SignInCode{code("B"), attempt});
  // A later code replaces an earlier one for the same attempt.
  f->apply_task_message(message::SignInCode{code("C"), attempt});
  EXPECT_EQ(dialog.code->user_code, "C");
  f->apply_task_message(message::SignedIn{std::unexpected("The code was refused."), attempt});
  EXPECT_EQ(dialog.error, "The code was refused.");
  // A failure shows its text and drops the code, while the dialog keeps its attempt so that it can
  // try again.
  EXPECT_FALSE(dialog.code);
  EXPECT_EQ(dialog.cancel, attempt);

  f->status_error = "Sign in to play.";
  f->apply_task_message(message::SignedIn{steve(), attempt});
  EXPECT_FALSE(f->modal);
  EXPECT_FALSE(f->status_error);
  EXPECT_EQ(notice_texts(*f), std::vector<std::string>{"Signed in as Steve."});
  EXPECT_EQ(f.counts.installed, 4);
}

TEST(TaskMessage, SignedInAfterTheDialogClosedStillTellsTheSuccess) {
  StateFixture f;
  auto attempt = std::make_shared<std::stop_source>();
  // With no sign-in dialog open, the code has nowhere to go.
  f->apply_task_message(message::SignInCode{code("A"), attempt});  // dropped: the dialog closed
  f->modal = modal::Account{};
  auto done = steve();
  done.store_warning = "The sign-in could not be saved.";
  f->apply_task_message(message::SignedIn{done, attempt});
  // The success leaves the unrelated Account modal open, yet still reports itself, and the store
  // warning follows as a warning notice.
  EXPECT_TRUE(std::holds_alternative<modal::Account>(*f->modal));
  EXPECT_EQ(notice_texts(*f),
            (std::vector<std::string>{"Signed in as Steve.", "The sign-in could not be saved."}));
  EXPECT_EQ(f->notices[1].kind, NoticeKind::Warning);
}

// A stored Microsoft sign-in on the fake credential store and in account.json.
void store_sign_in(StateFixture& f) {
  // ASSERT in a void helper ends only this helper on failure, and the calling test goes on.
  ASSERT_TRUE(auth::store_refresh_token(*f.effects->store, "refresh"));
  ASSERT_TRUE(auth::write_account_file(f.home.path(), auth::Account{"Steve", "id", std::nullopt}));
}
// True when load_account finds an account on the fake store and home.
bool sign_in_stored(StateFixture& f) {
  return auth::load_account(*f.effects->store, f.home.path()).has_value();
}

TEST(TaskMessage, LaunchReadyForgetsTheAccountOnlyForAMissingOrRefusedSignIn) {
  using Kind = auth::RefreshError::Kind;
  struct Case {
    Kind kind;
    std::string text;
    bool forgotten;
  };
  // Only a missing or expired sign-in is forgotten; other refusals keep the stored account.
  const Case cases[] = {
      {Kind::NotSignedIn, "Sign in to play.", true},
      {Kind::Expired, "Your sign-in has expired. Sign in again.", true},
      // The XSTS refusal names signing in too, but the stored sign-in is still good.
      {Kind::Other, "This Microsoft account has no Xbox profile. Sign in at xbox.com to create one.", false},
      {Kind::Other, "Could not reach the sign-in service.", false},
  };
  for (const auto& c : cases) {
    StateFixture f;
    store_sign_in(f);
    // Sets the private play fields through the test accessor, so play is starting without the
    // events that lead there.
    play_fields(*f).play_starting = true;
    play_fields(*f).launching_world = true;
    // The play job forgets what the service refused; the frame only tells.
    auth::RefreshError failure{c.kind, c.text};
    // As the play job would, the refused sign-in is forgotten before the message arrives, and
    // applying the message only reports it.
    forget_refused_sign_in(failure, *f.effects->store, f.home.path());
    f->apply_task_message(message::LaunchReady{play_target::Solo{}, failure});
    EXPECT_FALSE(f->play_flow.starting());
    EXPECT_FALSE(play_fields(*f).launching_world);
    EXPECT_EQ(sign_in_stored(f), !c.forgotten) << c.text;
    // A forgotten sign-in is told as a warning notice, and any other refusal as the status error.
    if (c.forgotten) {
      EXPECT_EQ(notice_texts(*f), std::vector<std::string>{c.text});
      EXPECT_EQ(f->notices[0].kind, NoticeKind::Warning);
      EXPECT_FALSE(f->status_error);
    } else {
      EXPECT_TRUE(f->notices.empty());
      EXPECT_EQ(f->status_error, c.text);
    }
    // In every case play stops starting, one installed call is counted and no game is started.
    EXPECT_EQ(f.counts.installed, 1);
    EXPECT_TRUE(f.counts.games.empty());
  }
}

TEST(TaskMessage, LaunchReadyWithASessionOrOfflineStartsTheGame) {
  StateFixture f;
  play_fields(*f).play_starting = true;
  // No session (monostate) and a session file both start the game, and games records the target
  // with the session path when there is one.
  f->apply_task_message(message::LaunchReady{play_target::Realm{"realm.example:25565"}, std::monostate{}});
  f->apply_task_message(
      message::LaunchReady{play_target::World{"My world"}, std::filesystem::path("/data/sessions/s.json")});
  EXPECT_FALSE(f->play_flow.starting());
  ASSERT_EQ(f.counts.games.size(), 2u);
  EXPECT_EQ(std::get<play_target::Realm>(f.counts.games[0].first).address, "realm.example:25565");
  EXPECT_FALSE(f.counts.games[0].second);
  EXPECT_EQ(std::get<play_target::World>(f.counts.games[1].first).folder, "My world");
  EXPECT_EQ(f.counts.games[1].second, std::filesystem::path("/data/sessions/s.json"));
}

TEST(TaskMessage, FaceReadyIsUsedOnlyForTheCurrentKey) {
  StateFixture f;
  // A face is accepted only at exactly 256 bytes, as the 255 and 257 cases below show.
  std::vector<std::uint8_t> face(256, 7);
  f->apply_task_message(message::FaceReady{face, "https://skin/a"});  // no key: dropped
  EXPECT_FALSE(f->accounts.face_picture);
  f->accounts.face_key = "https://skin/a";
  // A face for another key, and a failed download for the current key, are both ignored without an
  // upload.
  f->apply_task_message(message::FaceReady{face, "https://skin/b"});
  f->apply_task_message(
      message::FaceReady{std::unexpected("The skin could not be downloaded."), "https://skin/a"});
  EXPECT_FALSE(f->accounts.face_picture);
  EXPECT_EQ(f.effects->uploads, 0);
  f->apply_task_message(message::FaceReady{face, "https://skin/a"});
  ASSERT_TRUE(f->accounts.face_picture);
  // The fake effects hand back FakeTexture, so the uploaded bytes can be compared.
  EXPECT_EQ(static_cast<testing::FakeTexture&>(*f->accounts.face_picture).rgba, face);
  for (std::size_t size : {255u, 257u}) {
    // A picture is set first, so the check shows that a wrong-sized face removes the current
    // picture rather than only failing to add one.
    f->accounts.face_picture = f.effects->upload_face(face);
    f->apply_task_message(message::FaceReady{std::vector<std::uint8_t>(size, 1), "https://skin/a"});
    EXPECT_FALSE(f->accounts.face_picture) << size;
  }
  EXPECT_TRUE(f->notices.empty());
}

TEST(TaskMessage, CatalogueAndStorageResultsReplaceTheOldOnes) {
  StateFixture f;
  f->wardrobe.cape_picker.catalogue_loading = true;
  f->wardrobe.cape_picker.catalogue_errors = {"old"};
  // The new error list replaces the old one, the loaded and total counts are stored, and loading
  // ends.
  f->apply_task_message(message::CatalogueLoaded{{"Cape A could not be downloaded."}, 47, 49});
  EXPECT_EQ(f->wardrobe.cape_picker.catalogue_errors,
            std::vector<std::string>{"Cape A could not be downloaded."});
  EXPECT_EQ(f->wardrobe.cape_picker.catalogue_loaded, 47u);
  EXPECT_EQ(f->wardrobe.cape_picker.catalogue_total, 49u);
  EXPECT_FALSE(f->wardrobe.cape_picker.catalogue_loading);

  f->updates.storage_measuring = true;
  // One measured row, and its size reaches the storage rows; neither result calls a hook or adds a
  // notice.
  f->apply_task_message(message::StorageMeasured{{{"/d/versions", "Game", "Installed versions", 10}}});
  EXPECT_FALSE(f->updates.storage_measuring);
  ASSERT_EQ(f->updates.storage_rows->size(), 1u);
  EXPECT_EQ((*f->updates.storage_rows)[0].size, 10u);
  EXPECT_EQ(f.counts.installed, 0);
  EXPECT_TRUE(f->notices.empty());
}

TEST(TaskMessage, ReleaseUpdateStoresTheStateWithItsNotice) {
  StateFixture f;
  // Download progress adds no notice; a finished download is told as success and a release needing
  // a newer launcher as a warning, and the last state stays; each message counts one installed
  // call.
  f->apply_task_message(message::ReleaseUpdate{update_state::Downloading{0.5f}});
  EXPECT_TRUE(f->notices.empty());
  f->apply_task_message(message::ReleaseUpdate{update_state::Downloaded{"1.4.0", {"A"}}});
  f->apply_task_message(message::ReleaseUpdate{update_state::NeedsNewerLauncher{"2.0.0"}});
  EXPECT_EQ(notice_texts(*f),
            (std::vector<std::string>{"Version 1.4.0 is ready and applies on the next start.",
                                      "Version 2.0.0 needs a newer Tollen Launcher."}));
  EXPECT_EQ(f->notices[0].kind, NoticeKind::Success);
  EXPECT_EQ(f->notices[1].kind, NoticeKind::Warning);
  EXPECT_TRUE(std::holds_alternative<update_state::NeedsNewerLauncher>(f->updates.update_state));
  EXPECT_EQ(f.counts.installed, 3);
}

TEST(TaskMessage, LiveUpdateEndsTheSyncWithItsOutcome) {
  StateFixture f;
  f->job_progress = JobProgress{"Getting ready", "x", 0.2f};
  // A failed sync ends the job, shows the failure and leaves the game unprepared.
  f->apply_task_message(message::LiveUpdate{std::unexpected("Could not reach the update server.")});
  EXPECT_FALSE(f->job_progress);
  EXPECT_EQ(f->status_error, "Could not reach the update server.");
  EXPECT_FALSE(f->updates.prepared);

  f->job_progress = JobProgress{"Getting ready", "x", 0.2f};
  // An empty path means no new launcher, so the game is prepared and up to date, and no program is
  // started.
  f->apply_task_message(message::LiveUpdate{std::optional<std::filesystem::path>{}});
  EXPECT_FALSE(f->job_progress);
  EXPECT_FALSE(f->status_error);
  EXPECT_TRUE(f->updates.prepared);
  EXPECT_TRUE(std::holds_alternative<update_state::UpToDate>(f->updates.update_state));
  EXPECT_EQ(f.counts.installed, 2);
  EXPECT_TRUE(f.effects->started.empty());
}

TEST(TaskMessage, LiveUpdateWithALauncherHandsOverToIt) {
  struct Case {
    bool minimised, focused, background;
  };
  // Each case is minimised, focused: the background flag is passed when the window is minimised or
  // unfocused.
  for (auto c : {Case{false, true, false}, Case{true, true, true}, Case{false, false, true}}) {
    StateFixture f;
    f.effects->minimised = c.minimised;
    f.effects->focused = c.focused;
    f->apply_task_message(
        message::LiveUpdate{std::optional<std::filesystem::path>("/data/live/Revovavoviv")});
    // The program is found and started on a job, never on the frame; the window closes once it
    // has started.
    EXPECT_TRUE(f.effects->started.empty());
    EXPECT_EQ(f.effects->close_calls, 0);
    // Running the handover job starts the program, then closes the window once.
    f.finish_jobs();
    ASSERT_EQ(f.effects->started.size(), 1u);
    const auto& run = f.effects->started[0];
    EXPECT_EQ(run.program, "/data/live/Revovavoviv");
    std::vector<std::string> args = {"--replace-launcher", "4242", "/opt/loader/revovavoviv-loader"};
    if (c.background) args.push_back("--background");
    EXPECT_EQ(run.args, args);
    ASSERT_EQ(run.env.size(), 1u);
    // The new launcher gets the same data home through this one variable.
    EXPECT_EQ(run.env[0].first, "REVOVAVOVIV_HOME");
    EXPECT_EQ(run.env[0].second, f.home.path().string());
    EXPECT_EQ(f.effects->close_calls, 1);
    EXPECT_FALSE(f->status_error);
  }
  // A launcher that cannot be handed over to is told, and the window stays open.
  struct Failure {
    void (*fail)(testing::FakeEffects&, const std::string& text);
    std::string text;
  };
  // Each failure puts its text into the fake, and the status error must carry that text unchanged
  // while the window stays open.
  const Failure failures[] = {
      {[](testing::FakeEffects& e, const std::string& text) { e.own_path = std::unexpected(text); },
       "The launcher could not find its own program (gone)."},
      {[](testing::FakeEffects& e, const std::string& text) { e.start_error = text; },
       "The new launcher could not start (denied)."},
  };
  for (const Failure& c : failures) {
    StateFixture f;
    c.fail(*f.effects, c.text);
    f->apply_task_message(message::LiveUpdate{std::optional<std::filesystem::path>("/x")});
    f.finish_jobs();
    EXPECT_EQ(f->status_error, c.text);
    EXPECT_EQ(f.effects->close_calls, 0) << c.text;
  }
}

TEST(TaskMessage, FilesVerifiedTellsSuccessAsANoticeAndFailureAsTheStatusError) {
  StateFixture f;
  f->updates.file_check_running = true;
  // Success is a notice with no hook call; failure below becomes the status error and counts one
  // installed call.
  f->apply_task_message(message::FilesVerified{"All 3 game files are intact (1.0 KB)."});
  EXPECT_FALSE(f->updates.file_check_running);
  EXPECT_EQ(notice_texts(*f), std::vector<std::string>{"All 3 game files are intact (1.0 KB)."});
  EXPECT_EQ(f.counts.installed, 0);
  f->updates.file_check_running = true;
  f->apply_task_message(message::FilesVerified{std::unexpected("A game file is damaged: x.")});
  EXPECT_FALSE(f->updates.file_check_running);
  EXPECT_EQ(f->status_error, "A game file is damaged: x.");
  EXPECT_EQ(f.counts.installed, 1);
}

// A job the player started tells its failure as it tells its success, with a notice (which
// readers hear), besides the status error every failure shows; a sync the window started by
// itself fails under the Play button only.
TEST(TaskMessage, AFailedJobThePlayerStartedIsToldAsANotice) {
  struct Case {
    const char* what;
    std::function<void(StateFixture&)> fail;
    bool told;
  };
  // Each case makes a job fail in its own way; told says whether a notice must carry the failure.
  const Case cases[] = {
      {"check files",
       [](StateFixture& f) {
         f->updates.file_check_running = true;
         f->apply_task_message(message::FilesVerified{std::unexpected("It failed.")});
       },
       true},
      {"check files, its job lost",
       [](StateFixture& f) {
         f->updates.file_check_running = true;
         // Calls the failure path directly, as when the check's job is lost and no message
         // arrives.
         file_check_failed(*f, "It failed.");
       },
       true},
      {"install",
       [](StateFixture& f) {
         f->apply_task_message(
             message::VersionChanged{VersionChange::Install, std::unexpected("It failed.")});
       },
       true},
      {"update",
       [](StateFixture& f) {
         f->apply_task_message(message::VersionChanged{VersionChange::Apply, std::unexpected("It failed.")});
       },
       true},
      {"sync by hand",
       [](StateFixture& f) {
         f->updates.sync_by_hand = true;
         f->apply_task_message(message::LiveUpdate{std::unexpected("It failed.")});
       },
       true},
      {"the window's own sync",
       [](StateFixture& f) { f->apply_task_message(message::LiveUpdate{std::unexpected("It failed.")}); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StateFixture f;
    // Clears whatever construction said, so that only the failure's notices are examined.
    f->notices.clear();
    c.fail(f);
    const auto notices = notice_texts(*f);
    const bool told =
        std::ranges::any_of(notices, [](const std::string& n) { return n.ends_with("It failed."); });
    EXPECT_EQ(told, c.told);
    if (told) {
      EXPECT_EQ(f->notices.back().kind, NoticeKind::Error);
    }
    // Every case, including those that never set the flag, ends with no file check running.
    EXPECT_FALSE(f->updates.file_check_running);
  }
}

// Check now, Prepare again and the failure card's Try again start the sync by hand; the window's
// own sync (as it opens, when a newer release is seen) does not.
TEST(TaskMessage, OnlyTheSyncsThePlayerAsksForAreByHand) {
  WindowConfig config;
  // A live sync that does nothing makes construction start the window's own sync, which is not by
  // hand.
  config.live_sync = [](auto&&...) -> LiveSyncOutcome { return {}; };
  StateFixture f(config);
  ASSERT_TRUE(f->job_progress);
  EXPECT_FALSE(f->updates.sync_by_hand) << "the sync as the window opens";
  // Drops the construction sync so that the syncs started below are the only jobs.
  f.forget_construction_sync();
  for (auto start : {check_for_update, start_prepare}) {
    // Reset before each start, so that the check shows the start itself sets the flag.
    f->updates.sync_by_hand = false;
    start(*f);
    EXPECT_TRUE(f->updates.sync_by_hand);
    f.finish_jobs();
  }
}

TEST(TaskMessage, MessagesAreAppliedInArrivalOrder) {
  StateFixture f;
  auto link = f->job_link();
  // Posting only queues the message and asks for a repaint; nothing is applied until
  // drain_task_messages.
  post_and_repaint(link, message::Progress{{"Getting ready", "a", 0.1f}});
  post_and_repaint(link, message::Progress{{"Getting ready", "b", 0.2f}});
  post_and_repaint(link, message::LiveUpdate{std::unexpected("failed")});
  EXPECT_EQ(*f.effects->repaints, 3);
  // Applied in order, so the failure comes last: it ends the progress and sets the error, and only
  // the two progress messages count as derived; in any other order progress would remain.
  f->drain_task_messages();
  EXPECT_FALSE(f->job_progress);
  EXPECT_EQ(f->status_error, "failed");
  EXPECT_EQ(f.counts.derived, 2);
}

}  // namespace
}  // namespace loader::app
