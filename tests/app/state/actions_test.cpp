#include "app/state/account_state.hpp"
#include "app/state/credential_memo.hpp"
#include "app/state/dispatcher.hpp"
#include "app/state/file_dialogs.hpp"
#include "app/state/installed_state.hpp"
#include "app/state/play_button.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <span>
#include <thread>

#include "app/state/launcher_state.hpp"
#include "auth/account.hpp"
#include "characters/fixtures.hpp"
#include "characters/roster.hpp"
#include "core/step_seam.hpp"
#include "fake_desktop.hpp"
#include "fake_effects.hpp"
#include "game/game_process.hpp"
#include "game/play_history.hpp"
#include "game/prepare.hpp"
#include "game/readiness.hpp"
#include "state_fixture.hpp"
#include "store/data_lock.hpp"
#include "store/install.hpp"
#include "store/pack.hpp"
#include "store/running_game.hpp"
#include "store/turns.hpp"
#include "store/versions.hpp"
#include "support/bundle_builder.hpp"
#include "support/temp_dir.hpp"

namespace loader::app {
namespace {

using loader::app::testing::play_fields;
using loader::testing::read_text;
using loader::testing::TempDir;
using loader::testing::write_text;
using testing::FakeDesktop;
using testing::FakeEffects;
using Kind = game::PlayButtonKind;

// A headless window on a temporary data home, with the real installed-state refresh, fake
// effects and a fake desktop; jobs are recorded, not run.
struct Window {
  TempDir home;
  TempDir elsewhere;
  std::shared_ptr<FakeEffects> effects = std::make_shared<FakeEffects>();
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::unique_ptr<LauncherState> state;

