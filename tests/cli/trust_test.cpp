// Only what the player alone can change: a data home, or anything in it, that another user made
// or may change is refused by name on every road, and what the player runs comes only from
// folders no other user may change.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "game/fixtures.hpp"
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

// Another user's (nobody's) process that opened `files` for writing while they were open to
// others, and keeps its descriptors: it writes `bytes` over each through them when told to.
struct HerWriter {
  pid_t pid = -1;
  int told = -1;
  explicit HerWriter(const std::vector<fs::path>& files) {
    int ready[2], tell[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(tell, O_CLOEXEC) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(HER) != 0 || ::setuid(HER) != 0) ::_exit(100);
      std::vector<int> held;
      for (const auto& file : files) {
        held.push_back(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
        if (held.back() < 0) ::_exit(101);
      }
      (void)!::write(ready[1], "1", 1);
      char bytes[4096];
      const ssize_t n = ::read(tell[0], bytes, sizeof bytes);
      for (int fd : held)
        if (n > 0 && (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes, static_cast<std::size_t>(n), 0) != n))
          ::_exit(102);
      (void)!::write(ready[1], "2", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    ::close(tell[0]);
    told = tell[1];
    char byte = 0;
    const bool holds = child > 0 && ::read(ready[0], &byte, 1) == 1;
    pid = child;
    ready_ = ready[0];
    if (!holds) end();
  }
  HerWriter(const HerWriter&) = delete;
  HerWriter& operator=(const HerWriter&) = delete;
  ~HerWriter() { end(); }
  bool write(const std::string& bytes) {
    char byte = 0;
    return ::write(told, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
           ::read(ready_, &byte, 1) == 1;
  }
  void end() {
    if (told >= 0) ::close(std::exchange(told, -1));
    if (ready_ >= 0) ::close(std::exchange(ready_, -1));
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
  }

 private:
  int ready_ = -1;
};

// Another user who opened the game's programs for writing while they were open to others keeps her
// descriptors after the player closed them: nothing she writes through them runs. While she holds
// them, play and the preparer's check refuse to start them, play naming the way on; what she then
// writes fails the manifest's digests.
TEST(Trust, AWriterKeptFromAnOpenMomentNeverRunsHerBytes) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root (setuid)";
  Player p;
  p.install_and_name();
  fs::permissions(p.base.path(), fs::perms(0755));
  const fs::path version = fs::canonical(p.home / "versions/1.0.0");
  const fs::path client_file = version / "vantide-client";
  const fs::path preparer = version / "vantide-prepare";
  auto status = p.run({"status"});
  EXPECT_NE(status.out.find("prepared    : true\n"), std::string::npos) << status.out;
  // The moment they were open to others.
  auto opened_by_her = [](const fs::path& file) {
    EXPECT_EQ(::chmod(file.c_str(), 0666), 0);
    auto her = std::make_unique<HerWriter>(std::vector<fs::path>{file});
    EXPECT_EQ(::chmod(file.c_str(), 0755), 0);
    return her;
  };

  auto her = opened_by_her(client_file);
  ASSERT_GT(her->pid, 0) << "the other user's process could not open the client";
  auto held = p.run({"play", "--wait"});
  EXPECT_EQ(held.exit_code, 1);
  EXPECT_EQ(
      held.err,
      fmt::format("The game will not start: another process holds {} open for writing, so it could change "
                  "as it starts, and closing it now would not tell what it wrote. Remove {} and install "
                  "the game again (install DIR): fresh files are files no other process holds.\n",
                  client_file.string(), version.string()));
  ASSERT_TRUE(her->write(client("hers")));
  auto written = p.run({"play", "--wait"});
  EXPECT_EQ(written.exit_code, 1);
  EXPECT_EQ(written.err, held.err);
  // Let go of, what she wrote is not what the manifest lists.
  her->end();
  auto let_go = p.run({"play", "--wait"});
  EXPECT_EQ(let_go.exit_code, 1);
  EXPECT_NE(let_go.err.find("A game file does not match its checksum (vantide-client)."), std::string::npos)
      << let_go.err;

  her = opened_by_her(preparer);
  ASSERT_GT(her->pid, 0) << "the other user's process could not open the preparer";
  status = p.run({"status"});
  EXPECT_NE(status.out.find("prepared    : false\n"), std::string::npos) << status.out;
  ASSERT_TRUE(her->write("#!/bin/sh\necho hers >> \"$TRUST_MARKS/ran\"\n"));
  status = p.run({"status"});
  EXPECT_NE(status.out.find("prepared    : false\n"), std::string::npos) << status.out;
  EXPECT_EQ(p.ran(), "");
}

// A program's digest is remembered while its file stands as it was read: bytes written over it in
// place, its size and times put back, are read again and refused, and never run.
TEST(Trust, ARememberedDigestIsNeverTakenForRewrittenBytes) {
  Player p;
  p.install_and_name();
  const fs::path version = fs::canonical(p.home / "versions/1.0.0");
  // A digest is kept once the file's last change lies in a tick of the clock before its reading.
  for (int i = 0; i < 2; ++i) {
    auto played = p.run({"play", "--wait"});
    ASSERT_EQ(played.exit_code, 0) << played.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(p.ran(), "mine\nmine\n");
  const std::string remembered = read_text(p.home / "program-digests");
  ASSERT_EQ(std::ranges::count(remembered, '\n'), 2) << remembered;
  fs::remove(p.marks / "ran");

  struct Case {
    const char* program;
    std::string theirs;
    std::vector<std::string> command;
    std::string says;
  };
  const Case cases[] = {
      {"vantide-client",
       client("hers"),
       {"play", "--wait"},
       "A game file does not match its checksum (vantide-client)."},
      // Run in its folder, it would leave "ranxx" there.
      {"vantide-prepare", "#!/bin/sh\n>ranxx\n", {"status"}, "prepared    : false\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const fs::path file = version / c.program;
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_EQ(c.theirs.size(), std::size_t(before.st_size));
    {
      std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);
      out << c.theirs;
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto refused = p.run(c.command);
    EXPECT_NE((refused.err + refused.out).find(c.says), std::string::npos) << refused.err << refused.out;
  }
  EXPECT_EQ(p.ran(), "");
  EXPECT_FALSE(fs::exists(version / "ranxx"));
}

// ---- Other users and user namespaces, by the password database ---------------------------------

// A user of the tests' own password and group databases.
constexpr uid_t PLAYER = 1000;
constexpr uid_t SIB = 1001;

// The launcher run as PLAYER of a password and group database of the test's own, bound over
// /etc/passwd and /etc/group in a mount namespace of its own (nothing of the system's changes, and
// the real getpwent road is what reads them), with supplementary groups from that database and,
// with `user_namespace` ("--map-current-user" or "--map-root-user"), inside a user namespace that
// maps the player alone, as sandboxes and rootless containers make one. Exit code 77: the machine
// cannot make one (the caller skips).
// The program where the player (another user than the test's) may run it: the checkout may lie
// below a folder only its owner may enter (a clone into `mktemp -d`). One copy per test process.
fs::path every_user_may_run(const fs::path& program) {
  static TempDir folder;
  fs::permissions(folder.path(), fs::perms(0755));
  const fs::path copy = folder / program.filename();
  if (!fs::exists(copy)) {
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms(0755));
  }
  return copy;
}
const fs::path& program_every_user_may_run() {
  static const fs::path program = every_user_may_run(testing::launcher_program());
  return program;
}

// Users::run's user namespace that maps ids other than the player's.
constexpr std::string_view MAP_OTHERS = "map others";

struct Users {
  TempDir files;
  std::string passwd;
  std::string group;
  Users(const fs::path& player_home, const std::string& more_users = "", const std::string& groups = "") {
    passwd = fmt::format(
        "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
        "player:x:{}:{}:player:{}:/bin/sh\n{}",
        PLAYER, PLAYER, player_home.string(), more_users);
    group = fmt::format("root:x:0:\nnogroup:x:65534:\nplayer:x:{}:\n{}", PLAYER, groups);
  }
  RunResult run(const std::vector<std::string>& args, RunOptions options, std::string user_namespace = "",
                const fs::path& program = program_every_user_may_run()) {
    write_text(files / "passwd", passwd);
    write_text(files / "group", group);
    std::string script =
        "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group || exit 77\n"
        "shift 2\n";
    std::string become = fmt::format("setpriv --reuid={0} --regid={0} --init-groups", PLAYER);
    if (user_namespace == MAP_OTHERS) {
      // A namespace that maps ids other than the player's, as `unshare --map-auto` maps the
      // subordinate ones; root writes its map here, so no newuidmap is needed.
      script +=
          "fifo=\"$(mktemp -u)\" && mkfifo -m 0666 \"$fifo\" || exit 77\n" + become +
          " unshare --user sh -c 'read _ < \"$0\"; exec \"$@\"' \"$fifo\" \"$@\" &\n"
          "pid=$!\n"
          "while [ \"$(readlink /proc/$pid/ns/user)\" = \"$(readlink /proc/self/ns/user)\" ]; do sleep 0.01; "
          "done\n"
          "echo '0 100000 65536' > /proc/$pid/uid_map && echo deny > /proc/$pid/setgroups &&\n"
          "  echo '0 100000 65536' > /proc/$pid/gid_map || { kill $pid; exit 77; }\n"
          "echo go > \"$fifo\"\nrm -f \"$fifo\"\nwait $pid\n";
    } else {
      if (!user_namespace.empty()) {
        script += fmt::format("{} unshare --user {} true || exit 77\n", become, user_namespace);
        become += " unshare --user " + user_namespace;
      }
      script += "exec " + become + " \"$@\"\n";
    }
    std::vector<std::string> all{"--mount",
                                 "--propagation",
                                 "private",
                                 "/bin/sh",
                                 "-c",
                                 script,
                                 "sh",
                                 (files / "passwd").string(),
                                 (files / "group").string(),
                                 program.string()};
    all.insert(all.end(), args.begin(), args.end());
    return testing::run_program("/usr/bin/unshare", all, options);
  }
};

// A folder tree every user may walk: the test's own temporary folder is the test's alone.
struct Tree {
  TempDir dir;
  fs::path base = fs::canonical(dir.path());
  fs::path player_home = base / "home" / "player";
  Tree() {
    EXPECT_EQ(::chmod(base.c_str(), 0755), 0);
    fs::create_directories(player_home);
    EXPECT_EQ(::chown(player_home.c_str(), PLAYER, PLAYER), 0);
  }
  // A folder of `uid`'s, with its parents (root's).
  fs::path folder(const std::string& name, uid_t uid, gid_t gid, mode_t mode) {
    const fs::path at = base / name;
    fs::create_directories(at);
    EXPECT_EQ(::chown(at.c_str(), uid, gid), 0);
    EXPECT_EQ(::chmod(at.c_str(), mode), 0);
    return at;
  }
  RunOptions options() const {
    RunOptions o;
    o.env["HOME"] = player_home.string();
    o.env["XDG_DATA_HOME"] = std::nullopt;
    o.env["REVOVAVOVIV_HOME"] = std::nullopt;
    o.env["REVOVAVOVIV_MSA_CLIENT_ID"] = std::nullopt;
    o.env["REVOVAVOVIV_VANTIDE_FILES"] = std::nullopt;
    return o;
  }
};

bool can_make_mount_namespaces() {
  return ::geteuid() == 0 &&
         testing::run_program("/usr/bin/unshare", {"--mount", "--propagation", "private", "true"})
                 .exit_code == 0;
}

// In a user namespace without the host's root, every owner it cannot map shows as the overflow
// user, / and /home included: the folders above the player's home folder (the password
// database's) are taken for root's, so the default data home works, whether the player is mapped
// as itself or as root; anywhere else such a folder is refused with words that say the sandbox
// hides its owner.
TEST(Trust, InAUserNamespaceADataHomeInTheHomeFolderWorks) {
  if (!can_make_mount_namespaces()) GTEST_SKIP() << "needs root and mount namespaces (unshare --mount)";
  Tree tree;
  fs::create_directories(tree.base / "shared");
  const fs::path mine = tree.folder("shared/mine", PLAYER, PLAYER, 0755);
  Users users(tree.player_home);
  const fs::path default_home = tree.player_home / ".local/share/Ziderevuviv-Evaz";
  for (const std::string mapping : {"--map-current-user", "--map-root-user"}) {
    SCOPED_TRACE(mapping);
    RunOptions options = tree.options();
    auto status = users.run({"status"}, options, mapping);
    if (status.exit_code == 77) GTEST_SKIP() << "this machine makes no user namespaces: " << status.err;
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find("data folder : " + default_home.string() + "\n"), std::string::npos)
        << status.out;

    options.env["REVOVAVOVIV_HOME"] = (mine / "home").string();
    auto refused = users.run({"status"}, options, mapping);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              home_refusal(mine / "home",
                           fmt::format("the sandbox or container this runs in hides who owns {} (it shows as "
                                       "nobody, user id 65534, mode 0755)",
                                       (tree.base / "shared").string()),
                           fmt::format("A data home inside your home folder ({}) works (REVOVAVOVIV_HOME).",
                                       tree.player_home.string())));
    EXPECT_FALSE(fs::exists(mine / "home"));
  }
  // Outside a user namespace nothing changes: the same folder is root's, and the data home works.
  RunOptions options = tree.options();
  options.env["REVOVAVOVIV_HOME"] = (mine / "home").string();
  auto outside = users.run({"status"}, options);
  EXPECT_EQ(outside.exit_code, 0) << outside.err;
}

