// The live sync end to end against the fake live service, with a temporary data home, and the
// shader pack kept in step in the game folder.
#include "update/live_sync.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <atomic>
#include <functional>
#include <thread>

#include "cli/live_sync_command.hpp"
#include "core/digest.hpp"
#include "core/step_seam.hpp"
#include "core/text.hpp"
#include "game/fake_mojang.hpp"
#include "net/download.hpp"
#include "store/install.hpp"
#include "store/running_game.hpp"
#include "store/versions.hpp"
#include "support/bundle_builder.hpp"
#include "support/http_server.hpp"
#include "support/killed_at.hpp"
#include "support/request_gate.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"
#include "update/live_artifact.hpp"
#include "update/repair.hpp"
#include "update/shader_pack.hpp"

namespace loader::update {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

const std::string SHADERS = std::string(SHADER_SOURCE) + "/";

std::string zip_of_folder(const fs::path& folder) {
  std::vector<testing::ZipTestEntry> entries;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files)
    entries.push_back(
        testing::zip_file("game/" + f.lexically_relative(folder).generic_string(), read_text(f)));
  return testing::build_zip(entries);
}

// ---- the shader pack ----

class ShaderPack : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home() const { return tmp / "home"; }
  fs::path target() const { return home() / SHADER_TARGET; }
  fs::path bundle(const std::string& version, const std::map<std::string, std::string>& shader_files) {
    fs::path dir = tmp / "versions" / version;
    for (const auto& [name, content] : shader_files) write_text(dir / SHADER_SOURCE / name, content);
    return dir;
  }
};

TEST_F(ShaderPack, IsCopiedMarkedAndRefreshedOnlyWhenTheBundleChanges) {
  auto first = bundle("26.3.7", {{"vantide-shaders.toml", "t"}, {"a.glsl", "a1"}, {"old.glsl", "o"}});
  ASSERT_TRUE(sync_shader_pack(home(), first));
  EXPECT_EQ(read_text(target() / "a.glsl"), "a1");
  EXPECT_EQ(read_text(target() / ".revovavoviv-managed"), "26.3.7");

  write_text(target() / "a.glsl", "edited by the player");
  ASSERT_TRUE(sync_shader_pack(home(), first));
  EXPECT_EQ(read_text(target() / "a.glsl"), "edited by the player");

  auto second = bundle("26.3.8", {{"vantide-shaders.toml", "t"}, {"a.glsl", "a2"}});
  ASSERT_TRUE(sync_shader_pack(home(), second));
  EXPECT_EQ(read_text(target() / "a.glsl"), "a2");
  EXPECT_EQ(read_text(target() / "old.glsl"), "o");  // kept: the sync never deletes
  EXPECT_EQ(read_text(target() / ".revovavoviv-managed"), "26.3.8");

  write_text(target() / ".revovavoviv-managed", "26.3.8\n");
  write_text(target() / "a.glsl", "x");
  ASSERT_TRUE(sync_shader_pack(home(), second));
  EXPECT_EQ(read_text(target() / "a.glsl"), "a2");
  EXPECT_EQ(read_text(target() / ".revovavoviv-managed"), "26.3.8");
}

TEST_F(ShaderPack, APlayersFolderOrABundleWithoutThePackIsLeftAlone) {
  write_text(target() / "mine.glsl", "mine");
  ASSERT_TRUE(sync_shader_pack(home(), bundle("1.0.0", {{"vantide-shaders.toml", "t"}, {"a.glsl", "a"}})));
  EXPECT_FALSE(fs::exists(target() / "a.glsl"));
  EXPECT_FALSE(fs::exists(target() / ".revovavoviv-managed"));

  fs::remove_all(home());
  ASSERT_TRUE(sync_shader_pack(home(), bundle("1.0.1", {{"a.glsl", "a"}})));
  EXPECT_FALSE(fs::exists(home() / "game"));
}

TEST_F(ShaderPack, CopiesNeverFollowLinksOutOrBlockOnPipes) {
  auto b = bundle("1.0.0", {{"vantide-shaders.toml", "t"}, {"sub/a.glsl", "a"}});
  write_text(tmp / "outside/secret", "s");
  fs::create_directory_symlink(tmp / "outside", b / SHADER_SOURCE / "linked");
  ASSERT_EQ(::mkfifo((b / SHADER_SOURCE / "pipe").c_str(), 0644), 0);
  ASSERT_TRUE(sync_shader_pack(home(), b));
  EXPECT_EQ(read_text(target() / "sub/a.glsl"), "a");
  EXPECT_FALSE(fs::exists(target() / "linked"));
  EXPECT_FALSE(fs::exists(target() / "pipe"));
}