  explicit Window(WindowConfig config = {}) {
    config.free_space = [](const std::filesystem::path&) -> std::expected<std::uint64_t, std::error_code> {
      return 100ull << 30;
    };
    config.environment = read_window_environment();
    state = std::make_unique<LauncherState>(WindowSetup{
        .store = store::load_settings(home.path()),
        .effects = effects,
        .config = std::move(config),
        .desktop = desktop,
    });
    effects->threads.clear();
  }
  LauncherState* operator->() { return state.get(); }
  void run(Action action, double at = 1.0) { run_action(*state, at, std::move(action)); }
  // Runs the action and what it started on jobs (a dialog, a log read, a sign-out) to the end.
  void answer(Action action) {
    run(std::move(action));
    finish_jobs();
  }
  void finish_jobs() { testing::finish_jobs(*effects, *state); }
  // The installed state and the roster read again, as after a player's request.
  void refresh() {
    state->refresh_installed_state();
    finish_jobs();
  }
  std::vector<std::string> notice_texts() const {
    std::vector<std::string> texts;
    for (const auto& n : state->notices) texts.push_back(n.text);
    return texts;
  }
  void install(const std::string& version, std::vector<std::string> notes = {}) {
    auto dir = elsewhere / ("bundle-" + version);
    auto manifest = loader::testing::manifest_for(version, {{"game.txt", "game " + version}});
    manifest.notes = std::move(notes);
    write_text(dir / "game.txt", "game " + version);
    write_text(dir / "manifest.json", *store::manifest_json_bytes(manifest));
    ASSERT_TRUE(store::install_bundle(home.path(), dir, store::BundleTrust::developer(), {}));
  }
};

// ---- the installed state ----------------------------------------------------------------

TEST(InstalledState, ReleaseNotesComeFromTheCurrentManifestOrTheDefaults) {
  Window w;
  w.refresh();
  EXPECT_TRUE(w->updates.release_notes.empty());
  auto defaults = release_notes_or_default(w->updates.release_notes);
  ASSERT_EQ(defaults.size(), 3u);
  EXPECT_EQ(defaults[0], "Wards protect bramblecots: owners build, visitors cannot.");
  EXPECT_EQ(defaults[2], "A new main menu and loading screen.");

  w.install("1.0.0", {"A", "B"});
  w.refresh();
  EXPECT_EQ(w->updates.release_notes, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(release_notes_or_default(w->updates.release_notes), w->updates.release_notes);
  EXPECT_EQ(w->updates.pointers.current, "1.0.0");
  EXPECT_EQ(w->play.status.installed, "1.0.0");

  // A damaged manifest gives no notes, and nothing else breaks.
  write_text(w.home / "versions" / "1.0.0" / "manifest.json", "{not json");
  w.refresh();
  EXPECT_TRUE(w->updates.release_notes.empty());
}

TEST(InstalledState, RowsLeaveOutVantideAndFollowTheWindowsOwnState) {
  Window w;
  w.install("1.0.0");
  w->updates.prepared = true;
  w->status_error = "The download was interrupted (timeout).";
  w.refresh();
  for (const auto& row : w->play.home_rows) EXPECT_NE(row.label, "Vantide");
  EXPECT_EQ(w->play.play_button_state.kind, Kind::TryAgain);
  EXPECT_EQ(w->play.play_button_state.subtitle, "The download was interrupted (timeout).");

  // The cheap refresh folds in progress and errors without reading the disk.
  w->status_error.reset();
  w->job_progress = JobProgress{"Getting ready", "Checking", NAN};
  refresh_play_button(*w.state);
  EXPECT_EQ(w->play.play_button_state.kind, Kind::None);
  EXPECT_EQ(w->play.play_button_state.label, "Getting ready");

  // A game that ended shows so at once, though the last read of the files saw it running.
  w->job_progress.reset();
  refresh_play_button(*w.state);
  const std::string idle = w->play.play_button_state.label;
  w->play.status.running = true;
  refresh_play_button(*w.state);
  EXPECT_EQ(w->play.play_button_state.label, idle);
  EXPECT_NE(idle, "Playing");
}

TEST(InstalledState, ASignOutFromTheCommandLineShowsAtTheNextRefresh) {
  Window w;
  auth::Account account{"Ada", "0123456789abcdef0123456789abcdef", std::nullopt};
  ASSERT_TRUE(auth::store_refresh_token(*w.effects->store, "refresh"));
  ASSERT_TRUE(auth::write_account_file(w.home.path(), account));
  w.refresh();
  ASSERT_TRUE(w->accounts.account.has_value());
  EXPECT_EQ(w->accounts.account->name, "Ada");
  ASSERT_TRUE(auth::forget_account(*w.effects->store, w.home.path()));
  w.refresh();
  EXPECT_FALSE(w->accounts.account.has_value());
}

TEST(InstalledState, ThePeriodicReadRunsOnAJobAndWakesTheWindowOnlyForAChange) {
  Window w;
  w.install("1.0.0");
  w.refresh();
  const int repaints = *w.effects->repaints;

  // The files on one job, the stored sign-in on another.
  w->start_installed_read();
  ASSERT_EQ(w.effects->threads.size(), 2u);
  w->start_installed_read();  // one read of each at a time
  EXPECT_EQ(w.effects->threads.size(), 2u);
  while (!w.effects->threads.empty()) w.effects->run_last_thread();
  EXPECT_EQ(*w.effects->repaints, repaints) << "an unchanged read woke the window";
  EXPECT_FALSE(w->task_receiver.try_receive());

  // A sign-in finished by the command line: the answer comes back as a message.
  auth::Account account{"Ada", "0123456789abcdef0123456789abcdef", std::nullopt};
  ASSERT_TRUE(auth::store_refresh_token(*w.effects->store, "refresh"));
  ASSERT_TRUE(auth::write_account_file(w.home.path(), account));
  w->start_installed_read();
  ASSERT_EQ(w.effects->threads.size(), 2u);
  while (!w.effects->threads.empty()) w.effects->run_last_thread();
  EXPECT_EQ(*w.effects->repaints, repaints + 1);
  EXPECT_FALSE(w->accounts.account.has_value()) << "a job touched the window's state";
  w->drain_task_messages();
  ASSERT_TRUE(w->accounts.account.has_value());
  EXPECT_EQ(w->accounts.account->name, "Ada");
  EXPECT_EQ(w->play.status.installed, "1.0.0");
}

// A game the command line saw end while the window is open counts in Home's play history from
// the next periodic read; the window's own games are added to it, not written over it.
TEST(InstalledState, AGameThatEndedOnTheCommandLineShowsInThePlayHistory) {
  Window w;
  w.install("1.0.0");
  w.refresh();
  ASSERT_EQ(w->play_flow.history().sessions, 0u);
  const game::FinishedGame elsewhere{120, 1'700'000'000};
  ASSERT_TRUE(game::save_finished_games(w.home.path(), std::span(&elsewhere, 1)));
  w->start_installed_read();
  while (!w.effects->threads.empty()) w.effects->run_last_thread();
  w->drain_task_messages();
  EXPECT_EQ(w->play_flow.history(), (game::History{120, 1, 1'700'000'000}));
}

// A roster changed from the command line, or ledgers the game wrote, show at the next
// periodic refresh even when nothing else changed.
TEST(InstalledState, ThePeriodicRefreshReadsTheRosterAgain) {
  Window w;
  w.install("1.0.0");
  w.refresh();
  ASSERT_TRUE(w->roster_view.roster);
  EXPECT_TRUE(w->roster_view.roster->characters.empty());

  const std::string key = characters::account_key_for(std::nullopt, w->store.settings.player_name);
  characters::Roster changed;
  changed.characters = {characters::testing::character('1')};
  ASSERT_TRUE(characters::save_roster(changed, w.home.path(), key));
  w->start_installed_read();
  w.finish_jobs();
  ASSERT_TRUE(w->roster_view.roster);
  EXPECT_EQ(w->roster_view.roster->characters.size(), 1u);
}

// While their files stand still, the periodic refresh reads neither the roster nor the game's
// ledgers again, and the roster shown stays; a ledger the game writes is read at the next one.
std::atomic<int> ledgers_read{0};
void count_ledger_reads(std::string_view step) {
  if (step == "ledger:looked") ++ledgers_read;
}

TEST(InstalledState, TheRosterIsReadAgainOnlyOnceItsFilesChange) {
  using characters::testing::id_of;
  Window w;
  w.install("1.0.0");
  const std::string key = characters::account_key_for(std::nullopt, w->store.settings.player_name);
  characters::Roster roster;
  roster.characters = {characters::testing::character('d')};
  ASSERT_TRUE(characters::save_roster(roster, w.home.path(), key));
  characters::testing::TestLedger ledger;
  ledger.rows = {{id_of('1'), id_of('d')}};
  const auto ledger_file = characters::bridge_dir(w.home.path(), key) / "north.tchar";
  write_text(ledger_file, ledger.text());
  w.refresh();  // the ledger is taken into the roster, which is saved
  ASSERT_TRUE(w->roster_view.roster);
  ASSERT_EQ(w->roster_view.roster->characters.size(), 1u);
  EXPECT_EQ(w->roster_view.roster->characters[0].id, id_of('1'));
  // Files changed in the last two seconds are read at every refresh, whatever their times say.
  for (int i = 0; i < 50 && !characters::roster_files_stamp(w.home.path(), key); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  w->start_installed_read();
  w.finish_jobs();

  core::set_step_hook(count_ledger_reads);
  ledgers_read = 0;
  for (int i = 0; i < 2; ++i) {
    w->start_installed_read();
    w.finish_jobs();
  }
  EXPECT_EQ(ledgers_read, 0);
  ASSERT_TRUE(w->roster_view.roster);
  EXPECT_EQ(w->roster_view.roster->characters.size(), 1u);

  ledger.rows.push_back({id_of('2'), id_of('3')});
  ledger.rows.back().state = "D";
  ledger.rows.back().stats = "1,2,3,4,5,1";
  write_text(ledger_file, ledger.text());
  w->start_installed_read();
  w.finish_jobs();
  core::set_step_hook(nullptr);
  EXPECT_EQ(ledgers_read, 1);
  ASSERT_TRUE(w->roster_view.roster);
  EXPECT_EQ(w->roster_view.roster->characters.size(), 2u);
}

TEST(InstalledState, ARefreshAskedForWhileAReadRunsFollowsItAndAsksTheStoreAgain) {
  Window w;
  w.refresh();
  w->start_installed_read();
  ASSERT_EQ(w.effects->threads.size(), 2u);
  w->refresh_installed_state();  // after a player's request, while the reads run
  EXPECT_EQ(w.effects->threads.size(), 2u) << "one read of each at a time";
  while (!w.effects->threads.empty()) w.effects->run_last_thread();
  w->drain_task_messages();
  auth::Account account{"Ada", "0123456789abcdef0123456789abcdef", std::nullopt};
  ASSERT_TRUE(auth::store_refresh_token(*w.effects->store, "refresh"));
  ASSERT_TRUE(auth::write_account_file(w.home.path(), account));
  EXPECT_FALSE(w->accounts.account.has_value());
  // The next frame starts the reads that were asked for.
  w->run_frame_steps();
  ASSERT_EQ(w.effects->threads.size(), 2u);
  w.finish_jobs();
  EXPECT_TRUE(w->accounts.account.has_value());
}

// Counts the reads that reach the system's store.
class CountingStore final : public platform::CredentialStore {
 public:
  int reads = 0;
  std::expected<std::optional<std::string>, platform::CredentialError> answer = std::optional<std::string>{};
  std::expected<std::optional<std::string>, platform::CredentialError> read(std::string_view,
                                                                            std::string_view) override {
    ++reads;
    return answer;
  }
  std::expected<void, platform::CredentialError> changed = {};  // what writes and removals answer
  std::expected<void, platform::CredentialError> write(std::string_view, std::string_view,
                                                       std::string_view) override {
    return changed;
  }
  std::expected<void, platform::CredentialError> remove(std::string_view, std::string_view) override {
    return changed;
  }
};

TEST(CredentialMemo, AsksTheStoreAgainOnlyWhenTheAccountFileChangesOrItForgets) {
  TempDir home;
  auto store = std::make_shared<CountingStore>();
  CredentialMemo memo;
  memo.set_store(store);
  memo.watch_account_file(home.path());
  EXPECT_EQ(memo.read("s", "u").value(), std::nullopt);
  (void)memo.read("s", "u");
  EXPECT_EQ(store->reads, 1);
  (void)memo.read("s", "other");
  EXPECT_EQ(store->reads, 2);

  memo.watch_account_file(home.path());  // unchanged (still missing)
  (void)memo.read("s", "u");
  EXPECT_EQ(store->reads, 2);

  store->answer = std::optional<std::string>{"token"};
  write_text(home / auth::ACCOUNT_FILE, "{}");
  memo.watch_account_file(home.path());
  EXPECT_EQ(memo.read("s", "u").value(), "token");
  EXPECT_EQ(store->reads, 3);
  memo.watch_account_file(home.path());
  (void)memo.read("s", "u");
  EXPECT_EQ(store->reads, 3);

  // An unreachable store is not asked again every time either.
  store->answer =
      std::unexpected(platform::CredentialError{platform::CredentialError::Kind::Unavailable, "no bus"});
  memo.forget();
  EXPECT_FALSE(memo.read("s", "u").has_value());
  EXPECT_FALSE(memo.read("s", "u").has_value());
  EXPECT_EQ(store->reads, 4);

  // A write through it forgets what it knew.
  ASSERT_TRUE(memo.write("s", "u", "new"));
  (void)memo.read("s", "u");
  EXPECT_EQ(store->reads, 5);
}

TEST(ChooseVantideFolder, KeepsOnlyAFolderWithTheGameFiles) {
  Window w;
  auto good = w.elsewhere / "vantide";
  write_text(good / "versions" / "26.3" / "26.3.json", "{}");
  write_text(good / "versions" / "26.3" / "26.3.jar", "jar");
  auto bad = w.elsewhere / "empty";
  write_text(bad / "versions" / "26.3" / "26.3.json", "{}");

  // Cancelled: nothing at all.
  w.answer(action::ChooseGameFiles{});
  ASSERT_EQ(w.desktop->dialogs.size(), 1u);
  EXPECT_EQ(w.desktop->dialogs[0].title,
            "Choose the folder with Vantide's game files (the one holding 'versions')");
  EXPECT_TRUE(w->notices.empty());

  w.desktop->answers.push_back({bad});
  w.answer(action::ChooseGameFiles{});
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{"That folder does not hold Vantide's 26.3 files."});
  EXPECT_FALSE(w->store.settings.files_dir.has_value());

  w.desktop->answers.push_back({good});
  w.answer(action::StatusButton{Kind::FindVantide});
  EXPECT_EQ(w->notices.back().text, "Found Vantide's 26.3 files.");
  EXPECT_EQ(w->store.settings.files_dir, good);
  EXPECT_EQ(store::load_settings(w.home.path()).settings.files_dir, good);
}

TEST(ChooseVantideFolder, StartsInTheVantideLaunchersFolderWhenThereIsOne) {
  TempDir data;
  loader::testing::ScopedEnv xdg("XDG_DATA_HOME", data.path().string().c_str());
  std::filesystem::create_directories(data / "vantide-launcher");
  Window w;
  w.answer(action::ChooseGameFiles{});
  ASSERT_EQ(w.desktop->dialogs.size(), 1u);
  EXPECT_EQ(w.desktop->dialogs[0].file_name, (data / "vantide-launcher").string());
}

// Without a chooser of the desktop's the window opens its own; the action runs on once the
// player confirms it, and a cancelled one leaves everything as it was.
TEST(WindowChooser, FolderActionsGoOnWithTheConfirmedFolder) {
  TempDir data;
  loader::testing::ScopedEnv xdg("XDG_DATA_HOME", data.path().string().c_str());
  std::filesystem::create_directories(data / "vantide-launcher");
  Window w;
  w.desktop->own_dialogs = false;
  auto good = w.elsewhere / "vantide";
  write_text(good / "versions" / "26.3" / "26.3.json", "{}");
  write_text(good / "versions" / "26.3" / "26.3.jar", "jar");

  w.answer(action::StatusButton{Kind::FindVantide});
  ASSERT_TRUE(w->modal);
  auto* open = std::get_if<modal::FileChooser>(&*w->modal);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->chooser.request.kind, FileDialogRequest::Kind::Folder);
  EXPECT_EQ(open->chooser.request.title,
            "Choose the folder with Vantide's game files (the one holding 'versions')");
  EXPECT_EQ(open->chooser.folder, std::filesystem::canonical(data / "vantide-launcher"));
  EXPECT_TRUE(w->notices.empty());

  // Cancelled: closed, nothing chosen, and a later confirm has nothing to answer.
  w.run(action::CloseModal{});
  w.run(action::FileChosen{{good}});
  EXPECT_FALSE(w->modal);
  EXPECT_TRUE(w->notices.empty());
  EXPECT_FALSE(w->store.settings.files_dir);

  w.answer(action::ChooseGameFiles{});
  w.answer(action::FileChosen{{good}});
  EXPECT_FALSE(w->modal);
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{"Found Vantide's 26.3 files."});
  EXPECT_EQ(w->store.settings.files_dir, good);

  auto bundle = w.elsewhere / "bundle";
  loader::testing::make_bundle(bundle, "2.0.0", {{"game.txt", "two"}});
  w.answer(action::InstallBundle{});
  ASSERT_TRUE(w->modal);
  EXPECT_EQ(std::get<modal::FileChooser>(*w->modal).chooser.request.title,
            "Choose a game bundle folder (with manifest.json)");
  EXPECT_EQ(w->updates.pointers.current, std::nullopt);
  w.run(action::FileChosen{{bundle}});
  w.finish_jobs();
  EXPECT_EQ(w->notices.back().text, "Installed 2.0.0.");
  EXPECT_EQ(w->updates.pointers.current, "2.0.0");
  // The desktop was never asked to show anything of its own beyond saying it had nothing.
  EXPECT_TRUE(w.desktop->dialogs.empty());
}

// A dialog that opened while the desktop was asked for its chooser (the release notes) stays when
// the desktop has none: the window's own chooser waits behind it and shows once it has closed.
TEST(WindowChooser, WaitsBehindADialogOpenedMeanwhile) {
  Window w;
  w.desktop->own_dialogs = false;
  w.run(action::ChooseGameFiles{});
  w.run(action::ShowReleaseNotes{});
  w.finish_jobs();
  w->run_frame_steps();
  ASSERT_TRUE(w->modal);
  EXPECT_TRUE(std::holds_alternative<modal::ReleaseNotes>(*w->modal)) << "the notes stay";

  w.run(action::CloseModal{});
  w->run_frame_steps();
  ASSERT_TRUE(w->modal);
  auto* open = std::get_if<modal::FileChooser>(&*w->modal);
  ASSERT_NE(open, nullptr) << "the chooser shows once the notes have closed";
  EXPECT_EQ(open->chooser.request.title,
            "Choose the folder with Vantide's game files (the one holding 'versions')");
  EXPECT_FALSE(w->file_dialog_open);
}

// The window's own chooser lists the folders the player moves to on jobs: the answer arrives as a
// message, and only the newest move's listing is shown.
TEST(WindowChooser, ItsListingsArriveAsMessages) {
  Window w;
  auto root = std::filesystem::canonical(w.elsewhere.path());
  loader::testing::make_bundle(root / "bundles" / "one", "2.0.0", {{"game.txt", "two"}});
  w->modal = modal::FileChooser{
      open_file_chooser({.kind = FileDialogRequest::Kind::Folder, .title = "Choose"}, root / "bundles"),
      [](LauncherState& state, std::vector<std::filesystem::path> chosen) {
        start_version_change(state, VersionChange::Install, chosen.front());
      }};
  auto chooser = [&]() -> const FileChooser& { return std::get<modal::FileChooser>(*w->modal).chooser; };
  ASSERT_EQ(chooser().entries.size(), 1u);

  w.run(action::Chooser{chooser_step::Parent{}});
  ASSERT_EQ(w.effects->threads.size(), 1u);
  EXPECT_TRUE(chooser().listing);
  EXPECT_EQ(chooser().folder, root / "bundles") << "shown until the listing comes";
  w.run(action::Chooser{chooser_step::Location{"one"}});
  ASSERT_EQ(w.effects->threads.size(), 2u);
  // The newer move's answer comes first; the older one's, coming last, is dropped.
  w.effects->run_last_thread();
  w->drain_task_messages();
  EXPECT_EQ(chooser().folder, root / "bundles" / "one");
  EXPECT_FALSE(chooser().listing);
  w.effects->run_last_thread();
  w->drain_task_messages();
  EXPECT_EQ(chooser().folder, root / "bundles" / "one");

  w.run(action::Chooser{chooser_step::Confirm{}});
  w.finish_jobs();
  EXPECT_FALSE(w->modal);
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{"Installed 2.0.0."});
}

// What an ask names follows its answer once, whether the desktop's dialog or the window's own
// chooser answers; a cancel, an empty confirm, an ask while a dialog is open, or a dialog whose
// job could not start, runs nothing.
TEST(FileDialogs, WhatTheAskNamesRunsOnceWithTheAnswer) {
  using Paths = std::vector<std::filesystem::path>;
  Window w;
  const Paths both = {w.elsewhere / "a.png", w.elsewhere / "b.png"};
  std::vector<Paths> ran;
  auto ask = [&] {
    ask_for_paths(*w.state, {.kind = FileDialogRequest::Kind::OpenFiles, .title = "Pick"},
                  [&](LauncherState&, Paths chosen) { ran.push_back(std::move(chosen)); });
  };

  w.desktop->answers.push_back(both);
  ask();
  ask();
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{std::string(FILE_DIALOG_OPEN)});
  EXPECT_TRUE(ran.empty()) << "the answer comes with a later frame";
  w.finish_jobs();
  EXPECT_EQ(ran, std::vector<Paths>{both});
  EXPECT_EQ(w.desktop->dialogs.size(), 1u);

  ask();  // no answer scripted: cancelled
  w.finish_jobs();
  EXPECT_EQ(ran.size(), 1u);

  w.desktop->own_dialogs = false;
  for (Action end : {Action{action::CloseModal{}}, Action{action::FileChosen{}}}) {
    ask();
    w.finish_jobs();
    ASSERT_TRUE(w->modal);
    w.run(std::move(end));
    EXPECT_FALSE(w->modal);
  }
  w.run(action::FileChosen{both});  // no chooser open any more
  EXPECT_EQ(ran.size(), 1u);
  ask();
  w.finish_jobs();
  w.run(action::FileChosen{{both[0]}});
  w.run(action::FileChosen{{both[1]}});
  EXPECT_EQ(ran, (std::vector<Paths>{both, {both[0]}}));

  // A dialog's job that cannot start says so, and leaves the next ask free.
  w->notices.clear();
  w.effects->refuse_threads = true;
  ask();
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{std::string(JOB_NOT_STARTED)});
  w.effects->refuse_threads = false;
  ask();
  w.finish_jobs();
  EXPECT_TRUE(w->modal);
  EXPECT_EQ(ran.size(), 2u);
}

// ---- dialogs and pages -------------------------------------------------------------------

TEST(RunAction, DialogsOpenAndClose) {
  Window w;
  w.run(action::OpenAccount{});
  EXPECT_TRUE(std::holds_alternative<modal::Account>(*w->modal));

  w->store.settings.player_name = "Ada_1";
  w.run(action::StatusButton{Kind::ChooseName});
  ASSERT_TRUE(std::holds_alternative<modal::PlayerName>(*w->modal));
  EXPECT_EQ(std::get<modal::PlayerName>(*w->modal).name, "Ada_1");
  w->store.settings.player_name.reset();
  w.run(action::ChangeName{});
  EXPECT_EQ(std::get<modal::PlayerName>(*w->modal).name, "");

  write_text(w.home / "logs" / "latest.log", "line one\n");
  w.answer(action::ViewLog{});
  ASSERT_TRUE(std::holds_alternative<modal::GameLog>(*w->modal));
  EXPECT_EQ(std::get<modal::GameLog>(*w->modal).text, game::redacted_log_tail(w.home.path()));

  w.run(action::CloseModal{});
  EXPECT_FALSE(w->modal.has_value());
  w.run(action::CloseModal{});  // nothing open: nothing happens
  EXPECT_FALSE(w->modal.has_value());
}

TEST(RunAction, ClosingTheSignInDialogStopsItsJob) {
  Window w;
  modal::MicrosoftSignIn dialog;
  auto cancel = dialog.cancel;
  w->modal = std::move(dialog);
  w.run(action::CloseModal{});
  EXPECT_FALSE(w->modal.has_value());
  EXPECT_TRUE(cancel->stop_requested());
}

TEST(RunAction, ReleaseNotesShowTheDownloadedVersionFirst) {
  Window w;
  w.install("1.0.0", {"Installed note"});
  w.refresh();
  w.run(action::ShowReleaseNotes{});
  auto* notes = std::get_if<modal::ReleaseNotes>(&*w->modal);
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->version, "1.0.0");
  EXPECT_EQ(notes->notes, std::vector<std::string>{"Installed note"});

