#include "platform/folder_watch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace loader::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The watch's thread hears of a change a moment after it is made. The limit only keeps a
// watch that never hears from hanging the test: a loaded machine may take its time.
bool soon(const std::function<bool()>& happened) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!happened()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

struct Watched {
  testing::TempDir dir;
  fs::path folder = dir / "capes" / "cache";
  std::shared_ptr<ChangeCounter> changes = std::make_shared<ChangeCounter>(0);
  std::unique_ptr<FolderWatch> watch;

  Watched() {
    testing::write_text(folder / "old.png", "old");
    testing::write_text(dir / "capes" / "mine.png", "mine");
    auto started = FolderWatch::start(folder, changes);
    EXPECT_TRUE(started) << started.error().message();
    if (started) watch = std::move(*started);
  }
  // Runs `change` and waits for the watch to hear of it.
  bool heard(const std::function<void()>& change) {
    const auto before = changes->load();
    change();
    return soon([&] { return changes->load() != before; });
  }
};

TEST(FolderWatch, EveryChangeToTheFolderIsHeardAndTheWatchStands) {
  Watched w;
  ASSERT_TRUE(w.watch);
  const fs::path& f = w.folder;
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"a file made", [&] { testing::write_text(f / "new.png", "new"); }},
      {"a file written over in place", [&] { testing::write_text(f / "old.png", "rewritten"); }},
      {"a file renamed in",
       [&] {
         testing::write_text(w.dir / "elsewhere.png", "x");
         fs::rename(w.dir / "elsewhere.png", f / "moved-in.png");
       }},
      {"a file renamed within", [&] { fs::rename(f / "moved-in.png", f / "renamed.png"); }},
      {"a file renamed out", [&] { fs::rename(f / "renamed.png", w.dir / "out.png"); }},
      {"a file's permissions", [&] { fs::permissions(f / "old.png", fs::perms::owner_read); }},
      {"a file removed", [&] { fs::remove(f / "new.png"); }},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(w.heard(c.change)) << c.what;
    EXPECT_TRUE(w.watch->live()) << c.what;
  }
  // Other files beside the folder change nothing; the folder's change after them is heard,
  // and the watch still stands.
  testing::write_text(w.dir / "capes" / "mine.png", "changed");
  fs::remove(w.dir / "capes" / "mine.png");
  EXPECT_TRUE(w.heard([&] { testing::write_text(f / "last.png", "x"); }));
  EXPECT_TRUE(w.watch->live());
}

TEST(FolderWatch, TheFolderGoneMovedOrReplacedEndsTheWatch) {
  struct Case {
    const char* what;
    std::function<void(const Watched&)> change;
  } cases[] = {
      {"removed", [](const Watched& w) { fs::remove_all(w.folder); }},
      {"renamed", [](const Watched& w) { fs::rename(w.folder, w.dir / "capes" / "other"); }},
      {"its parent renamed", [](const Watched& w) { fs::rename(w.dir / "capes", w.dir / "moved"); }},
      {"another folder renamed over it",
       [](const Watched& w) {
         fs::remove_all(w.folder);  // rename(2) replaces only an empty folder
         fs::create_directories(w.dir / "capes" / "fresh");
         fs::rename(w.dir / "capes" / "fresh", w.folder);
       }},
  };
  for (const auto& c : cases) {
    Watched w;
    ASSERT_TRUE(w.watch) << c.what;
    const auto before = w.changes->load();
    c.change(w);
    EXPECT_TRUE(soon([&] { return !w.watch->live(); })) << c.what;
    EXPECT_NE(w.changes->load(), before) << c.what;
  }
}

TEST(FolderWatch, AMissingFolderIsRefusedAndNoThreadOutlivesItsWatch) {
  testing::TempDir dir;
  auto changes = std::make_shared<ChangeCounter>(0);
  auto missing = FolderWatch::start(dir / "none", changes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  testing::write_text(dir / "file", "x");
  EXPECT_FALSE(FolderWatch::start(dir / "file", changes));

  const std::size_t threads = thread_count();
  for (int i = 0; i < 20; ++i) {
    auto watch = FolderWatch::start(dir.path(), changes);
    ASSERT_TRUE(watch) << watch.error().message();
    // Half of them stopped after their folder's change has woken them.
    if (i % 2) testing::write_text(dir / "file", std::to_string(i));
  }
  EXPECT_EQ(thread_count(), threads);
}

}  // namespace
}  // namespace loader::platform