// A link in the managed folder (to a folder or a file, symbolic or hard) is replaced by the
// refresh, never written through; a link in the managed folder's own place is the player's.
TEST_F(ShaderPack, ARefreshReplacesLinksInsideInsteadOfWritingThroughThem) {
  const std::map<std::string, std::string> files = {
      {"vantide-shaders.toml", "t"}, {"shaders/main.fsh", "new"}, {"a.glsl", "new"}, {"b.glsl", "new"}};
  ASSERT_TRUE(sync_shader_pack(home(), bundle("1.0.0", files)));
  write_text(tmp / "players/shaders/main.fsh", "mine");
  write_text(tmp / "players/a.glsl", "mine");
  write_text(tmp / "players/b.glsl", "mine");
  fs::remove_all(target() / "shaders");
  fs::create_directory_symlink(tmp / "players/shaders", target() / "shaders");
  fs::remove(target() / "a.glsl");
  fs::create_symlink(tmp / "players/a.glsl", target() / "a.glsl");
  fs::remove(target() / "b.glsl");
  fs::create_hard_link(tmp / "players/b.glsl", target() / "b.glsl");

  ASSERT_TRUE(sync_shader_pack(home(), bundle("1.0.1", files)));
  for (const char* name : {"shaders/main.fsh", "a.glsl", "b.glsl"}) {
    EXPECT_EQ(read_text(tmp / "players" / name), "mine") << name;
    EXPECT_EQ(read_text(target() / name), "new") << name;
  }
  EXPECT_FALSE(fs::is_symlink(target() / "shaders"));

  fs::rename(target(), tmp / "players/pack");
  fs::create_directory_symlink(tmp / "players/pack", target());
  ASSERT_TRUE(sync_shader_pack(home(), bundle("1.0.2", files)));
  EXPECT_EQ(read_text(tmp / "players/pack/.revovavoviv-managed"), "1.0.1");
}

// ---- the live sync ----

class LiveSync : public ::testing::Test {
 protected:
  TempDir tmp;
  testing::FakeLiveService service;
  testing::FakeMojang mojang;
  ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "data").c_str()};
  std::vector<std::string> texts;
  fs::path home_ = tmp / "home";
  fs::path home() const { return home_; }
  fs::path running() const { return tmp / "running/Revovavoviv"; }

  void SetUp() override { write_text(running(), "the running launcher"); }

  LiveSyncOptions options() {
    LiveSyncOptions o;
    o.endpoint = make_live_endpoint(service.base_url());
    o.trust = store::BundleTrust::developer();
    o.agent.trust.ca_pem = service.ca_pem();
    o.provision = mojang.options();
    o.running_program = running();
    o.game_update.notice = [](std::string_view) {};
    o.game_update.probe = [](const fs::path&) -> std::expected<std::uint64_t, std::error_code> {
      return std::unexpected(std::make_error_code(std::errc::io_error));
    };
    return o;
  }
  LiveSyncResult run(bool self_update, bool provision) {
    return live_sync(home(), self_update, provision,
                     [this](std::string_view t, float) { texts.emplace_back(t); }, options(), {});
  }
  // A game bundle with a shader pack and a preparer whose check reads a file and whose full run
  // records its arguments.
  std::map<std::string, std::string> game(const std::string& tag) {
    return {
        {"data/game.txt", "game " + tag},
        {SHADERS + "vantide-shaders.toml", "t"},
        {SHADERS + "main.glsl", "shader " + tag},
        {"research-lock.json", "{}"},
        {"vantide-prepare", "#!/bin/sh\nif [ \"$1\" = --check ]; then echo check >> '" +
                                (tmp / "calls").string() + "'; exit $(cat '" + (tmp / "check-exit").string() +
                                "' 2>/dev/null || echo 1); fi\n"
                                "echo prepare \"$JAVA_HOME\" >> '" +
                                (tmp / "calls").string() + "'\necho '{\"message\":\"Mapping\"}'\n"}};
  }
  Artifact publish(const std::string& version, const std::string& launcher = "new launcher",
                   std::optional<std::string> launcher_sha = std::nullopt,
                   std::optional<std::string> file_list = std::nullopt) {
    fs::path dir = tmp / "src" / version;
    testing::make_bundle(dir, version, game(version));
    testing::FakeLiveService::Release r;
    r.version = version;
    r.launcher_zip = testing::build_zip({testing::zip_file("Revovavoviv", launcher)});
    r.game_zip = zip_of_folder(dir);
    r.launcher_sha256 = launcher_sha.value_or(core::sha256_hex(launcher));
    r.file_list = std::move(file_list);
    service.publish(r);
    return parse_live_release(service.latest_json())->game;
  }
  void install(const std::string& version) {
    fs::path dir = tmp / "installed" / version;
    testing::make_bundle(dir, version, game(version));
    auto done = store::install_bundle(home(), dir, store::BundleTrust::developer(), {},
                                      [](const fs::path&) -> std::expected<std::uint64_t, std::error_code> {
                                        return std::unexpected(std::make_error_code(std::errc::io_error));
                                      });
    ASSERT_TRUE(done);
  }
  std::string calls() const { return fs::exists(tmp / "calls") ? read_text(tmp / "calls") : ""; }
};

