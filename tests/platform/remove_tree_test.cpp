#include "platform/remove_tree.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/deep_tree.hpp"
#include "support/temp_dir.hpp"

namespace loader::platform {
namespace {

namespace fs = std::filesystem;

TEST(RemoveTree, ThirtyThousandLevelsGoWithFewDescriptors) {
  testing::TempDir dir;
  const auto top = dir / "deep";
  ASSERT_TRUE(testing::make_deep_tree(top, 30'000));
  // Far fewer descriptors than levels: a walk that holds one per level fails here.
  testing::DescriptorLimit limit(128);
  auto removed = remove_tree(top);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(fs::exists(top));
}

TEST(RemoveTree, FilesFoldersAndLinksGoButLinkTargetsStay) {
  testing::TempDir dir;
  testing::write_text(dir / "outside" / "keep.txt", "kept");
  const auto top = dir / "tree";
  testing::write_text(top / "a" / "b" / "c.txt", "x");
  testing::write_text(top / "a" / "d.txt", "y");
  fs::create_directories(top / "empty");
  fs::create_directory_symlink(dir / "outside", top / "a" / "link");
  fs::create_symlink(dir / "outside" / "keep.txt", top / "file-link");
  ASSERT_TRUE(remove_tree(top));
  EXPECT_FALSE(fs::exists(top));
  EXPECT_EQ(testing::read_text(dir / "outside" / "keep.txt"), "kept");

  // A single file, a link to a folder (the link goes, not the folder) and nothing at all.
  ASSERT_TRUE(remove_tree(dir / "outside" / "keep.txt"));
  EXPECT_FALSE(fs::exists(dir / "outside" / "keep.txt"));
  fs::create_directory_symlink(dir / "outside", dir / "to-outside");
  ASSERT_TRUE(remove_tree(dir / "to-outside"));
  EXPECT_TRUE(fs::is_directory(dir / "outside"));
  EXPECT_TRUE(remove_tree(dir / "no-such-thing"));
}

// Below the data home a removal walks one name at a time and follows only a link that the
// player made in a folder nobody else can change (a player may move a folder to another disk);
// another user's link, or any link in a folder others may write, stops it, and the entry itself
// is never followed.
TEST(RemoveBelow, FollowsOnlyThePlayersOwnLinksInTheirOwnFolders) {
  struct Case {
    const char* what;
    mode_t home_mode;
    uid_t link_owner;  // 0: the test's own user
    gid_t home_group;  // 0: the test's own; else a group of others (a user's private group is theirs)
    bool followed;
  };
  const Case cases[] = {
      {"the player's link", 0755, 0, 0, true},
      {"another user's link", 0755, 65534, 0, false},
      {"the player's link in a folder others may write", 0777, 0, 0, false},
      {"the player's link in a folder a group of others may write", 0775, 0, 65534, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.link_owner != 0 || c.home_group != 0) && ::geteuid() != 0)
      GTEST_SKIP() << "another user's link or group needs root (lchown)";
    testing::TempDir dir;
    const auto home = dir / "home";
    testing::write_text(dir / "disk/old/file", "x");
    fs::create_directories(home);
    fs::create_directory_symlink(dir / "disk", home / "versions");
    if (c.link_owner != 0) {
      ASSERT_EQ(::lchown((home / "versions").c_str(), c.link_owner, c.link_owner), 0);
    }
    if (c.home_group != 0) {
      ASSERT_EQ(::chown(home.c_str(), static_cast<uid_t>(-1), c.home_group), 0);
    }
    ASSERT_EQ(::chmod(home.c_str(), c.home_mode), 0);
    auto removed = remove_below(home, home / "versions/old");
    EXPECT_EQ(removed.has_value(), c.followed);
    EXPECT_EQ(fs::exists(dir / "disk/old/file"), !c.followed);
    auto opened = open_folder_below(home, home / "versions");
    EXPECT_EQ(opened.has_value(), c.followed);
  }
}

TEST(RemoveBelow, NeverFollowsTheEntryAndNeverLeavesTheBase) {
  testing::TempDir dir;
  const auto home = dir / "home";
  testing::write_text(dir / "outside/keep.txt", "kept");
  testing::write_text(home / "live/a/files/f", "f");
  fs::create_directory_symlink(dir / "outside", home / "live/b");
  ASSERT_TRUE(remove_below(home, home / "live/b"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "live/b")));
  EXPECT_EQ(testing::read_text(dir / "outside/keep.txt"), "kept");
  ASSERT_TRUE(remove_below(home, home / "live/a"));
  EXPECT_FALSE(fs::exists(home / "live/a"));
  EXPECT_TRUE(remove_below(home, home / "missing/deeper"));  // nothing there to remove

  const std::error_code invalid = std::make_error_code(std::errc::invalid_argument);
  for (const fs::path& p : {home, home / "live/..", dir / "outside", home / "../outside/keep.txt"}) {
    EXPECT_EQ(remove_below(home, p).error(), invalid) << p;
  }
  EXPECT_EQ(testing::read_text(dir / "outside/keep.txt"), "kept");
  EXPECT_TRUE(fs::is_directory(home / "live"));
}

// Every folder made is at most 0755 and never wider than the umask allows: a loose umask must
// not let other users rename what is inside away, and a strict one is never undone.
TEST(MakeFolders, NoWiderThan0755OrTheUmask) {
  const std::pair<mode_t, mode_t> cases[] = {{000, 0755}, {002, 0755}, {022, 0755}, {077, 0700}, {027, 0750}};
  for (const auto& [mask, wanted] : cases) {
    SCOPED_TRACE(mask);
    testing::TempDir dir;
    const mode_t old = ::umask(mask);
    auto made = make_folders(dir / "a/b/c");
    ::umask(old);
    ASSERT_TRUE(made) << made.error().message();
    for (const char* folder : {"a", "a/b", "a/b/c"})
      EXPECT_EQ(fs::status(dir / folder).permissions(), fs::perms(wanted)) << folder;
  }
}

}  // namespace
}  // namespace loader::platform