  w->updates.update_state = update_state::Downloaded{"1.1.0", {"New"}};
  w.run(action::ShowReleaseNotes{});
  notes = std::get_if<modal::ReleaseNotes>(&*w->modal);
  EXPECT_EQ(notes->version, "1.1.0");
  EXPECT_EQ(notes->notes, std::vector<std::string>{"New"});

  Window empty;
  empty.run(action::ShowReleaseNotes{});
  notes = std::get_if<modal::ReleaseNotes>(&*empty->modal);
  EXPECT_EQ(notes->version, "");
  EXPECT_EQ(notes->notes.size(), 3u);
}

TEST(RunAction, ShowPageSwitchesOnceAndMeasuresForSettings) {
  Window w;
  auto refreshed = w->play.refreshed_at;
  w.effects->clock += std::chrono::seconds(1);
  w.run(action::ShowPage{Page::Home}, 5.0);  // already shown
  EXPECT_EQ(w->page_switched_at, 0.0);
  EXPECT_EQ(w->play.refreshed_at, refreshed);

  w.run(action::ShowPage{Page::About}, 6.0);
  EXPECT_EQ(w->page, Page::About);
  EXPECT_EQ(w->page_switched_at, 6.0);
  EXPECT_NE(w->play.refreshed_at, refreshed);
  EXPECT_FALSE(w->updates.storage_measuring);

  w.run(action::ShowPage{Page::Settings}, 7.0);
  EXPECT_TRUE(w->updates.storage_measuring);
  // The reads of the installed state and of the stored sign-in About asked for, and the
  // measurement: the reads asked for again wait for the ones under way.
  EXPECT_EQ(w.effects->threads.size(), 3u);
}

// ---- settings and name -------------------------------------------------------------------

TEST(RunAction, SaveSettingsClampsAndReportsAFailedWrite) {
  Window w;
  store::Settings asked = w->store.settings;
  asked.render_distance = 40;
  asked.window_height = 200;
  asked.window_width = 9000;
  w.answer(action::SaveSettings{asked});
  EXPECT_EQ(w->store.settings.render_distance, 32u);
  EXPECT_EQ(w->store.settings.window_height, 360u);
  EXPECT_EQ(w->store.settings.window_width, 7680u);
  EXPECT_EQ(store::load_settings(w.home.path()).settings.render_distance, 32u);
  EXPECT_TRUE(w->notices.empty());

  // A data home that is a file cannot be written: the clamped values stay in memory.
  w->store.data_home = w.elsewhere / "a-file";
  write_text(w->store.data_home, "x");
  asked.render_distance = 1;
  w.answer(action::SaveSettings{asked});
  EXPECT_EQ(w->store.settings.render_distance, 2u);
  ASSERT_EQ(w->notices.size(), 1u);
  EXPECT_EQ(w->notices[0].kind, NoticeKind::Error);
  EXPECT_TRUE(w->notices[0].text.starts_with("Settings could not be saved: ")) << w->notices[0].text;
}

TEST(RunAction, SaveNameAcceptsOnlyPlayerNames) {
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {{"ab", true},   {"Ada_Lovelace_123", true},
                        {"a", false},   {std::string(17, 'a'), false},
                        {"Adé", false}, {"a b", false},
                        {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    w->modal = modal::PlayerName{c.name};
    w.answer(action::SaveName{c.name});
    EXPECT_EQ(w->modal.has_value(), !c.accepted);
    EXPECT_EQ(w->store.settings.player_name.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(w.notice_texts(), std::vector<std::string>{"You play as " + c.name + "."});
      EXPECT_EQ(store::load_settings(w.home.path()).settings.player_name, c.name);
    } else {
      EXPECT_TRUE(w->notices.empty());
    }
  }
}

// ---- installed versions ------------------------------------------------------------------

TEST(RunAction, InstallBundleFromAChosenFolder) {
  Window w;
  w.answer(action::InstallBundle{});  // cancelled
  ASSERT_EQ(w.desktop->dialogs.size(), 1u);
  EXPECT_EQ(w.desktop->dialogs[0].title, "Choose a game bundle folder (with manifest.json)");
  EXPECT_TRUE(w->notices.empty());
  EXPECT_TRUE(w.effects->threads.empty());

  auto bundle = w.elsewhere / "bundle";
  loader::testing::make_bundle(bundle, "2.0.0", {{"game.txt", "two"}});
  w->status_error = "old failure";
  w.desktop->answers.push_back({bundle});
  w->updates.prepared = true;
  w.run(action::InstallBundle{});
  // The desktop's chooser is asked on a job, and so is the install: the frame that asked for
  // them goes on drawing, with the Play button showing the work.
  ASSERT_EQ(w.effects->threads.size(), 1u);
  EXPECT_FALSE(w->job_progress);
  w.effects->run_last_thread();
  w->drain_task_messages();
  ASSERT_EQ(w.effects->threads.size(), 1u);
  EXPECT_EQ(w->updates.pointers.current, std::nullopt);
  ASSERT_TRUE(w->job_progress);
  EXPECT_EQ(w->job_progress->status, "Installing");
  w.finish_jobs();
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{"Installed 2.0.0."});
  EXPECT_FALSE(w->job_progress);
  EXPECT_FALSE(w->status_error.has_value());
  EXPECT_FALSE(w->updates.prepared) << "the bundle has no preparer, so the real check says no";
  EXPECT_EQ(w->updates.pointers.current, "2.0.0");

  // A folder without a manifest: the failure goes under the Play button, and is told as the
  // success was, with a notice.
  w.desktop->answers.push_back({w.elsewhere.path()});
  w.run(action::InstallBundle{});
  w.finish_jobs();
  ASSERT_TRUE(w->status_error.has_value());
  ASSERT_EQ(w->notices.size(), 2u);
  EXPECT_EQ(w->notices.back().text, *w->status_error);
  EXPECT_EQ(w->notices.back().kind, NoticeKind::Error);
  EXPECT_EQ(w->play.play_button_state.kind, Kind::TryAgain);
}

// A version change asked for while another job shows progress, or while the game runs, is
// not started, and the player is told so rather than left waiting for nothing.
TEST(RunAction, AVersionChangeThatCannotStartSaysSo) {
  Window w;
  w.install("1.0.0");
  w.install("1.1.0");
  w.refresh();
  for (Action asked :
       {Action(action::RollBack{}), Action(action::ApplyUpdate{}), Action(action::InstallBundle{})}) {
    w->notices.clear();
    w->job_progress = JobProgress{"Getting ready", "Checking for updates", 0};
    w.run(asked);
    EXPECT_TRUE(w.effects->threads.empty());
    EXPECT_TRUE(w.desktop->dialogs.empty()) << "no folder is asked for that could not be installed";
    EXPECT_EQ(w.notice_texts(), std::vector<std::string>{std::string(BUSY_NOTICE)});
  }
  w->job_progress.reset();
  w.run(action::RollBack{});
  EXPECT_EQ(w.effects->threads.size(), 1u);
}

TEST(RunAction, RollBackRemembersTheVersionLeftBehind) {
  Window w;
  w.run(action::RollBack{});
  w.finish_jobs();
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{"There is no earlier version to go back to."});
  EXPECT_EQ(w->notices[0].kind, NoticeKind::Error);

