// The frame's logic steps, the play and storage jobs and the game start from the window,
// headless with a fake clock, fake threads and a fake game.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <latch>
#include <thread>

#include "app/state/cape_actions.hpp"
#include "app/state/dispatcher.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/play_jobs.hpp"
#include "auth/account.hpp"
#include "characters/fixtures.hpp"
#include "characters/handoff.hpp"
#include "core/step_seam.hpp"
#include "state_fixture.hpp"
#include "support/bundle_builder.hpp"
#include "support/ping_server.hpp"
#include "support/temp_dir.hpp"
#include "wardrobe/capes.hpp"
#include "wardrobe_fakes.hpp"

namespace loader::app {
namespace {

// The game start after a play job, with what the job found of the installed version, and its
// own job run and applied.
void start_game(testing::StateFixture& f, PlayTarget target, std::optional<std::filesystem::path> session) {
  message::LaunchReady ready{target, std::monostate{}};
  check_installed_version(ready, f->data_home(), f->config().trust);
  f->play_flow.start_game(*f, std::move(target), std::move(session), ready);
  f.finish_jobs();
}

using namespace std::chrono_literals;
using loader::app::testing::play_fields;
using loader::app::testing::StateFixture;
using loader::testing::answer_with;
using loader::testing::closed_port;
using loader::testing::PingServer;
using loader::testing::ScopedEnv;
using loader::testing::write_text;
using testing::FakeGame;

void install_version(StateFixture& f) {
  loader::testing::make_bundle(f.home / "versions/1.0.0", "1.0.0", {{"a.txt", "a"}});
  write_text(f.home / "versions/pointers.json", R"({"current":"1.0.0","previous":null,"pending":null})");
}

bool has_arg(const game::GameCommand& command, std::string_view arg) {
  return std::find(command.args.begin(), command.args.end(), arg) != command.args.end();
}

// ---- storage -------------------------------------------------------------------------------

TEST(Storage, OneMeasurementAtATimeAndAMissingFolderIsZero) {
  StateFixture f;
  write_text(f.home / "versions/1.0.0/a.bin", std::string(1000, 'a'));
  write_text(f.home / "game/options.txt", std::string(24, 'o'));
  start_storage_measure(*f);
  start_storage_measure(*f);
  ASSERT_EQ(f.effects->threads.size(), 1u);
  EXPECT_TRUE(f->updates.storage_measuring);
  f.effects->run_last_thread();
  f->drain_task_messages();
  EXPECT_FALSE(f->updates.storage_measuring);
  ASSERT_TRUE(f->updates.storage_rows);
  const auto& rows = *f->updates.storage_rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].title, "Game");
  EXPECT_EQ(rows[0].folder, f.home.path() / "versions");
  EXPECT_GE(rows[0].size, 1000u);
  EXPECT_EQ(rows[1].title, "Prepared resources");
  EXPECT_EQ(rows[1].description, "Built from Vantide's game files");
  EXPECT_EQ(rows[1].size, 0u) << "no prepared folder";
  EXPECT_EQ(rows[2].title, "Game data");
  EXPECT_GE(rows[2].size, 24u);
}

TEST(Construction, OnlyTheSettingsStartPageMeasuresStorageAtOnce) {
  StateFixture settings(WindowConfig{}, "settings");
  EXPECT_TRUE(settings->updates.storage_measuring);
  StateFixture home(WindowConfig{}, "about");
  EXPECT_FALSE(home->updates.storage_measuring);
}

TEST(Construction, TheLiveSyncStartsWithTheWindow) {
  WindowConfig config;
  int syncs = 0;
  config.live_sync = [&syncs](auto&&...) -> LiveSyncOutcome {
    ++syncs;
    return {};
  };
  StateFixture f(config);
  ASSERT_TRUE(f->job_progress);
  EXPECT_EQ(f->job_progress->detail, "Checking for updates");
  // The stored-session read, the poller, then the sync.
  ASSERT_EQ(f.construction_threads.size(), 3u);
  f.construction_threads.back()();
  f->drain_task_messages();
  EXPECT_EQ(syncs, 1);
  EXPECT_FALSE(f->job_progress);
  EXPECT_TRUE(f->updates.prepared);
}

// ---- play job ------------------------------------------------------------------------------

TEST(PlayJob, DeclinesWhileAGameRunsAPlayStartsOrAJobShowsProgress) {
  StateFixture f;
  play_fields(*f).game = std::make_unique<FakeGame>();
  f->play_flow.request(*f, {play_target::Solo{}});
  play_fields(*f).game.reset();
  f->job_progress = JobProgress{"Getting ready", "x", 0};
  f->play_flow.request(*f, {play_target::Solo{}});
  f->job_progress.reset();
  EXPECT_TRUE(f.effects->threads.empty());
  EXPECT_FALSE(f->play_flow.starting());
  f->play_flow.request(*f, {play_target::Solo{}});
  f->play_flow.request(*f, {play_target::Solo{}});  // a second press while the job runs
  EXPECT_EQ(f.effects->threads.size(), 1u);
  EXPECT_TRUE(f->play_flow.starting());
}

TEST(PlayJob, OfflineAWorldNeverAsksTheRealmAndCarriesNoSession) {
  ScopedEnv client("REVOVAVOVIV_MSA_CLIENT_ID", nullptr);
  StateFixture f;
  f->hooks().start_game = [&](LauncherState&, PlayTarget target,
                              std::optional<std::filesystem::path> session) {
    f.counts.games.emplace_back(std::move(target), std::move(session));
  };
  f->play_flow.request(*f, {play_target::World{"Home"}});
  f.effects->run_last_thread();
  f->drain_task_messages();
  EXPECT_FALSE(f->play_flow.starting());
  ASSERT_EQ(f.counts.games.size(), 1u);
  EXPECT_EQ(std::get<play_target::World>(f.counts.games[0].first).folder, "Home");
  EXPECT_FALSE(f.counts.games[0].second);
}

TEST(PlayJob, ARealmStartsOnTheRouteThatAnswered) {
  ScopedEnv client("REVOVAVOVIV_MSA_CLIENT_ID", nullptr);
  ScopedEnv server("REVOVAVOVIV_SERVER", nullptr);
  PingServer direct(answer_with(R"({"players":{"online":1,"max":5}})"));
  std::string dead = "127.0.0.1:" + std::to_string(closed_port());
  WindowConfig config;
  config.realm_endpoints = {dead, direct.address()};
  config.ping_limits = {500ms, 500ms, 2000ms};
  StateFixture f(config);
  // The built-in proxy endpoint is named, the remembered route is direct: asked and started
  // on the direct one.
  write_text(f.home / "realm-route.json", R"("direct")");
  f->play_flow.request(*f, {play_target::Realm{dead}});
  f.effects->run_last_thread();
  f->drain_task_messages();
  ASSERT_EQ(f.counts.games.size(), 1u);
  EXPECT_EQ(std::get<play_target::Realm>(f.counts.games[0].first).address, direct.address());
  EXPECT_EQ(direct.connections(), 1);
}

