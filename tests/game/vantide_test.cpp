// Finding the Vantide files, the prepare root and the preparer's readiness check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include <fmt/format.h>

#include "core/step_seam.hpp"
#include "game/fixtures.hpp"
#include "game/vantide.hpp"
#include "store/versions.hpp"
#include "support/killed_at.hpp"
#include "support/players_folder.hpp"

namespace loader {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

void make_game_files(const fs::path& dir) {
  write_text(dir / "versions/26.3/26.3.json", "{}");
  write_text(dir / "versions/26.3/26.3.jar", "jar");
}

class VantideFiles : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "data").c_str()};
  ScopedEnv files_env{"REVOVAVOVIV_VANTIDE_FILES", nullptr};
};

TEST_F(VantideFiles, AFolderQualifiesOnlyWithTheRecordAndAJarFile) {
  make_game_files(tmp / "good");
  EXPECT_TRUE(game::holds_vantide_files(tmp / "good"));

  write_text(tmp / "dir-jar/versions/26.3/26.3.json", "{}");
  fs::create_directories(tmp / "dir-jar/versions/26.3/26.3.jar");
  EXPECT_FALSE(game::holds_vantide_files(tmp / "dir-jar"));

  write_text(tmp / "linked/versions/26.3/26.3.json", "{}");
  fs::create_symlink(tmp / "good/versions/26.3/26.3.jar", tmp / "linked/versions/26.3/26.3.jar");
  EXPECT_TRUE(game::holds_vantide_files(tmp / "linked"));

  fs::create_directories(tmp / "dangling/versions/26.3");
  write_text(tmp / "dangling/versions/26.3/26.3.json", "{}");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling/versions/26.3/26.3.jar");
  EXPECT_FALSE(game::holds_vantide_files(tmp / "dangling"));
}

TEST_F(VantideFiles, CandidatesAreTriedInOrder) {
  EXPECT_EQ(game::find_vantide_files(std::nullopt), std::nullopt);

  make_game_files(tmp / "data/vantide-launcher/linked-minecraft");
  EXPECT_EQ(game::find_vantide_files(std::nullopt), tmp / "data/vantide-launcher/linked-minecraft");
  make_game_files(tmp / "data/vantide-launcher/minecraft");
  EXPECT_EQ(game::find_vantide_files(std::nullopt), tmp / "data/vantide-launcher/minecraft");

  {
    ScopedEnv empty("REVOVAVOVIV_VANTIDE_FILES", "");
    EXPECT_EQ(game::find_vantide_files(std::nullopt), tmp / "data/vantide-launcher/minecraft");
  }
  write_text(tmp / "no-jar/versions/26.3/26.3.json", "{}");
  {
    ScopedEnv lacking("REVOVAVOVIV_VANTIDE_FILES", (tmp / "no-jar").c_str());
    EXPECT_EQ(game::find_vantide_files(std::nullopt), tmp / "data/vantide-launcher/minecraft");
  }
  make_game_files(tmp / "env");
  ScopedEnv env("REVOVAVOVIV_VANTIDE_FILES", (tmp / "env").c_str());
  EXPECT_EQ(game::find_vantide_files(std::nullopt), tmp / "env");
  make_game_files(tmp / "chosen");
  EXPECT_EQ(game::find_vantide_files(tmp / "chosen"), tmp / "chosen");
  EXPECT_EQ(game::find_vantide_files(tmp / "missing"), tmp / "env");
}

TEST_F(VantideFiles, WithoutHomeOrDataFolderOnlyTheFirstCandidatesCount) {
  make_game_files(tmp / "data/vantide-launcher/minecraft");
  ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(game::find_vantide_files(std::nullopt), std::nullopt);
}

// The version the prepare root's marker names (its first line).
std::string marked_version(const fs::path& marker) {
  const std::string text = read_text(marker);
  return text.substr(0, text.find('\n'));
}

class PrepareRoot : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home() const { return tmp / "home"; }
  fs::path bundle() const { return tmp / "versions/1.2.0"; }
  fs::path root() const { return home() / "prepare-root"; }
  void make_bundle() {
    write_text(bundle() / "research-lock.json", "lock-1");
    write_text(bundle() / "exporters/a.txt", "a");
    write_text(bundle() / "tools/deep/b.txt", "b");
    write_text(bundle() / "mods/m.jar", "m");
  }
};

