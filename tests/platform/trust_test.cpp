#include "platform/trust.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>

#include "support/temp_dir.hpp"

namespace loader::platform {
namespace {

namespace fs = std::filesystem;
using Why = Distrust::Why;

// One folder tree: the walk's answer for each path in it, by what it meets on the way.
TEST(Trust, WalksEveryFolderAndLinkOnTheWay) {
  testing::TempDir d;
  const fs::path base = fs::canonical(d.path());
  for (const char* folder : {"home", "open/home", "sticky/home", "closed"})
    fs::create_directories(base / folder);
  ASSERT_EQ(::chmod((base / "open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((base / "sticky").c_str(), 01777), 0);
  testing::write_text(base / "home" / "file", "x");
  fs::create_symlink(base / "home", base / "to-home");
  fs::create_symlink("../" + base.filename().string() + "/home", base / "up-to-home");
  fs::create_symlink(base / "open" / "home", base / "to-open");
  // Links that end the walk in the folder they lie in.
  fs::create_symlink(".", base / "sticky" / "self");
  fs::create_symlink("./", base / "sticky" / "self-slash");
  fs::create_symlink("..", base / "sticky" / "home" / "up");

  struct Case {
    const char* path;
    std::optional<Why> why;  // none: trusted
    const char* at = "";     // where the walk stopped, or the entry it refused
    bool complete = true;
  };
  const Case cases[] = {
      {"home", {}, "home"},
      {"home/file", {}, "home/file"},
      {"to-home", {}, "home"},
      {"up-to-home/file", {}, "home/file"},
      {"home/missing/deeper", {}, "home", false},
      // Others may add to a sticky folder, not move what is ours: on the way only.
      {"sticky/home", {}, "sticky/home"},
      {"sticky", Why::Writable, "sticky"},
      {"open", Why::Writable, "open"},
      {"open/home", Why::Writable, "open"},
      {"to-open", Why::Writable, "open"},
      {"home/file/below", Why::Unseen, "home/file"},
      // A link's end is an end, whatever its target looks like.
      {"sticky/self", Why::Writable, "sticky"},
      {"sticky/self-slash", Why::Writable, "sticky"},
      {"sticky/home/up", Why::Writable, "sticky"},
      {"sticky/self/home", {}, "sticky/home"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto walked = open_trusted(base / c.path);
    if (c.why) {
      ASSERT_FALSE(walked);
      EXPECT_EQ(walked.error().why, *c.why);
      EXPECT_EQ(walked.error().path, base / c.at);
    } else {
      ASSERT_TRUE(walked) << walked.error().path;
      EXPECT_EQ(walked->path, base / c.at);
      EXPECT_EQ(walked->complete, c.complete);
    }
  }

  // On from an entry already walked, under the same rules.
  auto from = open_trusted(base);
  ASSERT_TRUE(from);
  auto below = open_trusted_at(*from, "to-home/file");
  ASSERT_TRUE(below);
  EXPECT_EQ(below->path, base / "home/file");
  auto open_below = open_trusted_at(*from, "to-open/x");
  ASSERT_FALSE(open_below);
  EXPECT_EQ(open_below.error().path, base / "open");

  const fs::path open_file = base / "home" / "open-file";
  testing::write_text(open_file, "x");
  ASSERT_EQ(::chmod(open_file.c_str(), 0666), 0);
  auto file = distrust_at(from->fd.get(), "home", base / "home");
  EXPECT_EQ(file, std::nullopt);
  auto home = open_trusted(base / "home");
  ASSERT_TRUE(home);
  auto opened = distrust_at(home->fd.get(), "open-file", open_file);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->why, Why::Writable);
  EXPECT_EQ(opened->mode & 07777, 0666u);
}

// While a walk is held (one command), walks below it go on from the held folder, under the same
// rule, and walks elsewhere or up and out of it start from the root.
TEST(Trust, AHeldWalkIsWhereWalksBelowItGoOn) {
  testing::TempDir d;
  const fs::path base = fs::canonical(d.path());
  fs::create_directories(base / "home" / "versions");
  fs::create_directories(base / "home" / "open");
  fs::create_directories(base / "other");
  ASSERT_EQ(::chmod((base / "home" / "open").c_str(), 0777), 0);
  testing::write_text(base / "home" / "versions" / "file", "held");
  auto walked = open_trusted(base / "home");
  ASSERT_TRUE(walked);
  struct stat held_file {};
  ASSERT_EQ(::stat((base / "home/versions/file").c_str(), &held_file), 0);
  {
    HeldWalk held(base / "home", std::move(*walked));
    // The folder the path named when it was walked is the one walked on from, whatever the path
    // names now.
    fs::rename(base / "home", base / "moved");
    fs::create_directories(base / "home");
    auto file = open_trusted(base / "home/versions/file");
    ASSERT_TRUE(file) << file.error().path;
    EXPECT_TRUE(file->complete);
    EXPECT_EQ(file->path, base / "home/versions/file");
    struct stat st {};
    ASSERT_EQ(::fstat(file->fd.get(), &st), 0);
    EXPECT_EQ(st.st_ino, held_file.st_ino);

    auto open = open_trusted(base / "home/open/x");
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().why, Why::Writable);
    EXPECT_EQ(open.error().path, base / "home/open");

    auto made = make_trusted_folders(base / "home/logs/deeper");
    ASSERT_TRUE(made) << made.error().path;
    EXPECT_TRUE(fs::is_directory(base / "moved/logs/deeper"));

    auto same = make_trusted_folders(base / "home");
    ASSERT_TRUE(same);
    ASSERT_EQ(::fstat(same->fd.get(), &st), 0);
    struct stat moved {};
    ASSERT_EQ(::stat((base / "moved").c_str(), &moved), 0);
    EXPECT_EQ(st.st_ino, moved.st_ino);

    for (const fs::path& elsewhere : {base / "home/../home/versions/file", base / "homely/file"}) {
      SCOPED_TRACE(elsewhere);
      auto from_root = open_trusted(elsewhere);
      ASSERT_TRUE(from_root);
      EXPECT_FALSE(from_root->complete);
    }
  }
  auto after = open_trusted(base / "home/versions/file");
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->complete);
}

// What another user owns is never trusted, a link included: its owner chooses where it leads.
TEST(Trust, AnotherUsersEntryIsRefusedWhereverItStands) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's entries need root (chown)";
  testing::TempDir d;
  const fs::path base = fs::canonical(d.path());
  fs::create_directories(base / "hers" / "home");
  fs::create_directories(base / "mine");
  fs::create_symlink(base / "mine", base / "her-link");
  ASSERT_EQ(::chown((base / "hers").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::lchown((base / "her-link").c_str(), 65534, 65534), 0);
  for (const char* path : {"hers", "hers/home", "her-link"}) {
    SCOPED_TRACE(path);
    auto walked = open_trusted(base / path);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().why, Why::Owner);
    EXPECT_EQ(walked.error().owner, 65534u);
    EXPECT_EQ(walked.error().path, base / fs::path(path).begin()->native());
  }
  EXPECT_TRUE(open_trusted(base / "mine"));
}

// The data home's missing folders are made one at a time from the last folder the walk opened,
// each walked into as it is made: a link another user put at a missing step in a folder others
// may add to is refused, never followed, and nothing is made where it leads.
TEST(Trust, MissingFoldersAreMadeFromTheWalk) {
  testing::TempDir d;
  const fs::path base = fs::canonical(d.path());
  fs::create_directories(base / "sticky");
  ASSERT_EQ(::chmod((base / "sticky").c_str(), 01777), 0);
  auto made = make_trusted_folders(base / "sticky" / "a" / "b" / "home");
  ASSERT_TRUE(made) << made.error().path;
  EXPECT_TRUE(made->complete);
  EXPECT_EQ(made->path, base / "sticky/a/b/home");
  EXPECT_TRUE(fs::is_directory(base / "sticky/a/b/home"));
  struct stat st {};
  ASSERT_EQ(::stat((base / "sticky/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);

  testing::write_text(base / "file", "x");
  auto through_file = make_trusted_folders(base / "file" / "home");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().why, Why::Unseen);
  EXPECT_EQ(through_file.error().path, base / "file");

  if (::geteuid() != 0) GTEST_SKIP() << "another user's link needs root (lchown)";
  fs::create_directories(base / "elsewhere");
  fs::create_symlink(base / "elsewhere", base / "sticky" / "raced");
  ASSERT_EQ(::lchown((base / "sticky" / "raced").c_str(), 65534, 65534), 0);
  auto refused = make_trusted_folders(base / "sticky" / "raced" / "home");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().why, Why::Owner);
  EXPECT_EQ(refused.error().path, base / "sticky" / "raced");
  EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
}

// File systems whose modes their mount's options fix, told by the type mountinfo gives.
TEST(Trust, ModesFixedByTheMountAreTold) {
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 8:17 / /media/usb rw,nosuid shared:20 - vfat /dev/sdb1 rw,uid=1000,fmask=0000\n"
      "41 22 8:18 / /media/win rw,nosuid shared:21 - fuseblk /dev/sdb2 rw,user_id=0,allow_other\n";
  EXPECT_EQ(modes_fixed_by_mount(mountinfo, makedev(8, 1)), "");
  EXPECT_EQ(modes_fixed_by_mount(mountinfo, makedev(8, 17)), "vfat");
  EXPECT_EQ(modes_fixed_by_mount(mountinfo, makedev(8, 18)), "fuseblk");
  EXPECT_EQ(modes_fixed_by_mount(mountinfo, makedev(9, 9)), "");
}

}  // namespace
}  // namespace loader::platform