TEST(PlayJob, AWorldIsLookedForOnTheJobAndAGoneOneStartsTheDefaultPlay) {
  ScopedEnv client("REVOVAVOVIV_MSA_CLIENT_ID", nullptr);
  StateFixture f;
  f->play.realm_endpoint.reset();
  f->hooks().start_game = [&](LauncherState&, PlayTarget target,
                              std::optional<std::filesystem::path> session) {
    f.counts.games.emplace_back(std::move(target), std::move(session));
  };
  std::filesystem::create_directories(f.home / "game/saves/Home");
  for (const char* world : {"Home", "Gone"}) {
    run_action(*f, 1.0, action::Play{world});
    f.finish_jobs();
  }
  ASSERT_EQ(f.counts.games.size(), 2u);
  EXPECT_EQ(std::get<play_target::World>(f.counts.games[0].first).folder, "Home");
  EXPECT_TRUE(std::holds_alternative<play_target::Solo>(f.counts.games[1].first));
}

// ---- the frame's steps ----------------------------------------------------------------------

TEST(FrameSteps, MessagesSentBetweenFramesAreAllAppliedInOrder) {
  StateFixture f;
  auto link = f->job_link();
  post_and_repaint(link, message::Progress{{"Getting ready", "one", 0.25f}});
  post_and_repaint(link, message::Progress{{"Getting ready", "two", 0.5f}});
  f->run_frame_steps();
  ASSERT_TRUE(f->job_progress);
  EXPECT_EQ(f->job_progress->detail, "two");
  EXPECT_EQ(f.counts.derived, 2);
}

TEST(FrameSteps, TheLiveCheckWaitsForMoreThanAMinuteAndAQuietWindow) {
  ScopedEnv server("REVOVAVOVIV_SERVER", nullptr);
  StateFixture f;
  auto check_threads = [&] { return f.effects->threads.size(); };
  f.effects->clock += 60s;  // exactly a minute is not enough
  f->run_frame_steps();
  EXPECT_EQ(check_threads(), 0u);
  f.effects->clock += 1ms;
  f->modal = modal::GameLog{"log"};
  f->run_frame_steps();
  f->modal.reset();
  f->job_progress = JobProgress{};
  f->run_frame_steps();
  f->job_progress.reset();
  play_fields(*f).game = std::make_unique<FakeGame>();
  f->run_frame_steps();
  EXPECT_EQ(check_threads(), 0u);
  play_fields(*f).game.reset();
  f->run_frame_steps();  // the first quiet frame starts it
  EXPECT_EQ(check_threads(), 1u);
  EXPECT_TRUE(f->updates.live_check_running);
  f.effects->clock += 61s;
  f->run_frame_steps();  // one check at a time
  EXPECT_EQ(check_threads(), 1u);
}

TEST(FrameSteps, TheInstalledStateIsRefreshedAfterMoreThanThreeSeconds) {
  StateFixture f;
  f->run_frame_steps();
  f.effects->clock += 3s;
  f->run_frame_steps();
  EXPECT_EQ(f.counts.installed, 0);
  f.effects->clock += 1ms;
  f->run_frame_steps();
  f->run_frame_steps();
  EXPECT_EQ(f.counts.installed, 1);
  f.effects->clock += 3001ms;
  f->run_frame_steps();
  EXPECT_EQ(f.counts.installed, 2);
}

// The settings held in memory reach the file every 30 s when they differ from it; a frame
// with nothing changed writes nothing, and a failing write is told once, then tried again.
TEST(FrameSteps, ChangedSettingsAreSavedEveryThirtySeconds) {
  StateFixture f;
  const auto file = f.home / "settings.json";
  auto on_disk = [&] { return store::load_settings(f.home.path()).settings.render_distance; };
  f->store.settings.render_distance = 17;
  f.effects->clock += 29s;
  f->run_frame_steps();
  EXPECT_NE(on_disk(), 17u);
  f.effects->clock += 1s;
  f->run_frame_steps();
  f.finish_jobs();
  EXPECT_EQ(on_disk(), 17u);
  EXPECT_TRUE(f->store.settings == f->store.saved);

  std::filesystem::remove(file);
  f.effects->clock += 30s;
  f->run_frame_steps();
  EXPECT_TRUE(f.effects->threads.empty());
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing changed, nothing written";

  // settings.json cannot be replaced: a folder stands in its place.
  f->store.settings.render_distance = 9;
  std::filesystem::create_directories(file / "blocked");
  f.effects->clock += 30s;
  f->run_frame_steps();
  f.finish_jobs();
  ASSERT_EQ(f->notices.size(), 1u);
  EXPECT_EQ(f->notices[0].kind, NoticeKind::Warning);
  EXPECT_TRUE(f->notices[0].text.starts_with("Settings could not be saved: ")) << f->notices[0].text;
  f.effects->clock += 30s;
  f->run_frame_steps();
  f.finish_jobs();
  EXPECT_TRUE(f->notices.empty()) << "told once: the notice has aged out and no other came";
  std::filesystem::remove_all(file);
  f.effects->clock += 30s;
  f->run_frame_steps();
  f.finish_jobs();
  EXPECT_EQ(on_disk(), 9u);
}

// Holds the lock every writer of `file` takes on its temporary sibling, as a disk that does not
// answer holds a write, until the test lets go.
class HeldWrite {
 public:
  explicit HeldWrite(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    fd_ = ::open((file.string() + ".tmp").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "the lock could not be taken";
  }
  ~HeldWrite() { release(); }
  void release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// How many of this process's descriptors are open on `file`.
int open_count(const std::filesystem::path& file) {
  int count = 0;
  std::error_code ec;
  const auto real = std::filesystem::canonical(file, ec);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec))
    if (std::filesystem::read_symlink(fd.path(), ec) == real) ++count;
  return count;
}

// An ended game counted: the history is saved.
void end_a_game(StateFixture& f, std::chrono::milliseconds played) {
  auto game = std::make_unique<FakeGame>();
  *game->result = game::GamePoll{game::GamePoll::Kind::Ended, ""};
  play_fields(*f).game = std::move(game);
  play_fields(*f).game_started_at = f.effects->clock;
  f.effects->clock += played;
  f->run_frame_steps();
}

