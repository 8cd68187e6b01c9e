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
