#include "game/game_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "core/step_seam.hpp"
#include "platform/fd.hpp"
#include "support/bundle_builder.hpp"
#include "support/killed_at.hpp"
#include "support/temp_dir.hpp"

namespace loader::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using loader::testing::read_text;
using loader::testing::ScopedEnv;
using loader::testing::TempDir;
using loader::testing::write_text;

// A data home with an installed fake client (without its execute bit, as a manifest leaves it).
struct GameHome {
  TempDir home;
  fs::path bundle = home / "versions" / "1.0.0";
  GameHome() {
    fs::create_directories(bundle);
    fs::copy_file(FAKE_CLIENT_PROGRAM, bundle / "vantide-client");
    fs::permissions(bundle / "vantide-client", fs::perms(0644));
    testing::list_bundle_files(bundle);
  }
  GameCommand command(const std::string& act) const {
    auto c = build_game_command(home.path(), bundle, store::Settings{}, std::nullopt, LaunchNothing{});
    c.env.emplace_back("FAKE_CLIENT_ACT", act);
    return c;
  }
  fs::path record() const { return home / "game" / "client-record.txt"; }
};

GamePoll wait_for(GameProcess& game) {
  auto until = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    auto poll = poll_game(game);
    if (poll.kind != GamePoll::Kind::Running || std::chrono::steady_clock::now() > until) return poll;
    std::this_thread::sleep_for(10ms);
  }
}

std::vector<std::string> record_lines(const fs::path& record, std::string_view prefix) {
  std::vector<std::string> out;
  std::string text = read_text(record);
  std::size_t start = 0;
  for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    std::string line = text.substr(start, nl - start);
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    start = nl + 1;
  }
  return out;
}

TEST(StartGame, StartsTheClientAsItsContractSays) {
  GameHome g;
  ScopedEnv leak1("VANTIDE_SESSION_FILE", "/leaked/session");
  ScopedEnv leak2("VANTIDE_OFFLINE_SKIN", "/leaked/skin.png");
  ScopedEnv kept("VANTIDE_KEEP_ME", "kept");
  auto command = g.command("exit:0");
  auto game = start_game(g.home.path(), command);
  ASSERT_TRUE(game) << game.error();
  EXPECT_EQ(game->log(), g.home / "logs" / "latest.log");
  auto poll = wait_for(*game);
  EXPECT_EQ(poll.kind, GamePoll::Kind::Ended) << poll.message;

  EXPECT_EQ(record_lines(g.record(), "arg "), command.args);
  auto env = record_lines(g.record(), "env ");
  EXPECT_NE(std::find(env.begin(), env.end(), "VANTIDE_HOME=" + (g.home / "logs").string()), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "VANTIDE_KEEP_ME=kept"), env.end());
  for (const auto& e : env) {
    EXPECT_FALSE(e.starts_with("VANTIDE_SESSION_FILE=")) << e;
    EXPECT_FALSE(e.starts_with("VANTIDE_OFFLINE_SKIN=")) << e;
  }
  EXPECT_EQ(record_lines(g.record(), "cwd "),
            std::vector<std::string>{fs::canonical(g.home / "game").string()});
  EXPECT_EQ(record_lines(g.record(), "session_leader "), std::vector<std::string>{"yes"});
  EXPECT_EQ(record_lines(g.record(), "stdin_empty "), std::vector<std::string>{"yes"});
  for (const auto& fd : record_lines(g.record(), "extra_fd ")) EXPECT_FALSE(fd.ends_with(".log")) << fd;

  EXPECT_EQ(read_text(g.home / "logs" / "latest.log"), "fake client started\nfake client error stream\n");
  EXPECT_EQ(read_text(g.home / "game" / "options.txt"), std::string(DEFAULT_OPTIONS));
  EXPECT_EQ(DEFAULT_OPTIONS.size(), 110u);
  EXPECT_TRUE(fs::is_directory(g.home / "game" / "resourcepacks"));
  EXPECT_TRUE(fs::is_directory(g.home / "game" / "shaderpacks"));
  EXPECT_NE(fs::status(g.bundle / "vantide-client").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(StartGame, SecondStartKeepsThePreviousLogAndTheOptions) {
  GameHome g;
  write_text(g.home / "game" / "options.txt", "guiScale:4\n");
  write_text(g.home / "logs" / "latest.log", "first run\n");
  auto game = start_game(g.home.path(), g.command("exit:0"));
  ASSERT_TRUE(game);
  wait_for(*game);
  EXPECT_EQ(read_text(g.home / "logs" / "previous.log"), "first run\n");
  EXPECT_EQ(read_text(g.home / "logs" / "latest.log"), "fake client started\nfake client error stream\n");
  EXPECT_EQ(read_text(g.home / "game" / "options.txt"), "guiScale:4\n");
}

TEST(StartGame, ExitCodesAndSignals) {
  struct Case {
    std::string act;
    GamePoll::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"exit:0", GamePoll::Kind::Ended, ""},
      {"exit:1", GamePoll::Kind::Failed, "The game stopped unexpectedly (code 1)."},
      {"exit:255", GamePoll::Kind::Failed, "The game stopped unexpectedly (code 255)."},
      {"signal:9", GamePoll::Kind::Failed, "The game stopped unexpectedly (code 137)."},
      {"signal:15", GamePoll::Kind::Failed, "The game stopped unexpectedly (code 143)."},
  };
  GameHome g;
  for (const auto& c : cases) {
    auto game = start_game(g.home.path(), g.command(c.act));
    ASSERT_TRUE(game) << c.act;
    auto poll = wait_for(*game);
    EXPECT_EQ(poll.kind, c.kind) << c.act;
    EXPECT_EQ(poll.message, c.message) << c.act;
    // The process is gone: a further poll has nothing to watch.
    auto again = poll_game(*game);
    EXPECT_EQ(again.kind, GamePoll::Kind::Failed);
    EXPECT_EQ(again.message, "Lost track of the game: No child processes.");
  }
}