TEST_F(PrepareRoot, CopiesTheFourEntriesAndWritesTheMarkerLast) {
  make_bundle();
  write_text(root() / "keep-me", "mine");
  auto synced = game::sync_prepare_root(home(), bundle());
  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ(*synced, root());
  EXPECT_EQ(read_text(root() / "research-lock.json"), "lock-1");
  EXPECT_EQ(read_text(root() / "tools/deep/b.txt"), "b");
  EXPECT_EQ(read_text(root() / "mods/m.jar"), "m");
  EXPECT_EQ(marked_version(root() / ".synced-from"), "1.2.0");
  EXPECT_EQ(read_text(root() / "keep-me"), "mine");
}

TEST_F(PrepareRoot, AMatchingMarkerLeavesTheRootAloneUnlessTheLockIsGone) {
  make_bundle();
  ASSERT_TRUE(game::sync_prepare_root(home(), bundle()));
  const std::string marker = read_text(root() / ".synced-from");
  write_text(root() / "tools/added-later", "x");
  ASSERT_TRUE(game::sync_prepare_root(home(), bundle()));
  EXPECT_TRUE(fs::exists(root() / "tools/added-later"));

  fs::remove(root() / "research-lock.json");
  ASSERT_TRUE(game::sync_prepare_root(home(), bundle()));
  EXPECT_FALSE(fs::exists(root() / "tools/added-later"));
  EXPECT_EQ(read_text(root() / "research-lock.json"), "lock-1");

  // Compared byte for byte: the version's name alone (an older launcher's marker), or a line end
  // more, makes it another marker.
  for (const std::string& other : {std::string("1.2.0"), marker + "\n"}) {
    write_text(root() / ".synced-from", other);
    write_text(root() / "tools/added-later", "x");
    ASSERT_TRUE(game::sync_prepare_root(home(), bundle()));
    EXPECT_FALSE(fs::exists(root() / "tools/added-later"));
    EXPECT_EQ(read_text(root() / ".synced-from"), marker);
  }
}

