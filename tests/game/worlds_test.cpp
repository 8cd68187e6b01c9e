/*
 * Tests how world folders are found under a home's saves folder. It covers which folders count as
 * worlds, how they are ordered, and the size, icon and last-played time each one reports; it also
 * tests the folder-name rule and the size walk underneath. The helpers build a world as a folder
 * holding a level.dat and can pin its modification time, so each test lays out a tree and compares
 * what list_worlds returns.
 */
#include "game/worlds.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace loader::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using loader::testing::TempDir;
using loader::testing::write_text;

// Sets the access and modification times to whole seconds, dropping any sub-second part of when.
// AT_SYMLINK_NOFOLLOW changes a link itself rather than its target. A failed ASSERT here only
// returns from this helper, not from the calling test.
void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when) {
  auto since = when.time_since_epoch();
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A world is a folder under saves_dir holding a level.dat. The level text defaults to five bytes;
// callers pass a longer string when they need the size count to add up exactly.
fs::path make_world(const TempDir& home, const std::string& name, std::string level = "level") {
  auto world = saves_dir(home.path()) / name;
  write_text(world / "level.dat", level);
  return world;
}

// Reduces entries to their names so that order checks compare plain string vectors.
std::vector<std::string> names(const std::vector<WorldEntry>& worlds) {
  std::vector<std::string> out;
  for (const auto& w : worlds) out.push_back(w.name);
  return out;
}

TEST(WorldFolderName, Rule) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Accepted names include a 255-character name, "..." and a trailing dash. Rejected names include
  // a leading dash, a colon, either slash, ".", "..", the empty name and 256 characters.
  const Case cases[] = {
      {"My World", true}, {"...", true},  {"caf\xc3\xa9", true}, {std::string(255, 'a'), true},
      {"-world", false},  {"a:b", false}, {"a/b", false},        {"a\\b", false},
      {".", false},       {"..", false},  {"", false},           {std::string(256, 'a'), false},
      {"bad\xff", false}, {"w-", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_world_folder_name(c.name), c.ok) << c.name;
  // The string is built with an explicit length of 3 because a plain literal would end at the NUL
  // byte.
  EXPECT_FALSE(is_world_folder_name(std::string("a\0b", 3)));
}

// Only "Real" should appear. An empty folder, a level.dat that is a folder, a loose file, a linked
// world, a linked level.dat and a named pipe are all skipped.
TEST(Worlds, OnlyFoldersWithALevelFileAreWorlds) {
  TempDir home;
  make_world(home, "Real");
  fs::create_directories(saves_dir(home.path()) / "Empty");
  fs::create_directories(saves_dir(home.path()) / "LevelIsFolder" / "level.dat");
  write_text(saves_dir(home.path()) / "loose.txt", "x");
  // Links never count: one to a real world outside, and a level.dat that is a link.
  TempDir outside;
  write_text(outside / "Elsewhere" / "level.dat", "x");
  fs::create_directory_symlink(outside / "Elsewhere", saves_dir(home.path()) / "Linked");
  fs::create_directories(saves_dir(home.path()) / "LinkedLevel");
  fs::create_symlink(outside / "Elsewhere" / "level.dat",
                     saves_dir(home.path()) / "LinkedLevel" / "level.dat");
  ::mkfifo((saves_dir(home.path()) / "pipe").c_str(), 0600);
  auto worlds = list_worlds(home.path());
  EXPECT_EQ(names(worlds), std::vector<std::string>{"Real"});
  // The reported path is saves_dir joined with the folder name, not a resolved or canonical path.
  EXPECT_EQ(worlds[0].path, saves_dir(home.path()) / "Real");
}

TEST(Worlds, MissingSavesFolderListsNothing) {
  TempDir home;
  EXPECT_TRUE(list_worlds(home.path()).empty());
}

// Newer level.dat times come first. The three worlds that share a time fall back to byte order, so
// "B" and "Ba" sort before "a" because uppercase letters have lower byte values.
TEST(Worlds, NewestFirstThenUntimedThenByteOrder) {
  TempDir home;
  auto now = std::chrono::system_clock::now();
  set_mtime(make_world(home, "DayOld") / "level.dat", now - 24h);
  set_mtime(make_world(home, "HourOld") / "level.dat", now - 1h);
  set_mtime(make_world(home, "a") / "level.dat", now - 48h);
  set_mtime(make_world(home, "B") / "level.dat", now - 48h);
  set_mtime(make_world(home, "Ba") / "level.dat", now - 48h);
  auto worlds = list_worlds(home.path());
  EXPECT_EQ(names(worlds), (std::vector<std::string>{"HourOld", "DayOld", "B", "Ba", "a"}));

  // Entries without a time go last, by name; equal entries keep their order.
  std::vector<WorldEntry> mixed{
      {"b", {}, {}, 0, {}}, {"a", {}, {}, 1, {}}, {"t", {}, {}, 0, now}, {"a", {}, {}, 2, {}}};
  // "t" is the only entry with a time, so it leads. The untimed entries follow by name, and the
  // two "a" entries keep their sizes in the order 1 then 2, which shows the sort is stable.
  sort_worlds(mixed);
  EXPECT_EQ(names(mixed), (std::vector<std::string>{"t", "a", "a", "b"}));
  EXPECT_EQ(mixed[1].size, 1u);
  EXPECT_EQ(mixed[2].size, 2u);
  // Longer lists sort the same way.
  std::vector<WorldEntry> many;
  // Names repeat as i % 10 while size records the insertion index, so within each name the sizes
  // must still rise after sorting.
  for (int i = 0; i < 50; ++i)
    many.push_back({std::to_string(i % 10), {}, {}, static_cast<std::uint64_t>(i), {}});
  sort_worlds(many);
  for (std::size_t i = 1; i < many.size(); ++i) {
    ASSERT_LE(many[i - 1].name, many[i].name);
    if (many[i - 1].name == many[i].name) {
      ASSERT_LT(many[i - 1].size, many[i].size);
    }
  }
}

// Size sums every file in the world, nested folders included. A folder named icon.png does not
// count as an icon, and a world with a level.dat gets a last-played time.
TEST(Worlds, SizeIconAndTime) {
  TempDir home;
  auto world = make_world(home, "W", std::string(100, 'l'));
  write_text(world / "region" / "r.0.0.mca", std::string(1000, 'r'));
  write_text(world / "deep" / "a" / "b" / "c.dat", std::string(10, 'c'));
  fs::create_directories(world / "icon.png");  // a folder is no icon
  TempDir outside;
  write_text(outside / "big", std::string(100000, 'b'));
  fs::create_symlink(outside / "big", world / "link");
  fs::create_directory_symlink(outside.path(), world / "dirlink");
  auto worlds = list_worlds(home.path());
  ASSERT_EQ(worlds.size(), 1u);
  // list_worlds counts each symlink by the length of its target path instead of following it: the
  // file link points at outside/big and the folder link at outside itself. This differs from
  // folder_size below, where links count as zero.
  const auto link_size = (outside / "big").string().size() + outside.path().string().size();
  EXPECT_EQ(worlds[0].size, 100u + 1000u + 10u + link_size);
  EXPECT_FALSE(worlds[0].icon);
  EXPECT_TRUE(worlds[0].last_played);

  // Once a regular file replaces the folder, the entry reports its path as the icon.
  fs::remove(world / "icon.png");
  write_text(world / "icon.png", "png");
  worlds = list_worlds(home.path());
  EXPECT_EQ(worlds[0].icon, world / "icon.png");
}

// Links add nothing, a missing folder gives 0 rather than an error, and a stop requested before
// the walk starts makes it count nothing.
TEST(FolderSize, LinksCountNothingAndMissingIsZero) {
  TempDir dir;
  write_text(dir / "ten", std::string(10, 't'));
  TempDir outside;
  write_text(outside / "big", std::string(100000, 'b'));
  fs::create_symlink(outside / "big", dir / "link");
  fs::create_directory_symlink(outside.path(), dir / "dirlink");
  EXPECT_EQ(folder_size(dir.path(), {}), 10u);
  EXPECT_EQ(folder_size(dir / "missing", {}), 0u);
  // Stopped before it starts: the walk counts nothing.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(folder_size(dir.path(), stop.get_token()), 0u);
}

// The tree is 300 folders deep, with "top" at the root and "mid" at depth 101. Both folder_size
// and world_size must finish and return 5 + 7 = 12.
TEST(FolderSize, VeryDeepTreeEndsAndCountsWhatItReaches) {
  TempDir dir;
  fs::path at = dir.path();
  write_text(at / "top", std::string(5, 'x'));
  for (int i = 0; i < 300; ++i) {
    // mkdir is called one level at a time because each step descends into the folder just made.
    ASSERT_EQ(::mkdir((at / "d").c_str(), 0755), 0);
    at /= "d";
    if (i == 100) write_text(at / "mid", std::string(7, 'x'));
  }
  EXPECT_EQ(folder_size(dir.path(), {}), 12u);
  EXPECT_EQ(world_size(dir.path()), 12u);
}

}  // namespace
}  // namespace loader::game