TEST_F(LiveSync, GameRoadInstallsTheReleaseAndSyncsTheShaderPack) {
  const Artifact game_artifact = publish("2.0.0", "the running launcher");
  auto result = run(true, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(store::read_pointers(home()).current, "2.0.0");
  EXPECT_EQ(read_text(home() / SHADER_TARGET / "main.glsl"), "shader 2.0.0");
  EXPECT_EQ(read_text(home() / SHADER_TARGET / ".revovavoviv-managed"), "2.0.0");
  EXPECT_FALSE(fs::exists(live_folder(home(), game_artifact.sha256)));
  EXPECT_EQ(texts.front(), "Checking for launcher and game updates");
  EXPECT_EQ(texts.back(), "Ready to play");
  EXPECT_EQ(calls(), "");  // without provisioning the preparer is never asked

  // Current already: only the first and last texts.
  texts.clear();
  ASSERT_TRUE(run(true, false));
  EXPECT_EQ(texts, (std::vector<std::string>{"Checking for launcher and game updates", "Ready to play"}));
}

TEST_F(LiveSync, ProvisionsAndPreparesAGameThatIsNotPrepared) {
  publish("2.0.0", "the running launcher");
  install("2.0.0");
  auto result = run(true, true);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(calls(), "check\nprepare " + (home() / "inputs/runtime/java-runtime-test").string() + "\n");
  EXPECT_TRUE(fs::exists(home() / "inputs/minecraft/versions/26.3/26.3.jar"));
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Mapping"), texts.end());

  write_text(tmp / "check-exit", "0");
  fs::remove(tmp / "calls");
  ASSERT_TRUE(run(true, true));
  EXPECT_EQ(calls(), "check\n");
}

TEST_F(LiveSync, LauncherRoadHandsBackTheCheckedNewProgram) {
  const Artifact game_artifact = publish("2.0.0");
  auto result = run(true, false);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(*result);
  const fs::path program = **result;
  EXPECT_EQ(program.filename(), "Revovavoviv");
  EXPECT_EQ(program.parent_path().filename(), "files");
  EXPECT_EQ(core::sha256_hex(read_text(program)), core::sha256_hex("new launcher"));
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));
  EXPECT_EQ(store::read_pointers(home()).current, std::nullopt);  // the game waits for the next run
  EXPECT_EQ(texts.back(), "Restarting the updated launcher");

  // Without permission the launcher's folder is not kept and the game road is taken.
  ASSERT_TRUE(fs::exists(program));
  ASSERT_TRUE(run(false, false));
  EXPECT_FALSE(fs::exists(program));
  EXPECT_EQ(store::read_pointers(home()).current, "2.0.0");
}

// The window closing stops the sync while the game archive is on its way: it ends as stopped
// at once, leaves no part file and no half archive, and the installed game as it was.
TEST_F(LiveSync, AStopEndsTheSyncAndLeavesNothingHalfWritten) {
  install("1.0.0");
  const Artifact game_artifact = publish("2.0.0", "the running launcher");
  auto gate = std::make_shared<testing::RequestGate>();
  service.server().handle("GET", "/" + game_artifact.path, [gate](const testing::RecordedRequest&) {
    gate->hold();
    return testing::CannedReply{503, {}, {}};
  });
  std::stop_source stop;
  std::thread stopper([&] {
    gate->arrived.wait();
    stop.request_stop();
  });
  auto result = live_sync(home(), true, false, core::ignore_progress(), options(), stop.get_token());
  gate->open();
  stopper.join();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), UPDATE_STOPPED);
  const fs::path folder = live_folder(home(), game_artifact.sha256);
  EXPECT_FALSE(fs::exists(folder / LIVE_DOWNLOAD_PART));
  EXPECT_FALSE(fs::exists(folder / LIVE_DOWNLOAD));
  EXPECT_FALSE(fs::exists(folder / LIVE_COMPLETE));
  EXPECT_EQ(store::read_pointers(home()).current, "1.0.0");
  EXPECT_EQ(store::read_pointers(home()).pending, std::nullopt);
}

// A write-back error while the unpacked game is flushed: nothing vouches for those files, the
// installed game stays as it was, and the next run unpacks them again.
TEST_F(LiveSync, AFailedFlushOfTheUnpackedFilesMovesNothing) {
  install("1.0.0");
  const Artifact game_artifact = publish("2.0.0", "the running launcher");
  core::set_failure_hook([](std::string_view step) {
    return step == "sync_file_system" ? std::make_error_code(std::errc::io_error) : std::error_code{};
  });
  auto result = run(true, false);
  core::set_failure_hook(nullptr);
  ASSERT_FALSE(result);
  const fs::path folder = live_folder(home(), game_artifact.sha256);
  EXPECT_EQ(result.error(), "Could not save the unpacked files in " + (folder / LIVE_FILES).string() +
                                " (Input/output error).");
  EXPECT_FALSE(fs::exists(folder / LIVE_COMPLETE));
  EXPECT_EQ(store::read_pointers(home()), (store::Pointers{"1.0.0", std::nullopt, std::nullopt}));
  EXPECT_FALSE(fs::exists(home() / "versions/2.0.0"));

  ASSERT_TRUE(run(true, false));
  EXPECT_EQ(store::read_pointers(home()).current, "2.0.0");
}

