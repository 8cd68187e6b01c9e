#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/atomic_file.hpp"
#include "platform/lock_file.hpp"
#include "support/temp_dir.hpp"

namespace loader::core {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesTargetAndLeavesNoTemporary) {
  testing::TempDir dir;
  auto target = dir / "settings.json";
  testing::write_text(target, "old");
  ASSERT_TRUE(write_file_atomic(target, "new", {.turn = json_tmp_sibling(target)}));
  EXPECT_EQ(testing::read_text(target), "new");
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
  EXPECT_EQ(json_tmp_sibling(dir / "versions" / "pointers.json"), dir / "versions" / "pointers.json.tmp");
  ASSERT_TRUE(write_file_atomic(dir / "random", "x"));
  std::size_t count = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++count;
  EXPECT_EQ(count, 2u);
}

TEST(AtomicFile, SecretModeAndFailureKeepsTarget) {
  testing::TempDir dir;
  auto target = dir / "key";
  ASSERT_TRUE(write_file_atomic(target, "s", {.mode = 0600}));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary cannot be created in a missing folder: the target stays as it was.
  auto r = write_file_atomic(target, "t", {.turn = dir / "missing" / "x.tmp"});
  EXPECT_FALSE(r);
  EXPECT_EQ(testing::read_text(target), "s");
}

TEST(AtomicFile, FailedRenameLeavesNoTemporaryBehind) {
  testing::TempDir dir;
  // A folder with contents cannot be replaced by a file: the rename fails after the
  // temporary was written, and the temporary must not be left to pile up.
  fs::create_directories(dir / "target" / "inside");
  for (const AtomicWriteOptions& options :
       {AtomicWriteOptions{}, AtomicWriteOptions{.turn = dir / "target.json.tmp"}}) {
    EXPECT_FALSE(write_file_atomic(dir / "target", "x", options));
    std::vector<fs::path> names;
    for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<fs::path>{"target"});
    EXPECT_TRUE(fs::is_directory(dir / "target" / "inside"));
  }
}

