// Only what the player alone can change: a data home, or anything in it, that another user made
// or may change is refused by name on every road, and what the player runs comes only from
// folders no other user may change.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <fmt/format.h>

#include "support/bundle_builder.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace loader::cli {
namespace {

namespace fs = std::filesystem;
using loader::testing::read_text;
using loader::testing::RunOptions;
using loader::testing::RunResult;
using loader::testing::TempDir;
using loader::testing::write_text;

constexpr uid_t HER = 65534;

// How the refusals name a user: "nobody, user id 65534".
std::string user_text(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry ? fmt::format("{}, user id {}", entry->pw_name, uid) : fmt::format("user id {}", uid);
}

void chown_tree(const fs::path& root, uid_t uid) {
  ASSERT_EQ(::lchown(root.c_str(), uid, uid), 0) << root;
  if (!fs::is_directory(fs::symlink_status(root))) return;
  for (const auto& e : fs::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
}

// Two clients of one size: the player's, and the one another user would have run in its place.
std::string client(std::string_view whose) {
  return fmt::format("#!/bin/sh\necho {} >> \"$TRUST_MARKS/ran\"\n", whose);
}

// A data home in a folder of its own (`parent`), with an installed game that is ready to play
// offline: its client writes who ran into marks/ran.
struct Player {
  TempDir base;
  fs::path parent = base / "parent";
  fs::path home = parent / "home";
  fs::path marks = base / "marks";
  RunOptions options;

  Player() {
    fs::create_directories(parent);
    fs::create_directories(marks);
    options.env["REVOVAVOVIV_HOME"] = home.string();
    options.env["XDG_DATA_HOME"] = (base / "xdg").string();
    options.env["REVOVAVOVIV_MSA_CLIENT_ID"] = std::nullopt;
    options.env["REVOVAVOVIV_VANTIDE_FILES"] = std::nullopt;
    options.env["TRUST_MARKS"] = marks.string();
  }
  RunResult run(const std::vector<std::string>& args) { return testing::run_launcher(args, options); }

  void install_and_name() {
    testing::make_bundle(base / "bundle", "1.0.0",
                         {{"vantide-prepare", "#!/bin/sh\nexit 0\n"},
                          {"vantide-client", client("mine")},
                          {"research-lock.json", "{}"}});
    auto installed = run({"install", (base / "bundle").string()});
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    auto named = run({"name", "Alex"});
    ASSERT_EQ(named.exit_code, 0) << named.err;
    options.env["REVOVAVOVIV_SERVER"] = "";
  }
  std::string ran() const { return fs::exists(marks / "ran") ? read_text(marks / "ran") : std::string(); }
};

std::string home_refusal(const fs::path& home, const std::string& fact, const std::string& advice) {
  return fmt::format("The data home {} is not yours alone: {}. {}\n", home.string(), fact, advice);
}

TEST(Trust, WhatAnotherUserCanChangeInTheDataHomeIsRefusedByName) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's files need root (chown)";
  Player p;
  p.install_and_name();
  auto played = p.run({"play", "--wait"});
  ASSERT_EQ(played.exit_code, 0) << played.err;
  ASSERT_EQ(p.ran(), "mine\n");
  fs::remove(p.marks / "ran");

  const std::string her = user_text(HER);
  const std::string mine = user_text(::geteuid());
  const std::string elsewhere = "Choose a data home of your own (REVOVAVOVIV_HOME).";
  const std::string move_out =
      "Move it out of the data home, or choose another data home (REVOVAVOVIV_HOME).";
  auto change_mode = [](const fs::path& path) {
    return fmt::format("Change its mode (chmod go-w {}), or choose another data home (REVOVAVOVIV_HOME).",
                       path.string());
  };
  const fs::path versions = p.home / "versions";
  const fs::path mine_aside = p.base / "versions-aside";
  // Her copy of the installed version: the signed manifest as it was, her client of the same size.
  auto her_copy = [&](const fs::path& of, const fs::path& to) {
    fs::copy(of, to, fs::copy_options::recursive);
    write_text(to / "1.0.0" / "vantide-client", client("hers"));
    ASSERT_EQ(::chmod((to / "1.0.0" / "vantide-client").c_str(), 0755), 0);
    chown_tree(to, HER);
  };

  struct Case {
    std::string name;
    std::function<void()> change;
    std::function<void()> undo;
    std::string refusal;
  };
  const Case cases[] = {
      {"a data home another user made",
       [&] {
         ASSERT_EQ(::chown(p.home.c_str(), HER, HER), 0);
         ASSERT_EQ(::chmod(p.home.c_str(), 0777), 0);
       },
       [&] {
         ASSERT_EQ(::chown(p.home.c_str(), 0, 0), 0);
         ASSERT_EQ(::chmod(p.home.c_str(), 0755), 0);
       },
       home_refusal(p.home, fmt::format("{} belongs to another user ({}, mode 0777)", p.home.string(), her),
                    elsewhere)},
      {"the player's own data home open to all", [&] { ASSERT_EQ(::chmod(p.home.c_str(), 0777), 0); },
       [&] { ASSERT_EQ(::chmod(p.home.c_str(), 0755), 0); },
       home_refusal(p.home,
                    fmt::format("other users may change {} (owner {}, mode 0777)", p.home.string(), mine),
                    change_mode(p.home))},
      // Another user could rename the data home aside and put her own in its place.
      {"a data home in a folder others may write", [&] { ASSERT_EQ(::chmod(p.parent.c_str(), 0777), 0); },
       [&] { ASSERT_EQ(::chmod(p.parent.c_str(), 0755), 0); },
       home_refusal(p.home,
                    fmt::format("other users may change {} (owner {}, mode 0777)", p.parent.string(), mine),
                    change_mode(p.parent))},
      {"another user's versions folder",
       [&] {
         fs::rename(versions, mine_aside);
         her_copy(mine_aside, versions);
       },
       [&] {
         fs::remove_all(versions);
         fs::rename(mine_aside, versions);
       },
       home_refusal(p.home, fmt::format("{} belongs to another user ({}, mode 0755)", versions.string(), her),
                    move_out)},
      {"another user's game folder",
       [&] {
         fs::rename(p.home / "game", p.base / "game-aside");
         write_text(p.home / "game" / "options.txt", "hers\n");
         chown_tree(p.home / "game", HER);
         ASSERT_EQ(::chmod((p.home / "game").c_str(), 0777), 0);
       },
       [&] {
         fs::remove_all(p.home / "game");
         fs::rename(p.base / "game-aside", p.home / "game");
       },
       home_refusal(
           p.home, fmt::format("{} belongs to another user ({}, mode 0777)", (p.home / "game").string(), her),
           move_out)},
      {"another user's temporary beside settings.json",
       [&] {
         write_text(p.home / "settings.json.tmp", "");
         ASSERT_EQ(::chown((p.home / "settings.json.tmp").c_str(), HER, HER), 0);
         ASSERT_EQ(::chmod((p.home / "settings.json.tmp").c_str(), 0666), 0);
       },
       [&] { fs::remove(p.home / "settings.json.tmp"); },
       home_refusal(p.home,
                    fmt::format("{} belongs to another user ({}, mode 0666)",
                                (p.home / "settings.json.tmp").string(), her),
                    move_out)},
      // In the player's own versions folder (it was open once).
      {"another user's version folder",
       [&] {
         her_copy(versions, p.base / "hers");
         fs::rename(versions / "1.0.0", mine_aside);
         fs::rename(p.base / "hers" / "1.0.0", versions / "1.0.0");
       },
       [&] {
         fs::remove_all(versions / "1.0.0");
         fs::remove_all(p.base / "hers");
         fs::rename(mine_aside, versions / "1.0.0");
       },
       home_refusal(
           p.home,
           fmt::format("{} belongs to another user ({}, mode 0755)", (versions / "1.0.0").string(), her),
           move_out)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"status"}, {"play", "--wait"}, {"name", "Player2"}}) {
      SCOPED_TRACE(command.front());
      auto r = p.run(command);
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_EQ(r.err, c.refusal);
    }
    EXPECT_EQ(p.ran(), "");
    c.undo();
    // Nothing of the player's became another user's, and the name stayed.
    struct stat settings {};
    ASSERT_EQ(::lstat((p.home / "settings.json").c_str(), &settings), 0);
    EXPECT_EQ(settings.st_uid, ::geteuid());
    EXPECT_NE(read_text(p.home / "settings.json").find("\"Alex\""), std::string::npos);
  }

  // A folder others may add to but not take from (sticky, as /tmp) keeps the data home in it safe.
  ASSERT_EQ(::chmod(p.parent.c_str(), 01777), 0);
  auto again = p.run({"play", "--wait"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(p.ran(), "mine\n");
}

// `install` without a folder takes the bundle beside the program only when no other user can have
// chosen what is in it.
TEST(Trust, ABundleBesideTheProgramThatAnotherUserCanChangeIsNotInstalled) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's files need root (chown)";
  Player p;
  const fs::path folder = p.base / "app";
  const fs::path program = folder / "revovavoviv-loader";
  const fs::path shipped = folder / "bundle";
  fs::create_directories(folder);
  fs::copy_file(testing::launcher_program(), program);
  testing::make_bundle(shipped, "1.0.0",
                       {{"vantide-prepare", "#!/bin/sh\nexit 0\n"},
                        {"vantide-client", client("hers")},
                        {"research-lock.json", "{}"}});
  auto install = [&] { return testing::run_program(program, {"install"}, p.options); };
  auto refusal = [&](const std::string& fact, const std::string& advice) {
    return fmt::format("The game bundle {} beside the program is not used: {}. {}\n", shipped.string(), fact,
                       advice);
  };
  const std::string her = user_text(HER);
  const std::string mine = user_text(::geteuid());
  struct Case {
    std::string name;
    fs::path path;
    uid_t owner;
    mode_t mode;
    std::string refusal;
  };
  const Case cases[] = {
      {"another user's bundle", shipped, HER, 0755,
       refusal(fmt::format("{} belongs to another user ({}, mode 0755)", shipped.string(), her),
               "Install from a folder of your own (install DIR).")},
      {"another user's manifest", shipped / "manifest.json", HER, 0644,
       refusal(fmt::format("{} belongs to another user ({}, mode 0644)", (shipped / "manifest.json").string(),
                           her),
               "Install from a folder of your own (install DIR).")},
      {"a bundle open to all", shipped, 0, 0777,
       refusal(
           fmt::format("other users may change {} (owner {}, mode 0777)", shipped.string(), mine),
           fmt::format("Change its mode (chmod go-w {}), or install from a folder of your own (install DIR).",
                       shipped.string()))},
      {"a program folder open to all", folder, 0, 0777,
       refusal(
           fmt::format("other users may change {} (owner {}, mode 0777)", folder.string(), mine),
           fmt::format("Change its mode (chmod go-w {}), or install from a folder of your own (install DIR).",
                       folder.string()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat was {};
    ASSERT_EQ(::lstat(c.path.c_str(), &was), 0);
    ASSERT_EQ(::chown(c.path.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    auto r = install();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.err, c.refusal);
    EXPECT_FALSE(fs::exists(p.home / "versions" / "1.0.0"));
    ASSERT_EQ(::chown(c.path.c_str(), was.st_uid, was.st_gid), 0);
    ASSERT_EQ(::chmod(c.path.c_str(), was.st_mode & 07777), 0);
  }
  auto r = install();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Installed 1.0.0.\n");
}

// What the game prints may hold secrets: its logs are the player's alone, an earlier launcher's
// log readable by all included once it turns over.
TEST(Trust, TheGamesLogsAreThePlayersAlone) {
  Player p;
  p.install_and_name();
  write_text(p.home / "logs" / "latest.log", "an earlier launcher's log\n");
  ASSERT_EQ(::chmod((p.home / "logs" / "latest.log").c_str(), 0644), 0);
  for (int n = 0; n < 2; ++n) {
    auto played = p.run({"play", "--wait"});
    ASSERT_EQ(played.exit_code, 0) << played.err;
    for (const char* name : {"latest.log", "previous.log"}) {
      SCOPED_TRACE(name);
      struct stat st {};
      ASSERT_EQ(::lstat((p.home / "logs" / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
}

}  // namespace
}  // namespace loader::cli