// A release whose game bundle is of another version than it names is refused on either road,
// naming both, and the installed version stays current.
TEST_F(LiveSync, AReleaseOfAnotherVersionIsRefused) {
  install("1.0.0");
  for (const bool with_list : {true, false}) {
    SCOPED_TRACE(with_list);
    fs::path dir = tmp / "src" / "2.1.0";
    testing::make_bundle(dir, "2.1.0", game("2.1.0"));
    testing::FakeLiveService::Release r;
    r.version = "9.9.9";
    r.launcher_zip = testing::build_zip({testing::zip_file("Revovavoviv", "the running launcher")});
    r.game_zip = zip_of_folder(dir);
    r.launcher_sha256 = core::sha256_hex("the running launcher");
    if (with_list) r.file_list = service.add_folder_objects(dir);
    service.publish(r);
    auto result = run(true, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error(),
        "The update is not the version it says it is (9.9.9 was named, its game bundle is 2.1.0), so it "
        "was not installed.");
    EXPECT_EQ(store::read_pointers(home()), (store::Pointers{"1.0.0", std::nullopt, std::nullopt}));
    EXPECT_FALSE(fs::exists(home() / "versions/2.1.0"));
    EXPECT_FALSE(fs::exists(home() / "versions/9.9.9"));
  }
}