// The settings and the play history are written on jobs: while the disk holds their writes the
// frames keep coming and the window goes on with what it holds; changes asked for meanwhile wait
// for the write under way, and the last of them is what ends on disk. The bound is for a loaded
// machine, not a timing.
TEST(FrameSteps, TheFrameKeepsComingWhileTheDiskHoldsItsOwnFilesWrites) {
  StateFixture f;
  HeldWrite settings_held(f.home / "settings.json");
  HeldWrite history_held(f.home / "cache/history.json");
  store::Settings asked = f->store.settings;
  std::vector<std::thread> writers;
  auto frames = std::async(std::launch::async, [&] {
    asked.render_distance = 20;
    run_action(*f, 1.0, action::SaveSettings{asked});
    end_a_game(f, 10s);
    EXPECT_EQ(f.effects->threads.size(), 2u);
    for (auto& body : std::exchange(f.effects->threads, {})) writers.emplace_back(std::move(body));
    for (std::uint32_t i = 21; i <= 25; ++i) {
      asked.render_distance = i;
      run_action(*f, 2.0, action::SaveSettings{asked});
      f->run_frame_steps();
    }
    run_action(*f, 3.0, action::SaveName{"Ada"});
    end_a_game(f, 20s);
    // One writer a file: the saves asked for meanwhile wait for the one under way.
    EXPECT_TRUE(f.effects->threads.empty());
  });
  const bool came = frames.wait_for(60s) == std::future_status::ready;
  EXPECT_EQ(f->store.settings.render_distance, 25u) << "the window goes on with the change at once";
  EXPECT_EQ(f->store.settings.player_name, "Ada");
  EXPECT_EQ(f->play_flow.history().sessions, 2u);

  settings_held.release();
  history_held.release();
  frames.get();
  for (auto& writer : writers) writer.join();
  ASSERT_TRUE(came) << "a frame waited for the disk";
  f->drain_task_messages();
  auto on_disk = store::load_settings(f.home.path()).settings;
  EXPECT_EQ(on_disk.render_distance, 25u);
  EXPECT_EQ(on_disk.player_name, "Ada");
  EXPECT_EQ(game::read_history(f.home.path()), f->play_flow.history());
  EXPECT_EQ(f.notice_texts(), std::vector<std::string>{"You play as Ada."}) << "told once it is in the file";
  EXPECT_TRUE(f->store.settings == f->store.saved);
}

// A name set from the command line between the window's saves stays: each save lays over the
// file only what the window changed since it last read it.
TEST(FrameSteps, TheWindowsSavesKeepANameSetFromTheCommandLine) {
  StateFixture f;
  auto name_from_command_line = [&](const char* name) {
    ASSERT_TRUE(store::update_settings(f.home.path(), [&](store::Settings& s) { s.player_name = name; }));
  };
  store::Settings asked = f->store.settings;
  name_from_command_line("Xeno");
  for (std::uint32_t distance : {20u, 21u}) {
    asked.render_distance = distance;
    run_action(*f, 1.0, action::SaveSettings{asked});
    f.finish_jobs();
    asked = f->store.settings;
    if (distance == 20u) name_from_command_line("Yara");
  }
  auto on_disk = store::load_settings(f.home.path()).settings;
  EXPECT_EQ(on_disk.player_name, "Yara");
  EXPECT_EQ(on_disk.render_distance, 21u);
  EXPECT_EQ(f->store.settings.player_name, "Yara") << "the window takes the file's name";
}

// The settings writer held at its step between writing the file's new copy and putting it in
// place, as a slow disk holds it.
std::latch first_write_held{1};
std::latch first_write_released{1};
std::atomic<bool> first_write{true};
void hold_the_first_write(std::string_view step) {
  if (step != "write_file_atomic:flushed" || !first_write.exchange(false)) return;
  first_write_held.count_down();
  first_write_released.wait();
}

// A save asked for while the one before is still being written compares with the copy that one
// wrote, not with the file it leaves: a name set from the command line stays, and so does the
// player's going back on the change being written.
TEST(FrameSteps, ASaveAskedWhileTheLastIsWrittenKeepsANameSetFromTheCommandLine) {
  StateFixture f;
  store::Settings asked = f->store.settings;
  const std::uint32_t distance = asked.render_distance;
  ASSERT_TRUE(store::update_settings(f.home.path(), [](store::Settings& s) { s.player_name = "Cora"; }));
  core::set_step_hook(hold_the_first_write);
  asked.render_distance = distance + 8;
  run_action(*f, 1.0, action::SaveSettings{asked});
  ASSERT_EQ(f.effects->threads.size(), 1u);
  std::thread writer(std::move(f.effects->threads.back()));
  f.effects->threads.clear();
  first_write_held.wait();
  asked.render_distance = distance;
  run_action(*f, 2.0, action::SaveSettings{asked});
  EXPECT_TRUE(f.effects->threads.empty()) << "the save waits for the write under way";
  first_write_released.count_down();
  writer.join();
  core::set_step_hook(nullptr);
  f->drain_task_messages();

  auto on_disk = store::load_settings(f.home.path()).settings;
  EXPECT_EQ(on_disk.player_name, "Cora");
  EXPECT_EQ(on_disk.render_distance, distance);
  EXPECT_EQ(f->store.settings.player_name, "Cora");
  EXPECT_EQ(f->store.settings.render_distance, distance);
  EXPECT_TRUE(f->store.settings == f->store.saved);
}

