#include "store/install.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "core/step_seam.hpp"
#include "store/data_lock.hpp"
#include "store/versions.hpp"
#include "support/bundle_builder.hpp"
#include "support/killed_at.hpp"
#include "support/players_folder.hpp"

namespace loader::store {
namespace {

namespace fs = std::filesystem;
using Kind = BundleError::Kind;
using testing::make_bundle;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

platform::FreeSpaceProbe fixed_free(std::uint64_t bytes) {
  return [bytes](const fs::path&) -> std::expected<std::uint64_t, std::error_code> { return bytes; };
}
platform::FreeSpaceProbe unknown_free() {
  return [](const fs::path&) -> std::expected<std::uint64_t, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  };
}

std::string error_text(const BundleResult<std::string>& r) {
  return r ? "(no error)" : fmt_bundle_error(r.error());
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Install : public ::testing::Test {
 protected:
  TempDir home;
  TempDir src;
  fs::path bundle(const std::string& v, std::map<std::string, std::string> files = {{"game.bin", "game"}}) {
    fs::path dir = src / v;
    make_bundle(dir, v, files);
    return dir;
  }
  BundleResult<std::string> install(const fs::path& b,
                                    const platform::FreeSpaceProbe& probe = unknown_free()) {
    return install_bundle(home.path(), b, BundleTrust::developer(), {}, probe);
  }
};

TEST_F(Install, InstallsCopyMakesItCurrentAndPrunesUnnamed) {
  make_bundle(home / "versions/0.9", "0.9", {{"x", ""}});
  auto one = install(bundle("1.0", {{"game.bin", "one"}, {"lib/a.jar", "jar"}}));
  ASSERT_EQ(error_text(one), "(no error)");
  EXPECT_EQ(*one, "1.0");
  EXPECT_EQ(read_pointers(home.path()), (Pointers{"1.0", std::nullopt, std::nullopt}));
  EXPECT_EQ(read_text(home / "versions/1.0/lib/a.jar"), "jar");
  EXPECT_TRUE(fs::exists(home / "versions/1.0/manifest.json"));
  EXPECT_EQ(entries_of(home / "versions"), (std::vector<std::string>{"1.0", "pointers.json"}));

  ASSERT_TRUE(install(bundle("1.1")));
  ASSERT_TRUE(install(bundle("1.2")));
  EXPECT_EQ(read_pointers(home.path()), (Pointers{"1.2", "1.1", std::nullopt}));
  EXPECT_EQ(entries_of(home / "versions"), (std::vector<std::string>{"1.1", "1.2", "pointers.json"}));
}

TEST_F(Install, AnIntactNamedVersionIsNeverReplaced) {
  auto b = bundle("1.0");
  ASSERT_TRUE(install(b));
  const std::string pointers = read_text(home / "versions/pointers.json");
  EXPECT_EQ(error_text(install(b)), "Version 1.0 is already installed.");
  EXPECT_EQ(read_text(home / "versions/pointers.json"), pointers);
}

// Only a whole version that the pointers name counts as installed: a version folder of the
// launcher's under that name (a copy a killed install left unnamed, a damaged copy) gives way to
// a fresh copy.
TEST_F(Install, AnUnnamedOrDamagedVersionFolderIsReplacedByAFreshCopy) {
  ASSERT_TRUE(install(bundle("0.1")));
  make_bundle(home / "versions/1.0", "1.0", {{"game.bin", "game"}, {"left.bin", "by a killed install"}});
  ASSERT_EQ(error_text(install(bundle("1.0"))), "(no error)");
  EXPECT_EQ(entries_of(home / "versions/1.0"), (std::vector<std::string>{"game.bin", "manifest.json"}));

  // The current version damaged, even its manifest: installing the same bundle repairs it.
  write_text(home / "versions/1.0/game.bin", "broken");
  write_text(home / "versions/1.0/manifest.json", "{");
  ASSERT_EQ(error_text(install(bundle("1.0"))), "(no error)");
  EXPECT_EQ(read_text(home / "versions/1.0/game.bin"), "game");
  EXPECT_EQ(read_pointers(home.path()), (Pointers{"1.0", "0.1", std::nullopt}));
  EXPECT_EQ(entries_of(home / "versions"), (std::vector<std::string>{"0.1", "1.0", "pointers.json"}));
}

// What the launcher did not make is the player's: a file, a link (to a folder of the player's
// or even to a version) or a folder without a manifest naming the version changes nothing.
TEST_F(Install, AFileALinkOrAPlayersFolderUnderTheNameIsLeftAlone) {
  testing::PlayersFolder players;
  ASSERT_TRUE(install(bundle("0.1")));
  const std::string pointers = read_text(home / "versions/pointers.json");
  struct Case {
    std::string version;
    std::string what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"1.0", "a file", [](const fs::path& at) { write_text(at, "the player's notes"); }},
      {"2.0", "a link", [&](const fs::path& at) { fs::create_directory_symlink(players.path(), at); }},
      {"3.0", "a link", [&](const fs::path& at) { fs::create_directory_symlink(home / "versions/0.1", at); }},
      {"4.0", "a folder", [](const fs::path& at) { write_text(at / "save.txt", "a saved game"); }},
      {"5.0", "a folder",
       [](const fs::path& at) {
         make_bundle(at, "another", {{"game.bin", "game"}});
       }},
  };
  for (const auto& c : cases) {
    const fs::path at = home / "versions" / c.version;
    c.make(at);
    const auto before = fs::symlink_status(at).type();
    auto r = install(bundle(c.version));
    EXPECT_EQ(error_text(r),
              fmt::format("Version {} is already installed ({} is {} the launcher did not make; nothing "
                          "was changed).",
                          c.version, at.string(), c.what));
    EXPECT_EQ(fs::symlink_status(at).type(), before) << c.version;
    EXPECT_FALSE(fs::exists(home / "versions" / (".staging-" + c.version))) << c.version;
  }
  EXPECT_EQ(read_text(home / "versions/1.0"), "the player's notes");
  EXPECT_EQ(read_text(home / "versions/4.0/save.txt"), "a saved game");
  EXPECT_EQ(read_text(home / "versions/pointers.json"), pointers);
  EXPECT_EQ(players.now(), players.written());
  EXPECT_TRUE(
      verify_bundle(home / "versions/0.1", BundleTrust::developer(), "", core::ignore_progress(), {}));
}

// A version text that names one of the launcher's own entries in versions would put the
// install's folder where those files are.
TEST_F(Install, AVersionNamedLikeTheLaunchersOwnFilesIsRefused) {
  ASSERT_TRUE(install(bundle("1.0")));
  const std::string pointers = read_text(home / "versions/pointers.json");
  for (const std::string name : {"pointers.json", "pointers.json.tmp", "pointers.json.damaged"}) {
    auto r = install(bundle(name));
    EXPECT_EQ(error_text(r),
              fmt::format("This game bundle's manifest is damaged (its version {} is a name the "
                          "launcher keeps for its own files).",
                          name));
  }
  EXPECT_EQ(error_text(install(bundle(".staging-1.1"))),
            "This game bundle names an unsafe path (.staging-1.1).");
  EXPECT_EQ(read_text(home / "versions/pointers.json"), pointers);
  EXPECT_EQ(entries_of(home / "versions"), (std::vector<std::string>{"1.0", "pointers.json"}));
}

// A player who moved versions to another disk links it, beside their own things there.
TEST_F(Install, TwoInstallsInALinkedVersionsFolderLeaveThePlayersFolders) {
  testing::PlayersFolder players;
  fs::create_directories(home.path());
  fs::create_directory_symlink(players.path(), home / "versions");
  make_bundle(players.path() / "0.8", "0.8", {{"game.bin", "left by an earlier install"}});
  ASSERT_TRUE(install(bundle("1.0")));
  ASSERT_TRUE(install(bundle("2.0")));
  ASSERT_TRUE(install(bundle("3.0")));
  EXPECT_EQ(read_pointers(home.path()), (Pointers{"3.0", "2.0", std::nullopt}));
  EXPECT_FALSE(fs::exists(players.path() / "0.8"));
  EXPECT_FALSE(fs::exists(players.path() / "1.0"));
  auto now = players.now();
  std::erase_if(now, [](const auto& file) {
    return file.first.starts_with("2.0/") || file.first.starts_with("3.0/") || file.first == "pointers.json";
  });
  EXPECT_EQ(now, players.written());
}

// Damaged pointers name nothing that can be trusted: the versions they named stay, and the
// damaged file is kept beside for the player, as damaged settings are.
TEST_F(Install, DamagedPointersAreKeptBesideAndNothingIsPruned) {
  ASSERT_TRUE(install(bundle("1.0")));
  ASSERT_TRUE(install(bundle("1.1")));
  write_text(home / "versions/pointers.json", "{\"current\": \"1.1\", \"prev");
  ASSERT_EQ(error_text(install(bundle("1.2"))), "(no error)");
  EXPECT_EQ(read_pointers(home.path()), (Pointers{"1.2", std::nullopt, std::nullopt}));
  EXPECT_EQ(read_text(home / "versions/pointers.json.damaged"), "{\"current\": \"1.1\", \"prev");
  EXPECT_EQ(entries_of(home / "versions"),
            (std::vector<std::string>{"1.0", "1.1", "1.2", "pointers.json", "pointers.json.damaged"}));
  // A later install, with sound pointers, prunes as always.
  ASSERT_TRUE(install(bundle("1.3")));
  EXPECT_EQ(entries_of(home / "versions"),
            (std::vector<std::string>{"1.2", "1.3", "pointers.json", "pointers.json.damaged"}));
}

TEST_F(Install, DiskSpaceBoundary) {
  // 1000 bytes of files: the install needs 1100.
  auto b = bundle("1.0", {{"game.bin", std::string(1000, 'g')}});
  auto short_by_one = install(b, fixed_free(1099));
  EXPECT_EQ(error_text(short_by_one), "Not enough disk space: 1.1 KB needed, 1.1 KB free.");
  EXPECT_EQ(short_by_one.error().needed, 1100u);
  EXPECT_EQ(short_by_one.error().free, 1099u);
  EXPECT_EQ(entries_of(home / "versions"), std::vector<std::string>{});
  EXPECT_TRUE(install(b, fixed_free(1100)));
}

TEST_F(Install, UnknownFreeSpaceNeverBlocks) {
  EXPECT_TRUE(install(bundle("1.0"), unknown_free()));
  // The real probe measures the nearest folder that exists.
  EXPECT_TRUE(free_disk_space(home / "not/yet/there"));
}

TEST_F(Install, ACraftedManifestCannotWrapTheSpaceNeeded) {
  // Two listed sizes of 2^63 would wrap to a need of 0.
  Manifest m = testing::manifest_for("9", {});
  m.files = {{"a", "", 1ull << 63}, {"b", "", 1ull << 63}};
  EXPECT_EQ(install_space_needed(m), UINT64_MAX);
  auto r = copy_bundle_to_versions(home.path(), src.path(), m, BundleTrust::developer(),
                                   core::ignore_progress(), {}, fixed_free(1ull << 40));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), BundleError::not_enough_space(UINT64_MAX, 1ull << 40));
}