// A file where the live folder goes stays, and the refusal says what stands there.
TEST_F(LiveSync, AFileWhereTheLiveFolderGoesIsNamed) {
  publish("2.0.0", "the running launcher");
  write_text(home() / "live", "the player's");
  auto result = run(true, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Could not create the folder " + (home() / "live").string() + " (a file stands there).");
  EXPECT_EQ(read_text(home() / "live"), "the player's");
}

TEST_F(LiveSync, ACapitalLauncherDigestNeverMatches) {
  std::string upper = core::sha256_hex("new launcher");
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  publish("2.0.0", "new launcher", upper);
  auto result = run(true, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LAUNCHER_CHECKSUM_FAILED);
}

TEST_F(LiveSync, CleaningTheLiveFolderNeverFollowsLinks) {
  publish("2.0.0", "the running launcher");
  write_text(tmp / "outside/keep.txt", "precious");
  fs::create_directories(home() / "live");
  fs::create_directory_symlink(tmp / "outside", home() / "live/aaaaaaaaaaaaaaaa");
  write_text(home() / "live/0123456789abcdef/files/x", "old");
  write_text(home() / "live/0123456789ABCDEF", "x");
  write_text(home() / "live/notes.txt", "not the launcher's");
  write_text(home() / "live/1111111111111111/files/Revovavoviv", "the running launcher");
  auto o = options();
  o.running_program = home() / "live/1111111111111111/files/Revovavoviv";
  auto result = live_sync(home(), true, false, core::ignore_progress(), o, {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_text(tmp / "outside/keep.txt"), "precious");
  EXPECT_FALSE(fs::exists(fs::symlink_status(home() / "live/aaaaaaaaaaaaaaaa")));
  EXPECT_FALSE(fs::exists(home() / "live/0123456789abcdef"));
  EXPECT_FALSE(fs::exists(home() / "live/0123456789ABCDEF"));
  EXPECT_EQ(read_text(home() / "live/notes.txt"), "not the launcher's");
  EXPECT_TRUE(fs::exists(home() / "live/1111111111111111/files/Revovavoviv"));
}

// A player who moved the live folder to another disk links it; a link in place of the
// release's own folder is replaced, never written through.
TEST_F(LiveSync, LinkedFoldersKeepThePlayersFiles) {
  const Artifact game_artifact = publish("2.0.0", "the running launcher");
  write_text(tmp / "disk/Documents/letter.txt", "the player's");
  write_text(tmp / "disk/backup.zip", "the player's");
  write_text(tmp / "elsewhere/mine.txt", "the player's");
  fs::create_directories(home());
  fs::create_directory_symlink(tmp / "disk", home() / "live");
  const fs::path release_folder = tmp / "disk" / live_folder(home(), game_artifact.sha256).filename();
  fs::create_directory_symlink(tmp / "elsewhere", release_folder);

  auto result = run(true, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(store::read_pointers(home()).current, "2.0.0");
  EXPECT_EQ(read_text(tmp / "disk/Documents/letter.txt"), "the player's");
  EXPECT_EQ(read_text(tmp / "disk/backup.zip"), "the player's");
  std::vector<std::string> elsewhere;
  for (const auto& e : fs::directory_iterator(tmp / "elsewhere")) elsewhere.push_back(e.path().filename());
  EXPECT_EQ(elsewhere, std::vector<std::string>{"mine.txt"});
  EXPECT_EQ(read_text(tmp / "elsewhere/mine.txt"), "the player's");
}

// A run killed at any step leaves the installed game playable, and the next run finishes the
// update. Killed while it cleans up after the update, the live folder holds no complete
// marker for files that are half gone.
TEST_F(LiveSync, AKillAtAnyStepIsRecoveredByTheNextRun) {
  const Artifact game_artifact = publish("2.0.0", "the running launcher");
  const std::string steps[] = {"live:downloaded",
                               "live:unpacked",
                               "install:staged",
                               "live_sync:updated",
                               "live:marker-removed",
                               "live_sync:cleaned",
                               "apply_pending_version:written"};
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    home_ = tmp / ("home-" + std::to_string(++n));
    install("1.0.0");
    ASSERT_EQ(testing::run_killed_at(step, [&] { (void)run(true, false); }), testing::Interrupted::AtStep);
    auto current = store::current_version_dir(home());
    ASSERT_TRUE(current);
    EXPECT_TRUE(
        store::verify_bundle(*current, store::BundleTrust::developer(), "", core::ignore_progress(), {}));
    const fs::path folder = live_folder(home(), game_artifact.sha256);
    if (step == "live:marker-removed") {
      EXPECT_TRUE(fs::exists(folder / LIVE_FILES));
      EXPECT_FALSE(fs::exists(folder / LIVE_COMPLETE));
    }

    auto result = run(true, false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(store::read_pointers(home()).current, "2.0.0");
    EXPECT_EQ(read_text(home() / "versions/2.0.0/data/game.txt"), "game 2.0.0");
    EXPECT_FALSE(fs::exists(folder));
  }
}

// What a test does between the update and the step that makes its version current.
std::function<void()> after_the_update;
void act_after_the_update(std::string_view step) {
  if (step == "live_sync:updated" && after_the_update) after_the_update();
}

// A digest the update took stands for a file only while the file is unchanged. A file of the new
// version rewritten between the update and the step that makes it current, with the same size and
// its old modification time put back (as `touch -r` or `rsync --inplace -t` do), is read again and
// caught there, whether the update linked it from the installed version or fetched it.
TEST_F(LiveSync, AFileChangedWithItsTimePutBackBeforeTheVersionIsMadeCurrentIsCaught) {
  const fs::path dir = tmp / "src" / "2.0.0";
  testing::make_bundle(dir, "2.0.0", game("2.0.0"));
  publish("2.0.0", "the running launcher", std::nullopt, service.add_folder_objects(dir));
  struct Case {
    const char* file;  // in the new version
    const char* how;
  };
  const Case cases[] = {{"research-lock.json", "linked from the installed version"},
                        {"data/game.txt", "fetched"},
                        {nullptr, "nothing changed"}};
  core::set_step_hook(act_after_the_update);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    home_ = tmp / ("home-" + std::to_string(++n));
    install("1.0.0");
    after_the_update = [&] {
      if (c.file == nullptr) return;
      const fs::path file = home() / "versions/2.0.0" / c.file;
      struct stat old {};
      ASSERT_EQ(::stat(file.c_str(), &old), 0);
      std::string text = read_text(file);
      text[0] = static_cast<char>(text[0] ^ 1);
      write_text(file, text);
      const timespec times[2] = {old.st_atim, old.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    auto result = run(true, false);
    after_the_update = nullptr;
    if (c.file == nullptr) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(store::read_pointers(home()).current, "2.0.0");
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::string("A game file does not match its checksum (") + c.file + ").");
    EXPECT_EQ(store::read_pointers(home()).current, "1.0.0");
    EXPECT_EQ(texts.back(), "Game update ready");  // never "Ready to play"
  }
  core::set_step_hook(nullptr);
}

// What a kill during the clean-up left on earlier builds: the marker, and the files half gone.
TEST_F(LiveSync, AMarkerWithoutItsFilesIsNotTrusted) {
  const Artifact game_artifact = publish("2.0.0", "the running launcher");
  install("1.0.0");
  const fs::path folder = live_folder(home(), game_artifact.sha256);
  write_text(folder / LIVE_COMPLETE, folder.filename().string());
  write_text(folder / LIVE_FILES / "data/game.txt", "game 2.0.0");
  auto result = run(true, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(store::read_pointers(home()).current, "2.0.0");
}

TEST_F(LiveSync, ADamagedRecordIsNotUsedAtAll) {
  install("1.0.0");
  // Not JSON, and a record without its artifacts.
  const std::string records[] = {"{", R"({"schema":1,"build":"b","version":"2.0.0"})"};
  for (const auto& record : records) {
    service.set_latest_json(record);
    auto result = run(true, false);
    ASSERT_FALSE(result) << record;
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(store::read_pointers(home()).current, "1.0.0");
  }
  service.set_fault("latest.json", testing::FakeLiveService::Fault::Status, 503);
  auto result = run(true, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The update server answered with an error (503).");
}

// Each step is shown before its request: when the whole game archive fails before its first
// byte, right after the record or after a failed update by changed files, the last step shown
// names that download rather than the step before it.
TEST_F(LiveSync, TheWholeArchiveDownloadIsShownBeforeItsRequest) {
  install("1.0.0");
  const std::string missing(64, 'a');
  const std::string list =
      R"({"schema":1,"files":[{"path":"data/game.txt","sha256":")" + missing + R"(","size":1}]})";
  for (const bool with_list : {false, true}) {
    SCOPED_TRACE(with_list);
    const Artifact game_artifact = publish("2.0.0", "the running launcher", std::nullopt,
                                           with_list ? std::optional(list) : std::nullopt);
    service.set_fault(game_artifact.path, testing::FakeLiveService::Fault::Status, 404);
    texts.clear();
    auto result = run(true, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The update server answered with an error (404).");
    EXPECT_EQ(texts.back(), "Downloading \u2014 0 B / " + core::size_text(game_artifact.size));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Comparing game files with the installed version"),
              with_list ? 1 : 0);
  }
}

// The release record is read up to its bound and no further.
TEST_F(LiveSync, TheRecordIsReadUpToItsBound) {
  publish("2.0.0", "the running launcher");
  std::string record = service.latest_json();
  record.resize(LATEST_JSON_LIMIT, ' ');
  service.set_latest_json(record);
  auto at_bound = run(true, false);
  ASSERT_TRUE(at_bound) << at_bound.error();
  EXPECT_EQ(store::read_pointers(home()).current, "2.0.0");

  service.set_latest_json(record + " ");
  auto over = run(true, false);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), net::TEXT_TOO_LARGE);
}

// A record that does not read names the file it came from: the reader's own words name only a
// line and a column.
TEST_F(LiveSync, AnUnreadableRecordIsNamed) {
  service.set_latest_json("<html>");
  auto result = run(true, false);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("The live release information in latest.json cannot be read ("))
      << result.error();
  EXPECT_TRUE(result.error().ends_with("line 1 column 1).")) << result.error();
}

// ---- mending the installed version ----

class Mending : public LiveSync {
 protected:
  const std::string version = "2.0.0";
  fs::path installed() const { return home() / "versions" / version; }
  // The release of the installed version, with the list of its files unless `with_list` is off.
  void publish_installed(bool with_list) {
    fs::path dir = tmp / "src" / version;
    testing::make_bundle(dir, version, game(version));
    testing::FakeLiveService::Release r;
    r.version = version;
    r.launcher_zip = testing::build_zip({testing::zip_file("Revovavoviv", "the running launcher")});
    r.game_zip = zip_of_folder(dir);
    r.launcher_sha256 = core::sha256_hex("the running launcher");
    if (with_list) r.file_list = service.add_folder_objects(dir);
    service.publish(r);
  }
  // A changed file of another size, one of the same size, and a file the bundle does not list.
  void damage() {
    write_text(installed() / "research-lock.json", "{\"broken\": true}");
    write_text(installed() / "data/game.txt", "game 9.9.9");
    write_text(installed() / "data/extra.txt", "left over");
  }
  LiveSyncResult mend() {
    LiveSyncOptions o = options();
    o.mend_current = true;
    return live_sync(home(), true, false, [this](std::string_view t, float) { texts.emplace_back(t); }, o,
                     {});
  }
  void expect_whole() {
    EXPECT_TRUE(
        store::verify_bundle(installed(), store::BundleTrust::developer(), "", core::ignore_progress(), {}));
    EXPECT_EQ(read_text(installed() / "research-lock.json"), "{}");
    EXPECT_EQ(read_text(installed() / "data/game.txt"), "game 2.0.0");
    EXPECT_FALSE(fs::exists(installed() / "data/extra.txt"));
    EXPECT_EQ(store::read_pointers(home()), (store::Pointers{version, std::nullopt, std::nullopt}));
    // Nothing is left beside the version: the damaged folder went once the mended one was in place.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home() / "versions")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{version, "pointers.json"}));
  }
};

// On the list road only the files that differ are fetched, each by its digest; the rest are the
// installed files themselves. A plain sync leaves the damaged folder as it is: the version is
// the release's.
TEST_F(Mending, FetchesOnlyTheFilesThatDifferAndPutsAWholeFolderInPlace) {
  publish_installed(true);
  install(version);
  damage();
  ASSERT_TRUE(run(true, false));
  EXPECT_EQ(read_text(installed() / "data/game.txt"), "game 9.9.9");

  auto result = mend();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, std::nullopt);
  expect_whole();
  EXPECT_EQ(service.request_count("objects/" + core::sha256_hex("{}") + ".gz"), 1u);
  EXPECT_EQ(service.request_count("objects/" + core::sha256_hex("game 2.0.0") + ".gz"), 1u);
  EXPECT_EQ(service.request_count("objects/" + core::sha256_hex("shader 2.0.0") + ".gz"), 0u);
  EXPECT_EQ(service.request_count("releases/20260101120000-0123456789abcdef/game.zip"), 0u);
  EXPECT_FALSE(fs::exists(live_folder(home(), parse_live_release(service.latest_json())->game.sha256)));
}

// Without a list, or when the list's road fails, the whole archive of the version is fetched.
TEST_F(Mending, TakesTheWholeArchiveWithoutAList) {
  publish_installed(false);
  install(version);
  damage();
  auto result = mend();
  ASSERT_TRUE(result) << result.error();
  expect_whole();
  EXPECT_EQ(service.request_count("releases/20260101120000-0123456789abcdef/game.zip"), 1u);
}

// A kill before the mended folder is in place leaves the damaged one, a kill after it the mended
// one; the next run ends with a whole folder either way.
TEST_F(Mending, AKillAtAnyStepLeavesAWholeFolderUnderTheName) {
  publish_installed(true);
  int n = 0;
  for (const std::string step : {"install:staged", "repair:replaced"}) {
    SCOPED_TRACE(step);
    home_ = tmp / ("home-" + std::to_string(++n));
    install(version);
    damage();
    ASSERT_EQ(testing::run_killed_at(step, [&] { (void)mend(); }), testing::Interrupted::AtStep);
    const bool mended = step == "repair:replaced";
    EXPECT_EQ(read_text(installed() / "data/game.txt"), mended ? "game 2.0.0" : "game 9.9.9");
    EXPECT_EQ(
        store::verify_bundle(installed(), store::BundleTrust::developer(), "", core::ignore_progress(), {})
            .has_value(),
        mended);
    auto result = mend();
    ASSERT_TRUE(result) << result.error();
    expect_whole();
  }
}

// A repair killed before it has discarded the replaced copy leaves it under the staging name; the
// next sync, which has nothing to mend, sweeps it.
TEST_F(Mending, TheCopyAKilledRepairReplacedIsSweptByTheNextSync) {
  publish_installed(true);
  install(version);
  damage();
  ASSERT_EQ(testing::run_killed_at("repair:replaced", [&] { (void)mend(); }), testing::Interrupted::AtStep);
  ASSERT_TRUE(fs::exists(home() / "versions" / (".staging-" + version)));
  auto synced = live_sync(home(), true, false, core::ignore_progress(), options(), {});
  ASSERT_TRUE(synced) << synced.error();
  expect_whole();
}

// A game or a preparation running from the files keeps them: nothing is fetched or changed.
TEST_F(Mending, LeavesFilesAGameRunsFrom) {
  publish_installed(true);
  install(version);
  damage();
  {
    auto lock = store::take_game_lock(home(), {});
    ASSERT_TRUE(lock);
    auto result = mend();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), REPAIR_GAME_RUNNING);
  }
  {
    auto turn = store::PreparationTurn::take(home(), version, {});
    ASSERT_TRUE(turn);
    auto result = mend();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), REPAIR_PREPARATION_RUNNING);
  }
  EXPECT_EQ(read_text(installed() / "data/game.txt"), "game 9.9.9");
  EXPECT_EQ(service.request_count("releases/20260101120000-0123456789abcdef/game-files.json"), 0u);
  ASSERT_TRUE(mend());
  expect_whole();
}