// Several files imported at once: each edit starts from the library as the one before it left
// it, so none is lost, and what the player reads comes in the order asked, even after the page
// moved on.
TEST(FrameSteps, WardrobeEditsAskedInOneFrameAllEndInTheLibraryInOrder) {
  StateFixture f;
  loader::testing::TempDir files;
  write_text(files / "One.png", testing::skin_png(1));
  write_text(files / "Two.png", testing::skin_png(2));
  write_text(files / "Red.png", testing::cape_png(200));
  write_text(files / "Broken.png", "not a png");
  write_text(files / "Blue.png", testing::cape_png(20));
  run_action(*f, 1.0, action::Skin{skin_action::ImportSkin{files / "One.png"}});
  run_action(*f, 1.0, action::Skin{skin_action::ImportSkin{files / "Two.png"}});
  for (const char* name : {"Red.png", "Broken.png", "Blue.png"})
    run_action(*f, 1.0, cape_action_of(cape_action::ImportCape{files / name}));
  EXPECT_EQ(f.effects->threads.size(), 1u) << "one edit at a time";
  EXPECT_TRUE(f->notices.empty());
  run_action(*f, 2.0, action::ShowPage{Page::Home});
  // Each frame applies what came; the notices are taken as they show (three show at most).
  std::vector<std::string> told;
  while (!f.effects->threads.empty()) {
    f.effects->run_last_thread();
    f->notices.clear();
    f->drain_task_messages();
    for (const auto& n : f->notices) told.push_back(n.text);
  }

  const auto& skins = f->wardrobe.skin_picker;
  ASSERT_EQ(skins.library.skins.size(), 2u);
  EXPECT_EQ(skins.library.skins[1].name, "Two");
  EXPECT_EQ(skins.picked, skins.library.skins[1].id);
  const auto& capes = f->wardrobe.cape_picker;
  ASSERT_EQ(capes.library.capes.size(), 2u);
  EXPECT_EQ(capes.library.capes[1].name, "Blue");
  EXPECT_EQ(capes.picked, capes.library.capes[1].id);
  EXPECT_EQ(wardrobe::load_skin_library(f.home.path())->skins, skins.library.skins);
  EXPECT_EQ(wardrobe::load_cape_library(f.home.path())->capes, capes.library.capes);
  const std::string saved(CAPE_SAVED_NOTICE);
  EXPECT_EQ(told, (std::vector<std::string>{"Wardrobe saved.", "Wardrobe saved.", saved,
                                            "Broken.png was not added. Choose a valid cape PNG.", saved}));
  EXPECT_FALSE(f->wardrobe.library_changes.running);
}

// Closing the window just after several files were picked: the edit under way ends, and those
// still waiting are made from the library it left, so every file asked for is in the library.
TEST(FrameSteps, ClosingTheWindowMakesTheWardrobeEditsStillWaiting) {
  StateFixture f;
  loader::testing::TempDir files;
  write_text(files / "One.png", testing::skin_png(1));
  write_text(files / "Two.png", testing::skin_png(2));
  write_text(files / "Red.png", testing::cape_png(200));
  run_action(*f, 1.0, action::Skin{skin_action::ImportSkin{files / "One.png"}});
  run_action(*f, 1.0, action::Skin{skin_action::ImportSkin{files / "Two.png"}});
  run_action(*f, 1.0, cape_action_of(cape_action::ImportCape{files / "Red.png"}));
  ASSERT_EQ(f.effects->threads.size(), 1u);
  // The first import is written; the window closes before it applies the answer, and the
  // close leaves the others to a job.
  f.effects->run_last_thread();
  f.state.reset();
  ASSERT_EQ(f.effects->threads.size(), 1u);
  f.effects->run_last_thread();

  auto skins = wardrobe::load_skin_library(f.home.path());
  ASSERT_TRUE(skins);
  ASSERT_EQ(skins->skins.size(), 2u);
  EXPECT_EQ(skins->skins[0].name, "One");
  EXPECT_EQ(skins->skins[1].name, "Two");
  auto capes = wardrobe::load_cape_library(f.home.path());
  ASSERT_TRUE(capes);
  ASSERT_EQ(capes->capes.size(), 1u);
  EXPECT_EQ(capes->capes[0].name, "Red");
}

// An edit whose job cannot start is told, and the edits after it still run.
TEST(FrameSteps, AWardrobeEditWithoutAJobIsToldAndTheNextOneRuns) {
  StateFixture f;
  loader::testing::TempDir files;
  write_text(files / "One.png", testing::skin_png(1));
  f.effects->refuse_threads = true;
  run_action(*f, 1.0, action::Skin{skin_action::ImportSkin{files / "One.png"}});
  run_action(*f, 1.0, action::Skin{skin_action::WearDefaultSkin{}});
  EXPECT_EQ(f.notice_texts(), (std::vector<std::string>(2, std::string(JOB_NOT_STARTED))));
  EXPECT_FALSE(f->wardrobe.library_changes.running);
  f.effects->refuse_threads = false;
  run_action(*f, 1.0, action::Skin{skin_action::ImportSkin{files / "One.png"}});
  f.finish_jobs();
  EXPECT_EQ(f->wardrobe.skin_picker.library.skins.size(), 1u);
  EXPECT_EQ(f->notices.back().text, "Wardrobe saved.");
}

// Closing the window finishes the writes still waiting for their jobs: nothing asked for is lost.
TEST(FrameSteps, ClosingTheWindowFinishesTheWritesWaiting) {
  StateFixture f;
  store::Settings asked = f->store.settings;
  asked.after_launch = store::AfterLaunch::Close;
  run_action(*f, 1.0, action::SaveSettings{asked});
  end_a_game(f, 30s);
  EXPECT_EQ(f.effects->threads.size(), 2u);
  game::History played = f->play_flow.history();
  f.state.reset();
  // The jobs run after the window has gone.
  while (!f.effects->threads.empty()) f.effects->run_last_thread();
  EXPECT_EQ(store::load_settings(f.home.path()).settings.after_launch, store::AfterLaunch::Close);
  EXPECT_EQ(game::read_history(f.home.path()), played);
}

// The close does not wait for a disk that holds the window's writes: it leaves them to their
// jobs, and the process, waiting for them a bounded time, is told which files were not written.
// The disk holds them until the wait has given up, so what is told does not hang on timing.
TEST(FrameSteps, ClosingTheWindowLeavesHeldWritesToJobsAndTellsTheFilesNotWritten) {
  WindowConfig config;
  config.close_writes = std::make_shared<CloseWrites>();
  StateFixture f(config);
  loader::testing::TempDir files;
  write_text(files / "One.png", testing::skin_png(1));
  write_text(files / "Two.png", testing::skin_png(2));
  HeldWrite settings_held(f.home / "settings.json");
  HeldWrite skins_held(f.home / "skins/library.json");
  store::Settings asked = f->store.settings;
  asked.render_distance = 20;
  run_action(*f, 1.0, action::SaveSettings{asked});
  run_action(*f, 1.0, action::Skin{skin_action::ImportSkin{files / "One.png"}});
  run_action(*f, 1.0, action::Skin{skin_action::ImportSkin{files / "Two.png"}});
  ASSERT_EQ(f.effects->threads.size(), 2u);
  std::vector<std::thread> jobs;
  for (auto& body : std::exchange(f.effects->threads, {})) jobs.emplace_back(std::move(body));
  // Both writes are under way (each job has opened its temporary file and waits for it) when
  // a newer save is asked for and the window closes.
  while (open_count(f.home / "settings.json.tmp") < 2 || open_count(f.home / "skins/library.json.tmp") < 2)
    std::this_thread::sleep_for(1ms);
  asked.render_distance = 21;
  run_action(*f, 2.0, action::SaveSettings{asked});
  auto closed = std::async(std::launch::async, [&] { f.state.reset(); });
  const bool came_back = closed.wait_for(60s) == std::future_status::ready;
  closed.get();
  ASSERT_TRUE(came_back) << "the close waited for the disk";
  ASSERT_EQ(f.effects->threads.size(), 1u) << "the waiting import, left to a job";
  jobs.emplace_back(std::move(f.effects->threads.front()));
  f.effects->threads.clear();

  const auto soon = std::chrono::steady_clock::now() + 50ms;
  EXPECT_EQ(config.close_writes->wait_until(soon, 3s),
            (std::vector<std::string>{unwritten_at_close_text(f.home / "skins/library.json", 3s),
                                      unwritten_at_close_text(f.home / "settings.json", 3s)}));
  EXPECT_EQ(unwritten_at_close_text(f.home / "settings.json", 3s),
            "The file " + (f.home / "settings.json").string() +
                " could not be written as the window closed (the disk did not answer within 3 s).");
  settings_held.release();
  skins_held.release();
  EXPECT_TRUE(config.close_writes->wait_until(std::chrono::steady_clock::now() + 60s, 3s).empty());
  for (auto& job : jobs) job.join();
  EXPECT_EQ(store::load_settings(f.home.path()).settings.render_distance, 21u)
      << "the write's job made the waiting one once the disk answered";
  EXPECT_EQ(wardrobe::load_skin_library(f.home.path())->skins.size(), 2u);
}