  Window v;
  v.install("1.0.0");
  v.install("1.1.0");
  v.refresh();
  v->updates.update_state = update_state::Downloaded{"1.2.0", {}};
  v.run(action::RollBack{});
  EXPECT_EQ(v->updates.pointers.current, "1.1.0") << "nothing changes before the job runs";
  v.finish_jobs();
  EXPECT_EQ(v.notice_texts(), std::vector<std::string>{"Now on 1.0.0."});
  EXPECT_EQ(v->store.settings.skip_version, "1.1.0");
  EXPECT_EQ(store::load_settings(v.home.path()).settings.skip_version, "1.1.0");
  EXPECT_TRUE(std::holds_alternative<update_state::NotChecked>(v->updates.update_state));
  EXPECT_EQ(v->updates.pointers.current, "1.0.0");
}

TEST(RunAction, RollBackWarnsWhenTheSkippedVersionCannotBeKept) {
  Window v;
  v.install("1.0.0");
  v.install("1.1.0");
  v.refresh();
  // settings.json cannot be replaced: a folder stands in its place.
  std::filesystem::create_directories(v.home / "settings.json" / "blocked");
  v.run(action::RollBack{});
  v.finish_jobs();
  ASSERT_EQ(v->notices.size(), 2u);
  EXPECT_EQ(v->notices[0].text, "Now on 1.0.0.");
  EXPECT_EQ(v->notices[1].kind, NoticeKind::Warning);
  EXPECT_TRUE(v->notices[1].text.starts_with("Settings could not be saved: ")) << v->notices[1].text;
  EXPECT_EQ(v->store.settings.skip_version, "1.1.0");
}