TEST_F(Install, LeftoverStagingIsRebuilt) {
  write_text(home / "versions/.staging-1.0/junk", "from a crash");
  ASSERT_TRUE(install(bundle("1.0")));
  EXPECT_FALSE(fs::exists(home / "versions/1.0/junk"));
  EXPECT_FALSE(fs::exists(home / "versions/.staging-1.0"));
}

TEST_F(Install, ASourceThatChangesAfterItsCheckLeavesNothing) {
  auto b = bundle("1.0", {{"game.bin", "game"}});
  auto m = verify_bundle(b, BundleTrust::developer(), "Checking game files", core::ignore_progress(), {});
  ASSERT_TRUE(m);
  fs::create_directories(home / "versions");

  write_text(b / "game.bin", "GAME");
  auto changed_file =
      copy_bundle_to_versions(home.path(), b, *m, BundleTrust::developer(), core::ignore_progress(), {});
  ASSERT_FALSE(changed_file);
  EXPECT_EQ(fmt_bundle_error(changed_file.error()), "A game file does not match its checksum (game.bin).");

  // A valid manifest that differs from the one first checked.
  make_bundle(b, "1.0", {{"game.bin", "GAME"}});
  auto changed_manifest =
      copy_bundle_to_versions(home.path(), b, *m, BundleTrust::developer(), core::ignore_progress(), {});
  ASSERT_FALSE(changed_manifest);
  EXPECT_EQ(fmt_bundle_error(changed_manifest.error()),
            "A game file does not match its checksum (manifest.json).");
  EXPECT_EQ(entries_of(home / "versions"), std::vector<std::string>{});
}