TEST(AtomicFile, WritersSharingATemporaryNameTakeTurns) {
  testing::TempDir dir;
  auto target = dir / "settings.json";
  const std::string contents[2] = {std::string(256 << 10, 'a'), std::string(256 << 10, 'b')};
  std::atomic<bool> done = false;
  std::atomic<int> failures = 0, torn = 0;
  auto writer = [&](int k) {
    for (int n = 0; n < 150; ++n)
      if (!write_file_atomic(target, contents[k], {.turn = json_tmp_sibling(target)})) ++failures;
  };
  // Every read of the target must see one whole write, never an emptied or half-written file.
  std::thread reader([&] {
    while (!done) {
      auto text = read_file(target);
      if (text && *text != contents[0] && *text != contents[1]) ++torn;
    }
  });
  std::thread first(writer, 0), second(writer, 1);
  first.join();
  second.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

// A writer killed between creating its temporary and the rename leaves the temporary behind:
// the next write of the same file takes it away. A temporary another writer still fills, and
// names that only look like one, stay; writers of one file never take each other's.
TEST(AtomicFile, LeftoverTemporariesGoAtTheNextWrite) {
  testing::TempDir dir;
  const auto target = dir / "account.json";
  const auto left = dir / "account.json.0123456789abcdef.tmp";
  testing::write_text(left, "{\"na");
  const auto busy = dir / "account.json.fedcba9876543210.tmp";
  testing::write_text(busy, "");
  platform::UniqueFd filling(::open(busy.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(platform::lock_descriptor(filling.get(), platform::LockKind::Exclusive, platform::LockWait::No),
            platform::LockResult::Taken);
  const std::vector<std::string> alike = {"account.json.0123.tmp", "account.json.0123456789ABCDEF.tmp",
                                          "game.version.0123456789abcdef.tmp", "account.json.tmp",
                                          "xaccount.json.0123456789abcdef.tmp"};
  for (const auto& name : alike) testing::write_text(dir / name, "not ours");

  ASSERT_TRUE(write_file_atomic(target, "{}"));
  EXPECT_EQ(testing::read_text(target), "{}");
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(busy));
  for (const auto& name : alike) EXPECT_TRUE(fs::exists(dir / name)) << name;

  EXPECT_TRUE(is_temp_sibling_name("manifest.json.00ff00ff00ff00ff.tmp", "manifest.json"));
  EXPECT_FALSE(is_temp_sibling_name("manifest.json.00ff00ff00ff00ff.tmp", "manifest.sig"));

  std::atomic<int> failures = 0;
  auto writer = [&] {
    for (int n = 0; n < 100; ++n)
      if (!write_file_atomic(target, "{}")) ++failures;
  };
  std::thread first(writer), second(writer);
  first.join();
  second.join();
  EXPECT_EQ(failures, 0);
  filling.reset();
  ASSERT_TRUE(write_file_atomic(target, "{}"));
  for (auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(is_temp_sibling_name(e.path().filename().native(), "account.json")) << e.path();
}

// What stands at the writers' turn is never written through and never becomes the file: another
// user's empty file there (one she left for the player's next write to fill, rename into place
// and leave hers) fails the write, and nothing of hers changes.
TEST(AtomicFile, AnotherUsersFileAtTheTurnIsNeverTheTarget) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root (chown)";
  testing::TempDir dir;
  const auto target = dir / "settings.json";
  const auto turn = json_tmp_sibling(target);
  testing::write_text(turn, "");
  ASSERT_EQ(::chown(turn.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(turn.c_str(), 0666), 0);
  for (bool updating : {false, true}) {
    SCOPED_TRACE(updating ? "update" : "write");
    const auto written =
        updating ? update_file_atomic(
                       target, 1 << 20,
                       [](const auto&) { return std::expected<std::string, std::error_code>("{}"); },
                       {.mode = 0600, .turn = turn})
                 : write_file_atomic(target, "{}", {.mode = 0600, .turn = turn});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(),
              turn.string() +
                  ", the file its writers take turns on, belongs to another user; it can be removed once no "
                  "other window or command is running");
    EXPECT_FALSE(fs::exists(target));
    struct stat st {};
    ASSERT_EQ(::lstat(turn.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_size, 0);
  }
  // The player's own leftover there is a turn like any other, and goes once the write is made.
  ASSERT_EQ(::chown(turn.c_str(), 0, 0), 0);
  ASSERT_TRUE(write_file_atomic(target, "{}", {.mode = 0600, .turn = turn}));
  struct stat st {};
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(turn));
}

TEST(AtomicFile, ReadFileHonoursItsCap) {
  testing::TempDir dir;
  testing::write_text(dir / "f", std::string(100, 'a'));
  EXPECT_EQ(read_file(dir / "f", 100).value().size(), 100u);
  EXPECT_EQ(read_file(dir / "f", 99).error(), std::errc::file_too_large);
  EXPECT_EQ(read_file(dir.path()).error(), std::errc::is_a_directory);
}

// A pipe with no writer would hold a blocking reader for ever, a device would never end:
// both are refused before a byte is read, also behind a link.
TEST(AtomicFile, ReadsOnlyRegularFiles) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe", dir / "to-pipe");
  fs::create_symlink("/dev/zero", dir / "zero");
  for (const char* name : {"pipe", "to-pipe", "zero"}) {
    EXPECT_EQ(read_file(dir / name).error(), not_a_regular_file()) << name;
    EXPECT_EQ(read_file_prefix(dir / name, 10).error(), not_a_regular_file()) << name;
  }
  EXPECT_EQ(not_a_regular_file().message(), "Not a regular file");

  testing::write_text(dir / "f", "abc");
  fs::create_symlink(dir / "f", dir / "link");
  EXPECT_EQ(read_file(dir / "link").value(), "abc");
  EXPECT_EQ(read_file(dir / "link", 10, Links::Refuse).error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(read_file_prefix(dir / "f", 2).value(), "ab");
  EXPECT_EQ(read_file_prefix(dir / "f", 10).value(), "abc");
  EXPECT_EQ(read_file(dir / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(open_regular_file(dir.path()).error(), std::errc::is_a_directory);
}

}  // namespace
}  // namespace loader::core