// A user namespace that maps no user (`unshare --user` alone), or maps ids other than the player's
// (`unshare --map-auto`), shows the player and every other user alike as the overflow user: no
// data home is taken for the player's, another user's least of all, and the words say how to run it.
TEST(Trust, AUserNamespaceThatMapsNoUserTrustsNoOwner) {
  if (!can_make_mount_namespaces()) GTEST_SKIP() << "needs root and mount namespaces (unshare --mount)";
  Tree tree;
  const fs::path hers = tree.folder("hers", SIB, SIB, 0755);
  Users users(tree.player_home);
  struct stat root {};
  ASSERT_EQ(::stat("/", &root), 0);
  const std::string advice =
      "Run it with your user mapped (unshare --user --map-current-user), or outside a user namespace.";
  for (const std::string& mapping : {std::string("--fork"), std::string(MAP_OTHERS)})
    for (const std::optional<fs::path>& home :
         {std::optional<fs::path>(), std::optional<fs::path>(hers / "home")}) {
      SCOPED_TRACE(mapping + ": " + (home ? home->string() : "the default data home"));
      RunOptions options = tree.options();
      if (home) options.env["REVOVAVOVIV_HOME"] = home->string();
      auto refused = users.run({"status"}, options, mapping);
      if (refused.exit_code == 77) GTEST_SKIP() << "this machine makes no user namespaces: " << refused.err;
      EXPECT_EQ(refused.exit_code, 1);
      EXPECT_EQ(
          refused.err,
          home_refusal(home.value_or(tree.player_home / ".local/share/Ziderevuviv-Evaz"),
                       fmt::format("the user namespace this runs in maps no user, so who owns / cannot be "
                                   "told (it shows as nobody, user id 65534, mode {:04o})",
                                   root.st_mode & 07777),
                       advice));
    }
  EXPECT_FALSE(fs::exists(hers / "home"));
}