TEST_F(Install, ACopyReplacesAnOldTargetInsteadOfWritingThroughIt) {
  // A staging folder left by a crash may hold hard links to an installed version's files.
  write_text(home / "versions/1.0/game.bin", "installed");
  fs::create_directories(home / "versions/.staging-2.0");
  ASSERT_EQ(
      ::link((home / "versions/1.0/game.bin").c_str(), (home / "versions/.staging-2.0/game.bin").c_str()), 0);
  write_text(src / "new.bin", "new content");
  ASSERT_TRUE(copy_file_chunked(src / "new.bin", home / "versions/.staging-2.0/game.bin", {}));
  EXPECT_EQ(read_text(home / "versions/.staging-2.0/game.bin"), "new content");
  EXPECT_EQ(read_text(home / "versions/1.0/game.bin"), "installed");
}

TEST_F(Install, AFailedPointerWriteLeavesNoVersionBehind) {
  ASSERT_TRUE(install(bundle("1.0")));
  const std::string pointers = read_text(home / "versions/pointers.json");
  fs::create_directories(home / "versions/pointers.json.tmp");  // the write cannot open its temporary
  auto r = install(bundle("2.0"));
  EXPECT_EQ(error_text(r),
            fmt::format(
                "Could not write {} (a folder stands at {}, the file its writers take turns on; remove it "
                "once no other window or command is running).",
                (home / "versions/pointers.json").string(), (home / "versions/pointers.json.tmp").string()));
  EXPECT_FALSE(fs::exists(home / "versions/2.0"));
  EXPECT_FALSE(fs::exists(home / "versions/.staging-2.0"));
  EXPECT_EQ(read_text(home / "versions/pointers.json"), pointers);
}

