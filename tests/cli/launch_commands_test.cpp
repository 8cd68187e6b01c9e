#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "auth/account.hpp"
#include "build_values/build_values.hpp"
#include "cli/game_commands.hpp"
#include "game/fixtures.hpp"
#include "game/play_history.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "platform/process_identity.hpp"
#include "store/running_game.hpp"
#include "store/versions.hpp"
#include "support/bundle_builder.hpp"
#include "support/http_server.hpp"
#include "support/other_users_lock.hpp"
#include "support/ping_server.hpp"
#include "support/sign_in_services.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace loader::cli {
namespace {

namespace fs = std::filesystem;
using loader::testing::RunOptions;
using loader::testing::RunResult;
using loader::testing::TempDir;
using loader::testing::write_text;

struct Launcher {
  TempDir home;
  TempDir scratch;
  RunOptions options;
  Launcher() {
    options.env["REVOVAVOVIV_HOME"] = home.path().string();
    options.env["REVOVAVOVIV_MSA_CLIENT_ID"] = std::nullopt;
    options.env["REVOVAVOVIV_SERVER"] = std::nullopt;
    options.env["REVOVAVOVIV_VANTIDE_FILES"] = std::nullopt;
    options.env["XDG_DATA_HOME"] = (scratch / "xdg").string();
    options.env["FAKE_CLIENT_ACT"] = "exit:0";
  }
  RunResult run(const std::vector<std::string>& args) { return testing::run_launcher(args, options); }