// A settings change the disk refused is named as the window closes: the close's own write of
// it fails as well, and nothing has written it since. Once a write has made it (or nothing was
// left unwritten), the close says nothing.
TEST(FrameSteps, ClosingAfterAFailedSettingsWriteNamesTheFile) {
  const auto file_of = [](const StateFixture& f) { return f.home / "settings.json"; };
  struct Case {
    const char* what;
    bool refused_at_close;  // the disk still refuses the close's own write
    bool closed_at_once;    // the close comes before the failed write's answer is taken in
  } cases[] = {
      {"the failure seen, then a close", true, false},
      {"a close right behind the change", true, true},
      {"the disk free again at the close", false, false},
  };
  for (const Case& c : cases) {
    WindowConfig config;
    config.close_writes = std::make_shared<CloseWrites>();
    StateFixture f(config);
    // settings.json cannot be replaced: a folder stands in its place, as a full disk refuses it.
    std::filesystem::create_directories(file_of(f) / "blocked");
    store::Settings asked = f->store.settings;
    asked.render_distance = 9;
    run_action(*f, 1.0, action::SaveSettings{asked});
    if (c.closed_at_once) {
      // The write runs, and fails, after the window has gone.
    } else {
      f.finish_jobs();
      ASSERT_FALSE(f->notices.empty()) << c.what;
      EXPECT_TRUE(f->notices.back().text.starts_with("Settings could not be saved: ")) << c.what;
    }
    if (!c.refused_at_close) std::filesystem::remove_all(file_of(f));
    f.state.reset();
    while (!f.effects->threads.empty()) f.effects->run_last_thread();
    const auto told = config.close_writes->wait_until(std::chrono::steady_clock::now() + 60s, 3s);
    if (c.refused_at_close) {
      ASSERT_EQ(told.size(), 1u) << c.what;
      EXPECT_TRUE(told[0].starts_with("The file " + file_of(f).string() +
                                      " could not be written as the window closed ("))
          << told[0];
      EXPECT_EQ(told[0].find("disk did not answer"), std::string::npos) << told[0];
    } else {
      EXPECT_TRUE(told.empty()) << c.what << ": " << ::testing::PrintToString(told);
      EXPECT_EQ(store::load_settings(f.home.path()).settings.render_distance, 9u) << c.what;
    }
  }
}

// A credential store that holds every removal until the test lets it go, as a locked keyring
// waiting for its password does.
class HeldRemovals final : public platform::CredentialStore {
 public:
  std::latch asked{1};
  std::latch released{1};
  std::expected<std::optional<std::string>, platform::CredentialError> read(std::string_view,
                                                                            std::string_view) override {
    return std::nullopt;
  }
  std::expected<void, platform::CredentialError> write(std::string_view, std::string_view,
                                                       std::string_view) override {
    return {};
  }
  std::expected<void, platform::CredentialError> remove(std::string_view, std::string_view) override {
    asked.count_down();
    released.wait();
    return {};
  }
};

// A sign-out's removal held by the keyring, and a change asked after it, are left to the keyring
// writer's job as the window closes: the close names each change not made within its bound, and
// the job makes them once the keyring answers.
TEST(FrameSteps, ClosingNamesTheKeyringChangesItCouldNotMake) {
  WindowConfig config;
  config.close_writes = std::make_shared<CloseWrites>();
  StateFixture f(config);
  auto keyring = std::make_shared<HeldRemovals>();
  f.effects->credentials_override = keyring;
  run_action(*f, 1.0, action::SignOut{});
  ASSERT_EQ(f.effects->threads.size(), 1u);
  std::thread writer(std::move(f.effects->threads.back()));
  f.effects->threads.clear();
  keyring->asked.wait();
  bool saved_after = false;
  f->change_keyring({"Your launcher-account session could not be saved",
                     [&saved_after](const JobLink&) { saved_after = true; }});
  f.state.reset();

  const auto soon = std::chrono::steady_clock::now() + 50ms;
  EXPECT_EQ(config.close_writes->wait_until(soon, 3s),
            (std::vector<std::string>{
                "The sign-out could not remove your stored sign-in as the window closed (the system "
                "credential store did not answer within 3 s).",
                "Your launcher-account session could not be saved as the window closed (the system "
                "credential store did not answer within 3 s)."}));
  keyring->released.count_down();
  EXPECT_TRUE(config.close_writes->wait_until(std::chrono::steady_clock::now() + 60s, 3s).empty());
  writer.join();
  EXPECT_TRUE(saved_after) << "the change asked after the held one is made in its turn";
}