// Repairing the current version swaps a fresh copy in; when the pointers cannot be written
// afterwards, they still name that version, so the fresh copy is what stays.
TEST_F(Install, AFailedPointerWriteAfterARepairKeepsTheFreshCopy) {
  ASSERT_TRUE(install(bundle("1.0")));
  const std::string pointers = read_text(home / "versions/pointers.json");
  write_text(home / "versions/1.0/game.bin", "damaged");
  fs::create_directories(home / "versions/pointers.json.tmp");
  EXPECT_FALSE(install(bundle("1.0")));
  EXPECT_EQ(read_text(home / "versions/pointers.json"), pointers);
  auto current = current_version_dir(home.path());
  ASSERT_TRUE(current);
  EXPECT_TRUE(verify_bundle(*current, BundleTrust::developer(), "", core::ignore_progress(), {}));
}

// A write-back error while the copy is flushed means it may never reach the disk: the install
// fails, whichever road the files took, and the pointers still name what they named.
TEST_F(Install, AFailedFlushOfTheCopyInstallsNothing) {
  ASSERT_TRUE(install(bundle("1.0")));
  const std::string pointers = read_text(home / "versions/pointers.json");
  core::set_failure_hook([](std::string_view step) {
    return step == "sync_file_system" ? std::make_error_code(std::errc::io_error) : std::error_code{};
  });
  const std::string failed = fmt::format("Could not save the game files in {} (Input/output error).",
                                         (home / "versions/.staging-2.0").string());
  EXPECT_EQ(error_text(install(bundle("2.0"))), failed);

  auto two = bundle("2.0");
  auto head = verify_manifest(two, BundleTrust::developer());
  ASSERT_TRUE(head);
  auto linked = link_bundle_to_versions(home.path(), two, *head, BundleTrust::developer(), "",
                                        core::ignore_progress(), {});
  ASSERT_TRUE(linked && !*linked);
  EXPECT_EQ(fmt_bundle_error(linked->error()), failed);
  core::set_failure_hook(nullptr);

  EXPECT_EQ(read_text(home / "versions/pointers.json"), pointers);
  EXPECT_EQ(entries_of(home / "versions"), (std::vector<std::string>{"1.0", "pointers.json"}));
}

// The version folder's new entry must reach the disk too: a failed flush of versions after the
// rename installs nothing, whichever road the files took, and the pointers still name what they
// named.
TEST_F(Install, AFailedFlushOfTheVersionsFolderInstallsNothing) {
  ASSERT_TRUE(install(bundle("1.0")));
  const std::string pointers = read_text(home / "versions/pointers.json");
  core::set_failure_hook([](std::string_view step) {
    return step == "sync_folder" ? std::make_error_code(std::errc::io_error) : std::error_code{};
  });
  const std::string failed =
      fmt::format("Could not save the game files in {} (Input/output error).", (home / "versions").string());
  EXPECT_EQ(error_text(install(bundle("2.0"))), failed);
  auto three = bundle("3.0");
  auto head = verify_manifest(three, BundleTrust::developer());
  ASSERT_TRUE(head);
  auto linked = link_bundle_to_versions(home.path(), three, *head, BundleTrust::developer(), "",
                                        core::ignore_progress(), {});
  ASSERT_TRUE(linked && !*linked);
  EXPECT_EQ(fmt_bundle_error(linked->error()), failed);
  core::set_failure_hook(nullptr);
  EXPECT_EQ(read_text(home / "versions/pointers.json"), pointers);
}