  // Installs a bundle whose preparer says the game is prepared and whose client is the fake
  // (or the script given), with the research lock a look copies into the prepare root.
  void install(const std::string& preparer = "exit 0", const std::string& version = "1.0.0",
               const std::string& script = {}) {
    std::string client = script.empty() ? testing::read_text(FAKE_CLIENT_PROGRAM) : "#!/bin/sh\n" + script;
    fs::remove_all(scratch / "bundle");
    testing::make_bundle(scratch / "bundle", version,
                         {{"vantide-prepare", "#!/bin/sh\n" + preparer + "\n"},
                          {"vantide-client", client},
                          {"research-lock.json", "{}"}});
    auto r = run({"install", (scratch / "bundle").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::string record() const { return testing::read_text(home / "game" / "client-record.txt"); }

  // Plays as Alex with no realm.
  void play_offline() {
    auto named = run({"name", "Alex"});
    EXPECT_EQ(named.exit_code, 0) << named.err;
    options.env["REVOVAVOVIV_SERVER"] = "";
  }
  // Plays offline, and the fake game started next keeps running until the file returned is
  // written (end_game).
  fs::path keep_the_game_running() {
    play_offline();
    fs::path stop = scratch / "stop";
    options.env["FAKE_CLIENT_ACT"] = "until:" + stop.string();
    return stop;
  }
  // Ends the game keep_the_game_running started, and waits until it has let go of its lock.
  void end_game(const fs::path& stop) {
    write_text(stop, "");
    platform::UniqueFd lock(::open((home / "game.lock").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(lock);
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    ASSERT_EQ(::flock(lock.get(), LOCK_UN), 0);
  }
};

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

void set_level_time(const fs::path& world, std::int64_t seconds) {
  write_text(world / "level.dat", std::string(10, 'l'));
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (world / "level.dat").c_str(), times, 0), 0);
}

TEST(WorldsCommand, ListsNewestFirstWithSizes) {
  Launcher l;
  auto empty = l.run({"worlds"});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out, "No worlds yet.\n");

  auto saves = l.home / "game" / "saves";
  write_text(saves / "A" / "level.dat", "x");
  ::chmod((saves / "A" / "level.dat").c_str(), 0644);
  set_level_time(saves / "B", 1'000'000);
  set_level_time(saves / "C", 2'000'000);
  write_text(saves / "C" / "region" / "r.mca", std::string(2048, 'r'));
  write_text(saves / "not-a-world" / "readme", "x");
  auto listed = l.run({"worlds"});
  EXPECT_EQ(listed.exit_code, 0);
  // A's time is now, so it is the newest.
  EXPECT_EQ(listed.out, "A  1 B\nC  2.0 KB\nB  10 B\n");
}

TEST(CopyLogCommand, PrintsTheRedactedTailAndNeverFails) {
  Launcher l;
  auto none = l.run({"copy-log"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "\n");
  l.options.env["HOME"] = "/home/player";
  write_text(l.home / "logs" / "latest.log", "Loading /home/player/x\nsession=abc ok\n");
  auto log = l.run({"copy-log"});
  EXPECT_EQ(log.exit_code, 0);
  EXPECT_EQ(log.out, "Loading ~/x\nsession=[redacted] ok\n\n");
}

TEST(StatusCommand, EightLinesOnAFreshDataHome) {
  Launcher l;
  auto r = l.run({"status"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  for (std::size_t start = 0, nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(r.out.substr(start, nl - start));
  ASSERT_EQ(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[0], "data folder : " + l.home.path().string());
  EXPECT_EQ(lines[1], "bundle      : none");
  EXPECT_EQ(lines[2], "vantide     : not found");
  EXPECT_EQ(lines[3], "prepared    : false");
  EXPECT_TRUE(lines[4].starts_with("free space  : ")) << lines[4];
  EXPECT_EQ(lines[5], "build       : developer (unsigned bundles, offline play)");
  EXPECT_EQ(lines[6], "realm       : proxy.realm.tollen.invalid:47734");
  EXPECT_EQ(lines[7],
            "button      : [Not installed] No game bundle is installed. Reinstall Tollen. (disabled)");
}

TEST(StatusCommand, InstalledAndPreparedWithAName) {
  Launcher l;
  l.install();
  ASSERT_EQ(l.run({"name", "Alex"}).exit_code, 0);
  l.options.env["REVOVAVOVIV_SERVER"] = "";
  auto r = l.run({"status"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, "bundle      : 1.0.0")) << r.out;
  EXPECT_TRUE(has_line(r.out, "prepared    : true")) << r.out;
  EXPECT_TRUE(has_line(r.out, "realm       : none (solo, developer build)")) << r.out;
  EXPECT_TRUE(has_line(r.out, "button      : [Play] 1.0.0 - ready (solo, developer build) (enabled)"))
      << r.out;
}

// A build with a release key words solo play for its players: no line calls it a developer build.
TEST(StatusCommand, AReleaseBuildWordsSoloPlayForPlayers) {
  Launcher l;
  auto release = [&](const std::vector<std::string>& args) {
    return testing::run_program(LOADER_RELEASE_PROGRAM, args, l.options);
  };
  testing::make_bundle(l.scratch / "bundle", "1.0.0",
                       {{"vantide-prepare", "#!/bin/sh\nexit 0\n"},
                        {"vantide-client", "#!/bin/sh\n"},
                        {"research-lock.json", "{}"}},
                       true);
  auto installed = release({"install", (l.scratch / "bundle").string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  ASSERT_EQ(release({"name", "Alex"}).exit_code, 0);
  l.options.env["REVOVAVOVIV_SERVER"] = "";
  auto r = release({"status"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // It names the live base it asks, which the distributor checks before shipping it.
  EXPECT_TRUE(has_line(r.out, "build       : release (signed bundles, live base " +
                                  build_values::service_endpoints().live_base_url + ")"))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "realm       : none (solo play)")) << r.out;
  EXPECT_TRUE(has_line(r.out, "button      : [Play] 1.0.0 - ready (solo play) (enabled)")) << r.out;
  EXPECT_EQ(r.out.find("developer"), std::string::npos) << r.out;
}

// A launcher whose key does not vouch for the installed game (unsigned, or signed with another
// key) says so wherever it tells of Play: not "ready", and not a bundle refused at install.
TEST(PlayCommand, ALauncherThatDoesNotTrustTheInstalledGameSaysSo) {
  const std::string refusal =
      "The installed game (1.0.0) is not signed with the key this launcher trusts, so it cannot start. A new "
      "release of Tollen, or installing it again, mends this.";
  for (bool signed_with_another_key : {false, true}) {
    Launcher l;
    l.install();  // the developer program takes any bundle
    if (signed_with_another_key) {
      core::Ed25519Seed other{};
      other.fill(7);
      testing::sign_bundle(l.home / "versions" / "1.0.0", other);
    }
    ASSERT_EQ(l.run({"name", "Alex"}).exit_code, 0);
    l.options.env["REVOVAVOVIV_SERVER"] = "";
    auto release = [&](const std::vector<std::string>& args) {
      return testing::run_program(LOADER_RELEASE_PROGRAM, args, l.options);
    };
    auto status = release({"status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_TRUE(has_line(status.out, "button      : [Cannot start] " + refusal + " (disabled)"))
        << status.out;
    auto play = release({"play"});
    EXPECT_EQ(play.exit_code, 1);
    EXPECT_EQ(play.err, refusal + "\n");
    auto verify = release({"verify"});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_EQ(verify.err, refusal + "\n");
    EXPECT_FALSE(std::filesystem::exists(l.home / "game" / "client-record.txt"));
  }
}

// A link another user planted at one of the data home's folders is never followed out of it: the
// start is refused, naming it, and nothing lands where it points. The player's own link is theirs.
TEST(PlayCommand, ALinkAnotherUserPlantedIsNotFollowed) {
  for (const std::string folder : {"game", "logs", "versions"}) {
    Launcher l;
    l.install();
    l.play_offline();
    testing::TempDir elsewhere;
    const fs::path at = l.home / folder;
    fs::rename(at, elsewhere / "moved");  // kept whole: a versions folder still holds the game
    fs::create_directory_symlink(elsewhere / "moved", at);
    if (::lchown(at.c_str(), 4242, 4242) != 0) GTEST_SKIP() << "links of another user cannot be made here";
    auto r = l.run({"play"});
    EXPECT_EQ(r.exit_code, 1) << folder;
    EXPECT_EQ(r.err,
              fmt::format("The data home {} is not yours alone: {} is a link another user made (user id "
                          "4242). Move it out of the data home, or choose another data home "
                          "(REVOVAVOVIV_HOME).\n",
                          l.home.path().string(), at.string()))
        << folder;
    EXPECT_FALSE(fs::exists(elsewhere / "moved" / "client-record.txt")) << folder;
    EXPECT_FALSE(fs::exists(elsewhere / "moved" / "latest.log")) << folder;
    EXPECT_FALSE(fs::exists(l.home / "game" / "client-record.txt")) << folder;
    // Made by the player, the same link is followed.
    ASSERT_EQ(::lchown(at.c_str(), ::geteuid(), ::getegid()), 0);
    auto own = l.run({"play", "--wait"});
    EXPECT_EQ(own.exit_code, 0) << folder << ": " << own.err;
  }
}

TEST(PlayCommand, RefusalsInOrder) {
  Launcher l;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The world name is checked before anything is looked at.
  for (const Case& c :
       std::vector<Case>{{{"play", "--world", ".."}, "That is not a world's folder name."},
                         {{"play", "--world", "--wait"}, "That is not a world's folder name."},
                         {{"play"}, "No bundle is installed."},
                         {{"play", "--world"}, "No bundle is installed."}}) {
    auto r = l.run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err + "\n");
  }
  l.install("exit 1");
  auto unprepared = l.run({"play"});
  EXPECT_EQ(unprepared.err, "The game is not prepared yet. Run: revovavoviv-loader prepare\n");
  l.install("exit 0", "1.0.1");
  auto nameless = l.run({"play"});
  EXPECT_EQ(nameless.err, "Choose a name first: revovavoviv-loader name YOUR_NAME\n");
}

TEST(PlayCommand, OfflineWaitReportsTheClientsExit) {
  Launcher l;
  l.install();
  ASSERT_EQ(l.run({"name", "Alex"}).exit_code, 0);
  l.options.env["REVOVAVOVIV_SERVER"] = "";
  auto r = l.run({"play", "--wait", "--world", "Alpha", "--world", "Beta"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Started. Log: " + (l.home / "logs" / "latest.log").string() + "\n");
  auto record = l.record();
  EXPECT_TRUE(has_line(record, "arg --developer-single-player")) << record;
  EXPECT_TRUE(has_line(record, "arg Alex")) << record;
  EXPECT_TRUE(has_line(record, "arg Alpha")) << record;
  EXPECT_FALSE(has_line(record, "arg Beta")) << record;
  // The character bridge reaches the real process: three paths under the data home's
  // characters folder, one key for all three.
  for (const auto& [name, folder, ending] : {std::tuple{"TOLLEN_CHARACTER_HOME", "bridge", ""},
                                             std::tuple{"TOLLEN_CHARACTER_RETIRE", "session", ".retire"},
                                             std::tuple{"TOLLEN_CHARACTER_REQUEST", "session", ".request"}}) {
    const std::string prefix = fmt::format("env {}={}/", name, (l.home / "characters" / folder).string());
    auto at = record.find(prefix);
    ASSERT_NE(at, std::string::npos) << name << "\n" << record;
    auto end = record.find('\n', at);
    std::string key = record.substr(at + prefix.size(), end - at - prefix.size());
    EXPECT_TRUE(key.ends_with(ending)) << key;
    EXPECT_EQ(key.find('/'), std::string::npos) << key;
  }
  EXPECT_FALSE(std::filesystem::exists(l.home / "sessions") &&
               !std::filesystem::is_empty(l.home / "sessions"));

  // The play history counts the window's games only: a game the command sees to its end, ended
  // well or not, leaves it as it was, written or not.
  EXPECT_FALSE(std::filesystem::exists(game::history_path(l.home.path())));
  const std::string history = R"({"seconds":60,"sessions":2,"last_played":1700000000})";
  write_text(game::history_path(l.home.path()), history);
  l.options.env["FAKE_CLIENT_ACT"] = "exit:3";
  auto failed = l.run({"play", "--wait"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "The game stopped unexpectedly (code 3).\n");
  l.options.env["FAKE_CLIENT_ACT"] = "signal:9";
  auto killed = l.run({"play", "--wait"});
  EXPECT_EQ(killed.err, "The game stopped unexpectedly (code 137).\n");
  l.options.env.erase("FAKE_CLIENT_ACT");
  EXPECT_EQ(l.run({"play", "--wait"}).exit_code, 0);
  EXPECT_EQ(testing::read_text(game::history_path(l.home.path())), history);
}

// The game outlives the launcher that started it; while it runs, no second game starts in
// the same game folder, and its log stays where it is.
TEST(PlayCommand, ASecondPlayIsRefusedWhileTheGameRuns) {
  Launcher l;
  l.install();
  const fs::path stop = l.keep_the_game_running();
  auto first = l.run({"play", "--world", "Alpha"});
  ASSERT_EQ(first.exit_code, 0) << first.err;

  auto second = l.run({"play", "--world", "Alpha"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "The game is already running. Close it before starting it again.\n");
  EXPECT_FALSE(fs::exists(l.home / "logs" / "previous.log"));

  // Once the game has ended (its hold on the lock is gone), the next start goes ahead.
  l.end_game(stop);
  l.options.env["FAKE_CLIENT_ACT"] = "exit:0";
  auto third = l.run({"play", "--wait", "--world", "Alpha"});
  EXPECT_EQ(third.exit_code, 0) << third.err;
  EXPECT_TRUE(fs::exists(l.home / "logs" / "previous.log"));
}

// Installs while the game runs leave the folder it started from, whichever launcher runs them;
// the first install after the game has ended takes it.
TEST(PlayCommand, TheRunningGamesVersionOutlastsTwoInstalls) {
  Launcher l;
  l.install();
  const fs::path stop = l.keep_the_game_running();
  auto played = l.run({"play"});
  ASSERT_EQ(played.exit_code, 0) << played.err;

  l.install("exit 0", "1.1.0");
  l.install("exit 0", "1.2.0");
  EXPECT_TRUE(fs::exists(l.home / "versions/1.0.0/vantide-client"));
  EXPECT_TRUE(fs::exists(l.home / "versions/1.1.0/vantide-client"));

  l.end_game(stop);
  l.install("exit 0", "1.3.0");
  EXPECT_FALSE(fs::exists(l.home / "versions/1.0.0"));
  EXPECT_FALSE(fs::exists(l.home / "versions/1.1.0"));
  EXPECT_TRUE(fs::exists(l.home / "versions/1.2.0"));
}

// A launcher started without its standard output and error (closed by whoever started it) still
// hands the game its lock: the lock file must not take a number the game's log is given.
TEST(PlayCommand, AGameStartedWithoutStandardStreamsHoldsItsLock) {
  Launcher l;
  l.install();
  const fs::path stop = l.keep_the_game_running();
  (void)testing::run_program(
      "/bin/sh", {"-c", "exec \"$0\" play >&- 2>&-", testing::launcher_program().string()}, l.options);
  ASSERT_TRUE(fs::exists(l.home / "logs" / "latest.log"));

  auto again = l.run({"play"});
  EXPECT_NE(again.exit_code, 0);
  EXPECT_NE(again.err.find("already running"), std::string::npos) << again.err;
  l.install("exit 0", "1.1.0");
  l.install("exit 0", "1.2.0");
  EXPECT_TRUE(fs::exists(l.home / "versions/1.0.0/vantide-client"));
  l.end_game(stop);
}

// What the game starts (a crash reporter, a browser opened from a link) inherits its lock and
// may outlive it. Once the game itself has ended, or has been killed, the next start goes ahead
// all the same; while it runs, the start is refused.
TEST(PlayCommand, WhatTheGameLeftRunningDoesNotKeepItRunning) {
  Launcher l;
  // Leaves a helper running; with kill-me in the game folder the game itself runs on.
  l.install(
      "exit 0", "1.0.0",
      "sleep 30 &\necho $! >> helpers\nif [ -e kill-me ]; then echo $$ > game.pid; exec sleep 30; fi\n");
  l.play_offline();
  const fs::path game = l.home / "game";
  struct Cleanup {
    fs::path game;
    ~Cleanup() {
      for (const char* file : {"helpers", "game.pid"}) {
        std::ifstream pids(game / file);
        for (pid_t pid; pids >> pid;) ::kill(pid, SIGKILL);
      }
    }
  } cleanup{game};
  auto first_helper = [&] { return static_cast<pid_t>(std::stol(testing::read_text(game / "helpers"))); };

  auto ended = l.run({"play", "--wait"});
  ASSERT_EQ(ended.exit_code, 0) << ended.err;
  ASSERT_EQ(::kill(first_helper(), 0), 0);
  auto after_end = l.run({"play", "--wait"});
  EXPECT_EQ(after_end.exit_code, 0) << after_end.err;

  write_text(game / "kill-me", "");
  auto started = l.run({"play"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(game / "game.pid") ||
         testing::read_text(game / "game.pid").find('\n') == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto running = l.run({"play"});
  EXPECT_EQ(running.err, "The game is already running. Close it before starting it again.\n");
  const auto killed = platform::process_identity(std::stoi(testing::read_text(game / "game.pid")));
  ASSERT_TRUE(killed);
  ASSERT_EQ(::kill(killed->pid, SIGKILL), 0);
  while (platform::process_state(*killed) == platform::ProcessState::Runs)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fs::remove(game / "kill-me");
  ASSERT_EQ(::kill(first_helper(), 0), 0);
  auto after_kill = l.run({"play", "--wait"});
  EXPECT_EQ(after_kill.exit_code, 0) << after_kill.err;
}

// The refusal of a start while game.lock names a game that cannot be looked at from here.
std::string unjudged_game(const Launcher& l, const std::string& what) {
  return "The game is already running. Close it before starting it again. " +
         (l.home / "game.lock").string() + " names it: " + what +
         ". If no game started from this data home is running, here or on another machine that shares this "
         "folder, remove that file.";
}

// A launcher that cannot look at the running game (denied its /proc entry, or in another pid
// namespace) takes it for running: no second game starts, and no install prunes its version.
void expect_the_game_kept_running(Launcher& l, const fs::path& program,
                                  const std::vector<std::string>& before) {
  const fs::path stop = l.keep_the_game_running();
  auto first = l.run({"play"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), before.begin(), before.end());
    return testing::run_program(program, args, l.options);
  };
  auto second = run({"play"});
  EXPECT_EQ(second.exit_code, 1);
  const std::string record = testing::read_text(l.home / "game.lock");
  EXPECT_EQ(second.err, unjudged_game(l, "process " + record.substr(0, record.find(' ')) +
                                             ", which cannot be looked at from here (another pid namespace, "
                                             "or /proc unreadable)") +
                            "\n");
  for (const std::string version : {"1.1.0", "1.2.0"}) {
    testing::make_bundle(l.scratch / version, version, {{"vantide-client", "#!/bin/sh\n"}});
    auto installed = run({"install", (l.scratch / version).string()});
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
  }
  EXPECT_TRUE(fs::exists(l.home / "versions/1.0.0/vantide-client"));
  l.end_game(stop);
}

TEST(PlayCommand, AGameWhoseProcessCannotBeReadCountsAsRunning) {
  Launcher l;
  l.install();
  expect_the_game_kept_running(l, NO_PROC_PROGRAM, {});
}

TEST(PlayCommand, AGameInAnotherPidNamespaceCountsAsRunning) {
  if (testing::run_program("/usr/bin/unshare", {"-p", "-f", "--mount-proc", "true"}).exit_code != 0)
    GTEST_SKIP() << "unshare -p -f --mount-proc is not usable here (it needs root or user namespaces)";
  Launcher l;
  l.install();
  expect_the_game_kept_running(l, "/usr/bin/unshare",
                               {"-p", "-f", "--mount-proc", testing::launcher_program().string()});
}

// A game whose first thread has ended while its others run is still running.
TEST(PlayCommand, AGameWhoseFirstThreadEndedStillRuns) {
  Launcher l;
  l.install();
  const fs::path stop = l.keep_the_game_running();
  l.options.env["FAKE_CLIENT_ACT"] = "first-thread-exits:" + stop.string();
  auto first = l.run({"play"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(l.home / "game" / "first-thread-ended")) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto second = l.run({"play"});
  EXPECT_EQ(second.err, "The game is already running. Close it before starting it again.\n");
  l.install("exit 0", "1.1.0");
  l.install("exit 0", "1.2.0");
  EXPECT_TRUE(fs::exists(l.home / "versions/1.0.0/vantide-client"));
  l.end_game(stop);
}

// A stray entry where one of the data folders goes (a link to a folder that is gone, a file)
// stops only what needs that folder, and the refusal says what stands there.
TEST(DataFolders, AStrayEntryStopsOnlyWhatNeedsItsFolder) {
  Launcher l;
  l.install("exit 0", "1.0.0");
  l.install("exit 0", "1.1.0");
  l.play_offline();
  struct Case {
    std::string entry;
    bool link;
    std::string play_err;  // empty: play works
  };
  const auto refusal = [&](const std::string& entry, const std::string& what) {
    return "Could not create the folder " + (l.home / entry).string() + " (" + what + ").\n";
  };
  const Case cases[] = {
      {"logs", true, refusal("logs", "a link to a missing folder stands there")},
      {"game", false, refusal("game", "a file stands there")},
      {"backups", false, ""},
  };
  int next_version = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    fs::remove_all(l.home / c.entry);
    if (c.link)
      fs::create_symlink(l.scratch / "gone", l.home / c.entry);
    else
      write_text(l.home / c.entry, "stray");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"status"}, {"verify"}, {"name", "Alex"}, {"worlds"}, {"rollback"}}) {
      auto r = l.run(args);
      EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
    }
    l.install("exit 0", fmt::format("{}.0.0", next_version++));
    auto played = l.run({"play", "--wait"});
    if (c.play_err.empty()) {
      EXPECT_EQ(played.exit_code, 0) << played.err;
    } else {
      EXPECT_EQ(played.exit_code, 1);
      EXPECT_EQ(played.err, c.play_err);
    }
    fs::remove(l.home / c.entry);
  }
}

// A file where one of the data home's folders goes is the player's: no command removes it, only
// what needs that folder stops, and every refusal says what stands there. A pending update
// whose pointers cannot be written is said to wait, not to be set aside.
TEST(DataFolders, EveryRefusalSaysWhatStandsThere) {
  Launcher l;
  testing::make_bundle(l.scratch / "1.0.0", "1.0.0",
                       {{"vantide-prepare", "#!/bin/sh\nexit 0\n"},
                        {"vantide-client", "#!/bin/sh\n"},
                        {"research-lock.json", "{}"}});
  ASSERT_EQ(l.run({"install", (l.scratch / "1.0.0").string()}).exit_code, 0);
  l.options.env["REVOVAVOVIV_VANTIDE_FILES"] = testing::make_vantide_files(l.scratch / "vantide").string();
  l.play_offline();
  const auto stands = [&](const std::string& doing, const std::string& entry) {
    return "Could not " + doing + " " + (l.home / entry).string() + " (a file stands there).";
  };
  struct Case {
    std::string entry;
    std::vector<std::string> args;
    std::string err;  // empty: the command succeeds
  };
  const Case cases[] = {
      {"prepare-root", {"status"}, ""},
      {"prepare-root",
       {"prepare"},
       "Could not set up the preparer: " + (l.home / "prepare-root").string() + ": a file stands there"},
      {"prepared", {"prepare"}, stands("create the folder", "prepared")},
      {"versions", {"verify"}, stands("open the folder", "versions")},
      {"versions", {"play"}, stands("open the folder", "versions")},
      {"versions", {"prepare"}, stands("open the folder", "versions")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry + ", " + c.args[0]);
    const fs::path entry = l.home / c.entry;
    const fs::path aside = l.scratch / "aside";
    if (fs::exists(entry)) fs::rename(entry, aside);
    write_text(entry, "the player's");
    auto r = l.run(c.args);
    EXPECT_EQ(r.exit_code, c.err.empty() ? 0 : 1) << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err + "\n");
    }
    EXPECT_EQ(testing::read_text(entry), "the player's");
    fs::remove(entry);
    if (fs::exists(aside)) fs::rename(aside, entry);
  }

  l.install("exit 0", "1.1.0");
  write_text(l.home / "versions/pointers.json", R"({"current":"1.0.0","previous":null,"pending":"1.1.0"})");
  fs::create_directories(l.home / "versions/pointers.json.tmp");  // the write cannot open its temporary
  auto waiting = l.run({"update", "--apply"});
  EXPECT_EQ(waiting.exit_code, 1);
  EXPECT_EQ(waiting.err,
            "The update could not be applied, and it is still waiting: Could not write " +
                (l.home / "versions/pointers.json").string() + " (a folder stands at " +
                (l.home / "versions/pointers.json.tmp").string() +
                ", the file its writers take turns on; remove it once no other window or command is "
                "running).\n");
  fs::remove(l.home / "versions/pointers.json.tmp");
  auto applied = l.run({"update", "--apply"});
  EXPECT_EQ(applied.out, "Now on 1.1.0.\n") << applied.err;
}

// On a file system without locks (a network file system without a lock manager) the commands
// that lock go on without them, after one warning line; the settings writer does so already.
TEST(PlayCommand, AFileSystemWithoutLocksIsNoReasonToRefuse) {
  Launcher l;
  l.install("exit 0", "1.0.0");
  l.play_offline();
  testing::make_bundle(l.scratch / "1.1.0", "1.1.0",
                       {{"vantide-prepare", "#!/bin/sh\nexit 0\n"},
                        {"vantide-client", testing::read_text(FAKE_CLIENT_PROGRAM)}});
  const std::string warning = "Warning: " + l.home.path().string() +
                              " is on a file system without file locks. Changes of the game files, game "
                              "starts and preparations still take turns there; the settings and the other "
                              "files a window or command writes do not, so run one Revovavoviv window or "
                              "command at a time.\n";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"install", (l.scratch / "1.1.0").string()},
                                             {"rollback"},
                                             {"update", "--apply"},
                                             {"play", "--wait"}}) {
    auto r = testing::run_program(NO_LOCKS_PROGRAM, args, l.options);
    EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, warning) << args[0];
  }
  EXPECT_EQ(store::read_pointers(l.home.path()).current, "1.0.0");
}

// Every folder the launcher makes, the data home first, is at most 0755 and never wider than the
// umask allows: under a loose umask no other user may rename a version or the prepared files away,
// and a strict one is kept.
TEST(DataFolders, NoneIsWiderThan0755OrTheUmask) {
  for (const auto& [umask, wanted] : {std::pair{"000", 0755}, std::pair{"077", 0700}}) {
    SCOPED_TRACE(umask);
    Launcher l;
    const fs::path data = l.home / "data";  // made by the launcher
    l.options.env["REVOVAVOVIV_HOME"] = data.string();
    l.options.env["REVOVAVOVIV_VANTIDE_FILES"] = testing::make_vantide_files(l.scratch / "vantide").string();
    l.options.env["REVOVAVOVIV_SERVER"] = "";
    testing::make_bundle(l.scratch / "1.0.0", "1.0.0",
                         {{"vantide-prepare", "#!/bin/sh\nexit 0\n"},
                          {"vantide-client", testing::read_text(FAKE_CLIENT_PROGRAM)},
                          {"research-lock.json", "{}"},
                          {"lib/deep/a.jar", "jar"}});
    const std::vector<std::vector<std::string>> commands = {
        {"install", (l.scratch / "1.0.0").string()}, {"name", "Alex"}, {"prepare"}, {"play", "--wait"}};
    for (const auto& args : commands) {
      std::vector<std::string> shell = {"-c", fmt::format("umask {}; exec \"$0\" \"$@\"", umask),
                                        testing::launcher_program().string()};
      shell.insert(shell.end(), args.begin(), args.end());
      auto r = testing::run_program("/bin/sh", shell, l.options);
      ASSERT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
    }
    for (const char* folder :
         {"", "versions", "versions/1.0.0", "versions/1.0.0/lib", "versions/1.0.0/lib/deep", "game", "logs",
          "backups", "prepared", "prepared/26.3"})
      EXPECT_EQ(fs::status(data / folder).permissions(), fs::perms(wanted)) << folder;
  }
}

// What stands where the prepared files go keeps the game from being prepared: play names it, as
// prepare would, rather than asking for a prepare.
TEST(PlayCommand, NamesWhatStandsWhereThePreparedFilesGo) {
  Launcher l;
  // A preparer that counts the game prepared only with its output folder there.
  l.install("[ \"$1\" != --check ] || [ -d \"$5\" ]");
  l.play_offline();
  write_text(l.home / "prepared", "the player's");
  auto r = l.run({"play"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Could not open the folder " + (l.home / "prepared").string() + " (a file stands there).\n");
  EXPECT_EQ(testing::read_text(l.home / "prepared"), "the player's");
}

// Without file locks, two installs at once still take turns: each says "Installed" only of a
// version that is there, whole and named by the pointers, and neither takes the other's.
TEST(InstallCommand, TwoInstallsAtOnceWithoutLocksTakeTurns) {
  Launcher l;
  l.install("exit 0", "1.0.0");
  const std::string bulk(2 << 20, 'b');  // long enough a copy for the two to overlap
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const std::array<std::string, 2> versions{fmt::format("2.{}.0", round), fmt::format("3.{}.0", round)};
    std::array<RunResult, 2> results;
    for (const auto& v : versions)
      testing::make_bundle(l.scratch / v, v, {{"vantide-client", "#!/bin/sh\n"}, {"bulk.bin", bulk + v}});
    auto install = [&](std::size_t i) {
      results[i] =
          testing::run_program(NO_LOCKS_PROGRAM, {"install", (l.scratch / versions[i]).string()}, l.options);
    };
    std::thread other(install, 1);
    install(0);
    other.join();
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(results[i].exit_code, 0) << results[i].err;
      EXPECT_EQ(results[i].out, "Installed " + versions[i] + ".\n");
    }
    const auto pointers = store::read_pointers(l.home.path());
    EXPECT_TRUE((pointers.current == versions[0] && pointers.previous == versions[1]) ||
                (pointers.current == versions[1] && pointers.previous == versions[0]))
        << pointers.current.value_or("none") << ", " << pointers.previous.value_or("none");
    auto verified = l.run({"verify"});
    EXPECT_EQ(verified.exit_code, 0) << verified.err;
    EXPECT_TRUE(fs::exists(l.home / "versions" / pointers.previous.value_or("none") / "manifest.json"));
  }
}

// The data home spelt relative to the current folder is the same folder as its absolute
// spelling: the preparer and the game, which run in folders of their own, find it too.
TEST(PlayCommand, TwoSpellingsOfOneDataHomeReadTheSame) {
  Launcher l;
  l.install();
  ASSERT_EQ(l.run({"name", "Alex"}).exit_code, 0);
  l.options.env["REVOVAVOVIV_SERVER"] = "";
  l.options.cwd = l.home.path().parent_path();
  l.options.env["REVOVAVOVIV_HOME"] = l.home.path().filename().string();
  auto status = l.run({"status"});
  EXPECT_TRUE(has_line(status.out, "data folder : " + l.home.path().string())) << status.out;
  EXPECT_TRUE(has_line(status.out, "prepared    : true")) << status.out;
  auto played = l.run({"play", "--wait"});
  EXPECT_EQ(played.exit_code, 0) << played.err;
  EXPECT_TRUE(has_line(l.record(), "cwd " + (l.home / "game").string())) << l.record();
}

TEST(PlayCommand, RealmTargetGoesToTheAnsweringAddress) {
  Launcher l;
  l.install();
  ASSERT_EQ(l.run({"name", "Alex"}).exit_code, 0);
  testing::PingServer realm(testing::answer_with(R"({"players":{"online":1,"max":2}})"));
  l.options.env["REVOVAVOVIV_SERVER"] = realm.address();
  auto r = l.run({"play", "--wait"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(realm.connections(), 1);
  auto record = l.record();
  EXPECT_TRUE(has_line(record, "arg --quickPlayMultiplayer")) << record;
  EXPECT_TRUE(has_line(record, "arg " + realm.address())) << record;
  EXPECT_TRUE(has_line(record, "env VANTIDE_ONLY_SERVER=" + realm.address())) << record;
  EXPECT_FALSE(has_line(record, "arg --developer-single-player")) << record;

  // A realm that does not answer still gets the game started at its address.
  auto dead = "127.0.0.1:" + std::to_string(testing::closed_port());
  l.options.env["REVOVAVOVIV_SERVER"] = dead;
  auto anyway = l.run({"play", "--wait"});
  EXPECT_EQ(anyway.exit_code, 0) << anyway.err;
  EXPECT_TRUE(has_line(l.record(), "arg " + dead));
}

TEST(PlayCommand, TooLittleSpaceIsRefused) {
  Launcher l;
  l.install();
  LaunchCommandContext context;
  context.data_home = l.home.path();
  context.free_space = [](const fs::path&) {
    return std::expected<std::uint64_t, std::error_code>(900ull << 20);
  };
  testing::ScopedEnv no_client("REVOVAVOVIV_MSA_CLIENT_ID", nullptr);
  auto r = run_play({}, context);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not enough disk space: 900.0 MB free, 1.0 GB needed.");
}

TEST(PlayCommand, SignedInStartHandsOverAPrivateSessionFile) {
  Launcher l;
  l.install();
  testing::FakeSignInServices services;
  services.script_polls(
      {{200, {}, R"({"access_token":"ms","refresh_token":"ms-refresh-2"})", "application/json"}});
  platform::MemoryCredentialStore memory;
  ASSERT_TRUE(auth::store_refresh_token(memory, "ms-refresh-1"));
  testing::ScopedEnv client("REVOVAVOVIV_MSA_CLIENT_ID", "0123abcd-4567-89ef-0123-456789abcdef");
  testing::ScopedEnv act("FAKE_CLIENT_ACT", "exit:0");
  testing::ScopedEnv no_server("REVOVAVOVIV_SERVER", "");
  std::FILE* out = std::tmpfile();
  LaunchCommandContext context;
  context.data_home = l.home.path();
  context.sign_in = {services.server.base_url(), services.server.base_url(), services.server.base_url(),
                     services.server.base_url()};
  context.agent_options.ca_pem = services.server.ca_pem();
  context.credentials = &memory;
  context.poll_interval = std::chrono::milliseconds(20);
  context.out = out;
  std::vector<std::string> args{"--wait"};
  auto r = run_play(args, context);
  std::fclose(out);
  ASSERT_TRUE(r) << r.error();
  std::vector<fs::path> sessions;
  for (const auto& e : fs::directory_iterator(l.home / "sessions")) sessions.push_back(e.path());
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(fs::status(sessions[0]).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(l.home / "sessions").permissions(), fs::perms(0700));
  EXPECT_EQ(testing::read_text(sessions[0]),
            R"({"access_token":"mc-token","name":"Steve","user_type":"msa","uuid":"0123abcd","xuid":"x1"})");
  auto record = l.record();
  EXPECT_TRUE(has_line(record, "arg --session-file")) << record;
  EXPECT_TRUE(has_line(record, "arg " + sessions[0].string())) << record;
  EXPECT_FALSE(has_line(record, "arg --developer-single-player")) << record;
  EXPECT_EQ(record.find("mc-token"), std::string::npos);
}

// A pipe with no writer in place of a data-home file holds no command up: each ends at once
// with its usual answer. (A command that waits is killed by the guard and its case fails.)
TEST(OddFiles, APipeInTheDataHomeHoldsNoCommandUp) {
  struct Case {
    std::string file;
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {"settings.json", {"status"}, 0, ""},
      {"settings.json", {"name"}, 0, ""},
      {"settings.json", {"name", "Alex"}, 1, "Could not write {home}/settings.json (Not a regular file).\n"},
      {"settings.json", {"copy-log"}, 0, ""},
      {"versions/pointers.json", {"status"}, 0, ""},
      {"versions/pointers.json", {"verify"}, 1, "No bundle is installed.\n"},
      {"versions/pointers.json", {"play"}, 1, "No bundle is installed.\n"},
      {"versions/pointers.json", {"rollback"}, 1, "There is no earlier version to go back to.\n"},
      {"realm-route.json", {"status"}, 0, ""},
      {"logs/latest.log", {"copy-log"}, 0, ""},
      {"account.json", {"whoami"}, 0, ""},
  };
  for (const auto& c : cases) {
    Launcher l;
    l.install();
    l.options.timeout = std::chrono::seconds(30);
    const fs::path path = l.home / c.file;
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << c.file;
    auto r = l.run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.file << ", " << c.args[0] << ": " << r.err;
    std::string err = c.err;
    if (auto at = err.find("{home}"); at != std::string::npos) err.replace(at, 6, l.home.path().string());
    EXPECT_EQ(r.err, err) << c.file << ", " << c.args[0];
  }

  // A new version installs over a piped pointers file, which it replaces.
  Launcher l;
  l.install();
  l.options.timeout = std::chrono::seconds(30);
  fs::remove(l.home / "versions" / "pointers.json");
  ASSERT_EQ(::mkfifo((l.home / "versions" / "pointers.json").c_str(), 0600), 0);
  testing::make_bundle(l.scratch / "next", "2.0.0", {{"vantide-client", "#!/bin/sh\n"}});
  auto r = l.run({"install", (l.scratch / "next").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Installed 2.0.0.\n");
  EXPECT_TRUE(fs::is_regular_file(l.home / "versions" / "pointers.json"));
}

// Turns without file locks, and what a launcher cannot look at.

std::string no_locks_warning(const Launcher& l) {
  return "Warning: " + l.home.path().string() +
         " is on a file system without file locks. Changes of the game files, game starts and preparations "
         "still take turns there; the settings and the other files a window or command writes do not, so run "
         "one Revovavoviv window or command at a time.\n";
}

// Waits until the process has ended (or become a zombie), at most 20 s.
void wait_until_gone(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto identity = platform::process_identity(pid);
    if (!identity || platform::process_state(*identity) == platform::ProcessState::Ended) return;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "process " << pid << " still runs";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Ends a game that keep_the_game_running started from a launcher without locks (it holds no
// lock to wait for): its record names it.
void end_game_without_locks(Launcher& l, const fs::path& stop) {
  const std::string record = testing::read_text(l.home / "game.lock");
  write_text(stop, "");
  wait_until_gone(std::stoi(record));
  fs::remove(stop);
}

// What stands at data.lock.owner decides: a folder or a link is named and refused at once; a
// holder that cannot be judged (another pid namespace, a record still being written after more
// than ten seconds) keeps its turn, and the wait names the file after a few seconds.
TEST(InstallCommand, WhatStandsAtTheOwnerFileIsJudged) {
  const auto in_the_way = [](const Launcher& l, const std::string& what) {
    return "Could not lock " + (l.home / "data.lock.owner").string() + " (" + what +
           " stands there; if no other Revovavoviv window or command is running, remove it).\n";
  };
  auto self = platform::process_identity(::getpid());
  ASSERT_TRUE(self);
  auto other_namespace = *self;
  other_namespace.pid_namespace += 1;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> place;
    std::string refusal;  // refused at once with this, after the warning
    std::string named;    // else: the wait names the holder so
    int seconds;          // how long the install is left waiting
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "a folder", "", 0},
      {"a link", [](const fs::path& f) { fs::create_symlink("elsewhere", f); }, "a link", "", 0},
      {"another pid namespace",
       [&](const fs::path& f) { write_text(f, platform::identity_record(other_namespace)); }, "",
       "names the holder of the turn: process " + std::to_string(::getpid()) +
           ", which cannot be looked at from here",
       15},
      // A holder slow to write its record: longer than any wait for a whole one.
      {"a record being written", [&](const fs::path& f) { write_text(f, std::to_string(::getpid()) + " 1"); },
       "", "names the holder of the turn: no process this launcher can read", 15},
  };
  std::vector<std::thread> runs;
  for (const auto& c : cases)
    runs.emplace_back([&c, &in_the_way] {
      SCOPED_TRACE(c.name);
      Launcher l;
      l.install();
      testing::make_bundle(l.scratch / "1.1.0", "1.1.0", {{"vantide-client", "#!/bin/sh\n"}});
      c.place(l.home / "data.lock.owner");
      l.options.timeout = std::chrono::seconds(c.seconds == 0 ? 20 : c.seconds);
      auto r = testing::run_program(NO_LOCKS_PROGRAM, {"install", (l.scratch / "1.1.0").string()}, l.options);
      if (!c.refusal.empty()) {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, no_locks_warning(l) + in_the_way(l, c.refusal));
      } else {
        EXPECT_EQ(r.exit_code, -1) << "not left waiting: " << r.out << r.err;
        EXPECT_NE(r.err.find("Waiting for another Revovavoviv window or command"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find((l.home / "data.lock.owner").string() + " " + c.named), std::string::npos)
            << r.err;
      }
      EXPECT_EQ(store::read_pointers(l.home.path()).current, "1.0.0");
      EXPECT_FALSE(fs::exists(l.home / "versions/1.1.0"));
    });
  for (auto& run : runs) run.join();
}

// A game started from another machine that shares the data home over a file system without
// locks counts as running: its record names another machine. The other machine is played by a
// private mount namespace in which the boot id and the machine id read otherwise.
TEST(PlayCommand, AGameOfAnotherMachineCountsAsRunning) {
  if (!fs::is_regular_file("/etc/machine-id") ||
      testing::run_program("/usr/bin/unshare", {"-m", "true"}).exit_code != 0)
    GTEST_SKIP() << "unshare -m is not usable here, or the machine has no /etc/machine-id";
  Launcher l;
  l.install();
  const fs::path stop = l.keep_the_game_running();
  write_text(l.scratch / "boot_id", "0a0a0a0a-0000-4000-8000-000000000001\n");
  write_text(l.scratch / "machine-id", "0a0a0a0a0000400080000000000000aa\n");
  auto elsewhere = testing::run_program(
      "/usr/bin/unshare",
      {"-m", "/bin/sh", "-c",
       "mount --bind \"$1\" /proc/sys/kernel/random/boot_id && mount --bind \"$2\" /etc/machine-id && "
       "exec \"$3\" play",
       "sh", (l.scratch / "boot_id").string(), (l.scratch / "machine-id").string(), NO_LOCKS_PROGRAM},
      l.options);
  ASSERT_EQ(elsewhere.exit_code, 0) << elsewhere.err;

  const std::string record = testing::read_text(l.home / "game.lock");
  const std::string refusal =
      unjudged_game(l, "process " + record.substr(0, record.find(' ')) +
                           " of another machine (machine id 0a0a0a0a0000400080000000000000aa)");
  auto here = testing::run_program(NO_LOCKS_PROGRAM, {"play"}, l.options);
  EXPECT_EQ(here.exit_code, 1);
  EXPECT_EQ(here.err, no_locks_warning(l) + refusal + "\n");
  for (const std::string version : {"1.1.0", "1.2.0"}) {
    testing::make_bundle(l.scratch / version, version,
                         {{"vantide-client", testing::read_text(FAKE_CLIENT_PROGRAM)},
                          {"vantide-prepare", "#!/bin/sh\nexit 0\n"}});
    auto installed =
        testing::run_program(NO_LOCKS_PROGRAM, {"install", (l.scratch / version).string()}, l.options);
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
  }
  EXPECT_TRUE(fs::exists(l.home / "versions/1.0.0/vantide-client"));
  end_game_without_locks(l, stop);

  // Its launcher did not see it end: nothing here can tell it has, so starts stay refused, and
  // status and play say the same, naming the file to clear.
  auto again = testing::run_program(NO_LOCKS_PROGRAM, {"play"}, l.options);
  EXPECT_EQ(again.err, no_locks_warning(l) + refusal + "\n");
  auto status = testing::run_program(NO_LOCKS_PROGRAM, {"status"}, l.options);
  EXPECT_TRUE(has_line(status.out, "button      : [Playing] Close the game to change settings (disabled)"))
      << status.out;
  EXPECT_TRUE(has_line(status.out, "game        : " + refusal)) << status.out;
  fs::remove(l.home / "game.lock");
  l.options.env["FAKE_CLIENT_ACT"] = "exit:0";
  auto cleared = testing::run_program(NO_LOCKS_PROGRAM, {"play", "--wait"}, l.options);
  EXPECT_EQ(cleared.exit_code, 0) << cleared.err;

  // A launcher there that sees its game end clears its record: a start here goes ahead.
  auto waited = testing::run_program(
      "/usr/bin/unshare",
      {"-m", "/bin/sh", "-c",
       "mount --bind \"$1\" /proc/sys/kernel/random/boot_id && mount --bind \"$2\" /etc/machine-id && "
       "exec \"$3\" play --wait",
       "sh", (l.scratch / "boot_id").string(), (l.scratch / "machine-id").string(), NO_LOCKS_PROGRAM},
      l.options);
  ASSERT_EQ(waited.exit_code, 0) << waited.err;
  auto after = testing::run_program(NO_LOCKS_PROGRAM, {"play", "--wait"}, l.options);
  EXPECT_EQ(after.exit_code, 0) << after.err;
}

// Two machines without a machine id and of one host name share the data home (played by mount
// and UTS namespaces, each with its own boot id and no machine id): the game one started counts
// as running on the other, whose boot id differs, rather than as a game of its own earlier boot,
// with file locks and without. The refusal names the file to clear.
TEST(PlayCommand, TwoMachinesOfOneHostNameKeepTheirGamesApart) {
  if (::geteuid() != 0 || testing::run_program("/usr/bin/unshare", {"-m", "-u", "true"}).exit_code != 0)
    GTEST_SKIP() << "unshare -m -u is not usable here (it needs root)";
  const std::string programs[] = {std::getenv("LOADER_PROGRAM"), NO_LOCKS_PROGRAM};
  for (const auto& program : programs) {
    SCOPED_TRACE(program);
    Launcher l;
    l.install();
    const fs::path stop = l.keep_the_game_running();
    write_text(l.scratch / "no-machine-id", "");
    auto on_machine = [&](const std::string& boot, const std::string& command) {
      write_text(l.scratch / ("boot-" + boot), boot + "\n");
      return testing::run_program(
          "/usr/bin/unshare",
          {"-m", "-u", "/bin/sh", "-c",
           "for f in /etc/machine-id /var/lib/dbus/machine-id; do [ -e $f ] && mount --bind \"$1\" $f; done; "
           "mount --bind \"$2\" /proc/sys/kernel/random/boot_id && hostname player-pc && exec \"$3\" \"$4\"",
           "sh", (l.scratch / "no-machine-id").string(), (l.scratch / ("boot-" + boot)).string(), program,
           command},
          l.options);
    };
    auto first = on_machine("0a0a0a0a-0000-4000-8000-000000000001", "play");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::string record = testing::read_text(l.home / "game.lock");
    ASSERT_NE(record.find(" host-player-pc\n"), std::string::npos) << record;

    auto second = on_machine("0a0a0a0a-0000-4000-8000-000000000002", "play");
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_TRUE(second.err.ends_with(unjudged_game(l, "process " + record.substr(0, record.find(' ')) +
                                                          " of the machine named player-pc in another boot "
                                                          "(this machine before it restarted, or another "
                                                          "machine of that name)") +
                                     "\n"))
        << second.err;
    if (program == NO_LOCKS_PROGRAM)
      end_game_without_locks(l, stop);
    else
      l.end_game(stop);
  }
}

// Without file locks, game starts still take turns: of three plays at once, one starts the game
// and the others are told it runs.
TEST(PlayCommand, ThreePlaysAtOnceWithoutLocksStartOneGame) {
  Launcher l;
  l.install();
  // A first look fills the prepare root. Plays that find it to fill take the preparation turn for
  // it, and one told of the other's turn would be told another is preparing the game.
  ASSERT_EQ(testing::run_program(NO_LOCKS_PROGRAM, {"status"}, l.options).exit_code, 0);
  const fs::path stop = l.keep_the_game_running();
  const std::string refused =
      no_locks_warning(l) + "The game is already running. Close it before starting it again.\n";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::array<RunResult, 3> results;
    std::vector<std::thread> plays;
    for (auto& result : results)
      plays.emplace_back([&] { result = testing::run_program(NO_LOCKS_PROGRAM, {"play"}, l.options); });
    for (auto& play : plays) play.join();
    int started = 0;
    for (const auto& r : results) {
      if (r.exit_code == 0) {
        ++started;
      } else {
        EXPECT_EQ(r.err, refused);
      }
    }
    EXPECT_EQ(started, 1);
    end_game_without_locks(l, stop);
  }
}

// An older launcher's game.lock names its game by id and start time alone. Read in another pid
// namespace than the one it was written in, while its lock is held, it counts as running: no
// second game starts and no install prunes its version.
TEST(PlayCommand, AnOlderLaunchersGameOfAnotherPidNamespaceCountsAsRunning) {
  if (testing::run_program("/usr/bin/unshare", {"-p", "-f", "--mount-proc", "true"}).exit_code != 0)
    GTEST_SKIP() << "unshare -p -f --mount-proc is not usable here (it needs root or user namespaces)";
  Launcher l;
  l.install();
  l.play_offline();
  ASSERT_EQ(l.run({"play", "--wait"}).exit_code, 0);  // game.version names 1.0.0
  // The older launcher's game: pid 1 of its own namespace, holding the lock for a while.
  const fs::path lock = l.home / "game.lock";
  std::thread game([&] {
    (void)testing::run_program(
        "/usr/bin/unshare",
        {"-p", "-f", "--mount-proc", "/bin/sh", "-c",
         "exec 9>>\"$1\"; flock 9; echo \"$$ $(cut -d' ' -f22 /proc/$$/stat)\" > \"$1\"; touch \"$2\"; "
         "while [ ! -e \"$3\" ]; do sleep 0.05; done",
         "sh", lock.string(), (l.scratch / "recorded").string(), (l.scratch / "stop").string()},
        l.options);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(l.scratch / "recorded") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(testing::read_text(lock).find(' '), 1u) << testing::read_text(lock);  // "1 <start>"

  auto second = l.run({"play"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err,
            unjudged_game(l,
                          "process 1, recorded by an older launcher that does not say which pid namespace it "
                          "belongs to") +
                "\n");
  l.install("exit 0", "1.1.0");
  l.install("exit 0", "1.2.0");
  EXPECT_TRUE(fs::exists(l.home / "versions/1.0.0/vantide-client"));
  write_text(l.scratch / "stop", "");
  game.join();
}

// A launcher that may not read its own child's /proc entry (a sandbox) still plays where locks
// work: the held lock without a record counts as a running game. Without locks the record is
// all there is, and the refusal says why.
TEST(PlayCommand, ALauncherThatCannotReadItsChildStillPlays) {
  Launcher l;
  l.install();
  const fs::path stop = l.keep_the_game_running();
  auto first = testing::run_program(NO_PROC_PROGRAM, {"play"}, l.options);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  auto second = l.run({"play"});
  EXPECT_EQ(second.err, "The game is already running. Close it before starting it again.\n");
  l.install("exit 0", "1.1.0");
  l.install("exit 0", "1.2.0");
  EXPECT_TRUE(fs::exists(l.home / "versions/1.0.0/vantide-client"));
  l.end_game(stop);

  // The prepare root filled for 1.2.0 by a look that can take the preparation turn, so that the
  // play below reaches the game's own turn.
  ASSERT_EQ(l.run({"status"}).exit_code, 0);
  auto blind = testing::run_program(NO_LOCKS_NO_PROC_PROGRAM, {"play"}, l.options);
  EXPECT_EQ(blind.exit_code, 1);
  EXPECT_NE(blind.err.find("Could not read /proc/"), std::string::npos) << blind.err;
  EXPECT_NE(blind.err.find("/stat (Permission denied)."), std::string::npos) << blind.err;
}

// One preparation at a time per data home; the preparer ends with its launcher; installs during
// a preparation keep the version its preparer runs from. The stand-in preparer marks its run.
TEST(PrepareCommand, PreparationsTakeTurnsAndEndWithTheirLauncher) {
  Launcher l;
  const fs::path marks = l.scratch / "marks";
  fs::create_directories(marks);
  const std::string preparer = fmt::format(
      "echo $$ > {0}/preparer.pid\necho $PPID > {0}/launcher.pid\n"
      "mkdir {0}/running 2>/dev/null || echo overlap >> {0}/overlaps\n"
      "if [ -e {0}/long ]; then sleep 60 & echo $! > {0}/sleep.pid; wait; fi\n"
      "while [ -e {0}/hold ]; do sleep 0.05; done\nsleep 1\nrmdir {0}/running\nexit 0",
      marks.string());
  auto install = [&](const std::string& version) {
    testing::make_bundle(l.scratch / version, version,
                         {{"vantide-prepare", "#!/bin/sh\n" + preparer + "\n"},
                          {"vantide-client", "#!/bin/sh\n"},
                          {"research-lock.json", "{}"}});
    auto r = l.run({"install", (l.scratch / version).string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  };
  install("1.0.0");
  l.options.env["REVOVAVOVIV_VANTIDE_FILES"] = testing::make_vantide_files(l.scratch / "vantide").string();
  auto wait_for = [](const fs::path& file) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(file);
  };

  // Two at once: one waits for the other.
  std::array<RunResult, 2> both;
  std::thread other([&] { both[1] = l.run({"prepare"}); });
  both[0] = l.run({"prepare"});
  other.join();
  for (const auto& r : both) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("Prepared.\n")) << r.out;
  }
  EXPECT_FALSE(fs::exists(marks / "overlaps"));
  EXPECT_EQ((both[0].err + both[1].err)
                    .find("Waiting for another Revovavoviv window or command to finish "
                          "preparing the game.\n") != std::string::npos,
            true)
      << both[0].err << both[1].err;

  // Installs during a preparation leave the version it runs from.
  write_text(marks / "hold", "");
  RunResult prepared;
  std::thread preparing([&] { prepared = l.run({"prepare"}); });
  ASSERT_TRUE(wait_for(marks / "running"));
  EXPECT_EQ(testing::read_text(l.home / "prepare.version"), "1.0.0");
  EXPECT_TRUE(store::running_preparation(l.home.path()).running);
  install("1.1.0");
  install("1.2.0");
  EXPECT_TRUE(fs::exists(l.home / "versions/1.0.0/vantide-prepare"));
  fs::remove(marks / "hold");
  preparing.join();
  EXPECT_EQ(prepared.exit_code, 0) << prepared.err;
  EXPECT_TRUE(prepared.out.ends_with("Prepared.\n")) << prepared.out;
  install("1.3.0");
  EXPECT_FALSE(fs::exists(l.home / "versions/1.0.0"));

  // A launcher ended by SIGTERM ends its preparer, and what the preparer started.
  write_text(marks / "long", "");
  fs::remove(marks / "sleep.pid");
  std::thread stopped([&] { (void)l.run({"prepare"}); });
  ASSERT_TRUE(wait_for(marks / "sleep.pid"));
  const auto preparer_pid = std::stoi(testing::read_text(marks / "preparer.pid"));
  const auto sleep_pid = std::stoi(testing::read_text(marks / "sleep.pid"));
  ASSERT_EQ(::kill(std::stoi(testing::read_text(marks / "launcher.pid")), SIGTERM), 0);
  stopped.join();
  wait_until_gone(preparer_pid);
  wait_until_gone(sleep_pid);
}

// The game's programs start by their installed path: a preparer and a client (scripts here) that
// find their files beside themselves through $0 work where they are installed, and the running
// game is found by its path.
TEST(PrepareCommand, TheGamesProgramsSeeTheirOwnPlace) {
  Launcher l;
  const fs::path marks = l.scratch / "marks";
  fs::create_directories(marks);
  const std::string beside =
      "here=\"$(cd \"$(dirname \"$0\")\" && pwd)\"\n[ -f \"$here/research-lock.json\" ] || exit 3\n";
  testing::make_bundle(
      l.scratch / "bundle", "1.0.0",
      {{"vantide-prepare",
        "#!/bin/sh\n" + beside + fmt::format("echo \"$0\" >> {}/preparer\n", marks.string())},
       {"vantide-client",
        "#!/bin/sh\n" + beside +
            fmt::format("echo \"$0\" >> {0}/client\nwhile [ ! -e {0}/stop ]; do sleep 0.05; done\n",
                        marks.string())},
       {"research-lock.json", "{}"}});
  auto installed = l.run({"install", (l.scratch / "bundle").string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  l.options.env["REVOVAVOVIV_VANTIDE_FILES"] = testing::make_vantide_files(l.scratch / "vantide").string();
  auto prepared = l.run({"prepare"});
  ASSERT_EQ(prepared.exit_code, 0) << prepared.err;
  EXPECT_TRUE(prepared.out.ends_with("Prepared.\n")) << prepared.out;
  auto status = l.run({"status"});
  EXPECT_TRUE(has_line(status.out, "prepared    : true")) << status.out;

  l.play_offline();
  auto played = l.run({"play"});
  ASSERT_EQ(played.exit_code, 0) << played.err;
  const fs::path client = l.home / "versions/1.0.0/vantide-client";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(marks / "client") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto found = testing::run_program("/usr/bin/pgrep", {"-f", client.string()});
  EXPECT_EQ(found.exit_code, 0) << "pgrep -f did not find the game by its path";
  write_text(marks / "stop", "");
  platform::UniqueFd lock(::open((l.home / "game.lock").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(lock);
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);

  EXPECT_EQ(testing::read_text(marks / "client"), client.string() + "\n");
  const std::string preparer = (l.home / "versions/1.0.0/vantide-prepare").string() + "\n";
  const std::string ran = testing::read_text(marks / "preparer");
  ASSERT_FALSE(ran.empty());
  for (std::size_t at = 0; at < ran.size(); at += preparer.size())
    EXPECT_EQ(ran.substr(at, preparer.size()), preparer);
}

// The game reads the prepared files: a prepare while a game of this data home runs is refused in
// play's words the other way round, and its preparer never runs; once the game has closed, it does.
TEST(PrepareCommand, IsRefusedWhileTheGameRuns) {
  Launcher l;
  const fs::path ran = l.scratch / "preparer-ran";
  testing::make_bundle(l.scratch / "bundle", "1.0.0",
                       {{"vantide-prepare", fmt::format("#!/bin/sh\n[ \"$1\" = --check ] && exit 0\n"
                                                        "touch '{}'\n",
                                                        ran.string())},
                        {"vantide-client", testing::read_text(FAKE_CLIENT_PROGRAM)},
                        {"research-lock.json", "{}"}});
  ASSERT_EQ(l.run({"install", (l.scratch / "bundle").string()}).exit_code, 0);
  l.options.env["REVOVAVOVIV_VANTIDE_FILES"] = testing::make_vantide_files(l.scratch / "vantide").string();
  const fs::path stop = l.keep_the_game_running();
  auto played = l.run({"play"});
  ASSERT_EQ(played.exit_code, 0) << played.err;

  auto refused = l.run({"prepare"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "The game is running. Prepare once it has closed.\n");
  EXPECT_FALSE(fs::exists(ran));

  l.end_game(stop);
  auto prepared = l.run({"prepare"});
  EXPECT_EQ(prepared.exit_code, 0) << prepared.err;
  EXPECT_TRUE(prepared.out.ends_with("Prepared.\n")) << prepared.out;
  EXPECT_TRUE(fs::exists(ran));
}

// The name a process runs under (/proc/<pid>/comm).
std::string program_name(pid_t pid) {
  std::string name = testing::read_text(fs::path("/proc") / std::to_string(pid) / "comm");
  if (name.ends_with('\n')) name.pop_back();
  return name;
}

// A launcher killed with SIGKILL cannot end its preparer, and the preparer keeps the turn it was
// given, with file locks or without: the next prepare waits behind it rather than run a second
// preparer beside it, play is told a preparation runs, and installs meanwhile keep the version it
// runs from.
TEST(PrepareCommand, APreparerOutlivingItsKilledLauncherKeepsTheTurn) {
  const std::string programs[] = {std::getenv("LOADER_PROGRAM"), NO_LOCKS_PROGRAM};
  for (const auto& program : programs) {
    SCOPED_TRACE(program);
    Launcher l;
    const fs::path marks = l.scratch / "marks";
    fs::create_directories(marks);
    const std::string preparer = fmt::format(
        "echo $PPID > {0}/launcher.pid\necho $$ > {0}/preparer.pid\n"
        "mkdir {0}/running 2>/dev/null || echo overlap >> {0}/overlaps\n"
        "while [ -e {0}/hold ]; do sleep 0.05; done\nrmdir {0}/running\nexit 0",
        marks.string());
    auto run = [&](const std::vector<std::string>& args) {
      return testing::run_program(program, args, l.options);
    };
    auto install = [&](const std::string& version) {
      testing::make_bundle(l.scratch / version, version,
                           {{"vantide-prepare", "#!/bin/sh\n" + preparer + "\n"},
                            {"vantide-client", "#!/bin/sh\n"},
                            {"research-lock.json", "{}"}});
      auto r = run({"install", (l.scratch / version).string()});
      EXPECT_EQ(r.exit_code, 0) << r.err;
    };
    install("1.0.0");
    l.options.env["REVOVAVOVIV_VANTIDE_FILES"] = testing::make_vantide_files(l.scratch / "vantide").string();
    l.options.env["REVOVAVOVIV_SERVER"] = "";
    ASSERT_EQ(run({"name", "Alex"}).exit_code, 0);
    auto wait_for = [](const fs::path& file) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!fs::exists(file) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return fs::exists(file);
    };

    write_text(marks / "hold", "");
    std::thread killed([&] { (void)run({"prepare"}); });
    ASSERT_TRUE(wait_for(marks / "running"));
    ASSERT_EQ(::kill(std::stoi(testing::read_text(marks / "launcher.pid")), SIGKILL), 0);
    killed.join();

    // The waiting prepare's words go to a file, read while it waits.
    const fs::path wait_words = marks / "wait.err";
    write_text(wait_words, "");
    RunResult next;
    std::thread waiting([&] {
      next = testing::run_program(
          "/bin/sh", {"-c", "exec \"$0\" prepare 2>\"$1\"", program, wait_words.string()}, l.options);
    });
    auto play = run({"play"});
    EXPECT_EQ(play.exit_code, 1);
    EXPECT_TRUE(play.err.ends_with(
        "Another Revovavoviv window or command is preparing the game. Play once it has finished.\n"))
        << play.err;
    install("1.1.0");
    install("1.2.0");
    EXPECT_TRUE(fs::exists(l.home / "versions/1.0.0/vantide-prepare"));
    const std::string preparer_pid = testing::read_text(marks / "preparer.pid");
    // As the system names it: a script run from its checked descriptor bears its interpreter's name.
    const std::string preparer_name = program_name(std::stoi(preparer_pid));
    // The wait names the preparer that holds the turn, not the killed launcher that took it, and
    // advises no removal of a lock file a process holds.
    const std::string named =
        program == NO_LOCKS_PROGRAM
            ? (l.home / "prepare.lock.owner").string() + " names the holder of the turn: process " +
                  preparer_pid.substr(0, preparer_pid.find('\n')) +
                  " of this machine, which is still running."
            : preparer_pid.substr(0, preparer_pid.find('\n')) + " (" + preparer_name + ")";
    // The turn is held until the wait has named its holder (after a few seconds of waiting).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (testing::read_text(wait_words).find(named) == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fs::remove(marks / "hold");
    waiting.join();
    next.err = testing::read_text(wait_words);
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_FALSE(fs::exists(marks / "overlaps"));
    EXPECT_NE(next.err.find(named), std::string::npos) << next.err;
    if (program != NO_LOCKS_PROGRAM) {
      EXPECT_NE(next.err.find((l.home / "prepare.lock").string() + " is locked by process"),
                std::string::npos)
          << next.err;
      EXPECT_EQ(next.err.find("remove"), std::string::npos) << next.err;
    }
  }
}

// Runs `act` in a child that has become another user (nobody), and returns its exit code.
int as_another_user(const std::function<int()>& act) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(act());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A lock file another user can open is a turn another user can hold: the lock files are the
// player's alone, and one of another user is refused by name (play never takes it for a game that
// is not prepared or already runs).
TEST(LockFiles, NoOtherUserCanHoldAPlayersTurn) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's view needs root (setuid)";
  Launcher l;
  testing::make_bundle(l.scratch / "bundle", "1.0.0",
                       {{"vantide-prepare", "#!/bin/sh\nexit 0\n"},
                        {"vantide-client", testing::read_text(FAKE_CLIENT_PROGRAM)},
                        {"research-lock.json", "{}"}});
  ASSERT_EQ(l.run({"install", (l.scratch / "bundle").string()}).exit_code, 0);
  fs::permissions(l.home.path(), fs::perms(0755));
  l.options.env["REVOVAVOVIV_VANTIDE_FILES"] = testing::make_vantide_files(l.scratch / "vantide").string();
  l.play_offline();
  auto prepared = l.run({"prepare"});
  ASSERT_EQ(prepared.exit_code, 0) << prepared.err;
  auto played = l.run({"play", "--wait"});
  ASSERT_EQ(played.exit_code, 0) << played.err;
  const std::string files[] = {"data.lock", "game.start.lock", "game.lock", "prepare.lock"};
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    const fs::path file = l.home / name;
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(as_another_user(
                  [&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC) < 0 && errno == EACCES ? 0 : 1; }),
              0);
  }

  const auto refused = [&](const std::string& name) {
    return "Could not lock " + (l.home / name).string() +
           " (it belongs to another user, who could hold it; if no other Revovavoviv window or command is "
           "running, remove it).\n";
  };
  struct Case {
    std::string file;
    std::vector<std::string> command;
  };
  const Case cases[] = {{"data.lock", {"install", (l.scratch / "bundle").string()}},
                        {"prepare.lock", {"prepare"}},
                        {"prepare.lock", {"play"}},
                        {"game.start.lock", {"play"}},
                        {"game.lock", {"play"}},
                        {"game.lock", {"prepare"}}};
  // A bound for a refusal that never comes (a wait), wide enough for a start on a loaded machine.
  l.options.timeout = std::chrono::seconds(30);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.command.front());
    const fs::path file = l.home / c.file;
    // Another user's file, wherever it came from.
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    auto r = l.run(c.command);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with(refused(c.file))) << r.err;
    if (c.file != "data.lock") {
      // The look tells what a start or a preparation is refused with; the game lock is a game
      // that cannot be looked at.
      auto status = l.run({"status"});
      EXPECT_EQ(status.exit_code, 0) << status.err;
      EXPECT_NE(status.out.find((c.file == "game.lock" ? "(disabled)\ngame        : " : "\nlock        : ") +
                                refused(c.file)),
                std::string::npos)
          << status.out;
    }

    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  }
  // Nothing the player had is lost, and with the turns free again the game plays.
  l.options.timeout = std::chrono::seconds(60);
  auto again = l.run({"play", "--wait"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
}

// The mode and identity of a file.
struct Seen {
  mode_t mode = 0;
  ino_t ino = 0;
};
Seen seen(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return {};
  return {st.st_mode & 07777, st.st_ino};
}

// A data home whose game has played once (so every lock file is there), another user may walk.
void play_once_and_open_the_home(Launcher& l) {
  l.install();
  l.play_offline();
  ASSERT_EQ(l.run({"play", "--wait"}).exit_code, 0);
  fs::permissions(l.home.path(), fs::perms(0755));
}

// A game lock an older launcher left open to others, held by another user's process, is no game of
// the player's: the looks do not tell of a running game, and a preparation goes ahead.
TEST(LockFiles, AGameLockHeldOnlyByAnotherUserIsNoRunningGame) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root (setuid)";
  Launcher l;
  ASSERT_NO_FATAL_FAILURE(play_once_and_open_the_home(l));
  const fs::path game_lock = l.home / "game.lock";
  ASSERT_EQ(::chmod(game_lock.c_str(), 0644), 0);
  testing::OtherUsersLock hold({game_lock});
  ASSERT_GT(hold.pid, 0) << "the other user's process could not hold the lock";
  EXPECT_FALSE(store::running_game(l.home.path()).running);
  EXPECT_TRUE(store::no_game_running(l.home.path()));
}

// A lock file others could open (an earlier launcher's 0644) that another user's process opened
// and locks is replaced, never waited for: install and play go on, with lock files of the
// player's alone. One narrowed already that her process still holds is refused at once, naming
// her process and the way on, and is the player's again once she has let go.
TEST(LockFiles, AnotherUsersProcessHoldingALockIsNeverWaitedFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root (setuid)";
  Launcher l;
  ASSERT_NO_FATAL_FAILURE(play_once_and_open_the_home(l));
  const fs::path data_lock = l.home / "data.lock";
  const fs::path start_lock = l.home / "game.start.lock";
  l.options.timeout = std::chrono::seconds(30);
  {
    for (const auto& file : {data_lock, start_lock}) ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const Seen before[] = {seen(data_lock), seen(start_lock)};
    testing::OtherUsersLock hold({data_lock, start_lock});
    ASSERT_GT(hold.pid, 0) << "the other user's process could not hold the locks";
    l.install("exit 0", "1.1.0");
    EXPECT_EQ(store::read_pointers(l.home.path()).current, "1.1.0");
    auto played = l.run({"play", "--wait"});
    EXPECT_EQ(played.exit_code, 0) << played.err;
    for (const auto& [file, was] : {std::pair{data_lock, before[0]}, std::pair{start_lock, before[1]}}) {
      SCOPED_TRACE(file.filename().string());
      EXPECT_EQ(seen(file).mode, 0600u);
      EXPECT_NE(seen(file).ino, was.ino);
    }
  }

  for (const auto& file : {data_lock, start_lock}) ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  testing::OtherUsersLock hold({data_lock, start_lock});
  ASSERT_GT(hold.pid, 0) << "the other user's process could not hold the locks";
  for (const auto& file : {data_lock, start_lock}) ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  const pid_t holder = hold.pid;
  const std::string who =
      "process " + std::to_string(holder) + " (" + program_name(holder) + ") of another user (user id 65534)";
  auto refused = [&](const fs::path& file) {
    return "Could not lock " + file.string() + " (" + who +
           " holds it, and no Revovavoviv window or command of yours can take it while it does; once no "
           "Revovavoviv window or command of yours is running, remove it).\n";
  };
  testing::make_bundle(l.scratch / "after", "1.2.0", {{"vantide-client", "#!/bin/sh\n"}});
  auto install = l.run({"install", (l.scratch / "after").string()});
  EXPECT_EQ(install.exit_code, 1) << "not refused at once: " << install.err;
  EXPECT_TRUE(install.err.ends_with(refused(data_lock))) << install.err;
  auto play = l.run({"play"});
  EXPECT_EQ(play.exit_code, 1);
  EXPECT_EQ(play.err, refused(start_lock));

  // Once it has gone, the turns are the player's again, and the files the player's alone.
  hold.end();
  auto installed = l.run({"install", (l.scratch / "after").string()});
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(store::read_pointers(l.home.path()).current, "1.2.0");
  EXPECT_EQ(seen(data_lock).mode, 0600u);
}

// The window's lock files are opened as the turns' are: never through a link (nothing at its
// target made or narrowed), never another user's, never held by another user's process. A window
// that cannot take loader.lock or window-files.lock, for any reason but another window of the
// player's, says why on standard error and in a message window of its own, and ends with a failing
// status (the display does not exist: no window may open).
TEST(LockFiles, AWindowThatCannotTakeItsLocksSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's files and processes need root (chown, setuid)";
  const std::string anyone_may_remove = "if no other Revovavoviv window or command is running, remove it";
  struct Case {
    std::string name;
    std::function<void(const fs::path& file, const fs::path& outside)> place;
    std::string why;  // after the file's name; "{holder}": the other user's process
  };
  const Case cases[] = {
      {"a link to a file of the player's",
       [](const fs::path& file, const fs::path& outside) { fs::create_symlink(outside, file); },
       "a link stands there; " + anyone_may_remove},
      {"a link to nothing",
       [](const fs::path& file, const fs::path& outside) {
         fs::create_symlink(outside.string() + ".made", file);
       },
       "a link stands there; " + anyone_may_remove},
      {"another user's file",
       [](const fs::path& file, const fs::path&) {
         write_text(file, "");
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       },
       "it belongs to another user, who could hold it; " + anyone_may_remove},
      {"another user's process holding it",
       [](const fs::path& file, const fs::path&) {
         write_text(file, "");
         fs::permissions(file, fs::perms(0644));
       },
       "{holder} holds it, and no Revovavoviv window or command of yours can take it while it does; once no "
       "Revovavoviv window or command of yours is running, remove it"},
  };
  for (const std::string name : {"loader.lock", "window-files.lock"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(name + ": " + c.name);
      Launcher l;
      fs::permissions(l.home.path(), fs::perms(0755));
      const fs::path file = l.home / name;
      const fs::path outside = l.scratch / "the-players-file";
      write_text(outside, "mine");
      fs::permissions(outside, fs::perms(0644));
      c.place(file, outside);
      std::string why = c.why;
      std::optional<testing::OtherUsersLock> hold;
      if (why.starts_with("{holder}")) {
        hold.emplace(std::vector<fs::path>{file});
        ASSERT_GT(hold->pid, 0) << "the other user's process could not hold the lock";
        why.replace(0, 8,
                    "process " + std::to_string(hold->pid) + " (" + program_name(hold->pid) +
                        ") of another user (user id 65534)");
        // Narrowed after she opened it: her descriptor still holds it.
        fs::permissions(file, fs::perms(0600));
      }
      // No display to be had: the sentence is all the player gets, on standard error, before
      // the message window's own failure.
      l.options.env["DISPLAY"] = ":4093";
      l.options.timeout = std::chrono::seconds(20);

      auto r = l.run({});
      const std::string said = "Could not lock " + file.string() + " (" + why + ").";
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(r.err.starts_with(said + "\n")) << r.err;
      EXPECT_EQ(testing::read_text(outside), "mine");
      EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0644));
      EXPECT_FALSE(fs::exists(outside.string() + ".made"));
    }
  }
}

// A window that waits for the one before it to finish writing its files says so a second into
// the wait, naming what holds window-files.lock (here this test), and opens once it has gone (no
// display here: it then fails as a window without one does).
TEST(LockFiles, AWindowWaitingForTheLastWindowsWritesSaysSo) {
  Launcher l;
  fs::create_directories(l.home.path());
  const fs::path file = l.home / "window-files.lock";
  platform::UniqueFd held(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  l.options.env["DISPLAY"] = ":4093";
  l.options.env["PATH"] = "/usr/bin:/bin";
  const std::string waiting =
      "Waiting for the last Revovavoviv window of this data home to finish writing its files (" +
      file.string() + " is locked by process " + std::to_string(::getpid()) + " (" +
      program_name(::getpid()) + ")).\n";
  // The window's words go to a file, read while it waits.
  const fs::path words = l.scratch / "window.err";
  write_text(words, "");
  RunResult r;
  std::thread window([&] {
    r = testing::run_program(
        "/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", testing::launcher_program().string(), words.string()},
        l.options);
  });
  // Held until the wait is told (a second into it), well short of the 30 s after which the window
  // opens without waiting, however slowly a loaded machine starts it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  while (testing::read_text(words).find(waiting) == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  held.reset();
  window.join();
  r.err = testing::read_text(words);
  EXPECT_NE(r.err.find(waiting), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("without waiting any longer"), std::string::npos) << r.err;
}

// Without locks, something standing at the preparation's holder file keeps every preparation
// from its turn: play names it, as prepare does, rather than call the game not prepared; before
// any preparation made the lock file too.
TEST(PlayCommand, SomethingAtThePreparationsHolderFileIsNamed) {
  const std::pair<std::string, std::function<void(const fs::path&)>> cases[] = {
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }},
      {"a link", [](const fs::path& f) { fs::create_symlink("elsewhere", f); }},
  };
  for (const auto& [what, place] : cases) {
    SCOPED_TRACE(what);
    Launcher l;
    l.install("exit 1");
    l.play_offline();
    l.options.env["REVOVAVOVIV_VANTIDE_FILES"] = testing::make_vantide_files(l.scratch / "vantide").string();
    const fs::path owner = l.home / "prepare.lock.owner";
    place(owner);
    const std::string named =
        "Could not lock " + owner.string() + " (" + what +
        " stands there; if no other Revovavoviv window or command is running, remove it).\n";
    for (const char* command : {"play", "prepare", "play"}) {
      SCOPED_TRACE(command);
      auto r = testing::run_program(NO_LOCKS_PROGRAM, {command}, l.options);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(r.err.ends_with(named)) << r.err;
      EXPECT_EQ(r.err.find("not prepared"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::exists(l.home / "prepare.lock"));
  }
}

// Text from outside reaches the terminal with its control characters shown, not obeyed.
TEST(OddFiles, OutsideTextIsEscapedOnTheTerminal) {
  Launcher l;
  write_text(l.home / "settings.json", R"({"player_name": "A\u001b[2JB\u0007\u0000"})");
  auto name = l.run({"name"});
  EXPECT_EQ(name.exit_code, 0);
  EXPECT_EQ(name.out, "A\\x1b[2JB\\x07\\x00\n");

  auto unknown = l.run({"\x1b]0;owned\x07"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("'\\x1b]0;owned\\x07'"), std::string::npos) << unknown.err;
  EXPECT_EQ(unknown.err.find('\x1b'), std::string::npos) << unknown.err;

  write_text(l.home / "game" / "saves" / "W\x1b[1m" / "level.dat", "x");
  EXPECT_EQ(l.run({"worlds"}).out, "W\\x1b[1m  1 B\n");

  // The copied log keeps its tabs and line breaks.
  l.options.env["HOME"] = "/home/player";
  write_text(l.home / "logs" / "latest.log", "\x1b[31mred\x1b[0m\n\tat Frame\n");
  EXPECT_EQ(l.run({"copy-log"}).out, "\\x1b[31mred\\x1b[0m\n\tat Frame\n\n");
}

}  // namespace
}  // namespace loader::cli