// A window opened while a command prepares the game waits for that preparation rather than
// starting its own: once it has ended, the game is prepared and the preparer is only asked.
TEST_F(LiveSync, APreparationElsewhereIsWaitedForNotRunAgain) {
  publish("2.0.0", "the running launcher");
  install("2.0.0");
  std::optional<store::PreparationTurn> turn(store::PreparationTurn::take(home(), "2.0.0", {}).value());
  std::atomic<bool> waiting = false;
  std::optional<LiveSyncResult> result;
  std::thread sync([&] {
    result = live_sync(home(), true, true,
                       [&](std::string_view text, float) {
                         if (text == store::PREPARE_WAIT) waiting = true;
                       },
                       options(), {});
  });
  for (int i = 0; i < 6000 && !waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(waiting);
  // The other preparation ends, having prepared the game.
  write_text(tmp / "check-exit", "0");
  turn.reset();
  sync.join();
  ASSERT_TRUE(*result) << result->error();
  EXPECT_EQ(calls(), "check\n");
}

// The command never replaces the launcher; when the release names another than the one running,
// it says so last, with where that launcher is, whether the game's sync went well or not.
TEST_F(LiveSync, TheCommandPrintsEveryStepAndNeverReplacesTheLauncher) {
  publish("2.0.0");
  ScopedEnv env_home("REVOVAVOVIV_HOME", home().c_str());
  ::testing::internal::CaptureStdout();
  const std::vector<std::string> args = {"--no-resources"};
  auto result = cli::live_sync_with(args, options());
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  const std::string offered =
      "The update server offers a newer launcher, which live-sync does not install: open the window once "
      "and it replaces this one itself, or unpack Revovavoviv from " +
      service.base_url() + "/" + parse_live_release(service.latest_json())->launcher.path +
      " and put it in place of " + running().string() + ".\n";
  EXPECT_TRUE(out.starts_with("0% Checking for launcher and game updates\n")) << out;
  EXPECT_TRUE(out.ends_with("100% Ready to play\n" + offered)) << out;
  EXPECT_EQ(store::read_pointers(home()).current, "2.0.0");
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(read_text(running()), "the running launcher");

  publish("2.0.1");
  service.set_fault(parse_live_release(service.latest_json())->game.path,
                    testing::FakeLiveService::Fault::Status, 404);
  ::testing::internal::CaptureStdout();
  result = cli::live_sync_with(args, options());
  out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_TRUE(out.ends_with(" and put it in place of " + running().string() + ".\n")) << out;

  // The launcher the release names is the one running: nothing more to say.
  service.clear_faults();
  publish("2.0.2", "the running launcher");
  ::testing::internal::CaptureStdout();
  result = cli::live_sync_with(args, options());
  out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(out.ends_with("100% Ready to play\n")) << out;

  // Arguments it does not know are ignored: it syncs from the live service as ever.
  publish("2.0.3", "the running launcher");
  ::testing::internal::CaptureStdout();
  const std::vector<std::string> unknown = {"--from", (tmp / "src").string(), "--no-resources", "--fast"};
  result = cli::live_sync_with(unknown, options());
  out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(out.ends_with("100% Ready to play\n")) << out;
  EXPECT_EQ(store::read_pointers(home()).current, "2.0.3");
  EXPECT_EQ(calls(), "");

  ::testing::internal::CaptureStdout();
  result = cli::live_sync_with({}, options());
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(calls().starts_with("check\nprepare ")) << calls();
}

// A move to a new signing key is one release: the launcher of the new key and the game signed
// with it. A window of the old key replaces itself first and, restarted as the new launcher, takes
// the game; a command-line player of the old key fetches no game, keeps the one it has and is told
// to take the launcher by hand.
TEST_F(LiveSync, AKeyMoveTakesAWindowThroughTheNewLauncherAndTellsACommandPlayerTheWay) {
  core::Ed25519Seed new_seed{};
  new_seed.fill(0x42);
  const auto old_key = store::BundleTrust::signed_with(testing::test_public_key());
  const auto new_key = store::BundleTrust::signed_with(core::ed25519_public_key(new_seed));
  const auto unknown_free = [](const fs::path&) -> std::expected<std::uint64_t, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  };
  testing::make_bundle(tmp / "installed/1.0.0", "1.0.0", game("1.0.0"), true);
  ASSERT_TRUE(store::install_bundle(home(), tmp / "installed/1.0.0", old_key, {}, unknown_free));

  const fs::path signed_new = tmp / "src/2.0.0";
  testing::make_bundle(signed_new, "2.0.0", game("2.0.0"));
  testing::sign_bundle(signed_new, new_seed);
  testing::FakeLiveService::Release r;
  r.version = "2.0.0";
  r.launcher_zip = testing::build_zip({testing::zip_file("Revovavoviv", "new launcher")});
  r.launcher_sha256 = core::sha256_hex("new launcher");
  r.game_zip = zip_of_folder(signed_new);
  r.file_list = service.add_folder_objects(signed_new);
  service.publish(r);
  const LiveRelease release = parse_live_release(service.latest_json()).value();
  const std::string launcher_address = service.base_url() + "/" + release.launcher.path;

  ScopedEnv env_home("REVOVAVOVIV_HOME", home().c_str());
  LiveSyncOptions command = options();
  command.trust = old_key;
  ::testing::internal::CaptureStdout();
  const std::vector<std::string> args = {"--no-resources"};
  auto told = cli::live_sync_with(args, command);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(told);
  EXPECT_EQ(
      told.error(),
      "This game is signed with a key this launcher does not trust, so it was not installed. It needs the "
      "newer launcher the update server offers at " +
          launcher_address + ".");
  EXPECT_TRUE(out.ends_with("unpack Revovavoviv from " + launcher_address + " and put it in place of " +
                            running().string() + ".\n"))
      << out;
  EXPECT_EQ(service.request_count(release.game.path), 0u);
  EXPECT_EQ(store::read_pointers(home()).current, "1.0.0");

  LiveSyncOptions window = options();
  window.trust = old_key;
  auto replaced = live_sync(home(), true, true, [](std::string_view, float) {}, window, {});
  ASSERT_TRUE(replaced) << replaced.error();
  ASSERT_TRUE(*replaced);
  EXPECT_EQ(store::read_pointers(home()).current, "1.0.0");

  LiveSyncOptions restarted = options();
  restarted.trust = new_key;
  restarted.running_program = **replaced;
  auto taken = live_sync(home(), true, false, [](std::string_view, float) {}, restarted, {});
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, std::nullopt);
  EXPECT_EQ(store::read_pointers(home()).current, "2.0.0");
  EXPECT_TRUE(store::quick_verify_bundle(home() / "versions/2.0.0", new_key));
  EXPECT_EQ(service.request_count(release.game.path), 0u);  // taken by its objects
}

}  // namespace
}  // namespace loader::update