TEST(RunAction, ApplyUpdateWithNothingPendingOnlyRefreshes) {
  Window w;
  w.install("1.0.0");
  w->updates.update_state = update_state::Checking{};
  w.effects->clock += std::chrono::seconds(1);
  w.run(action::ApplyUpdate{});
  w.finish_jobs();
  EXPECT_TRUE(w->notices.empty());
  EXPECT_TRUE(std::holds_alternative<update_state::Checking>(w->updates.update_state));
  EXPECT_EQ(w->play.refreshed_at, w.effects->clock);

  // A pending version that is not there fails and says so.
  auto pointers = store::read_pointers(w.home.path());
  pointers.pending = "9.9.9";
  ASSERT_TRUE(store::write_pointers(pointers, w.home.path()));
  w.run(action::ApplyUpdate{});
  w.finish_jobs();
  ASSERT_EQ(w->notices.size(), 1u);
  EXPECT_TRUE(w->notices[0].text.starts_with("The update could not be applied: ")) << w->notices[0].text;
  EXPECT_TRUE(std::holds_alternative<update_state::NotChecked>(w->updates.update_state));
}

TEST(RunAction, AVersionChangeIsNotStartedWhileAnotherJobReportsProgress) {
  Window w;
  w.install("1.0.0");
  w.install("1.1.0");
  w->job_progress = JobProgress{"Getting ready", "Checking for updates", 0.0f};
  w.run(action::RollBack{});
  EXPECT_TRUE(w.effects->threads.empty());
  EXPECT_EQ(w->job_progress->status, "Getting ready");
}