// The flush that vouches for the copy reports only write-back errors recorded after it was
// opened, so it is opened before the copy starts.
std::optional<bool> copied_when_flush_opened;
fs::path copied_file;
void note_flush_opened(std::string_view step) {
  if (step == "sync_file_system:opened" && !copied_when_flush_opened)
    copied_when_flush_opened = fs::exists(copied_file);
}

TEST_F(Install, TheFlushOfTheCopyIsOpenedBeforeTheCopy) {
  copied_file = home / "versions/.staging-1.0/game.bin";
  core::set_step_hook(&note_flush_opened);
  auto installed = install(bundle("1.0"));
  core::set_step_hook(nullptr);
  ASSERT_TRUE(installed);
  EXPECT_EQ(copied_when_flush_opened, std::optional<bool>(false));
}

TEST_F(Install, BadSourcesCreateNothing) {
  auto b = bundle("1.0");
  write_text(b / "extra.txt", "");
  EXPECT_EQ(error_text(install(b)), "The game folder holds a file the bundle does not list (extra.txt).");
  EXPECT_EQ(error_text(install_bundle(home.path(), bundle("1.1"),
                                      BundleTrust::signed_with(testing::test_public_key()), {})),
            "This game bundle is not signed, so it was not installed.");
  EXPECT_FALSE(fs::exists(home / "versions"));
}

