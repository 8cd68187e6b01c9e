#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/lock_file.hpp"
#include "store/data_home.hpp"
#include "store/data_lock.hpp"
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
    // Printed as it is used: no "." steps.
    testing::ScopedEnv h("REVOVAVOVIV_HOME", "./a/./b/");
    EXPECT_EQ(data_home().native(), (here / "a" / "b" / "").native());
  }
  {
    // Without HOME the home folder comes from the password database, never the current folder
    // (a shared one such as /tmp would give the data home to whoever made the name first).
    testing::ScopedEnv h("REVOVAVOVIV_HOME", nullptr);
    testing::ScopedEnv x("XDG_DATA_HOME", nullptr);
    testing::ScopedEnv home("HOME", nullptr);
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(data_home().native(), (fs::path(user->pw_dir) / ".local/share/Ziderevuviv-Evaz").native());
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

// Without file locks the data lock is had all the same, said once; any other failure to lock
// still refuses.
TEST(DataLock, AFileSystemWithoutLocksGoesOnAndSaysSo) {
  testing::TempDir dir;
  std::vector<std::string> told;
  const LockWaitNotice notice = [&](std::string_view text) { told.emplace_back(text); };
  platform::fail_locks_with(ENOLCK);
  {
    auto lock = DataLock::take(dir.path(), notice);
    ASSERT_TRUE(lock);
    auto nested = DataLock::take(dir.path(), notice);
    ASSERT_TRUE(nested);
  }
  EXPECT_EQ(told, std::vector<std::string>{no_locks_warning(dir.path())});
  platform::fail_locks_with(EIO);
  auto refused = DataLock::take(dir.path(), notice);
  platform::fail_locks_with(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Could not lock " + (dir / DATA_LOCK_FILE).string() + " (Input/output error).");
  EXPECT_TRUE(DataLock::take(dir.path(), notice));
  EXPECT_EQ(told.size(), 1u);
}

}  // namespace
}  // namespace loader::store
