// The store's commands, run as the program itself with a temporary data home.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/hex.hpp"
#include "store/bundle.hpp"
#include "store/data_lock.hpp"
#include "store/versions.hpp"
#include "support/bundle_builder.hpp"
#include "support/subprocess.hpp"

namespace loader {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::write_text;

class Commands : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home() const { return tmp / "home"; }
  RunOptions options() const {
    RunOptions o;
    o.env["REVOVAVOVIV_HOME"] = home().string();
    o.cwd = tmp.path();
    return o;
  }
  RunResult run(const std::vector<std::string>& args) { return testing::run_launcher(args, options()); }
  RunResult run_release(const std::vector<std::string>& args) {
    return testing::run_program(LOADER_RELEASE_PROGRAM, args, options());
  }
  // Game files in a fresh folder, ready to pack: the files the launcher needs, and no more.
  fs::path game_folder(const std::string& name, const std::string& content = "game") {
    fs::path dir = tmp / name;
    write_text(dir / "vantide-client", content);
    write_text(dir / "vantide-prepare", "prep");
    write_text(dir / "research-lock.json", "{}");
    return dir;
  }
  fs::path test_key_file() {
    write_text(tmp / "test.key", testing::test_seed_hex() + "\n");
    return tmp / "test.key";
  }
};

void expect_ok(const RunResult& r, const std::string& out) {
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
}
void expect_failure(const RunResult& r, const std::string& err) {
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err + "\n");
}

TEST_F(Commands, KeygenPackInstallVerifyRollbackInADeveloperBuild) {
  auto keygen = run({"keygen", "release.key"});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  const std::string seed_hex = read_text(tmp / "release.key");
  ASSERT_EQ(seed_hex.size(), 64u);
  ASSERT_TRUE(core::is_lower_hex(seed_hex));
  core::Ed25519Seed seed{};
  std::string raw = *core::hex_decode(seed_hex);
  std::copy(raw.begin(), raw.end(), seed.begin());
  auto pk = core::ed25519_public_key(seed);
  EXPECT_EQ(keygen.out,
            "Secret key written to release.key. Keep it off the build machine's disk.\n"
            "Public key (build the loader with REVOVAVOVIV_RELEASE_PUBKEY set to it):\n" +
                core::hex_encode(std::string_view(reinterpret_cast<const char*>(pk.data()), 32)) + "\n");

  auto one = game_folder("one");
  expect_ok(run({"pack", one.string(), "--version", "1.0", "--sign-key", "release.key"}),
            "Packed 1.0: 3 files, 10 B, signed.\n");
  expect_ok(run({"install", one.string()}), "Installed 1.0.\n");
  expect_ok(run({"verify"}), "1.0 verified: 3 files, 10 B.\n");

  auto two = game_folder("two", std::string(3000, 'x'));
  expect_ok(run({"pack", two.string(), "--version", "2.0", "--commit", "abc"}),
            "Packed 2.0: 3 files, 2.9 KB, unsigned.\n");
  expect_ok(run({"install", two.string(), "ignored"}), "Installed 2.0.\n");
  expect_ok(run({"verify", "ignored"}), "2.0 verified: 3 files, 2.9 KB.\n");
  expect_ok(run({"rollback"}), "Now on 1.0.\n");
  expect_ok(run({"verify"}), "1.0 verified: 3 files, 10 B.\n");
  expect_ok(run({"rollback"}), "Now on 2.0.\n");
  EXPECT_EQ(read_text(home() / "versions/pointers.json"),
            "{\n  \"current\": \"2.0\",\n  \"previous\": \"1.0\",\n  \"pending\": null\n}");
}

