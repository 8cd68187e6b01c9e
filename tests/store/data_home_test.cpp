#include <gtest/gtest.h>

#include "store/data_home.hpp"
#include "support/temp_dir.hpp"

namespace loader::store {
namespace {

namespace fs = std::filesystem;

// Made absolute against the current folder, and nothing else: the spelling is kept byte for byte.
TEST(DataHome, Resolution) {
  const fs::path here = fs::current_path();
  {
    testing::ScopedEnv h("REVOVAVOVIV_HOME", " spaced home ");
    EXPECT_EQ(data_home(), here / " spaced home ");
  }
  {
    testing::ScopedEnv h("REVOVAVOVIV_HOME", "");
    testing::ScopedEnv x("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(data_home(), fs::path("/xdg/Ziderevuviv-Evaz"));
  }
  {
    testing::ScopedEnv h("REVOVAVOVIV_HOME", nullptr);
    testing::ScopedEnv x("XDG_DATA_HOME", nullptr);
    testing::ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(data_home().native(), (here / "./Ziderevuviv-Evaz").native());
  }
}

TEST(DataHome, EnsureDataDirs) {
  testing::TempDir dir;
  auto home = dir / "a" / "home";
  ASSERT_TRUE(ensure_data_dirs(home));
  for (const char* name : {"versions", "game", "logs", "backups"})
    EXPECT_TRUE(fs::is_directory(home / name)) << name;
  EXPECT_TRUE(ensure_data_dirs(home));

  auto blocked = dir / "blocked";
  testing::write_text(blocked / "versions", "a file in the way");
  auto refused = ensure_data_dirs(blocked);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().path, blocked / "versions");
  for (const char* name : {"game", "logs", "backups"}) EXPECT_FALSE(fs::exists(blocked / name)) << name;
}

}  // namespace
}  // namespace loader::store