TEST(FrameSteps, AnEndedGameIsCountedAndAFailureShown) {
  struct Case {
    game::GamePoll::Kind end;
    const char* failure;  // the poll's message, shown as the status error; none for a normal end
    store::AfterLaunch after;
    int restores;
  } cases[] = {
      {game::GamePoll::Kind::Ended, nullptr, store::AfterLaunch::Minimize, 1},
      {game::GamePoll::Kind::Failed, "The game stopped unexpectedly (code 1).", store::AfterLaunch::Keep, 0},
  };
  for (const Case& c : cases) {
    StateFixture f;
    f->store.settings.after_launch = c.after;
    auto game = std::make_unique<FakeGame>();
    auto result = game->result;
    play_fields(*f).game = std::move(game);
    play_fields(*f).game_started_at = f.effects->clock;
    f.effects->clock += 59900ms;
    f->run_frame_steps();  // still running
    EXPECT_TRUE(f->game_running());
    *result = game::GamePoll{c.end, c.failure ? c.failure : ""};
    f->run_frame_steps();
    f.finish_jobs();
    EXPECT_FALSE(f->game_running());
    EXPECT_FALSE(f->play_flow.game_started_at());
    EXPECT_EQ(f->play_flow.history().seconds, 59u);
    EXPECT_EQ(f->play_flow.history().sessions, 1u);
    EXPECT_EQ(game::read_history(f.home.path()), f->play_flow.history()) << "written to the data home";
    EXPECT_EQ(f->status_error, c.failure ? std::optional<std::string>(c.failure) : std::nullopt);
    EXPECT_EQ(f.effects->restore_calls, c.restores);
    EXPECT_GE(f.counts.installed, 1);
  }
}

TEST(FrameSteps, TheRealmIsNotAskedWhileAGameRunsAndAgainRightAfter) {
  ScopedEnv server("REVOVAVOVIV_SERVER", nullptr);
  WindowConfig config;
  config.realm_endpoints = {"127.0.0.1:" + std::to_string(closed_port()), ""};
  StateFixture f(config);
  auto game = std::make_unique<FakeGame>();
  auto result = game->result;
  play_fields(*f).game = std::move(game);
  f->run_frame_steps();
  EXPECT_TRUE(f.effects->threads.empty());
  *result = game::GamePoll{game::GamePoll::Kind::Ended, ""};
  f->run_frame_steps();  // the game ends after the ask's step: asked in the next frame
  EXPECT_TRUE(f.effects->threads.empty());
  f->run_frame_steps();
  EXPECT_EQ(f.effects->threads.size(), 1u);
  EXPECT_TRUE(f->play.realm_ask_running);
}

// ---- game start from the window --------------------------------------------------------------

struct GameStart : ::testing::Test {
  StateFixture f;
  void SetUp() override {
    install_version(f);
    characters::Roster roster;
    roster.characters = {characters::testing::character('1')};
    roster.selected = characters::testing::id_of('1');
    f->roster_view.roster = roster;
    // Kept on disk too: every refresh reads the roster back.
    ASSERT_TRUE(characters::save_roster(roster, f.home.path(), key()));
  }
  std::string key() { return characters::account_key(*f.effects->store, f.home.path(), f->store.settings); }
  std::filesystem::path request() { return characters::request_file_path(f.home.path(), key()); }
  // Capes "A", "B", ... added to the Wardrobe's library, one shade each; their ids in order.
  std::vector<std::string> capes;
  void add_capes(int count) {
    for (int i = 0; i < count; ++i) {
      auto id =
          wardrobe::add_cape(f->wardrobe.cape_picker.library, f.home.path(), std::string(1, char('A' + i)),
                             *wardrobe::normalize_cape_png(testing::cape_png(std::uint8_t(10 * (i + 1)))));
      ASSERT_TRUE(id);
      capes.push_back(*id);
    }
  }
  // The selected character wears `cape`, in the window and on disk.
  void give_selected_character(const std::string& cape) {
    f->roster_view.roster->characters[0].cape = cape;
    ASSERT_TRUE(characters::save_roster(*f->roster_view.roster, f.home.path(), key()));
  }
  // Capes A and B, the selected character wearing A, and the game started for real: B picked in
  // the Wardrobe and `edit` asked for, then the play job's answer applied while the edit's job
  // still waits.
  void play_while_editing_b(CapeActionValue edit) {
    ASSERT_NO_FATAL_FAILURE(add_capes(2));
    ASSERT_NO_FATAL_FAILURE(give_selected_character(capes[0]));
    f->hooks().start_game = nullptr;
    pick_cape(f->wardrobe.cape_picker, capes[1], false);
    run_cape_action(*f, CapeAction{std::move(edit)}, WardrobeServices{});
    ASSERT_EQ(f.effects->threads.size(), 1u) << "the edit's job waits";
    play_fields(*f).play_starting = true;
    message::LaunchReady ready{play_target::Solo{}, std::monostate{}};
    check_installed_version(ready, f->data_home(), f->config().trust);
    f->apply_task_message(std::move(ready));
  }
};

TEST_F(GameStart, WritesTheHandOffAndStartsTheGame) {
  f->store.settings.after_launch = store::AfterLaunch::Close;
  f->status_error = "old";
  start_game(f, play_target::Solo{}, std::filesystem::path("/s.json"));
  ASSERT_TRUE(f->game_running());
  EXPECT_EQ(f->play_flow.game_started_at(), f.effects->clock);
  EXPECT_FALSE(f->status_error);
  EXPECT_TRUE(std::filesystem::exists(request()));
  ASSERT_EQ(f.effects->game_commands.size(), 1u);
  EXPECT_FALSE(has_arg(f.effects->game_commands[0], "--quickPlaySingleplayer"));
  EXPECT_EQ(f.effects->close_calls, 1) << "after_launch close";
  EXPECT_GE(f.counts.installed, 1);
}

// Play's hand-off writes, the cape's selection and the spawn run on a job: the frame that
// applies the play job's answer touches no file and starts nothing, however slow the disk.
TEST_F(GameStart, TheFrameLeavesTheStartToItsJob) {
  f->hooks().start_game = nullptr;
  message::LaunchReady ready{play_target::Solo{}, std::monostate{}};
  check_installed_version(ready, f->data_home(), f->config().trust);
  play_fields(*f).play_starting = true;
  f->apply_task_message(std::move(ready));
  EXPECT_FALSE(std::filesystem::exists(request()));
  EXPECT_TRUE(f.effects->game_commands.empty());
  EXPECT_TRUE(f->play_flow.starting()) << "Play stays busy while the start runs";
  ASSERT_EQ(f.effects->threads.size(), 1u);
  f.finish_jobs();
  EXPECT_TRUE(std::filesystem::exists(request()));
  EXPECT_TRUE(f->game_running());
  EXPECT_FALSE(f->play_flow.starting());
}

// "Wear cape" then Play: the start waits for the wear's carry-over to the character as well as
// for the library change, so it hands over, and selects, the cape just worn.
TEST_F(GameStart, APlayRightAfterWearingACapeKeepsIt) {
  CapePicker& picker = f->wardrobe.cape_picker;
  ASSERT_NO_FATAL_FAILURE(play_while_editing_b(cape_action::WearCape{}));
  const std::string b = capes[1];
  f.finish_jobs();
  ASSERT_TRUE(f->game_running());
  EXPECT_EQ(wardrobe::load_cape_library(f.home.path())->selected, b);
  EXPECT_EQ(picker.library.selected, b);
  auto roster = characters::load_roster(f.home.path(), key());
  ASSERT_TRUE(roster);
  EXPECT_EQ(roster->characters[0].cape, b);
  EXPECT_EQ(f->roster_view.roster->characters[0].cape, b);
}