TEST_F(Commands, AReleaseBuildTakesOnlyBundlesSignedWithItsKey) {
  auto unsigned_dir = game_folder("unsigned");
  expect_ok(run_release({"pack", unsigned_dir.string(), "--version", "1.0"}),
            "Packed 1.0: 3 files, 10 B, unsigned.\n");
  expect_failure(run_release({"install", unsigned_dir.string()}),
                 "This game bundle is not signed, so it was not installed.");

  ASSERT_EQ(run_release({"keygen", "other.key"}).exit_code, 0);
  auto other = game_folder("other");
  ASSERT_EQ(run_release({"pack", other.string(), "--version", "1.0", "--sign-key", "other.key"}).exit_code,
            0);
  expect_failure(run_release({"install", other.string()}),
                 "This game bundle's signature is not valid, so it was not installed.");
  EXPECT_FALSE(fs::exists(home() / "versions/pointers.json"));

  auto good = game_folder("good");
  expect_ok(run_release({"pack", good.string(), "--version", "1.0", "--sign-key", test_key_file().string()}),
            "Packed 1.0: 3 files, 10 B, signed.\n");
  expect_ok(run_release({"install", good.string()}), "Installed 1.0.\n");
  expect_ok(run_release({"verify"}), "1.0 verified: 3 files, 10 B.\n");
  auto good2 = game_folder("good2", "newer");
  ASSERT_EQ(run_release({"pack", good2.string(), "--version", "1.1", "--sign-key", "test.key"}).exit_code, 0);
  expect_ok(run_release({"install", good2.string()}), "Installed 1.1.\n");
  expect_ok(run_release({"rollback"}), "Now on 1.0.\n");

  // The signature is checked again on every check of an installed version; an earlier version
  // that fails it is named, and the game stays on the version it is on.
  fs::remove(home() / "versions/1.1/manifest.sig");
  expect_failure(
      run_release({"rollback"}),
      "The installed game (1.1) is not signed with the key this launcher trusts, so it cannot start. "
      "A new release of Tollen, or installing it again, mends this.");
  EXPECT_EQ(store::read_pointers(home()).current, "1.0");
  EXPECT_EQ(store::read_pointers(home()).previous, "1.1");
  fs::remove(home() / "versions/1.0/manifest.sig");
  // Of the installed game, the check says what keeps it from starting.
  expect_failure(
      run_release({"verify"}),
      "The installed game (1.0) is not signed with the key this launcher trusts, so it cannot start. "
      "A new release of Tollen, or installing it again, mends this.");
  // The developer build of the same data home takes them as they are.
  expect_ok(run({"verify"}), "1.0 verified: 3 files, 10 B.\n");
}

TEST_F(Commands, StoreCommandFailures) {
  expect_failure(run({"verify"}), "No bundle is installed.");
  expect_failure(run({"rollback"}), "There is no earlier version to go back to.");
  expect_failure(run({"install"}), "install needs a bundle folder (there is none beside the program).");
  expect_failure(run({"install", "absent"}),
                 "Could not open the game bundle folder absent (No such file or directory).");
  write_text(tmp / "plain", "");
  expect_failure(run({"install", "plain"}), "Could not open the game bundle folder plain (Not a directory).");
  fs::create_directories(tmp / "empty");
  // The folder taken for a bundle is named: one chosen by mistake is seen at once.
  expect_failure(run({"install", "empty"}),
                 "This game bundle has no manifest: empty holds no manifest.json.");

  auto b1 = game_folder("b1");
  auto b2 = game_folder("b2");
  ASSERT_EQ(run({"pack", "b1", "--version", "1"}).exit_code, 0);
  ASSERT_EQ(run({"pack", "b2", "--version", "2"}).exit_code, 0);
  expect_ok(run({"install", "b1", "b2"}), "Installed 1.\n");
  expect_failure(run({"install", "b1"}), "Version 1 is already installed.");
  EXPECT_FALSE(fs::exists(home() / "versions/2"));

  write_text(home() / "versions/1/logs/x.txt", "");
  expect_failure(run({"verify"}), "The game folder holds a file the bundle does not list (logs/x.txt).");
  expect_failure(run({"pack"}), "pack needs a bundle folder");
  expect_failure(run({"pack", "absent", "--version", "1"}),
                 "Could not open the bundle folder absent (No such file or directory).");
  expect_failure(run({"pack", "b1", "--version", "1", "--sign-key", "b1/vantide-client"}),
                 "The key file must hold 64 hex characters.");
}