// The root follows the version's files, not its name: a version mended in place (a repair puts
// new files where damaged ones were, an install over a damaged copy puts a new folder) refreshes
// the root from its files, whatever stays the same (name, sizes).
TEST_F(PrepareRoot, AVersionMendedUnderItsNameRefreshesTheRoot) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> mend;
  };
  const Case cases[] = {
      {"a file replaced by one of the same size",
       [](const fs::path& b) {
         write_text(b / "mods/m.jar.new", "M");
         fs::rename(b / "mods/m.jar.new", b / "mods/m.jar");
       }},
      {"the folder replaced by a fresh copy",
       [](const fs::path& b) {
         fs::copy(b, b.string() + ".new", fs::copy_options::recursive);
         write_text(b.string() + ".new/mods/m.jar", "M");
         fs::rename(b, b.string() + ".old");
         fs::rename(b.string() + ".new", b);
       }},
      {"a file rewritten in place",
       [](const fs::path& b) { write_text(b / "research-lock.json", "lock-1, mended"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp / "versions");
    fs::remove_all(home());
    make_bundle();
    ASSERT_TRUE(game::sync_prepare_root(home(), bundle()));
    c.mend(bundle());
    ASSERT_TRUE(game::sync_prepare_root(home(), bundle()));
    for (const char* file : {"research-lock.json", "mods/m.jar", "tools/deep/b.txt"})
      EXPECT_EQ(read_text(root() / file), read_text(bundle() / file)) << file;
    EXPECT_EQ(marked_version(root() / ".synced-from"), "1.2.0");
  }
}

TEST_F(PrepareRoot, AnEntryTheNewBundleLacksIsGoneAfterTheSync) {
  make_bundle();
  ASSERT_TRUE(game::sync_prepare_root(home(), bundle()));
  fs::remove_all(bundle() / "tools");
  fs::rename(bundle(), tmp / "versions/1.3.0");
  ASSERT_TRUE(game::sync_prepare_root(home(), tmp / "versions/1.3.0"));
  EXPECT_FALSE(fs::exists(root() / "tools"));
  EXPECT_EQ(marked_version(root() / ".synced-from"), "1.3.0");
}

TEST_F(PrepareRoot, ABundleWithoutTheLockFailsEverySync) {
  write_text(bundle() / "tools/t", "t");
  EXPECT_FALSE(game::sync_prepare_root(home(), bundle()));
  EXPECT_FALSE(fs::exists(root() / ".synced-from"));
}

TEST_F(PrepareRoot, LinksInTheRootAreRemovedWithoutEmptyingTheirTargets) {
  make_bundle();
  write_text(tmp / "precious/file", "keep");
  write_text(tmp / "precious-lock", "keep");
  fs::create_directories(root());
  fs::create_directory_symlink(tmp / "precious", root() / "tools");
  fs::create_symlink(tmp / "precious-lock", root() / "research-lock.json");
  ASSERT_TRUE(game::sync_prepare_root(home(), bundle()));
  EXPECT_EQ(read_text(tmp / "precious/file"), "keep");
  EXPECT_EQ(read_text(tmp / "precious-lock"), "keep");
  EXPECT_FALSE(fs::is_symlink(root() / "tools"));
  EXPECT_EQ(read_text(root() / "tools/deep/b.txt"), "b");
}

// The root is the launcher's own real folder. Anything else standing in its place (a file, a link,
// even to a folder, whose target the sync would clear) is the player's: the sync stops, naming
// it, and it stays as it was.
TEST_F(PrepareRoot, AnythingElseInItsPlaceStaysAndIsNamed) {
  make_bundle();
  testing::PlayersFolder players;
  const std::function<void()> place[] = {
      [&] { fs::create_directory_symlink(players.path(), root()); },
      [&] { write_text(root(), "the player's file"); },
      [&] { fs::create_directory_symlink(tmp / "gone", root()); },
  };
  const char* named[] = {"a link to a folder stands there", "a file stands there",
                         "a link to a missing folder stands there"};
  for (std::size_t i = 0; i < std::size(place); ++i) {
    fs::create_directories(home());
    place[i]();
    const auto before = fs::symlink_status(root()).type();
    auto synced = game::sync_prepare_root(home(), bundle());
    ASSERT_FALSE(synced) << named[i];
    EXPECT_EQ(synced.error().message(),
              "Could not create the folder " + root().string() + " (" + named[i] + ").");
    EXPECT_EQ(fs::symlink_status(root()).type(), before) << named[i];
    EXPECT_EQ(players.now(), players.written());
    fs::remove(root());
  }
}

// Under a loose umask the root and the folders copied into it are 0755 all the same.
TEST_F(PrepareRoot, ItsFoldersAreNotWritableByOthersUnderAnyUmask) {
  make_bundle();
  const mode_t old_mask = ::umask(0);
  auto synced = game::sync_prepare_root(home(), bundle());
  ::umask(old_mask);
  ASSERT_TRUE(synced) << synced.error().message();
  for (const fs::path& folder : {root(), root() / "tools", root() / "tools/deep"})
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0755)) << folder;
}

TEST_F(PrepareRoot, CopyTreeNeverRecursesThroughALinkedFolder) {
  write_text(tmp / "outside/secret", "s");
  write_text(tmp / "src/real/file", "f");
  write_text(tmp / "plain-target", "p");
  fs::create_symlink(tmp / "plain-target", tmp / "src/file-link");
  EXPECT_TRUE(game::copy_tree(tmp / "src", tmp / "dst"));
  EXPECT_EQ(read_text(tmp / "dst/real/file"), "f");
  EXPECT_EQ(read_text(tmp / "dst/file-link"), "p");
  EXPECT_FALSE(fs::is_symlink(tmp / "dst/file-link"));

  fs::create_directory_symlink(tmp / "outside", tmp / "src/dir-link");
  EXPECT_FALSE(game::copy_tree(tmp / "src", tmp / "dst2"));
  EXPECT_FALSE(fs::exists(tmp / "dst2/dir-link/secret"));

  fs::remove(tmp / "src/dir-link");
  ASSERT_EQ(::mkfifo((tmp / "src/pipe").c_str(), 0644), 0);
  EXPECT_FALSE(game::copy_tree(tmp / "src", tmp / "dst3"));  // a pipe would block the copy
}