TEST_F(GameStart, ACharacterBoundToAnExistingWorldOpensIt) {
  f->roster_view.roster->characters[0].realm_label = "North";
  ASSERT_TRUE(characters::save_roster(*f->roster_view.roster, f.home.path(), key()));
  start_game(f, play_target::Solo{}, std::nullopt);
  ASSERT_EQ(f.effects->game_commands.size(), 1u);
  EXPECT_FALSE(has_arg(f.effects->game_commands[0], "North")) << "no such save folder";

  play_fields(*f).game.reset();
  write_text(f.home / "game/saves/North/level.dat", "x");
  start_game(f, play_target::Solo{}, std::nullopt);
  ASSERT_EQ(f.effects->game_commands.size(), 2u);
  EXPECT_TRUE(has_arg(f.effects->game_commands[1], "North"));
}

TEST_F(GameStart, ANamedSoloWorldSkipsTheCharacterAndTheRequestGoes) {
  start_game(f, play_target::Solo{}, std::nullopt);
  ASSERT_TRUE(std::filesystem::exists(request()));
  play_fields(*f).game.reset();
  play_fields(*f).launching_world = true;
  start_game(f, play_target::World{"Picked"}, std::nullopt);
  EXPECT_FALSE(play_fields(*f).launching_world);
  EXPECT_FALSE(std::filesystem::exists(request()));
  ASSERT_EQ(f.effects->game_commands.size(), 2u);
  EXPECT_TRUE(has_arg(f.effects->game_commands[1], "Picked"));
}

TEST_F(GameStart, EveryEarlyStopClearsTheSoloWorldRequest) {
  // A game already runs: dropped without a word.
  play_fields(*f).game = std::make_unique<FakeGame>();
  play_fields(*f).launching_world = true;
  start_game(f, play_target::Solo{}, std::nullopt);
  EXPECT_FALSE(play_fields(*f).launching_world);
  EXPECT_EQ(f.effects->game_commands.size(), 0u);
  play_fields(*f).game.reset();

  // No roster in the view (its load or ledger import failed), though a good one is on disk:
  // the Characters page, nothing written, no start.
  auto roster = std::exchange(f->roster_view.roster, std::nullopt);
  std::filesystem::remove(request());
  play_fields(*f).launching_world = true;
  start_game(f, play_target::Solo{}, std::nullopt);
  EXPECT_FALSE(play_fields(*f).launching_world);
  EXPECT_EQ(f->page, Page::Characters);
  EXPECT_FALSE(f->roster_view.roster);
  EXPECT_FALSE(std::filesystem::exists(request()));
  EXPECT_EQ(f.effects->game_commands.size(), 0u);
  f->roster_view.roster = roster;

  // A damaged record: the roster error line, no start.
  f->page = Page::Home;
  f->roster_view.roster->characters[0].record = "zz";
  start_game(f, play_target::Solo{}, std::nullopt);
  EXPECT_TRUE(f->roster_view.roster_error);
  EXPECT_EQ(f->page, Page::Characters);
  EXPECT_FALSE(f->game_running());

  // The game cannot start: the status error.
  f->roster_view.roster = roster;
  f.effects->game_error = "The game program is missing. Reinstall Tollen.";
  play_fields(*f).launching_world = true;
  start_game(f, play_target::Solo{}, std::nullopt);
  EXPECT_FALSE(play_fields(*f).launching_world);
  EXPECT_EQ(f->status_error, "The game program is missing. Reinstall Tollen.");
  EXPECT_FALSE(f->game_running());
}

TEST_F(GameStart, AMissingCapeOrADamagedVersionBlocksTheStart) {
  f->roster_view.roster->characters[0].cape = "gone";
  start_game(f, play_target::Solo{}, std::nullopt);
  EXPECT_EQ(f->status_error, "Cape not found.");
  EXPECT_FALSE(f->game_running());

  f->roster_view.roster->characters[0].cape.reset();
  write_text(f.home / "versions/1.0.0/extra.txt", "not listed");
  start_game(f, play_target::Solo{}, std::nullopt);
  EXPECT_TRUE(f->status_error);
  EXPECT_NE(f->status_error, "Cape not found.");
  EXPECT_FALSE(f->game_running());
}

// The launch selects the character's cape in the library file; the Wardrobe's next edit then
// keeps that selection instead of writing back the cape it showed as worn.
TEST_F(GameStart, TheWardrobeTakesTheCapeTheLaunchSelected) {
  CapePicker& picker = f->wardrobe.cape_picker;
  ASSERT_NO_FATAL_FAILURE(add_capes(3));
  const std::string a = capes[0], b = capes[1], c = capes[2];
  const WardrobeServices no_dialogs;
  // B worn in the Wardrobe (which also carries it to the selected character)...
  pick_cape(picker, b, false);
  run_cape_action(*f, CapeAction{cape_action::WearCape{}}, no_dialogs);
  f.finish_jobs();
  ASSERT_EQ(picker.library.selected, b);
  // ...then the selected character is given A, and played.
  ASSERT_NO_FATAL_FAILURE(give_selected_character(a));
  start_game(f, play_target::Solo{}, std::nullopt);
  ASSERT_TRUE(f->game_running());
  EXPECT_EQ(wardrobe::load_cape_library(f.home.path())->selected, a);
  EXPECT_EQ(picker.library.selected, a) << "the Wardrobe shows the cape the game wears";

  // Another cape removed in the Wardrobe: the file keeps A.
  pick_cape(picker, c, false);
  run_cape_action(*f, CapeAction{cape_action::RemoveCape{}}, no_dialogs);
  f.finish_jobs();
  const auto saved = wardrobe::load_cape_library(f.home.path());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->selected, a);
  EXPECT_EQ(saved->capes.size(), 2u);
  EXPECT_EQ(picker.library.selected, a);
}