// A file is installed 0755 when the folder's file has an execute bit and 0644 otherwise, as the
// other roads give it: whatever the umask where the bundle was made, the installed game is the
// same for every player, and never writable by other users.
TEST_F(Install, EveryFileIsInstalled0755Or0644) {
  const std::pair<mode_t, mode_t> modes[] = {
      {0444, 0644}, {0644, 0644},  {0755, 0755}, {0700, 0755}, {0777, 0755}, {0666, 0644}, {0775, 0755},
      {0757, 0755}, {04777, 0755}, {0620, 0644}, {0600, 0644}, {0500, 0755}, {0610, 0755},
  };
  std::map<std::string, std::string> files;
  for (const auto& [from, to] : modes) files[fmt::format("bin/{:o}", from)] = "#!/bin/sh\n";
  auto b = bundle("1.0", files);
  for (const auto& [from, to] : modes) ::chmod((b / fmt::format("bin/{:o}", from)).c_str(), from);
  ASSERT_TRUE(install(b));
  for (const auto& [from, to] : modes) {
    struct stat st {};
    ASSERT_EQ(::stat((home / "versions/1.0/bin" / fmt::format("{:o}", from)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, to) << fmt::format("{:o}", from);
  }
}

// A data home moved away while a version is copied in: the install fails naming the copy, not a
// bundle without its manifest, and nothing is made anew in the old place.
TEST_F(Install, ADataHomeMovedAwayDuringTheCopyIsNamed) {
  ASSERT_TRUE(install(bundle("1.0")));
  auto two = bundle("2.0", {{"game.bin", "game"}, {"lib/a.jar", "a"}, {"lib/b.jar", "b"}});
  auto m = verify_bundle(two, BundleTrust::developer(), "", core::ignore_progress(), {});
  ASSERT_TRUE(m);
  const fs::path moved = src / "moved";
  const fs::path staging = home / "versions/.staging-2.0";
  for (const bool copied : {false, true}) {
    SCOPED_TRACE(copied);
    // Before the copy begins, or once every file is copied and before the copy is checked.
    bool done = false;
    auto sink = [&](std::string_view text, float) {
      unsigned done_files = 0, total = 0;
      const std::string line(text);
      if (done ||
          std::sscanf(line.c_str(), "Installing game files \u2014 %u / %u files", &done_files, &total) != 2)
        return;
      if ((done_files == total) != copied || (!copied && done_files != 0)) return;
      done = true;
      fs::rename(home.path(), moved);
    };
    auto r = copy_bundle_to_versions(home.path(), two, *m, BundleTrust::developer(), sink, {});
    ASSERT_TRUE(done);
    ASSERT_FALSE(r);
    EXPECT_EQ(
        fmt_bundle_error(r.error()),
        fmt::format("Could not copy the game files into {} (No such file or directory).", staging.string()));
    EXPECT_FALSE(fs::exists(home.path()));
    fs::rename(moved, home.path());
    fs::remove_all(staging);  // what was copied before the move, for the next prune to take
  }
}

TEST_F(Install, CopyProgressStaysInItsRange) {
  auto b = bundle("1.0", {{"a", std::string(3 << 20, 'a')}, {"b", "b"}});
  auto m = verify_bundle(b, BundleTrust::developer(), "Checking game files", core::ignore_progress(), {});
  ASSERT_TRUE(m);
  std::vector<std::pair<std::string, float>> calls;
  auto r = copy_bundle_to_versions(home.path(), b, *m, BundleTrust::developer(),
                                   [&](std::string_view t, float f) { calls.emplace_back(t, f); }, {});
  ASSERT_TRUE(r);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().second, 0.3f);
  EXPECT_TRUE(calls.front().first.starts_with("Installing game files \u2014 0 / 3 files"));
  EXPECT_FLOAT_EQ(calls.back().second, 0.99f);
  EXPECT_TRUE(calls.back().first.starts_with("Checking installed game files \u2014 2 / 2 files"));
  for (const auto& [text, f] : calls) {
    EXPECT_GE(f, 0.3f);
    EXPECT_LE(f, 0.99f + 1e-6f);
  }
}

TEST_F(Install, AnotherOperationFillingTheSameStagingIsLeftAlone) {
  auto b = bundle("1.0");
  fs::create_directories(home / "versions");
  auto claim = FolderClaim::take(staging_dir(home.path(), "1.0"));
  ASSERT_TRUE(claim);
  write_text(home / "versions/.staging-1.0/partial", "in progress");
  EXPECT_EQ(error_text(install(b)), "Version 1.0 is already installed.");
  EXPECT_EQ(read_text(home / "versions/.staging-1.0/partial"), "in progress");
  // An install of another version prunes, but not the folder being filled.
  ASSERT_TRUE(install(bundle("2.0")));
  EXPECT_EQ(read_text(home / "versions/.staging-1.0/partial"), "in progress");
}

// Installs running side by side in one process: each one's prune leaves the others'
// staging folders alone, so every install succeeds and the pointers end up whole.
TEST_F(Install, ParallelInstallsInOneProcessAllSucceed) {
  std::vector<fs::path> sources;
  for (int v = 0; v < 4; ++v) {
    std::map<std::string, std::string> files;
    for (int f = 0; f < 30; ++f)
      files[fmt::format("d{}/f{}", f % 3, f)] = std::string(20000 + f, static_cast<char>('a' + v));
    sources.push_back(bundle(fmt::format("v{}", v), files));
  }
  std::vector<BundleResult<std::string>> results(sources.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sources.size(); ++i)
    threads.emplace_back([&, i] { results[i] = install(sources[i]); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(error_text(r), "(no error)");
  Pointers p = read_pointers(home.path());
  ASSERT_TRUE(p.current && p.previous);
  EXPECT_NE(*p.current, *p.previous);
  EXPECT_TRUE(quick_verify_bundle(home / "versions" / *p.current, BundleTrust::developer()));
  EXPECT_TRUE(quick_verify_bundle(home / "versions" / *p.previous, BundleTrust::developer()));
  EXPECT_EQ(entries_of(home / "versions").size(), 3u);
}

// An install killed at any step leaves the current version working, and installing the same
// bundle again finishes the job (a copy left unnamed does not block it).
TEST_F(Install, AKillAtAnyStepIsRecoveredByInstallingAgain) {
  const auto one = bundle("1.0");
  const auto two = bundle("2.0", {{"game.bin", "two"}, {"lib/a.jar", "jar"}});
  const std::string steps[] = {"install:staged", "install:placed", "install:pointed"};
  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    const fs::path h = home / step.substr(step.find(':') + 1);
    ASSERT_TRUE(install_bundle(h, one, BundleTrust::developer(), {}, unknown_free()));
    ASSERT_EQ(testing::run_killed_at(
                  step, [&] { (void)install_bundle(h, two, BundleTrust::developer(), {}, unknown_free()); }),
              testing::Interrupted::AtStep);
    auto current = current_version_dir(h);
    ASSERT_TRUE(current);
    EXPECT_TRUE(verify_bundle(*current, BundleTrust::developer(), "", core::ignore_progress(), {}));

    auto again = install_bundle(h, two, BundleTrust::developer(), {}, unknown_free());
    EXPECT_EQ(error_text(again),
              step == "install:pointed" ? "Version 2.0 is already installed." : "(no error)");
    EXPECT_EQ(read_pointers(h), (Pointers{"2.0", "1.0", std::nullopt}));
    EXPECT_EQ(read_text(h / "versions/2.0/game.bin"), "two");
    EXPECT_EQ(entries_of(h / "versions"), (std::vector<std::string>{"1.0", "2.0", "pointers.json"}));
  }
}

// The data lock keeps threads of one process apart as it does processes (see the command
// tests); a thread that holds it takes it again at once, whatever the spelling of the home.
TEST_F(Install, TheDataLockIsTakenAgainOnlyByItsOwnThread) {
  auto other_thread_gets_it = [&] {
    std::optional<bool> got;
    std::thread([&] {
      auto other = DataLock::try_take(home.path());
      got = other && *other;
    }).join();
    return got;
  };
  {
    auto held = DataLock::take(home.path());
    ASSERT_TRUE(held);
    fs::create_directories(home / "x");
    auto nested = DataLock::try_take(home / "x" / "..");
    ASSERT_TRUE(nested && *nested);
    EXPECT_EQ(other_thread_gets_it(), false);
  }
  EXPECT_EQ(other_thread_gets_it(), true);
}

TEST(ShippedBundle, FoundOnlyWithAManifestFile) {
  TempDir dir;
  EXPECT_EQ(shipped_bundle_dir_beside(dir / "loader"), std::nullopt);
  fs::create_directories(dir / "bundle/manifest.json");
  EXPECT_EQ(shipped_bundle_dir_beside(dir / "loader"), std::nullopt);
  fs::remove(dir / "bundle/manifest.json");
  write_text(dir / "bundle/manifest.json", "{}");
  EXPECT_EQ(shipped_bundle_dir_beside(dir / "loader"), dir / "bundle");
}

TEST(ShippedBundle, InstalledOnlyWhenNothingAsNewIsThere) {
  TempDir home;
  TempDir src;
  auto shipped = [&](const std::string& v) {
    fs::remove_all(src / "bundle");
    make_bundle(src / "bundle", v, {{"game.bin", v}});
    return std::optional<fs::path>(src / "bundle");
  };
  auto run = [&](const std::optional<fs::path>& dir) {
    return install_shipped_bundle(home.path(), BundleTrust::developer(), dir);
  };
  EXPECT_FALSE(run(std::nullopt).has_value());
  auto first = run(shipped("1.0"));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "1.0");

  EXPECT_FALSE(run(shipped("1.0")).has_value());  // equal to the current version
  EXPECT_FALSE(run(shipped("0.9")).has_value());  // older
  write_text(src / "bundle/manifest.json", "{damaged");
  EXPECT_FALSE(run(src / "bundle").has_value());
  const std::string pointers = read_text(home / "versions/pointers.json");

  ASSERT_TRUE(write_pointers(Pointers{"1.0", std::nullopt, "2.0"}, home.path()));
  EXPECT_FALSE(run(shipped("2.0")).has_value());  // already the pending version
  ASSERT_TRUE(write_pointers(Pointers{"1.0", std::nullopt, std::nullopt}, home.path()));
  EXPECT_EQ(read_text(home / "versions/pointers.json"), pointers);

  auto newer = run(shipped("2.0"));
  ASSERT_TRUE(newer && *newer);
  EXPECT_EQ(**newer, "2.0");

  // The current version's folder has gone: the shipped one comes back even though it is older.
  fs::remove_all(home / "versions/2.0");
  auto again = run(shipped("1.5"));
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, "1.5");

  // A shipped bundle that fails its check reports why.
  auto bad = shipped("3.0");
  write_text(src / "bundle/extra", "");
  auto failed = run(bad);
  ASSERT_TRUE(failed && !*failed);
  EXPECT_EQ(failed->error().kind, Kind::ExtraFile);
}

}  // namespace
}  // namespace loader::store