// A copy in the prepare root is a file of its own, never a hard link: a preparer that changes
// one never reaches the installed version.
TEST_F(PrepareRoot, ItsCopiesAreFilesOfTheirOwn) {
  make_bundle();
  ASSERT_TRUE(game::sync_prepare_root(home(), bundle()));
  for (const char* name : {"research-lock.json", "mods/m.jar", "tools/deep/b.txt"}) {
    SCOPED_TRACE(name);
    const std::string installed = read_text(bundle() / name);
    struct stat copy {};
    struct stat source {};
    ASSERT_EQ(::stat((root() / name).c_str(), &copy), 0);
    ASSERT_EQ(::stat((bundle() / name).c_str(), &source), 0);
    EXPECT_EQ(copy.st_nlink, 1u);
    EXPECT_EQ(source.st_nlink, 1u);
    write_text(root() / name, "changed by the preparer");
    EXPECT_EQ(read_text(bundle() / name), installed);
  }
}

// Steps of the sync a test can act between, as another user who may write the data home could.
std::function<void(std::string_view)> between_steps;
void call_between_steps(std::string_view step) {
  if (between_steps) between_steps(step);
}

// Whatever is swapped in between two steps of the sync, the root for a link to the player's
// folder or links in place of its entries, nothing outside the data home is written or removed.
TEST_F(PrepareRoot, LinksSwappedInBetweenItsStepsLeadNowhere) {
  make_bundle();
  testing::PlayersFolder players;
  struct Case {
    const char* step;
    std::function<void()> swap;
  };
  const Case cases[] = {
      {"prepare-root:made",
       [&] {
         fs::rename(root(), home() / "aside");
         fs::create_directory_symlink(players.path(), root());
       }},
      {"prepare-root:cleared",
       [&] {
         fs::create_symlink(players.path() / "research-lock.json", root() / "research-lock.json");
         fs::create_symlink(players.path() / "notes.txt", root() / ".synced-from");
         for (const char* name : {"mods", "tools", "exporters"})
           fs::create_directory_symlink(players.path() / name, root() / name);
       }},
  };
  core::set_step_hook(call_between_steps);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    bool swapped = false;
    between_steps = [&](std::string_view step) {
      if (step != c.step || swapped) return;
      swapped = true;
      c.swap();
    };
    (void)game::sync_prepare_root(home(), bundle());
    between_steps = nullptr;
    EXPECT_TRUE(swapped);
    EXPECT_EQ(players.now(), players.written());
    fs::remove_all(root());  // a link goes, never what it points to
    fs::remove_all(home() / "aside");
  }
  core::set_step_hook(nullptr);
  // With nothing swapped the sync fills the root again.
  ASSERT_TRUE(game::sync_prepare_root(home(), bundle()));
  EXPECT_EQ(read_text(root() / "mods/m.jar"), "m");
}

// Every file below the prepare root with its content, the marker included.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_text(entry.path());
  return files;
}

// The failure a test's hook gives at the n-th reach of one step, as a full disk would.
std::string failing_step;
int reaches_before_failure = 0;
std::error_code fail_at_nth(std::string_view step) {
  if (step != failing_step || --reaches_before_failure != 0) return {};
  return std::make_error_code(std::errc::no_space_on_device);
}

// A refresh for another version cut short anywhere (killed after its first removal or among its
// copies, a full disk, a marker that cannot be written) leaves a root that names no version: back
// on the version before, the next look finds that version's root again, whole, never a mix.
TEST_F(PrepareRoot, ARefreshCutShortIsRedoneWhicheverVersionComesNext) {
  const fs::path earlier = tmp / "versions/1.0.0";
  const fs::path later = tmp / "versions/1.1.0";
  for (const auto& [bundle, tag] : {std::pair{earlier, "a"}, std::pair{later, "b"}}) {
    write_text(bundle / "research-lock.json", std::string("lock-") + tag);
    write_text(bundle / "tools" / tag, tag);
    for (int i = 0; i < 4; ++i) write_text(bundle / fmt::format("mods/{}{}.jar", tag, i), tag);
  }
  ASSERT_TRUE(game::sync_prepare_root(home(), earlier));
  const auto earlier_root = files_below(root());
  ASSERT_TRUE(earlier_root.at(".synced-from").starts_with("1.0.0\n"));

  struct Cut {
    const char* step;
    int nth;
    bool killed;  // else that step fails as on a full disk
  };
  const Cut cuts[] = {
      {"prepare-root:removed", 1, true}, {"prepare-root:cleared", 1, true}, {"prepare-root:copied", 1, true},
      {"prepare-root:copied", 4, true},  {"prepare-root:copy", 3, false},   {"prepare-root:marker", 1, false},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(fmt::format("{} #{}", cut.step, cut.nth));
    if (cut.killed) {
      ASSERT_EQ(testing::run_killed_at(
                    cut.step, [&] { (void)game::sync_prepare_root(home(), later); }, cut.nth),
                testing::Interrupted::AtStep);
    } else {
      failing_step = cut.step;
      reaches_before_failure = cut.nth;
      core::set_failure_hook(fail_at_nth);
      auto refreshed = game::sync_prepare_root(home(), later);
      core::set_failure_hook(nullptr);
      ASSERT_FALSE(refreshed);
      EXPECT_EQ(refreshed.error().code, std::errc::no_space_on_device);
    }
    EXPECT_FALSE(fs::exists(root() / ".synced-from"));
    ASSERT_TRUE(game::sync_prepare_root(home(), earlier));
    EXPECT_EQ(files_below(root()), earlier_root);
  }
  // A refresh that was let finish names its version.
  ASSERT_TRUE(game::sync_prepare_root(home(), later));
  EXPECT_EQ(read_text(root() / "research-lock.json"), "lock-b");
  EXPECT_EQ(marked_version(root() / ".synced-from"), "1.1.0");
}