// While another process (played here by another thread) changes the game files, a version
// change waits for it as the commands do, saying so under Play, and then goes ahead; the
// window's thread never waits. Stopped while it waits (the window closing), it changes nothing.
TEST(RunAction, AVersionChangeWaitsForTheDataLockOnItsJob) {
  Window w;
  w.install("1.0.0");
  w.install("1.1.0");
  w.refresh();
  const std::string pointers = loader::testing::read_text(w.home / "versions/pointers.json");
  std::promise<void> taken, release;
  std::thread holder([&] {
    auto lock = store::DataLock::take(w.home.path());
    taken.set_value();
    release.get_future().wait();
  });
  taken.get_future().wait();

  // Told once that it waits: the job's first repaint request.
  auto told = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  *w.effects->repaint_hook = [told, once] { std::call_once(*once, [&] { told->set_value(); }); };
  w.run(action::RollBack{});
  ASSERT_EQ(w.effects->threads.size(), 1u);
  std::thread job(std::move(w.effects->threads.back()));
  w.effects->threads.clear();
  told->get_future().wait();
  w->drain_task_messages();
  ASSERT_TRUE(w->job_progress);
  EXPECT_EQ(w->job_progress->status, "Rolling back");
  EXPECT_EQ(w->job_progress->detail, store::DATA_LOCK_WAIT);
  EXPECT_EQ(loader::testing::read_text(w.home / "versions/pointers.json"), pointers);

  release.set_value();
  holder.join();
  job.join();
  w->drain_task_messages();
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{"Now on 1.0.0."});
  EXPECT_FALSE(w->job_progress);
  w.finish_jobs();  // the read of the installed state the change ends with

  // Stopped while waiting: nothing changes and nothing is posted.
  std::promise<void> taken_again, release_again;
  std::thread second_holder([&] {
    auto lock = store::DataLock::take(w.home.path());
    taken_again.set_value();
    release_again.get_future().wait();
  });
  taken_again.get_future().wait();
  auto told_again = std::make_shared<std::promise<void>>();
  auto once_again = std::make_shared<std::once_flag>();
  *w.effects->repaint_hook = [told_again, once_again] {
    std::call_once(*once_again, [&] { told_again->set_value(); });
  };
  const std::string rolled = loader::testing::read_text(w.home / "versions/pointers.json");
  w.run(action::RollBack{});
  ASSERT_EQ(w.effects->threads.size(), 1u);
  std::thread stopped(std::move(w.effects->threads.back()));
  w.effects->threads.clear();
  told_again->get_future().wait();
  w.effects->stop_jobs.request_stop();
  stopped.join();
  release_again.set_value();
  second_holder.join();
  w->drain_task_messages();
  EXPECT_EQ(loader::testing::read_text(w.home / "versions/pointers.json"), rolled);
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{"Now on 1.0.0."});
}

TEST(RunAction, CheckFilesStartsOneJobAtATime) {
  Window w;
  w.answer(action::CheckFiles{});
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{"No game is installed to check."});
  w.install("1.0.0");
  w.run(action::CheckFiles{});
  w.run(action::CheckFiles{});
  EXPECT_TRUE(w->updates.file_check_running);
  EXPECT_EQ(w.effects->threads.size(), 1u);
}

// ---- play --------------------------------------------------------------------------------

TEST(RunAction, PlayPicksItsTarget) {
  Window w;
  std::filesystem::create_directories(w.home / "game" / "saves" / "My World");
  w->play.realm_endpoint.reset();
  w.run(action::Play{"My World"});
  EXPECT_TRUE(w->play_flow.starting());
  EXPECT_TRUE(play_fields(*w.state).launching_world);
  ASSERT_EQ(w.effects->threads.size(), 1u);

  // A name that is no folder name, or a missing world: the default target, still solo-flagged.
  for (std::string name : {"../escape", "Missing", ""}) {
    Window v;
    v->play.realm_endpoint = "realm.example:25565";
    v.run(action::Play{name});
    EXPECT_TRUE(play_fields(*v.state).launching_world) << name;
    EXPECT_TRUE(v->play_flow.starting()) << name;
  }
}

TEST(RunAction, ADeclinedPlayDoesNotLeaveTheWorldFlagBehind) {
  Window w;
  std::filesystem::create_directories(w.home / "game" / "saves" / "World");
  w->job_progress = JobProgress{"Getting ready", "", 0};
  w.run(action::Play{"World"});
  EXPECT_FALSE(w->play_flow.starting());
  EXPECT_FALSE(play_fields(*w.state).launching_world);
}