// Warnings go to the error output, after the line that says what was packed: the bundle is
// written, and the command succeeds.
TEST_F(Commands, PackWarnsOnTheErrorOutputAndSucceeds) {
  write_text(tmp / "release/bundle/vantide-client", "c");
  write_text(tmp / "release/bundle/vantide-prepare", "p");
  write_text(tmp / "release/bundle/research-lock.json", "{}");
  auto r = run({"pack", "release", "--version", "1.0"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Packed 1.0: 3 files, 4 B, unsigned.\n");
  EXPECT_EQ(
      r.err,
      "Warning: the bundle has no vantide-client, so the launcher cannot start the game from it.\n"
      "Warning: the bundle has no vantide-prepare, so the launcher cannot prepare the game from it.\n"
      "Warning: the bundle has no research-lock.json, so the launcher cannot prepare the game from it.\n");
  EXPECT_TRUE(fs::exists(tmp / "release/manifest.json"));
  expect_ok(run({"pack", "release/bundle", "--version", "1.0"}), "Packed 1.0: 3 files, 4 B, unsigned.\n");
}

TEST_F(Commands, ShippedBundleBesideTheProgram) {
  // A copy of the program with a bundle folder next to it.
  fs::path program = tmp / "app" / "revovavoviv-loader";
  fs::create_directories(program.parent_path());
  fs::copy_file(testing::launcher_program(), program);
  fs::permissions(program, fs::perms::owner_all);
  auto shipped = game_folder("app/bundle");
  auto run_copy = [&](const std::vector<std::string>& args) {
    return testing::run_program(program, args, options());
  };
  ASSERT_EQ(run({"pack", shipped.string(), "--version", "1.0"}).exit_code, 0);

  expect_ok(run_copy({"install"}), "Installed 1.0.\n");
  expect_ok(run_copy({"install"}), "The game beside the program is already installed, or a newer one is.\n");
  ASSERT_EQ(run({"pack", shipped.string(), "--version", "0.9"}).exit_code, 0);
  expect_ok(run_copy({"install"}), "The game beside the program is already installed, or a newer one is.\n");

  write_text(shipped / "stray", "");
  ASSERT_EQ(run({"pack", shipped.string(), "--version", "2.0"}).exit_code, 0);
  write_text(shipped / "late", "");
  expect_failure(run_copy({"install"}), "The game folder holds a file the bundle does not list (late).");
}

TEST_F(Commands, KeygenRefusesToOverwriteAndKeepsTheKeyPrivate) {
  expect_failure(run({"keygen"}), "keygen needs a file to write the secret key to");
  write_text(tmp / "taken", "old");
  expect_failure(run({"keygen", "taken"}), "That file already exists; refusing to overwrite a key.");
  EXPECT_EQ(read_text(tmp / "taken"), "old");
  fs::create_directories(tmp / "folder");
  expect_failure(run({"keygen", "folder"}), "That file already exists; refusing to overwrite a key.");
  // A link planted at the name is refused even when it points nowhere.
  fs::create_symlink(tmp / "target", tmp / "dangling");
  expect_failure(run({"keygen", "dangling"}), "That file already exists; refusing to overwrite a key.");
  EXPECT_FALSE(fs::exists(tmp / "target"));
  expect_failure(run({"keygen", "no/such/folder/key"}),
                 "Could not write the secret key to no/such/folder/key (No such file or directory).");

  ASSERT_EQ(run({"keygen", "k1"}).exit_code, 0);
  ASSERT_EQ(run({"keygen", "k2"}).exit_code, 0);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "k1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string k1 = read_text(tmp / "k1");
  EXPECT_EQ(k1.size(), 64u);
  EXPECT_TRUE(core::is_lower_hex(k1));
  EXPECT_NE(k1, read_text(tmp / "k2"));
}

// Every command that reads the settings sets a damaged file aside, whether or not it succeeds.
TEST_F(Commands, CommandsThatReadTheSettingsSetADamagedFileAside) {
  auto bundle = game_folder("bundle");
  ASSERT_EQ(run({"pack", bundle.string(), "--version", "1.0"}).exit_code, 0);
  // whoami must not reach the user's own credential store.
  auto o = options();
  o.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (tmp / "no-bus").string();
  const std::vector<std::vector<std::string>> commands = {
      {"install", bundle.string()}, {"verify"}, {"rollback"}, {"whoami"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    fs::remove_all(home());
    write_text(home() / "settings.json", "{not json");
    auto r = testing::run_launcher(args, o);
    EXPECT_NE(r.exit_code, -1);
    EXPECT_FALSE(fs::exists(home() / "settings.json"));
    EXPECT_EQ(read_text(home() / "settings.json.damaged"), "{not json");
  }
}

TEST_F(Commands, NameShowsAndStoresTheOfflineName) {
  expect_ok(run({"name"}), "No name chosen yet.\n");
  for (const char* bad : {"a", "abcdefghijklmnopq", "St\xC3\xA9ve", "two words", "semi-colon"})
    expect_failure(run({"name", bad}), "A name is 2 to 16 letters, digits or underscores.");
  EXPECT_FALSE(fs::exists(home() / "settings.json"));
  expect_ok(run({"name", "Steve_1", "extra"}), "You play as Steve_1.\n");
  expect_ok(run({"name"}), "Steve_1\n");
  expect_ok(run({"name", "ab"}), "You play as ab.\n");
  std::string settings = read_text(home() / "settings.json");
  EXPECT_NE(settings.find("  \"player_name\": \"ab\",\n"), std::string::npos) << settings;

  // A stored name the rule would refuse is shown as it is.
  write_text(home() / "settings.json", R"({"player_name": "x!"})");
  expect_ok(run({"name"}), "x!\n");
}

// Two launcher processes installing at once take turns on the data home: both succeed, and
// it always ends with a working current version.
TEST_F(Commands, TwoProcessesInstallingAtOnceLeaveAWorkingVersion) {
  auto bundle = [&](const std::string& version, char fill) {
    std::map<std::string, std::string> files;
    for (int f = 0; f < 40; ++f) files[fmt::format("d{}/f{}", f % 4, f)] = std::string(50000 + f, fill);
    testing::make_bundle(tmp / version, version, files);
    return (tmp / version).string();
  };
  testing::make_bundle(tmp / "1.0.0", "1.0.0", {{"game.bin", "one"}});
  ASSERT_EQ(run({"install", (tmp / "1.0.0").string()}).exit_code, 0);
  for (int round = 0; round < 4; ++round) {
    const std::string v2 = fmt::format("2.{}.0", round);
    const std::string v3 = fmt::format("3.{}.0", round);
    const std::string b2 = bundle(v2, 'b');
    const std::string b3 = bundle(v3, 'c');
    RunResult r2, r3;
    std::thread t2([&] { r2 = run({"install", b2}); });
    std::thread t3([&] { r3 = run({"install", b3}); });
    t2.join();
    t3.join();
    EXPECT_EQ(r2.exit_code, 0) << r2.err;
    EXPECT_EQ(r3.exit_code, 0) << r3.err;
    auto current = store::current_version_dir(home());
    ASSERT_TRUE(current);
    EXPECT_TRUE(
        store::verify_bundle(*current, store::BundleTrust::developer(), "", core::ignore_progress(), {}));
    auto verified = run({"verify"});
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    const auto p = store::read_pointers(home());
    EXPECT_TRUE((p.current == v3 && p.previous == v2) || (p.current == v2 && p.previous == v3));
  }
}

// Whether a process waits for a flock on the file with this inode (from /proc/locks).
bool someone_waits_for(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string key = fmt::format(":{} ", inode);
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(key) != std::string::npos) return true;
  return false;
}

// A command that changes the data home while another process holds its lock says once what
// it waits for, then does its work when the lock is free.
TEST_F(Commands, ACommandWaitsForTheDataLockAndSaysSo) {
  testing::make_bundle(tmp / "1.0.0", "1.0.0", {{"game.bin", "one"}});
  RunResult installed;
  std::thread other;
  std::atomic<bool> done = false;  // outlives the scope: the thread sets it after the lock goes
  {
    auto held = store::DataLock::take(home());
    ASSERT_TRUE(held);
    struct stat st {};
    ASSERT_EQ(::stat((home() / store::DATA_LOCK_FILE).c_str(), &st), 0);
    other = std::thread([&] {
      installed = run({"install", (tmp / "1.0.0").string()});
      done = true;
    });
    bool waits = false;
    while (!done && !(waits = someone_waits_for(st.st_ino)))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(waits);
    EXPECT_FALSE(fs::exists(home() / "versions/1.0.0"));
  }
  other.join();
  EXPECT_EQ(installed.exit_code, 0);
  EXPECT_EQ(installed.out, "Installed 1.0.0.\n");
  EXPECT_EQ(installed.err, std::string(store::DATA_LOCK_WAIT) + "\n");
}

// A failure of the system names the file or folder it concerns, and a data lock that cannot be
// taken is told as that before anything else.
TEST_F(Commands, FailuresNameTheFileOrFolderTheyConcern) {
  testing::make_bundle(tmp / "1.0.0", "1.0.0", {{"game.bin", "one"}});
  const std::string lock = (home() / store::DATA_LOCK_FILE).string();
  struct Case {
    std::string setup;  // what stands in the way
    std::vector<std::string> args;
    std::string err;
  };
  const std::string home_is_a_file =
      "Could not create the folder " + home().string() + " (a file stands there).";
  // A lock file is never opened through a link, and only a regular file is one.
  const auto in_the_way = [&](const std::string& what) {
    return "Could not lock " + lock + " (" + what +
           " stands there; if no other Revovavoviv window or command is running, remove it).";
  };
  const Case cases[] = {
      {"home is a file", {"install", (tmp / "1.0.0").string()}, home_is_a_file},
      {"home is a file", {"name", "Steve"}, home_is_a_file},
      {"home is a file", {"status"}, home_is_a_file},
      {"data.lock is a folder", {"update", "--apply"}, in_the_way("a folder")},
      {"data.lock is a socket",
       {"install", (tmp / "1.0.0").string()},
       in_the_way("something that is not a file")},
      {"data.lock is a link loop", {"rollback"}, in_the_way("a link")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup + ": " + c.args[0]);
    fs::remove_all(home());
    if (c.setup == "home is a file") {
      write_text(home(), "not a folder");
    } else if (c.setup == "data.lock is a folder") {
      fs::create_directories(home() / "data.lock");
    } else if (c.setup == "data.lock is a socket") {
      fs::create_directories(home());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", lock.c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
    } else {
      fs::create_directories(home());
      fs::create_symlink("loop", home() / "data.lock");
      fs::create_symlink("data.lock", home() / "loop");
    }
    expect_failure(run(c.args), c.err);
  }
  // No account file was stored, so none failed to be removed: only the credential store, which
  // cannot be reached here (never the user's own), is named.
  fs::remove_all(home());
  write_text(home(), "not a folder");
  auto o = options();
  o.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (tmp / "no-bus").string();
  auto out = testing::run_launcher({"logout"}, o);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.out, "");
  EXPECT_TRUE(
      out.err.starts_with("Could not remove your sign-in: the system credential store could not be "
                          "reached ("))
      << out.err;
  EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 1) << out.err;
}

// Output that cannot be written fails the command, as it does the standard tools; a reader that
// closed the pipe early wanted no more, and no word is said.
TEST_F(Commands, OutputThatCannotBeWrittenFailsTheCommand) {
  const fs::path program = testing::launcher_program();
  // Far more than any buffer, so that writes fail while the command runs, not only at its end.
  std::string log;
  for (int i = 0; i < 200; ++i) log += std::string(3000, 'x') + "\n";
  write_text(home() / "logs" / "latest.log", log);
  for (const std::string command : {"status", "copy-log"}) {
    auto r = testing::run_program(
        "/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", program.string(), command}, options());
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_EQ(r.err, "Could not write the output to /dev/full (No space left on device).\n") << command;
  }
  auto piped = testing::run_program(
      "/bin/bash", {"-c", "\"$0\" copy-log | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}", program.string()},
      options());
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace loader