// Write by a group counts as closed only when that group's one member is the player, whether
// listed in the group or by primary group (read from the password database).
TEST(Trust, GroupWriteIsClosedOnlyWhereThePlayerIsTheGroupsOneMember) {
  if (!can_make_mount_namespaces()) GTEST_SKIP() << "needs root and mount namespaces (unshare --mount)";
  const std::string sib = fmt::format("sib:x:{}:{}:sib:/nonexistent:/bin/sh\n", SIB, PLAYER);
  struct Case {
    std::string name;
    std::string more_users;
    std::string groups;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string advice;  // empty: accepted
  };
  const Case cases[] = {
      {"the player's own group", "", "", PLAYER, PLAYER, 0775, ""},
      {"the player's group, another user's primary group", sib, "", PLAYER, PLAYER, 0775,
       "Change its mode (chmod go-w {}), or choose another data home (REVOVAVOVIV_HOME)."},
      {"root's folder shared through a group of the player alone", "", "games:x:60:player\n", 0, 60, 02775,
       ""},
      {"root's folder shared through a group of two", sib, "games:x:60:player,sib\n", 0, 60, 02775,
       "Choose a data home of your own (REVOVAVOVIV_HOME)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    const fs::path shared = tree.folder("shared", c.owner, c.group, c.mode);
    const fs::path home = tree.folder("shared/home", PLAYER, PLAYER, 0755);
    Users users(tree.player_home, c.more_users, c.groups);
    RunOptions options = tree.options();
    options.env["REVOVAVOVIV_HOME"] = home.string();
    auto r = users.run({"status"}, options);
    if (c.advice.empty()) {
      // The same where the password database does not list its users (a directory service's
      // default): the player's primary group is known from his own entry.
      options.env["USER_LIST"] = "empty";
      auto unlisted = users.run({"status"}, options, "", every_user_may_run(USER_LIST_PROGRAM));
      EXPECT_EQ(unlisted.exit_code, 0) << unlisted.err;
    }
    if (c.advice.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, home_refusal(home,
                                  fmt::format("other users may change {} (owner {}, user id {}, mode {:04o})",
                                              shared.string(), c.owner == 0 ? "root" : "player", c.owner,
                                              static_cast<unsigned>(c.mode)),
                                  fmt::vformat(c.advice, fmt::make_format_args(shared.string()))));
  }
}

// A listing of the password database that fails tells nothing of who else is in a group: write by
// the group is refused in words that say so, never taken for a group of the player alone.
TEST(Trust, APasswordDatabaseThatCannotBeListedClosesNoGroup) {
  if (!can_make_mount_namespaces()) GTEST_SKIP() << "needs root and mount namespaces (unshare --mount)";
  Tree tree;
  const fs::path shared = tree.folder("shared", PLAYER, PLAYER, 0775);
  const fs::path home = tree.folder("shared/home", PLAYER, PLAYER, 0755);
  Users users(tree.player_home);
  RunOptions options = tree.options();
  options.env["REVOVAVOVIV_HOME"] = home.string();
  options.env["USER_LIST"] = "fail";
  auto r = users.run({"status"}, options, "", every_user_may_run(USER_LIST_PROGRAM));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(
      r.err,
      home_refusal(home,
                   fmt::format("its group may change {} (owner player, user id {}, mode 0775), and who is in "
                               "that group cannot be told: the list of users could not be read "
                               "(Input/output error)",
                               shared.string(), PLAYER),
                   fmt::format("Change its mode (chmod go-w {}), or choose another data home "
                               "(REVOVAVOVIV_HOME).",
                               shared.string())));
}

// A lock of another user's (nobody's) process on `file`, taken while it was open to others by a
// process that then forked and ended: its child holds the lock on. The child is ended with the value.
struct OrphanedLock {
  pid_t holder = -1;
  explicit OrphanedLock(const fs::path& file) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    const pid_t taker = ::fork();
    if (taker == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(HER) != 0 || ::setuid(HER) != 0) ::_exit(100);
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(101);
      const pid_t child = ::fork();
      if (child == 0) {
        ::alarm(300);  // a test gone wrong leaves it for a while only
        const int null = ::open("/dev/null", O_RDWR);
        for (int n = 0; n <= 2; ++n) ::dup2(null, n);
        const pid_t self = ::getpid();
        (void)!::write(ready[1], &self, sizeof self);
        for (int n = 3; n < 1024; ++n)
          if (n != fd) ::close(n);
        for (;;) ::pause();
      }
      ::_exit(child > 0 ? 0 : 102);
    }
    ::close(ready[1]);
    pid_t child = -1;
    const bool holds = taker > 0 && ::read(ready[0], &child, sizeof child) == sizeof child;
    ::close(ready[0]);
    if (taker > 0)
      while (::waitpid(taker, nullptr, 0) < 0 && errno == EINTR) {
      }
    if (holds) holder = child;
  }
  OrphanedLock(const OrphanedLock&) = delete;
  OrphanedLock& operator=(const OrphanedLock&) = delete;
  ~OrphanedLock() {
    if (holder > 0) ::kill(holder, SIGKILL);
  }
};