// A Play press never ends in silence: a game the window's key does not vouch for is told on the
// Play button before any press and where a press was; a missing game and a job under way are told
// too.
TEST(PlayPress, ARefusedPlayIsToldWhereThePressWas) {
  const std::string refusal =
      "The installed game (1.0.0) is not signed with the key this launcher trusts, so it cannot start. A new "
      "release of Tollen, or installing it again, mends this.";
  WindowConfig release;
  release.trust = store::BundleTrust::signed_with(loader::testing::test_public_key());
  Window w(release);
  w->play.realm_endpoint.reset();
  w->store.settings.player_name = "Alex";
  w->updates.prepared = true;
  w.install("1.0.0");  // unsigned: a developer's install
  w.refresh();
  EXPECT_EQ(w->play.play_button_state, (game::PlayButton{"Cannot start", refusal, {}, false, Kind::None}));
  EXPECT_EQ(w->play.home_rows.front(), (game::StatusRow{"1.0.0 - cannot start", "Tollen", 4}));

  // Home's Play buttons queue the play itself: the play job's check refuses, and says why.
  w.answer(action::PlayRealmOrSolo{});
  EXPECT_FALSE(w->play_flow.starting());
  EXPECT_TRUE(w.effects->game_commands.empty());
  EXPECT_EQ(w->status_error, refusal);
  EXPECT_EQ(w->play.play_button_state.subtitle, refusal);

  // Nothing installed: said, not dropped.
  Window empty;
  empty->play.realm_endpoint.reset();
  empty->store.settings.player_name = "Alex";
  empty.answer(action::PlayRealmOrSolo{});
  EXPECT_FALSE(empty->play_flow.starting());
  EXPECT_EQ(empty->status_error, "No bundle is installed.");

  // A job under way: the press waits for nothing, and the player is told so.
  Window busy;
  busy->job_progress = JobProgress{"Getting ready", "", 0};
  busy.run(action::PlayRealmOrSolo{});
  EXPECT_FALSE(busy->play_flow.starting());
  EXPECT_TRUE(busy.effects->threads.empty());
  EXPECT_EQ(busy.notice_texts(), std::vector<std::string>{std::string(BUSY_NOTICE)});
}

// ---- links, folders, clipboard -------------------------------------------------------------

TEST(RunAction, LinksFoldersAndTheClipboardGoThroughTheDesktop) {
  Window w;
  w.answer(action::OpenLink{"https://www.gnu.org/licenses/lgpl-3.0.html"});
  w.answer(action::OpenLink{"https://example.com/"});
  w.answer(action::OpenFolder{w.home / "logs" / "new"});
  EXPECT_EQ(w.desktop->opened, (std::vector<std::string>{"https://www.gnu.org/licenses/lgpl-3.0.html",
                                                         (w.home / "logs" / "new").string()}));
  EXPECT_TRUE(std::filesystem::is_directory(w.home / "logs" / "new"));

  write_text(w.home / "logs" / "latest.log", "hello\n");
  w.answer(action::CopyLog{});
  w.run(action::CopyText{"ABCD-EFGH"});
  ASSERT_EQ(w.desktop->clipboard.size(), 2u);
  EXPECT_EQ(w.desktop->clipboard[0], game::redacted_log_tail(w.home.path()));
  EXPECT_EQ(w.desktop->clipboard[1], "ABCD-EFGH");
  EXPECT_EQ(w.notice_texts(),
            (std::vector<std::string>{
                fmt::format("Opening {} in the file manager.", (w.home / "logs" / "new").string()),
                "Log copied. Tokens and your user name are removed."}));

  w.answer(action::StatusButton{Kind::FreeUpSpace});
  EXPECT_EQ(w.desktop->opened.back(), w.home.path().string());
  EXPECT_EQ(w->notices.back().text, "Free up space on that drive, then try again.");
  EXPECT_EQ(w->notices.back().kind, NoticeKind::Warning);
}

// ---- accounts ----------------------------------------------------------------------------

TEST(RunAction, SignOutSaysWhetherItWorked) {
  Window w;
  ASSERT_TRUE(auth::store_refresh_token(*w.effects->store, "refresh"));
  ASSERT_TRUE(
      auth::write_account_file(w.home.path(), {"Ada", "0123456789abcdef0123456789abcdef", std::nullopt}));
  w.answer(action::SignOut{});
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{"Signed out."});
  EXPECT_FALSE(std::filesystem::exists(w.home / "account.json"));
  EXPECT_FALSE(w->accounts.account.has_value());

  // account.json cannot be removed: without the token it no longer counts, so the player is
  // signed out, and warned about the file left behind.
  Window v;
  ASSERT_TRUE(auth::store_refresh_token(*v.effects->store, "refresh"));
  std::filesystem::create_directories(v.home / "account.json" / "inside");
  v.answer(action::SignOut{});
  ASSERT_EQ(v->notices.size(), 2u);
  EXPECT_EQ(v->notices[0].kind, NoticeKind::Information);
  EXPECT_EQ(v->notices[0].text, "Signed out.");
  EXPECT_EQ(v->notices[1].kind, NoticeKind::Warning);
  EXPECT_TRUE(v->notices[1].text.starts_with("Could not remove the stored account ")) << v->notices[1].text;
  EXPECT_FALSE(auth::read_refresh_token(*v.effects->store));
  EXPECT_FALSE(v->accounts.account.has_value());

  // A keyring that cannot be reached may still hold the sign-in: the player is not told
  // otherwise.
  Window u;
  auto unreachable = std::make_shared<CountingStore>();
  unreachable->changed =
      std::unexpected(platform::CredentialError{platform::CredentialError::Kind::Unavailable, "no bus"});
  u.effects->credentials_override = unreachable;
  u.answer(action::SignOut{});
  ASSERT_EQ(u->notices.size(), 1u);
  EXPECT_EQ(u->notices[0].kind, NoticeKind::Error);
  EXPECT_EQ(u->notices[0].text,
            "Could not remove your sign-in: the system credential store could not be reached (no bus).");
}

// The launcher account's replies change the keyring on one writer, in the order they came: a
// sign-out's removal waits for the sign-in's write that a locked keyring still holds, so no
// session is left stored after "signed out".
TEST(KeyringChanges, ALaterChangeWaitsForTheOneTheKeyringHolds) {
  Window w;
  auto reply = [&](const char* body) {
    auto [receiver, sender] = AccountReplyReceiver::make();
    w->accounts.account_panel_state.reply_receiver = std::move(receiver);
    sender(auth::AccountServiceReply(nlohmann::json::parse(body)));
    apply_account_reply(*w.state);
  };
  reply(R"({"status":200,"meta":{"is_authenticated":true,"session_token":"tok"},
            "data":{"user":{"username":"ada"}}})");
  ASSERT_EQ(w.effects->threads.size(), 1u) << "the write waits on its job, held by the keyring";
  reply(R"({"status":410})");
  w.run(action::SignOut{});
  EXPECT_EQ(w.effects->threads.size(), 1u) << "the later changes wait for the writer";
  EXPECT_FALSE(w->accounts.account_panel_state.launcher_account_name);
  w.finish_jobs();
  EXPECT_EQ(w.effects->store->read(SESSION_CREDENTIAL_SERVICE, SESSION_CREDENTIAL_USER).value(),
            std::nullopt);
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{"Signed out."});
}

TEST(RunAction, StatusButtonTryAgainOnTheLiveRoadStartsTheSync) {
  WindowConfig config;
  int syncs = 0;
  config.live_sync = [&](const std::filesystem::path&, bool, bool, core::ProgressSink,
                         std::stop_token) -> LiveSyncOutcome {
    ++syncs;
    return std::nullopt;
  };
  Window w(config);
  // The sync the window started on opening has failed.
  w->job_progress.reset();
  w->status_error = "failed";
  w.run(action::StatusButton{Kind::TryAgain});
  EXPECT_TRUE(w->job_progress.has_value());
  EXPECT_EQ(w.effects->threads.size(), 1u);
}