TEST(StartGame, MissingProgramIsReported) {
  GameHome g;
  auto command = g.command("exit:0");
  fs::remove(command.program);
  auto missing = start_game(g.home.path(), command);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The game program is missing. Reinstall Tollen.");
  fs::create_directories(command.program);
  EXPECT_EQ(start_game(g.home.path(), command).error(), "The game program is missing. Reinstall Tollen.");
  fs::remove(command.program);
  fs::create_symlink(FAKE_CLIENT_PROGRAM, command.program);
  EXPECT_EQ(start_game(g.home.path(), command).error(), "The game program is missing. Reinstall Tollen.");
}

// The game runs only from folders, and as a program, that no other user can change: one another
// user could have swapped (her copy of the version folder, a client left writable by all) never
// runs, and the refusal names it with its owner and mode.
TEST(StartGame, AProgramAnotherUserCanChangeNeverRuns) {
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const std::string mine = fmt::format("{}, user id {}", me->pw_name, ::geteuid());
  const passwd* nobody = ::getpwuid(65534);
  const std::string hers = nobody ? fmt::format("{}, user id 65534", nobody->pw_name) : "user id 65534";
  const std::string move_out =
      "Move it out of the data home, or choose another data home (REVOVAVOVIV_HOME).";
  struct Case {
    std::string name;
    bool needs_root;
    std::function<fs::path(const GameHome&)> change;  // the path it makes untrusted
    std::function<std::string(const fs::path&)> refusal;
  };
  const Case cases[] = {
      {"a client writable by all", false,
       [](const GameHome& g) {
         const fs::path client = g.bundle / "vantide-client";
         fs::permissions(client, fs::perms(0666));
         return client;
       },
       [&](const fs::path& at) {
         return fmt::format(
             "The game will not start: other users may change {} (owner {}, mode 0666). Change its "
             "mode (chmod go-w {}), or choose another data home (REVOVAVOVIV_HOME).",
             at.string(), mine, at.string());
       }},
      {"another user's version folder", true,
       [](const GameHome& g) {
         EXPECT_EQ(::chown(g.bundle.c_str(), 65534, 65534), 0);
         return g.bundle;
       },
       [&](const fs::path& at) {
         return fmt::format("The game will not start: {} belongs to another user ({}, mode 0755). {}",
                            at.string(), hers, move_out);
       }},
      {"another user's game folder", true,
       [](const GameHome& g) {
         fs::create_directories(g.home / "game");
         EXPECT_EQ(::chown((g.home / "game").c_str(), 65534, 65534), 0);
         return g.home / "game";
       },
       [&](const fs::path& at) {
         return fmt::format("The game will not start: {} belongs to another user ({}, mode 0755). {}",
                            at.string(), hers, move_out);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    GameHome g;
    const fs::path at = c.change(g);
    auto game = start_game(g.home.path(), g.command("exit:0"));
    ASSERT_FALSE(game);
    EXPECT_EQ(game.error(), c.refusal(at));
    EXPECT_FALSE(fs::exists(g.record()));
  }
}

// Where the next step's hook swaps the client: a path no capture can hold.
fs::path swap_at;

// What runs is what was checked: a client of the same size swapped in after the check (here
// once the started child is named, just before it runs the program) never runs (the start is
// refused with the way on), and one changed before the check is refused by its digest, not passed
// by its size.
TEST(StartGame, WhatRunsIsWhatWasChecked) {
  GameHome g;
  auto client = [](std::string_view whose) { return fmt::format("#!/bin/sh\necho {} > ran\n", whose); };
  write_text(g.bundle / "vantide-client", client("mine"));
  testing::list_bundle_files(g.bundle);
  write_text(g.home / "hers", client("hers"));
  swap_at = g.home / "hers";
  core::set_step_hook([](std::string_view step) {
    if (step == "start_game:named")
      fs::rename(swap_at, swap_at.parent_path() / "versions/1.0.0/vantide-client");
  });
  auto swapped = start_game(g.home.path(), g.command("exit:0"));
  core::set_step_hook(nullptr);
  ASSERT_FALSE(swapped);
  const fs::path version = fs::canonical(g.bundle);
  EXPECT_EQ(swapped.error(),
            fmt::format("The game will not start: {} is no longer the file that was checked. "
                        "Remove {} and install the game again (install DIR), and keep the "
                        "folders above it yours alone.",
                        (version / "vantide-client").string(), version.string()));
  EXPECT_FALSE(fs::exists(g.home / "game" / "ran"));

  // Hers now stands there, of the listed size.
  ASSERT_EQ(fs::file_size(g.bundle / "vantide-client"), client("mine").size());
  auto refused = start_game(g.home.path(), g.command("exit:0"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A game file does not match its checksum (vantide-client).");
}

// What the game makes stays the player's alone under a loose umask: its worlds are never
// group-writable.
TEST(StartGame, TheGamesFilesAreThePlayersAlone) {
  GameHome g;
  write_text(g.bundle / "vantide-client", "#!/bin/sh\nmkdir -p saves/w && echo x > saves/w/level.dat\n");
  testing::list_bundle_files(g.bundle);
  const mode_t old = ::umask(002);
  auto game = start_game(g.home.path(), g.command("exit:0"));
  ::umask(old);
  ASSERT_TRUE(game) << game.error();
  EXPECT_EQ(wait_for(*game).kind, GamePoll::Kind::Ended);
  EXPECT_EQ(fs::status(g.home / "game/saves/w").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(g.home / "game/saves/w/level.dat").permissions(), fs::perms(0644));
}

TEST(StartGame, DroppedGameKeepsRunningAndIsStillReaped) {
  GameHome g;
  const fs::path go = g.home / "end-now";
  pid_t pid = 0;
  {
    auto game = start_game(g.home.path(), g.command("until:" + go.string()));
    ASSERT_TRUE(game);
    pid = game->pid();
  }
  EXPECT_EQ(::kill(pid, 0), 0);  // still running after the launcher let go
  write_text(go, "");
  auto until = std::chrono::steady_clock::now() + 20s;
  // Once it ends, nothing is left behind, not even a zombie.
  while (fs::exists("/proc/" + std::to_string(pid)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

// A game started from this data home holds it for as long as it runs, whether or not the
// launcher that started it still holds the game: a second start is refused and the running
// game's log stays where it is.
TEST(StartGame, ASecondStartIsRefusedWhileTheGameRuns) {
  GameHome g;
  pid_t pid = 0;
  {
    auto first = start_game(g.home.path(), g.command("sleep:600000"));
    ASSERT_TRUE(first) << first.error();
    pid = first->pid();
  }
  // Once the client has written its first lines, so they do not land on the text below.
  while (read_text(g.home / "logs" / "latest.log").find("error stream\n") == std::string::npos)
    std::this_thread::sleep_for(10ms);
  write_text(g.home / "logs" / "latest.log", "the running game's log\n");
  auto second = start_game(g.home.path(), g.command("exit:0"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), GAME_ALREADY_RUNNING);
  EXPECT_EQ(read_text(g.home / "logs" / "latest.log"), "the running game's log\n");
  EXPECT_FALSE(fs::exists(g.home / "logs" / "previous.log"));

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  while (fs::exists("/proc/" + std::to_string(pid))) std::this_thread::sleep_for(10ms);
  auto third = start_game(g.home.path(), g.command("exit:0"));
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(wait_for(*third).kind, GamePoll::Kind::Ended);
}

// A preparer writes the files the game reads: a start that finds a preparation's turn held once it
// holds its own is refused in play's words, and no game runs beside the preparer.
TEST(StartGame, IsRefusedWhileAPreparationHoldsItsTurn) {
  GameHome g;
  {
    auto preparing = store::PreparationTurn::take(g.home.path(), "1.0.0", {});
    ASSERT_TRUE(preparing) << preparing.error().message();
    auto refused = start_game(g.home.path(), g.command("exit:0"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), store::PREPARING_ELSEWHERE);
    EXPECT_FALSE(fs::exists(g.record()));
    EXPECT_FALSE(store::running_game(g.home.path()).running);
  }
  auto started = start_game(g.home.path(), g.command("exit:0"));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(wait_for(*started).kind, GamePoll::Kind::Ended);
}

// The game runs only once game.lock names it. A start killed before the record, or whose record
// cannot be written, starts no game: nothing it would have left behind (here a helper holding the
// lock) keeps the next start refused.
TEST(StartGame, NoGameRunsUnrecorded) {
  GameHome g;
  write_text(g.bundle / "vantide-client", "#!/bin/sh\nsleep 30 &\necho $! >> helpers\n");
  testing::list_bundle_files(g.bundle);
  struct Cleanup {
    fs::path helpers;
    ~Cleanup() {
      std::ifstream pids(helpers);
      for (pid_t pid; pids >> pid;) ::kill(pid, SIGKILL);
    }
  } cleanup{g.home / "game" / "helpers"};
  const GameCommand command = g.command("exit:0");
  EXPECT_EQ(testing::run_killed_at("start_game:spawned", [&] { (void)start_game(g.home.path(), command); }),
            testing::Interrupted::AtStep);
  {
    // Until the child the killed start left has seen its launcher go, and ended.
    platform::UniqueFd starting(::open((g.home / "game.start.lock").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(starting);
    ASSERT_EQ(::flock(starting.get(), LOCK_EX), 0);
  }
  core::set_failure_hook([](std::string_view step) {
    return step == "record_game" ? std::make_error_code(std::errc::no_space_on_device) : std::error_code{};
  });
  auto unrecorded = start_game(g.home.path(), command);
  core::set_failure_hook(nullptr);
  ASSERT_FALSE(unrecorded);
  EXPECT_EQ(unrecorded.error(),
            "Could not write " + (g.home / "game.lock").string() + " (No space left on device).");

  auto started = start_game(g.home.path(), command);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(wait_for(*started).kind, GamePoll::Kind::Ended);
  EXPECT_EQ(std::ranges::count(read_text(g.home / "game" / "helpers"), '\n'), 1);
}

// A status read holds game.lock shared for a moment; a start that lands then waits it out.
TEST(StartGame, AStartWaitsOutAStatusRead) {
  GameHome g;
  write_text(g.home / "game.lock", "");
  platform::UniqueFd reader(::open((g.home / "game.lock").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(reader.get(), LOCK_SH), 0);
  std::thread letting_go([&] {
    std::this_thread::sleep_for(50ms);
    reader.reset();
  });
  auto game = start_game(g.home.path(), g.command("exit:0"));
  letting_go.join();
  ASSERT_TRUE(game) << game.error();
  EXPECT_EQ(wait_for(*game).kind, GamePoll::Kind::Ended);
}

TEST(StartGame, ChattyClientLeavesAReadableTail) {
  GameHome g;
  auto game = start_game(g.home.path(), g.command("output:5000000"));
  ASSERT_TRUE(game);
  EXPECT_EQ(wait_for(*game).kind, GamePoll::Kind::Ended);
  EXPECT_GE(fs::file_size(g.home / "logs" / "latest.log"), 5000000u);
  auto tail = redacted_log_tail(g.home.path());
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 200);
  EXPECT_TRUE(tail.ends_with(std::string(99, 'x') + "\n"));
}

TEST(LogTail, LastTwoHundredLines) {
  TempDir home;
  ScopedEnv no_home("HOME", "/nonexistent-home");
  EXPECT_EQ(redacted_log_tail(home.path()), "");  // no log yet
  std::string log;
  for (int i = 1; i <= 250; ++i) log += "line " + std::to_string(i) + "\n";
  write_text(home / "logs" / "latest.log", log);
  std::string want;
  for (int i = 51; i <= 250; ++i) want += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(redacted_log_tail(home.path()), want);
  // Without a final line end, and with Windows line ends.
  write_text(home / "logs" / "latest.log", "a\r\nb\r\nc");
  EXPECT_EQ(redacted_log_tail(home.path()), "a\nb\nc\n");
}

// A stray byte, or a log cut inside a character by a killed game, costs only that byte.
TEST(LogTail, BytesThatAreNotUtf8AreReplaced) {
  TempDir home;
  ScopedEnv no_home("HOME", "/nonexistent-home");
  const std::string replacement = "\xEF\xBF\xBD";
  write_text(home / "logs" / "latest.log", "ok\n\xff broken\ncaf\xc3\xa9 \xc3");
  EXPECT_EQ(redacted_log_tail(home.path()),
            "ok\n" + replacement + " broken\ncaf\xc3\xa9 " + replacement + "\n");
}

// Only the end of the log is read, and a line with no end is cut: a huge log costs little.
TEST(LogTail, HugeLinesAreCut) {
  TempDir home;
  ScopedEnv no_home("HOME", "/nonexistent-home");
  const fs::path log = home / "logs" / "latest.log";
  {
    // 64 MiB without a line break, then two short lines.
    write_text(log, "");
    std::ofstream out(log, std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) out << block;
    out << "\nsecond\nlast";
  }
  auto tail = redacted_log_tail(home.path());
  EXPECT_EQ(tail, "second\nlast\n");  // the huge line began before the end that was read

  write_text(log, "start\n" + std::string(100000, 'y') + "\nend\n");
  tail = redacted_log_tail(home.path());
  EXPECT_EQ(tail, "start\n" + std::string(4096, 'y') + "\xE2\x80\xA6\nend\n");

  // A cut never splits a character.
  std::string accents;
  for (int i = 0; i < 3000; ++i) accents += "\xc3\xa9";
  write_text(log, "a" + accents + "\n");
  tail = redacted_log_tail(home.path());
  std::string cut = "a";
  cut.append(accents, 0, 4094);
  cut += "\xE2\x80\xA6\n";
  EXPECT_EQ(tail, cut);

  // One line as large as the part that is read: its end is shown, cut.
  write_text(log, std::string(3 << 20, 'z'));
  EXPECT_EQ(redacted_log_tail(home.path()), std::string(4096, 'z') + "\xE2\x80\xA6\n");
}

// The log is the game's own file: a link in its place (to a device, or to any other
// file) is not read.
TEST(LogTail, ALinkOrAPipeAsTheLogGivesNothing) {
  TempDir home;
  fs::create_directories(home / "logs");
  fs::create_symlink("/dev/zero", home / "logs" / "latest.log");
  EXPECT_EQ(redacted_log_tail(home.path()), "");
  fs::remove(home / "logs" / "latest.log");
  write_text(home / "secret.txt", "token=abc\n");
  fs::create_symlink(home / "secret.txt", home / "logs" / "latest.log");
  EXPECT_EQ(redacted_log_tail(home.path()), "");
  fs::remove(home / "logs" / "latest.log");
  ASSERT_EQ(::mkfifo((home / "logs" / "latest.log").c_str(), 0600), 0);
  EXPECT_EQ(redacted_log_tail(home.path()), "");
}

TEST(LogTail, Redaction) {
  struct Case {
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {"Authorization: Bearer abc.def", "Authorization: Bearer [redacted]"},
      {"auth BEARER  token2", "auth BEARER  [redacted]"},
      {"Authorization: Bearer\txyz rest", "Authorization: Bearer\t[redacted] rest"},
      {"Authorization: Bearer  xyz", "Authorization: Bearer  [redacted]"},
      {"PassWord=hunter2 next", "PassWord=[redacted] next"},
      {"password: hunter2", "password: [redacted]"},
      {"token: abc def", "token: [redacted] def"},
      {"token = abc", "token = [redacted]"},
      {R"({"accessToken":"eyJ.x\"y","name":"Alex"})", R"({"accessToken":"[redacted]","name":"Alex"})"},
      {R"({"refresh_token": "r1", "secret": 'two words'})",
       R"({"refresh_token": "[redacted]", "secret": '[redacted]'})"},
      {"java --username Alex --accessToken eyJ.abc --uuid 1",
       "java --username Alex --accessToken [redacted] --uuid 1"},
      {"--session=abc -Dclient.secret=xyz", "--session=[redacted] -Dclient.secret=[redacted]"},
      {"(Session ID is token:abc:def)", "(Session ID is token:[redacted]"},
      {"the token expired", "the token expired"},
      {"token:", "token:"},
      {"my_session=abc", "my_session=[redacted]"},
      {"xuid_token=1&x=2", "xuid_token=[redacted]"},
      {"a=1,token=2", "a=1,token=[redacted]"},
      {"secretive=x", "secretive=x"},
      {"tokens=x", "tokens=x"},
      {"Token=a=b", "Token=[redacted]"},
      {"opened /home/player/game/x.log", "opened ~/game/x.log"},
      {"C:\\home\\player\\x", "C:\\home\\player\\x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_line(c.line, "/home/player"), c.want) << c.line;
}

TEST(LogTail, BearerDoesNotReachTheNextLineAndHomeIsShortened) {
  TempDir home;
  ScopedEnv profile("HOME", "/home/player");
  write_text(home / "logs" / "latest.log", "send bearer\nsecret stays /home/player/.x\n");
  EXPECT_EQ(redacted_log_tail(home.path()), "send bearer\nsecret stays ~/.x\n");
}

}  // namespace
}  // namespace loader::game
