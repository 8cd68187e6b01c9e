/*
 * Exercises the versions folder of a data home: the pointers file naming current, previous and
 * pending versions, which names may be version folders, pruning, and apply_pending_version and
 * roll_back. Pointers are read leniently, each bad entry dropped on its own, while the operation
 * that would use a dropped name reports it. Pruning removes only launcher-made version folders no
 * pointer names and unclaimed staging folders, never the player's files or what a link leads to.
 * Applying and rolling back verify the target first, honour a stop token, and finish when run
 * again after a kill mid-step.
 */
#include "store/versions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "store/install.hpp"
#include "support/bundle_builder.hpp"
#include "support/deep_tree.hpp"
#include "support/killed_at.hpp"

namespace loader::store {
namespace {

namespace fs = std::filesystem;
using Kind = BundleError::Kind;
using testing::make_bundle;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Lets the tables below write an absent pointer as nullptr.
std::optional<std::string> o(const char* s) {
  return s ? std::optional<std::string>(s) : std::nullopt;
}
// Arguments go in field order current, previous, pending, the same order the pointers file is
// written in.
Pointers ptrs(const char* c, const char* p, const char* n) {
  return Pointers{o(c), o(p), o(n)};
}

TEST(Pointers, AdvanceMovesCurrentToPrevious) {
  struct Case {
    Pointers old;
    const char* version;
    Pointers expected;
  };
  // The new version becomes current and pending is cleared; the old current becomes previous
  // unless it is that same version, in which case the old previous stays, except that a previous
  // equal to the new current is dropped: (C, C, none) with C gives (C, none, none).
  const Case cases[] = {
      {ptrs("A", "B", "X"), "C", ptrs("C", "A", nullptr)},
      {ptrs("C", "B", nullptr), "C", ptrs("C", "B", nullptr)},
      {ptrs("C", "C", nullptr), "C", ptrs("C", nullptr, nullptr)},
      {ptrs(nullptr, "B", nullptr), "C", ptrs("C", "B", nullptr)},
      {ptrs(nullptr, nullptr, "C"), "C", ptrs("C", nullptr, nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(advance_pointers(c.old, c.version), c.expected) << c.version;
}

TEST(Pointers, FileLayoutAndLenientReading) {
  TempDir home;
  fs::create_directories(home / "versions");
  // Fields are written in a fixed order with null for an absent one, non-ASCII bytes raw and no
  // final line break, through a .tmp file that is gone afterwards.
  ASSERT_TRUE(write_pointers(ptrs("2.0", nullptr, "\xC3\xA9"), home.path()));
  EXPECT_EQ(read_text(home / "versions/pointers.json"),
            "{\n  \"current\": \"2.0\",\n  \"previous\": null,\n  \"pending\": \"\xC3\xA9\"\n}");
  EXPECT_FALSE(fs::exists(home / "versions/pointers.json.tmp"));

  // Unknown keys are skipped and key order is free, the array form is positional, and a wrongly
  // typed value drops only its own field; a repeated key, a truncated object or an empty file give
  // empty Pointers.
  const std::pair<const char*, Pointers> cases[] = {
      {R"({"pending":"p","other":[1],"current":"c"})", ptrs("c", nullptr, "p")},
      {R"(["c", "p"])", ptrs("c", "p", nullptr)},
      {R"({"current": 1})", Pointers{}},
      // A value of another type is dropped on its own, as an unsafe name is.
      {R"({"current":"1.0.0","previous":123,"pending":{"v":"2"}})", ptrs("1.0.0", nullptr, nullptr)},
      {R"([["1.0.0"], "0.9", true])", ptrs(nullptr, "0.9", nullptr)},
      {R"({"current": "a", "current": "b"})", Pointers{}},
      {R"({"current": "a")", Pointers{}},
      {"", Pointers{}},
  };
  for (const auto& [text, expected] : cases) {
    write_text(home / "versions/pointers.json", text);
    EXPECT_EQ(read_pointers(home.path()), expected) << text;
  }
  fs::remove(home / "versions/pointers.json");
  EXPECT_EQ(read_pointers(home.path()), Pointers{});
}

// The launcher's own entries in versions are never a version's name, so no pointer, install or
// clean-up takes one of them for a version folder.
TEST(Versions, TheLaunchersOwnNamesAreNoVersionNames) {
  // The pointers file, its .tmp and .damaged copies and any .staging- folder are refused, while
  // names that only resemble them are allowed.
  const std::pair<const char*, bool> cases[] = {
      {"pointers.json", false},
      {"pointers.json.tmp", false},
      {"pointers.json.damaged", false},
      {"pointers.json.damaged.3", false},
      {".staging-1.0", false},
      {"1.0.0", true},
      {"pointers", true},
      {"pointers.jsonx", true},
      {"my-pointers.json", true},
  };
  for (const auto& [name, allowed] : cases) EXPECT_EQ(is_version_folder_name(name), allowed) << name;
  TempDir home;
  // A pointer naming one of those entries is dropped on reading.
  write_text(home / "versions/pointers.json", R"({"current": "1.0", "previous": "pointers.json"})");
  EXPECT_EQ(read_pointers(home.path()), ptrs("1.0", nullptr, nullptr));
}

TEST(Pointers, WriteDoesNotCreateTheVersionsFolder) {
  TempDir home;
  // write_pointers fails rather than create the versions folder.
  EXPECT_FALSE(write_pointers(ptrs("a", nullptr, nullptr), home.path()));
  EXPECT_FALSE(fs::exists(home / "versions"));
}

TEST(Versions, CurrentVersionDirNeedsItsManifest) {
  TempDir home;
  fs::create_directories(home / "versions/1.0");
  // A folder with no pointer is not current, and a pointer alone is not enough:
  // current_version_dir also needs manifest.json in that folder.
  EXPECT_EQ(current_version_dir(home.path()), std::nullopt);
  ASSERT_TRUE(write_pointers(ptrs("1.0", nullptr, nullptr), home.path()));
  EXPECT_EQ(current_version_dir(home.path()), std::nullopt);
  write_text(home / "versions/1.0/manifest.json", "{}");
  EXPECT_EQ(current_version_dir(home.path()), home / "versions/1.0");
}

TEST(Versions, PruneKeepsNamedFoldersFilesLinksAndClaimedStaging) {
  TempDir home;
  TempDir outside;
  write_text(outside / "keep.txt", "mine");
  for (const char* v : {"1.0", "2.0", "3.0", "0.9", "old"})
    make_bundle(home / "versions" / v, v, {{"f", "x"}});
  for (const char* v : {".staging-9", ".staging-busy"}) write_text(home / "versions" / v / "f", "x");
  // Named like versions, but not of the launcher's making: no manifest, or one naming another.
  write_text(home / "versions/0.8/save.txt", "the player's");
  make_bundle(home / "versions/mine", "other", {{"f", "x"}});
  write_text(home / "versions/photos/p.jpg", "the player's");
  write_text(home / "versions/pointers.json", "{}");
  write_text(home / "versions/notes.txt", "x");
  fs::create_directory_symlink(outside.path(), home / "versions/linked");
  // A version folder holding a link to a folder elsewhere: the link goes, not its target.
  fs::create_directory_symlink(outside.path(), home / "versions/old/escape");

  // While the claim is held, a second take of the same folder fails and prune skips it.
  auto claim = FolderClaim::take(home / "versions/.staging-busy");
  ASSERT_TRUE(claim);
  EXPECT_FALSE(FolderClaim::take(home / "versions/.staging-busy"));
  prune_versions(home.path(), ptrs("1.0", "2.0", "3.0"));

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(home / "versions")) left.insert(e.path().filename().string());
  // Kept: the named versions, the claimed staging folder, plain files, a link, folders with no
  // manifest and one whose manifest names another version. Gone: the unnamed bundles 0.9 and old,
  // whose link is removed without touching its target, and .staging-9.
  EXPECT_EQ(left, (std::set<std::string>{"1.0", "2.0", "3.0", ".staging-busy", "pointers.json", "notes.txt",
                                         "linked", "photos", "0.8", "mine"}));
  EXPECT_EQ(read_text(outside / "keep.txt"), "mine");

  // Once released, a later prune removes it like any other unnamed folder.
  claim.reset();
  prune_versions(home.path(), ptrs("1.0", nullptr, nullptr));
  EXPECT_FALSE(fs::exists(home / "versions/.staging-busy"));
  EXPECT_FALSE(fs::exists(home / "versions/2.0"));
}

// A player who moved versions to another disk links it: the prune then lists the target,
// where it removes only what installs make.
TEST(Versions, PruneInALinkedVersionsFolderLeavesThePlayersFiles) {
  TempDir home;
  TempDir disk;
  write_text(disk / "Documents/letter.txt", "the player's");
  write_text(disk / "music/song.ogg", "the player's");
  make_bundle(disk / "1.0", "1.0", {{"game.bin", "one"}});
  make_bundle(disk / "0.9", "0.9", {{"game.bin", "old"}});
  write_text(disk / ".staging-2.0/game.bin", "half");
  fs::create_directories(home.path());
  fs::create_directory_symlink(disk.path(), home / "versions");

  // versions is a link to another disk; prune works in its target, removing the unnamed bundle 0.9
  // and the staging folder but keeping the player's folders.
  prune_versions(home.path(), ptrs("1.0", nullptr, nullptr));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(disk.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"1.0", "Documents", "music"}));
  EXPECT_EQ(read_text(disk / "Documents/letter.txt"), "the player's");
}

TEST(Versions, PruneRemovesAThirtyThousandLevelFolder) {
  TempDir home;
  const auto deep = home / "versions" / "0.9";
  // A 30,000-level tree inside a launcher-made version is pruned with DescriptorLimit(128) in
  // force; 1.0 stays because it is current, though its manifest is only {}.
  ASSERT_TRUE(testing::make_deep_tree(deep, 30'000));
  write_text(deep / "manifest.json", *manifest_json_bytes(testing::manifest_for("0.9", {})));
  write_text(home / "versions" / "1.0" / "manifest.json", "{}");
  testing::DescriptorLimit limit(128);
  prune_versions(home.path(), ptrs("1.0", nullptr, nullptr));
  EXPECT_FALSE(fs::exists(deep));
  EXPECT_TRUE(fs::exists(home / "versions" / "1.0" / "manifest.json"));
}

TEST(Versions, ClaimsMeetAcrossSpellingsOfTheSameHome) {
  TempDir home;
  write_text(home / "versions/.staging-1/f", "x");
  // The claim is taken through x/.. while x does not exist; after x is created, prune's own
  // spelling of the folder still meets the claim and leaves it.
  auto claim = FolderClaim::take(home / "x" / ".." / "versions" / ".staging-1");
  ASSERT_TRUE(claim);
  fs::create_directories(home / "x");
  prune_versions(home.path(), Pointers{});
  EXPECT_TRUE(fs::exists(home / "versions/.staging-1/f"));
}

class ApplyAndRollBack : public ::testing::Test {
 protected:
  TempDir home;
  fs::path versions() const { return home / "versions"; }
  // The manifest names manifest_version, which may differ from the folder name to build a bundle
  // that fails verification; game.bin differs per folder.
  void add_version(const std::string& folder, const std::string& manifest_version) {
    make_bundle(versions() / folder, manifest_version, {{"game.bin", "game " + folder}});
  }
  void set(const Pointers& p) { ASSERT_TRUE(write_pointers(p, home.path())); }
};

// A window closing stops its version change: a stopped check sets nothing aside and moves no
// pointer.
TEST_F(ApplyAndRollBack, AStoppedChangeMovesNothing) {
  add_version("1", "1");
  add_version("2", "2");
  std::stop_source stop;
  // The stop is requested before either call: both return a stopped error and the pointers are as
  // they were.
  stop.request_stop();
  set(ptrs("1", nullptr, "2"));
  auto applied = apply_pending_version(home.path(), BundleTrust::developer(), stop.get_token());
  ASSERT_FALSE(applied);
  EXPECT_TRUE(was_stopped(applied.error()));
  EXPECT_EQ(read_pointers(home.path()), ptrs("1", nullptr, "2"));
  set(ptrs("2", "1", nullptr));
  auto rolled = roll_back(home.path(), BundleTrust::developer(), stop.get_token());
  ASSERT_FALSE(rolled);
  EXPECT_TRUE(was_stopped(rolled.error()));
  EXPECT_EQ(read_pointers(home.path()), ptrs("2", "1", nullptr));
}

TEST_F(ApplyAndRollBack, NothingRecordedMeansNothingToDo) {
  // With no pointers file, applying succeeds with nothing applied and writes no file, while
  // rolling back has no earlier version.
  auto applied = apply_pending_version(home.path(), BundleTrust::developer(), {});
  ASSERT_TRUE(applied);
  EXPECT_EQ(*applied, std::nullopt);
  EXPECT_FALSE(fs::exists(versions() / "pointers.json"));
  auto rolled = roll_back(home.path(), BundleTrust::developer(), {});
  ASSERT_FALSE(rolled);
  EXPECT_EQ(rolled.error().kind, Kind::NoEarlierVersion);
}

TEST_F(ApplyAndRollBack, PendingBecomesCurrentAndOthersArePruned) {
  for (const char* v : {"1", "2", "3", "stray"}) add_version(v, v);
  set(ptrs("2", "1", "3"));
  // Pending 3 becomes current and current 2 previous; the old previous 1 and the unnamed stray are
  // pruned.
  auto applied = apply_pending_version(home.path(), BundleTrust::developer(), {});
  ASSERT_TRUE(applied) << fmt_bundle_error(applied.error());
  EXPECT_EQ(*applied, "3");
  EXPECT_EQ(read_pointers(home.path()), ptrs("3", "2", nullptr));
  EXPECT_FALSE(fs::exists(versions() / "1"));
  EXPECT_FALSE(fs::exists(versions() / "stray"));
  EXPECT_TRUE(fs::exists(versions() / "2"));
}

// The folder the pending pointer named goes with it, never what a link in it leads to, so a
// later install of that version is not blocked by it.
TEST_F(ApplyAndRollBack, APendingVersionThatFailsIsSetAsideWithItsFolder) {
  TempDir outside;
  write_text(outside / "x/keep", "mine");
  add_version("1", "1");
  add_version("2", "other");  // its manifest names another version
  add_version("3", "3");
  fs::create_directory_symlink(outside.path(), versions() / "3/escape");
  struct Case {
    const char* pending;
    std::string error;
  };
  // 3 holds a link the bundle does not list, 2's manifest names another version so its checksum
  // fails, and missing has no folder. Previous and pending both name the bad version each round.
  const Case cases[] = {
      {"3", "The game folder holds a file the bundle does not list (escape)."},
      {"2", "A game file does not match its checksum (manifest.json)."},
      {"missing", fmt::format("This game bundle has no manifest: {} holds no manifest.json.",
                              (versions() / "missing").string())},
  };
  for (const auto& c : cases) {
    set(ptrs("1", c.pending, c.pending));
    auto applied = apply_pending_version(home.path(), BundleTrust::developer(), {});
    ASSERT_FALSE(applied) << c.pending;
    EXPECT_EQ(fmt_bundle_error(applied.error()), c.error);
    // A failed pending version is cleared from both pointers and its folder removed;
    // symlink_status looks at the entry itself, so even a dangling link would count as left
    // behind.
    EXPECT_EQ(read_pointers(home.path()), ptrs("1", nullptr, nullptr)) << c.pending;
    EXPECT_FALSE(fs::exists(fs::symlink_status(versions() / c.pending))) << c.pending;
  }
  EXPECT_TRUE(fs::exists(versions() / "1/game.bin"));
  EXPECT_EQ(read_text(outside / "x/keep"), "mine");

  make_bundle(outside / "bundle", "2", {{"game.bin", "two"}});
  // With versions/2 gone, installing version 2 is not blocked by the folder that failed.
  auto installed = install_bundle(home.path(), outside / "bundle", BundleTrust::developer(), {});
  EXPECT_TRUE(installed) << fmt_bundle_error(installed.error());
}

TEST_F(ApplyAndRollBack, PendingThatIsCurrentFailsButStays) {
  add_version("1", "1");
  write_text(versions() / "1/extra", "");
  set(ptrs("1", nullptr, "1"));
  // A pending version that is also current fails verification, but its folder stays since current
  // still uses it.
  auto applied = apply_pending_version(home.path(), BundleTrust::developer(), {});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind, Kind::ExtraFile);
  EXPECT_TRUE(fs::exists(versions() / "1/game.bin"));
}

TEST_F(ApplyAndRollBack, RollBackSwapsBackAndForth) {
  add_version("A", "A");
  add_version("B", "B");
  set(ptrs("B", "A", "A"));
  // Each roll_back swaps current and previous and clears pending, keeping both folders.
  auto first = roll_back(home.path(), BundleTrust::developer(), {});
  ASSERT_TRUE(first) << fmt_bundle_error(first.error());
  EXPECT_EQ(*first, "A");
  EXPECT_EQ(read_pointers(home.path()), ptrs("A", "B", nullptr));
  auto second = roll_back(home.path(), BundleTrust::developer(), {});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "B");
  EXPECT_EQ(read_pointers(home.path()), ptrs("B", "A", nullptr));
  EXPECT_TRUE(fs::exists(versions() / "A") && fs::exists(versions() / "B"));
}

TEST_F(ApplyAndRollBack, RollBackToABrokenVersionChangesNothing) {
  add_version("B", "B");
  set(ptrs("B", "A", "C"));
  // Neither a missing folder (NoManifest) nor a developer-made bundle checked against a signing
  // key (InstalledNotTrusted) changes a byte of the pointers file.
  const std::string before = read_text(versions() / "pointers.json");
  auto rolled = roll_back(home.path(), BundleTrust::developer(), {});
  ASSERT_FALSE(rolled);
  EXPECT_EQ(rolled.error().kind, Kind::NoManifest);
  add_version("A", "A");
  rolled = roll_back(home.path(), BundleTrust::signed_with(testing::test_public_key()), {});
  ASSERT_FALSE(rolled);
  EXPECT_EQ(rolled.error(), BundleError::with_text(Kind::InstalledNotTrusted, "A"));
  EXPECT_EQ(read_text(versions() / "pointers.json"), before);
}

// A pointer names one folder directly below versions; any other name (absolute, climbing, with
// a separator, the launcher's own entries) is dropped on its own: the other pointers still say
// what is installed, no reader is led out of the data home, and the operation that would use
// the name reports it.
TEST_F(ApplyAndRollBack, APointerNamingAnythingButAPlainFolderIsDroppedOnItsOwn) {
  TempDir outside;
  make_bundle(outside / "v", "v", {{"game.bin", "outside"}});
  add_version("1", "1");
  add_version("2", "2");
  // Absolute, climbing, with either separator, and the launcher's own entries.
  const std::string unsafe[] = {
      (outside / "v").string(),
      "../../" + outside.path().filename().string() + "/v",
      "../outside",
      "a/b",
      "..",
      "..\\x",
      "pointers.json.tmp",
      ".staging-2",
  };
  for (const auto& bad : unsafe) {
    SCOPED_TRACE(bad);
    const char* b = bad.c_str();
    set(ptrs(b, "1", nullptr));
    // As current, the name reads as absent, so no current version directory is found.
    EXPECT_EQ(read_pointers(home.path()), ptrs(nullptr, "1", nullptr));
    EXPECT_EQ(current_version_dir(home.path()), std::nullopt);

    set(ptrs("2", b, nullptr));
    EXPECT_EQ(read_pointers(home.path()), ptrs("2", nullptr, nullptr));
    EXPECT_EQ(current_version_dir(home.path()), versions() / "2");
    // As previous it is dropped on reading as well, yet roll_back reports the raw name as
    // UnsafePath.
    auto rolled = roll_back(home.path(), BundleTrust::developer(), {});
    ASSERT_FALSE(rolled);
    EXPECT_EQ(rolled.error().kind, Kind::UnsafePath);
    EXPECT_EQ(rolled.error().text, bad);

    set(ptrs("2", "1", b));
    EXPECT_EQ(read_pointers(home.path()), ptrs("2", "1", nullptr));
    // As pending, applying reports it and rewrites the pointers without it, leaving current and
    // previous in place.
    auto applied = apply_pending_version(home.path(), BundleTrust::developer(), {});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind, Kind::UnsafePath);
    EXPECT_EQ(applied.error().text, bad);
    // Cleared, and the current version untouched.
    EXPECT_EQ(read_text(versions() / "pointers.json").find(bad), std::string::npos);
    EXPECT_EQ(read_pointers(home.path()), ptrs("2", "1", nullptr));
    EXPECT_TRUE(fs::exists(versions() / "2/game.bin"));
  }
  EXPECT_EQ(read_text(outside / "v/game.bin"), "outside");
  EXPECT_TRUE(fs::exists(versions() / "1/game.bin"));
}

// Rolling back or applying killed at any step leaves pointers that name whole versions, and
// doing it again finishes the job.
TEST_F(ApplyAndRollBack, AKillAtAnyStepIsRecoveredByDoingItAgain) {
  add_version("A", "A");
  add_version("B", "B");
  add_version("C", "C");
  set(ptrs("B", "A", nullptr));
  // A kill at roll_back:checked leaves the pointers as they were, and a rerun completes the swap.
  ASSERT_EQ(testing::run_killed_at("roll_back:checked",
                                   [&] { (void)roll_back(home.path(), BundleTrust::developer(), {}); }),
            testing::Interrupted::AtStep);
  EXPECT_EQ(read_pointers(home.path()), ptrs("B", "A", nullptr));
  auto rolled = roll_back(home.path(), BundleTrust::developer(), {});
  ASSERT_TRUE(rolled);
  EXPECT_EQ(read_pointers(home.path()), ptrs("A", "B", nullptr));

  for (const std::string step : {"apply_pending_version:checked", "apply_pending_version:written"}) {
    SCOPED_TRACE(step);
    // The versions are made again each round, since the last round's apply pruned the one no
    // pointer named.
    for (const char* v : {"A", "B", "C"}) add_version(v, v);
    set(ptrs("A", "B", "C"));
    ASSERT_EQ(testing::run_killed_at(
                  step, [&] { (void)apply_pending_version(home.path(), BundleTrust::developer(), {}); }),
              testing::Interrupted::AtStep);
    // Whatever the kill left, every named version must pass quick verification, and a rerun must
    // finish with C current.
    const Pointers left = read_pointers(home.path());
    for (const auto& named : {left.current, left.previous, left.pending})
      if (named) {
        EXPECT_TRUE(quick_verify_bundle(versions() / *named, BundleTrust::developer())) << *named;
      }
    auto applied = apply_pending_version(home.path(), BundleTrust::developer(), {});
    ASSERT_TRUE(applied);
    EXPECT_EQ(read_pointers(home.path()).current, "C");
  }
}

}  // namespace
}  // namespace loader::store