// A game start that arrives while a cape edit is being written waits for it: the edit's copy of
// the library would otherwise land over the cape the start chose, on disk and in the Wardrobe.
TEST_F(GameStart, AStartWaitsForTheWardrobeEditUnderWay) {
  CapePicker& picker = f->wardrobe.cape_picker;
  ASSERT_NO_FATAL_FAILURE(play_while_editing_b(cape_action::SaveCape{}));
  const std::string a = capes[0];
  EXPECT_FALSE(f->game_running()) << "the start waits for the edit";
  EXPECT_TRUE(f->play_flow.starting());

  f.finish_jobs();
  ASSERT_TRUE(f->game_running());
  EXPECT_FALSE(f->play_flow.starting());
  EXPECT_EQ(wardrobe::load_cape_library(f.home.path())->selected, a);
  EXPECT_EQ(picker.library.selected, a);
}

TEST_F(GameStart, TheStartUsesTheAccountThePlayJobReadNotTheStoreAgain) {
  ScopedEnv client("REVOVAVOVIV_MSA_CLIENT_ID", nullptr);
  const auth::Account steve{"Steve", "ABC", std::nullopt};
  ASSERT_TRUE(auth::store_refresh_token(*f.effects->store, "refresh"));
  ASSERT_TRUE(auth::write_account_file(f.home.path(), steve));
  const std::string signed_in = characters::account_key_for(steve, std::nullopt);
  ASSERT_EQ(signed_in, "microsoft:abc");
  f->hooks().start_game = nullptr;
  play_fields(*f).launching_world = true;

  f->play_flow.request(*f, {play_target::Solo{}});
  f.effects->run_last_thread();
  // Gone from the store before the window applies the job's answer: a read now would name the
  // offline account instead.
  ASSERT_TRUE(auth::forget_account(*f.effects->store, f.home.path()));
  f->drain_task_messages();
  f.finish_jobs();

  ASSERT_EQ(f.effects->game_commands.size(), 1u);
  const auto& env = f.effects->game_commands[0].env;
  auto request = characters::request_file_path(f.home.path(), signed_in);
  EXPECT_NE(std::find(env.begin(), env.end(),
                      std::pair<std::string, std::string>{"TOLLEN_CHARACTER_REQUEST", request.string()}),
            env.end());
  EXPECT_FALSE(play_fields(*f).launching_world);
  EXPECT_FALSE(f->play_flow.starting());
}

// Nothing installed: the start is dropped and says why under Play, never in silence.
TEST_F(GameStart, NothingInstalledDropsTheStartSaysSoAndARealmTargetIsRemembered) {
  std::filesystem::remove_all(f.home / "versions");
  start_game(f, play_target::Realm{"realm.example:25565"}, std::nullopt);
  EXPECT_EQ(f->play.realm_endpoint, "realm.example:25565");
  EXPECT_EQ(f->status_error, "No bundle is installed.");
  EXPECT_FALSE(f->game_running());
  EXPECT_EQ(f.counts.installed, 1);
}

// A credential store that holds every read until the test lets it go, as a locked keyring
// waiting for its password, or one that never answers, does.
class HeldKeyring final : public platform::CredentialStore {
 public:
  std::latch asked{1};
  std::latch released{1};
  std::atomic<int> reads{0};
  std::expected<std::optional<std::string>, platform::CredentialError> read(std::string_view,
                                                                            std::string_view) override {
    if (reads++ == 0) asked.count_down();
    released.wait();
    return std::optional<std::string>("refresh");
  }
  std::expected<void, platform::CredentialError> write(std::string_view, std::string_view,
                                                       std::string_view) override {
    return {};
  }
  std::expected<void, platform::CredentialError> remove(std::string_view, std::string_view) override {
    return {};
  }
};

// A page switch reads the installed state again, and with it the stored sign-in: a keyring
// that does not answer holds up only its own read, never the frame, and never the rest of the
// read (the roster, the free space, the Play button). The frames here run their steps and
// their actions while the keyring holds its read; the bounds are for a loaded machine, not
// timings.
TEST(FrameSteps, AKeyringThatDoesNotAnswerHoldsUpOnlyItsOwnRead) {
  loader::testing::TempDir home;
  const auth::Account ada{"Ada", "0123456789abcdef0123456789abcdef", std::nullopt};
  ASSERT_TRUE(auth::write_account_file(home.path(), ada));
  characters::Roster roster;
  roster.characters = {characters::testing::character('1')};
  ASSERT_TRUE(characters::save_roster(roster, home.path(), characters::account_key_for(ada, std::nullopt)));
  auto keyring = std::make_shared<HeldKeyring>();
  auto effects = std::make_shared<testing::FakeEffects>();
  effects->credentials_override = keyring;
  WindowConfig config;
  config.environment = read_window_environment();
  config.free_space = [](const std::filesystem::path&) -> std::expected<std::uint64_t, std::error_code> {
    return 100ull << 30;
  };
  LauncherState s(WindowSetup{store::load_settings(home.path()), effects, config});
  effects->threads.clear();

  // The window's jobs run on threads of their own.
  std::vector<std::thread> jobs;
  auto run_jobs = [&] {
    for (auto& body : std::exchange(effects->threads, {})) jobs.emplace_back(std::move(body));
  };
  run_action(s, 1.0, action::ShowPage{Page::Settings});
  run_jobs();
  keyring->asked.wait();

  std::atomic<bool> give_up{false};
  auto frames = std::async(std::launch::async, [&] {
    for (int i = 0; !give_up; ++i) {
      effects->clock += 200ms;
      s.run_frame_steps();
      run_action(s, 2.0 + i, action::ShowPage{i % 2 == 0 ? Page::Home : Page::Characters});
      run_jobs();
      if (i >= 30 && s.roster_view.roster && s.updates.data_home_free_space) return;
      std::this_thread::sleep_for(10ms);
    }
  });
  if (frames.wait_for(60s) != std::future_status::ready) give_up = true;
  frames.get();
  const int reads_while_held = keyring->reads;
  keyring->released.count_down();
  for (auto& job : jobs) job.join();
  ASSERT_FALSE(give_up) << "the roster or the free space waited for the keyring";
  // The profile of the last sign-in keys the roster until the keyring has answered.
  EXPECT_EQ(s.roster_view.roster->characters.size(), 1u);
  EXPECT_EQ(s.updates.data_home_free_space, 100ull << 30);
  EXPECT_FALSE(s.accounts.account) << "the keyring has not answered yet";
  EXPECT_EQ(reads_while_held, 1) << "one keyring read at a time";

  s.drain_task_messages();
  ASSERT_TRUE(s.accounts.account) << "the keyring's answer shows as soon as it comes";
  EXPECT_EQ(s.accounts.account->name, "Ada");
  // The switches asked for a keyring read meanwhile: the next frame starts it.
  jobs.clear();
  s.run_frame_steps();
  EXPECT_FALSE(effects->threads.empty());
  run_jobs();
  for (auto& job : jobs) job.join();
}

}  // namespace
}  // namespace loader::app