// A lock file once open to others, locked by another user's process that forked and ended while
// its child holds the lock on: no process of the player's holds it, and her child may not be
// looked at. A command and the window refuse at once with the way on, never waiting; the window
// says so in its message window (here, with no display, on standard error) and ends with status 1.
TEST(Trust, ALockHeldByTheChildOfAnEndedTakerIsRefusedAtOnce) {
  if (!can_make_mount_namespaces()) GTEST_SKIP() << "needs root and mount namespaces (unshare --mount)";
  Tree tree;
  const fs::path home = tree.folder("data", PLAYER, PLAYER, 0755);
  Users users(tree.player_home);
  RunOptions options = tree.options();
  options.env["REVOVAVOVIV_HOME"] = home.string();
  options.env["DISPLAY"] = ":4093";
  options.env["WAYLAND_DISPLAY"] = std::nullopt;
  options.timeout = std::chrono::seconds(30);
  ASSERT_EQ(users.run({"status"}, options).exit_code, 0);
  testing::make_bundle(tree.base / "bundle", "1.0.0", {{"vantide-client", "#!/bin/sh\n"}});
  struct Case {
    std::string lock;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"data.lock", {"install", (tree.base / "bundle").string()}}, {"loader.lock", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    const fs::path file = home / c.lock;
    if (!fs::exists(file)) write_text(file, "");
    ASSERT_EQ(::chown(file.c_str(), PLAYER, PLAYER), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    OrphanedLock held(file);
    ASSERT_GT(held.holder, 0) << "the other user's process could not hold the lock";
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const std::string said =
        "Could not lock " + file.string() +
        " (a process of another user that this launcher may not look at holds it, and no Revovavoviv window "
        "or "
        "command of yours can take it while it does; once no Revovavoviv window or command of yours is "
        "running, remove it).\n";
    auto r = users.run(c.args, options);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    if (c.args.empty())
      EXPECT_TRUE(r.err.starts_with(said)) << r.err;
    else
      EXPECT_TRUE(r.err.ends_with(said)) << r.err;
  }
}

// A refusal advises what the player can do: chmod only for an entry of the player's own, the link
// of the player's that leads to what fails, and one command for a data home with many open
// entries, after which it works.
TEST(Trust, TheAdviceIsWhatThePlayerCanDo) {
  if (!can_make_mount_namespaces()) GTEST_SKIP() << "needs root and mount namespaces (unshare --mount)";
  Tree tree;
  Users users(tree.player_home);
  const std::string elsewhere = "Choose a data home of your own (REVOVAVOVIV_HOME).";
  const fs::path sticky = tree.folder("sticky", 0, 0, 01777);
  RunOptions options = tree.options();
  struct Case {
    fs::path home;
    std::string fact;
  };
  const Case roots[] = {
      {sticky, fmt::format("other users may change {} (owner root, user id 0, mode 1777)", sticky.string())},
      {"/dev/zero", "other users may change /dev/zero (owner root, user id 0, mode 0666)"},
  };
  for (const Case& c : roots) {
    SCOPED_TRACE(c.home.string());
    options.env["REVOVAVOVIV_HOME"] = c.home.string();
    auto r = users.run({"status"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, home_refusal(c.home, c.fact, elsewhere));
  }

  // The player's data home, with a link of the player's into another user's folder.
  // A name with a space: the command advised must still be one a shell runs as printed.
  const fs::path home = tree.folder("mine/the home", PLAYER, PLAYER, 0755);
  ASSERT_EQ(::chown((tree.base / "mine").c_str(), PLAYER, PLAYER), 0);
  const fs::path hers = tree.folder("hers/game", HER, HER, 0755).parent_path();
  ASSERT_EQ(::chown(hers.c_str(), HER, HER), 0);
  options.env["REVOVAVOVIV_HOME"] = home.string();
  ASSERT_EQ(users.run({"status"}, options).exit_code, 0);
  fs::remove_all(home / "game");
  fs::create_symlink(hers / "game", home / "game");
  ASSERT_EQ(::lchown((home / "game").c_str(), PLAYER, PLAYER), 0);
  auto linked = users.run({"status"}, options);
  EXPECT_EQ(linked.exit_code, 1);
  EXPECT_EQ(
      linked.err,
      home_refusal(home,
                   fmt::format("{} leads to a place that is not yours alone: {} belongs to another user "
                               "({}, mode 0755)",
                               (home / "game").string(), hers.string(), user_text(HER)),
                   fmt::format("Change or remove the link {}, or choose another data home "
                               "(REVOVAVOVIV_HOME).",
                               (home / "game").string())));
  fs::remove(home / "game");
  fs::create_directory(home / "game");
  ASSERT_EQ(::chown((home / "game").c_str(), PLAYER, PLAYER), 0);

  // Restored with open modes: every open entry at once, and the one command that closes them.
  ASSERT_EQ(users.run({"name", "Alex"}, options).exit_code, 0);
  for (const auto& e : fs::recursive_directory_iterator(home))
    ASSERT_EQ(::chmod(e.path().c_str(), fs::is_directory(e.symlink_status()) ? 0777 : 0666), 0);
  ASSERT_EQ(::chmod(home.c_str(), 0777), 0);
  auto open = users.run({"status"}, options);
  EXPECT_EQ(open.exit_code, 1);
  EXPECT_TRUE(open.err.starts_with(
      fmt::format("The data home {} is not yours alone: other users may change ", home.string())))
      << open.err;
  EXPECT_NE(open.err.find(fmt::format(" entries: {} (mode 0777), ", home.string())), std::string::npos)
      << open.err;
  // Files were open to others: one of them may hold one open for writing still, which closing the
  // modes does not take back.
  const std::string command = "chmod -R go-w '" + home.string() + "'";
  EXPECT_TRUE(open.err.ends_with(fmt::format(
      "Closing them is not enough, as another user may hold a file there open for writing since: close "
      "them ({}), then install the game again into fresh files (remove '{}/versions' and run install DIR), "
      "or choose another data home (REVOVAVOVIV_HOME).\n",
      command, home.string())))
      << open.err;
  ASSERT_EQ(testing::run_program("/bin/sh", {"-c", command}).exit_code, 0);
  auto closed = users.run({"status"}, options);
  EXPECT_EQ(closed.exit_code, 0) << closed.err;
}

// A link to "." (or "./") ends the walk in the folder it lies in, which is judged as the data home
// it then is: a sticky folder others may write is refused there, and nothing is made in it.
TEST(Trust, ALinkToItsOwnFolderIsJudgedAsTheEnd) {
  Player p;
  const fs::path st = p.base / "st";
  fs::create_directories(st);
  ASSERT_EQ(::chmod(st.c_str(), 01777), 0);
  const std::string mine = user_text(::geteuid());
  for (const std::string target : {".", "./"}) {
    SCOPED_TRACE(target);
    fs::remove(st / "self");
    fs::create_symlink(target, st / "self");
    p.options.env["REVOVAVOVIV_HOME"] = (st / "self").string();
    auto r = p.run({"status"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              home_refusal(st / "self",
                           fmt::format("other users may change {} (owner {}, mode 1777)", st.string(), mine),
                           fmt::format("Change its mode (chmod go-w {}), or choose another data home "
                                       "(REVOVAVOVIV_HOME).",
                                       st.string())));
    EXPECT_FALSE(fs::exists(st / "versions"));
  }
}

// Vantide's files are prepared from only where no other user can change them, and the game gets
// the player's own HOME when the inherited one is another user's (`su` without `-`).
TEST(Trust, VantideFilesAndHomeOfAnotherUserAreNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's files need root (chown)";
  Player p;
  p.install_and_name();
  const fs::path vantide = testing::make_vantide_files(p.base / "vantide");
  chown_tree(p.base / "vantide", HER);
  p.options.env["REVOVAVOVIV_VANTIDE_FILES"] = vantide.string();
  auto named = p.run({"prepare"});
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_EQ(named.err, fmt::format("Vantide's game files in {} are not used: {} belongs to another user ({}, "
                                   "mode 0755). Point Revovavoviv at Vantide's files in a folder of your own "
                                   "(REVOVAVOVIV_VANTIDE_FILES).\n",
                                   vantide.string(), (p.base / "vantide").string(), user_text(HER)));

  // Found below another user's HOME.
  const fs::path her_home = p.base / "her-home";
  const fs::path found = testing::make_vantide_files(her_home / ".local/share/vantide-launcher");
  chown_tree(her_home, HER);
  p.options.env["REVOVAVOVIV_VANTIDE_FILES"] = std::nullopt;
  p.options.env["XDG_DATA_HOME"] = std::nullopt;
  p.options.env["HOME"] = her_home.string();
  auto under_her_home = p.run({"prepare"});
  EXPECT_EQ(under_her_home.exit_code, 1);
  EXPECT_TRUE(under_her_home.err.starts_with(
      fmt::format("Vantide's game files in {} are not used: {} belongs to another user", found.string(),
                  her_home.string())))
      << under_her_home.err;

  write_text(p.base / "client", "#!/bin/sh\necho \"$HOME\" > \"$TRUST_MARKS/home\"\n");
  testing::make_bundle(p.base / "bundle2", "2.0.0",
                       {{"vantide-prepare", "#!/bin/sh\nexit 0\n"},
                        {"vantide-client", read_text(p.base / "client")},
                        {"research-lock.json", "{}"}});
  ASSERT_EQ(p.run({"install", (p.base / "bundle2").string()}).exit_code, 0);
  const std::string own_home = ::getpwuid(::geteuid())->pw_dir;
  // Her HOME; her link to the player's home folder (she chooses where it leads); a folder of the
  // player's, kept as it is.
  fs::create_symlink(own_home, p.base / "her-link");
  ASSERT_EQ(::lchown((p.base / "her-link").c_str(), HER, HER), 0);
  fs::create_directories(p.base / "my-home");
  const std::pair<fs::path, std::string> homes[] = {{her_home, own_home},
                                                    {p.base / "her-link", own_home},
                                                    {p.base / "my-home", (p.base / "my-home").string()}};
  for (const auto& [inherited, given] : homes) {
    SCOPED_TRACE(inherited.string());
    p.options.env["HOME"] = inherited.string();
    auto played = p.run({"play", "--wait"});
    ASSERT_EQ(played.exit_code, 0) << played.err;
    EXPECT_EQ(read_text(p.marks / "home"), given + "\n");
  }
}

// The window tells its refusal on standard error as the commands do: a name another user chose
// cannot reach the player's terminal raw (here no display: the message window cannot open).
TEST(Trust, TheWindowsRefusalIsSafeForATerminal) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's files need root (chown)";
  Player p;
  fs::create_directories(p.home);
  const std::string name = "evil\x1b]0;owned\x07\x1b[2J";
  write_text(p.home / name, "");
  ASSERT_EQ(::chown((p.home / name).c_str(), HER, HER), 0);
  p.options.env["DISPLAY"] = ":4093";
  p.options.env["WAYLAND_DISPLAY"] = std::nullopt;
  p.options.timeout = std::chrono::seconds(30);
  auto window = p.run({});
  auto command = p.run({"status"});
  EXPECT_EQ(window.exit_code, 1);
  EXPECT_EQ(window.err.find('\x1b'), std::string::npos) << window.err;
  EXPECT_EQ(window.err.find('\x07'), std::string::npos) << window.err;
  EXPECT_NE(command.err.find("evil\\x1b]0;owned\\x07\\x1b[2J"), std::string::npos) << command.err;
  EXPECT_TRUE(window.err.starts_with(command.err)) << window.err;
}

// A writers' turn file in the way is named as itself, not as the file it guards.
TEST(Trust, AWritersTurnFileInTheWayIsNamed) {
  Player p;
  ASSERT_EQ(p.run({"status"}).exit_code, 0);
  fs::remove(p.home / "settings.json");
  write_text(p.base / "elsewhere", "");
  fs::create_symlink(p.base / "elsewhere", p.home / "settings.json.tmp");
  auto r = p.run({"name", "Alex"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, fmt::format("Could not write {} (a link stands at {}, the file its writers take turns on; "
                               "remove it once no other window or command is running).\n",
                               (p.home / "settings.json").string(), (p.home / "settings.json.tmp").string()));
  EXPECT_EQ(read_text(p.base / "elsewhere"), "");
}

}  // namespace
}  // namespace loader::cli