class PrepareCheck : public PrepareRoot {};

TEST_F(PrepareCheck, RunsTheCheckModeWithItsArgumentsAndEnvironment) {
  make_bundle();
  write_text(tmp / "exit-code", "0");
  testing::write_preparer(
      bundle(),
      "printf '%s\\n' \"$(pwd -P)\" \"$@\" \"${VANTIDE_HOME-unset}\" \"${VANTIDE_MINECRAFT_DIR-unset}\" "
      "\"${VANTIDE_SERVER_JAR-unset}\" \"$KEPT\" > \"" +
          (tmp / "args").string() + "\"\nexit $(cat \"" + (tmp / "exit-code").string() + "\")\n");
  ScopedEnv a("VANTIDE_HOME", "x"), b("VANTIDE_MINECRAFT_DIR", "y"), c("VANTIDE_SERVER_JAR", "z"),
      d("KEPT", "k");
  EXPECT_TRUE(game::run_prepare_check(bundle(), home()));
  EXPECT_EQ(read_text(tmp / "args"), fs::canonical(bundle()).string() + "\n--check\n--root\n" +
                                         root().string() + "\n--output\n" +
                                         (home() / "prepared/26.3").string() + "\nunset\nunset\nunset\nk\n");
  EXPECT_FALSE(fs::exists(home() / "prepared/26.3"));  // the check creates no output folder
  EXPECT_TRUE(::access((bundle() / "vantide-prepare").c_str(), X_OK) == 0);

  write_text(tmp / "exit-code", "3");
  EXPECT_FALSE(game::run_prepare_check(bundle(), home()));
}

TEST_F(PrepareCheck, WithoutALockTheBundleItselfIsTheRoot) {
  write_text(bundle() / "vantide-prepare", "#!/bin/sh\necho \"$3\" > \"" + (tmp / "root").string() + "\"\n");
  testing::list_bundle_files(bundle());
  EXPECT_TRUE(game::run_prepare_check(bundle(), home()));
  EXPECT_EQ(read_text(tmp / "root"), bundle().string() + "\n");
}

TEST_F(PrepareCheck, NoPreparerOrOneThatCannotRunIsNotPrepared) {
  make_bundle();
  EXPECT_FALSE(game::run_prepare_check(bundle(), home()));
  fs::create_directories(bundle() / "vantide-prepare");
  EXPECT_FALSE(game::run_prepare_check(bundle(), home()));
  fs::remove(bundle() / "vantide-prepare");
  write_text(bundle() / "vantide-prepare", "not a program");
  EXPECT_FALSE(game::run_prepare_check(bundle(), home()));
  testing::write_preparer(bundle(), "kill -9 $$\n");
  EXPECT_FALSE(game::run_prepare_check(bundle(), home()));
}

TEST_F(PrepareCheck, IsPreparedAsksTheCurrentVersion) {
  EXPECT_FALSE(game::is_prepared(home()));
  fs::path current = home() / "versions/2.0.0";
  write_text(current / "manifest.json", "{}");
  testing::write_preparer(current, "exit 0\n");
  ASSERT_TRUE(store::write_pointers({.current = "2.0.0", .previous = {}, .pending = {}}, home()));
  EXPECT_TRUE(game::is_prepared(home()));
}

}  // namespace
}  // namespace loader