TEST(RunAction, StatusButtonTryAgainOffTheLiveRoadActsOnTheRefreshedButton) {
  Window w;
  w->updates.live_updates = false;
  w.install("1.0.0");
  w->updates.prepared = true;
  w->store.settings.player_name.reset();
  w.refresh();
  w->status_error = "failed";
  // Without the error, the button as last read asks for a name: the name dialog opens.
  w.run(action::StatusButton{Kind::TryAgain});
  EXPECT_FALSE(w->status_error.has_value());
  EXPECT_TRUE(w->modal && std::holds_alternative<modal::PlayerName>(*w->modal));
}

TEST(RunAction, QueuedActionsRunInOrderAndWhatTheyQueueWaits) {
  Window w;
  w->actions.push_back(action::ShowPage{Page::About});
  w->actions.push_back(action::OpenAccount{});
  run_actions(*w.state, 3.0);
  EXPECT_TRUE(w->actions.empty());
  EXPECT_EQ(w->page, Page::About);
  EXPECT_TRUE(std::holds_alternative<modal::Account>(*w->modal));
}

// ---- what other windows and commands do --------------------------------------------------

// A prepared game whose preparer answers its check, ready to play under a chosen name.
void install_prepared(Window& w) {
  loader::testing::make_bundle(w.home / "versions/1.0.0", "1.0.0",
                               {{"game.txt", "game"}, {"vantide-prepare", "#!/bin/sh\nexit 0\n"}});
  write_text(w.home / "versions/pointers.json", R"({"current":"1.0.0","previous":null,"pending":null})");
  w->play.realm_endpoint.reset();
  w->updates.prepared = true;
  w->store.settings.player_name = "Steve";
  w.refresh();
  ASSERT_EQ(w->play.play_button_state.kind, Kind::Play);
}

std::optional<game::StatusRow> row(const LauncherState& s, std::string_view label) {
  for (const auto& r : s.play.home_rows)
    if (r.label == label) return r;
  return std::nullopt;
}

// A check that found a version's files damaged holds for that version as long as the window is
// open, whatever it does meanwhile: another version made current shows Play, and a roll back to
// the damaged one shows the damage and Try again, never Play, and no Play starts it.
TEST(DamagedFiles, AreRememberedForTheirVersionAcrossARollBack) {
  Window w;
  install_prepared(w);
  const std::string damaged = "A game file does not match its checksum (game.txt).";
  // Of the same size: a roll back's quick look at the folder passes it, only a check finds it.
  write_text(w.home / "versions/1.0.0/game.txt", "gamf");
  w.answer(action::CheckFiles{});
  ASSERT_EQ(w->status_error, damaged);
  ASSERT_EQ(w->play.play_button_state.kind, Kind::TryAgain);

  // A newer version, installed whole: its files are not the damaged ones.
  auto bundle = w.elsewhere / "1.1.0";
  loader::testing::make_bundle(bundle, "1.1.0",
                               {{"game.txt", "game 1.1.0"}, {"vantide-prepare", "#!/bin/sh\nexit 0\n"}});
  start_version_change(*w.state, VersionChange::Install, bundle);
  w.finish_jobs();
  ASSERT_EQ(w->updates.pointers.current, "1.1.0");
  EXPECT_FALSE(w->status_error);
  EXPECT_EQ(row(*w.state, "Tollen"), (game::StatusRow{"1.1.0", "Tollen", 0}));
  EXPECT_NE(w->play.play_button_state.kind, Kind::TryAgain);

  w.answer(action::RollBack{});
  ASSERT_EQ(w->updates.pointers.current, "1.0.0");
  // Told as a warning, not a success.
  EXPECT_EQ(w.notice_texts().back(), "Now on 1.0.0. Its files are damaged.");
  EXPECT_EQ(w->notices.back().kind, NoticeKind::Warning);
  EXPECT_EQ(w->play.play_button_state.kind, Kind::TryAgain);
  EXPECT_EQ(w->play.play_button_state.subtitle, damaged);
  EXPECT_EQ(row(*w.state, "Tollen"), (game::StatusRow{"1.0.0 - files damaged", "Tollen", 4}));
  w.answer(action::PlayRealmOrSolo{});
  EXPECT_TRUE(w.effects->game_commands.empty());
  // Put back as it was and checked again: whole, and Play is back.
  write_text(w.home / "versions/1.0.0/game.txt", "game");
  w.answer(action::CheckFiles{});
  EXPECT_FALSE(w->status_error);
  EXPECT_EQ(w->play.play_button_state.kind, Kind::Play);
}

// The window's Play looks as the command line's play does: while another window or a command
// holds the preparation's turn no game starts, the refusal is the command's own words, and Play
// shows the preparation until it has ended; then the game is looked at again and Play is back.
TEST(OtherProcesses, PlayWaitsForAPreparationElsewhere) {
  Window w;
  install_prepared(w);
  std::optional<store::PreparationTurn> turn(
      store::PreparationTurn::take(w.home.path(), "1.0.0", {}).value());
  // Pressed before the window has read that a preparation runs: the play job looks.
  w.run(action::StatusButton{Kind::Play});
  w.finish_jobs();
  EXPECT_TRUE(w.effects->game_commands.empty());
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{std::string(store::PREPARING_ELSEWHERE)});
  EXPECT_FALSE(w->status_error);
  EXPECT_EQ(w->play.play_button_state, (game::PlayButton{"Preparing", std::string(store::PREPARING_ELSEWHERE),
                                                         std::nullopt, false, Kind::None}));
  EXPECT_EQ(row(*w.state, "Prepared"), (game::StatusRow{"Preparing", "Prepared", 2}));
  // Known now: the other Plays are refused at once, with no job.
  w->notices.clear();
  w.run(action::PlayRealmOrSolo{});
  EXPECT_TRUE(w.effects->threads.empty());
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{std::string(store::PREPARING_ELSEWHERE)});

  turn.reset();
  w.refresh();
  EXPECT_TRUE(w->updates.prepared);
  EXPECT_EQ(w->play.play_button_state.kind, Kind::Play);
  w.run(action::StatusButton{Kind::Play});
  w.finish_jobs();
  EXPECT_EQ(w.effects->game_commands.size(), 1u);
}

// A game another window or a command started (its game lock held) shows as playing, not ready,
// and Play is not offered while it runs.
TEST(OtherProcesses, AGameStartedElsewhereShowsAsPlaying) {
  Window w;
  install_prepared(w);
  std::optional<store::GameLock> lock(store::take_game_lock(w.home.path(), {}).value());
  w.refresh();
  EXPECT_TRUE(w->game_running());
  EXPECT_EQ(w->play.play_button_state.label, "Playing");
  EXPECT_FALSE(w->play.play_button_state.enabled);
  w.run(action::PlayRealmOrSolo{});
  EXPECT_TRUE(w.effects->threads.empty());
  EXPECT_TRUE(w.effects->game_commands.empty());

  lock.reset();
  w.refresh();
  EXPECT_FALSE(w->game_running());
  EXPECT_EQ(w->play.play_button_state.kind, Kind::Play);
}

}  // namespace
}  // namespace loader::app
