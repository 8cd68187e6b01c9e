#include "archive/unpack.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/deep_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace loader::archive {
namespace {

namespace fs = std::filesystem;
using testing::build_zip;
using testing::TempDir;
using testing::unix_attributes;
using testing::zip_file;
using testing::zip_folder;
using testing::ZipTestEntry;

const fs::path FIXTURES = ARCHIVE_FIXTURES;
constexpr const char* DAMAGED = "The update archive is damaged.";
constexpr const char* TOO_BIG =
    "The update archive unpacks to more than a game should, so it was not unpacked.";
constexpr const char* UNSAFE = "The update archive holds an unsafe path, so it was not unpacked.";
constexpr const char* LINK = "The update archive holds a link, so it was not unpacked.";
constexpr const char* NO_BUNDLE = "The update archive does not hold a game bundle.";
constexpr const char* NO_LAUNCHER = "The launcher archive contains no Revovavoviv.";

// Every file and folder below root, as "path" or "path/" for folders, sorted.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    auto rel = fs::relative(item.path(), root).generic_string();
    out.push_back(item.is_directory() ? rel + "/" : rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class UnpackTest : public ::testing::Test {
 protected:
  fs::path archive(const std::vector<ZipTestEntry>& entries, testing::ZipTestOptions options = {}) {
    const auto path = dir_ / fmt::format("archive{}.zip", counter_++);
    testing::write_text(path, build_zip(entries, options));
    return path;
  }
  std::string game_error(const std::vector<ZipTestEntry>& entries) {
    return outcome(unpack_game_archive(archive(entries), target()));
  }
  std::string launcher_error(const std::vector<ZipTestEntry>& entries) {
    return outcome(unpack_launcher_archive(archive(entries), target()));
  }
  std::string outcome(const std::expected<void, std::string>& result) {
    if (result) return "success";
    EXPECT_FALSE(fs::exists(fs::symlink_status(target()))) << "a failed unpacking left its target behind";
    return result.error();
  }
  fs::path target() const { return dir_ / "out" / "target"; }

  TempDir dir_;
  int counter_ = 0;
};

TEST_F(UnpackTest, UnpacksGameArchiveAtTheRoot) {
  auto tool = zip_file("bin/tool", "#!/bin/sh\n");
  tool.external_attributes = unix_attributes(0100775);
  auto setuid = zip_file("bin/plain", "p");
  setuid.external_attributes = unix_attributes(0104644);
  auto dos = zip_file("dos.bat", "@echo off");
  dos.host_system = 0;
  dos.external_attributes = 0x20;
  auto none = zip_file("none.txt", "n");
  none.external_attributes = 0;
  ASSERT_TRUE(unpack_game_archive(archive({zip_file("manifest.json", "{}"), zip_folder("bin/"), tool, setuid,
                                           dos, none, zip_folder("empty/")}),
                                  target()));
  EXPECT_EQ(listing(target()), (std::vector<std::string>{"bin/", "bin/plain", "bin/tool", "dos.bat", "empty/",
                                                         "manifest.json", "none.txt"}));
  EXPECT_EQ(testing::read_text(target() / "bin/tool"), "#!/bin/sh\n");
  const auto mode = [&](const char* rel) {
    struct stat st {};
    ::stat((target() / rel).c_str(), &st);
    return st.st_mode & 07777;
  };
  // Files take exactly the entry's mode, whatever the umask; folders at most 0755, and never
  // wider than the umask allows.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode("bin/tool"), 0755u);
  EXPECT_EQ(mode("bin/plain"), 0644u);  // no set-id bit is taken over
  EXPECT_EQ(mode("dos.bat"), 0644u);
  EXPECT_EQ(mode("none.txt"), 0644u);
  EXPECT_EQ(mode("bin"), 0755 & ~mask);
}

TEST_F(UnpackTest, StripsTheOneTopFolderOfAGameBundle) {
  ASSERT_TRUE(unpack_game_archive(archive({zip_folder("game/"), zip_file("game/manifest.json", "{}"),
                                           zip_folder("game/files/"), zip_file("game/files/a", "A")}),
                                  target()));
  EXPECT_EQ(listing(target()), (std::vector<std::string>{"files/", "files/a", "manifest.json"}));
  EXPECT_EQ(testing::read_text(target() / "files/a"), "A");
}

TEST_F(UnpackTest, FindsTheBundleManifest) {
  struct Case {
    const char* what;
    std::vector<ZipTestEntry> entries;
    std::optional<std::size_t> depth;
  };
  const Case cases[] = {
      {"at the root", {zip_file("a/b", "x"), zip_file("manifest.json", "{}")}, 0},
      {"under one top folder without its own entry",
       {zip_file("g/manifest.json", "{}"), zip_file("g/x", "")},
       1},
      {"with a root file beside the top folder",
       {zip_file("g/manifest.json", "{}"), zip_file("readme.txt", "")},
       std::nullopt},
      {"under two top folders", {zip_file("g/manifest.json", "{}"), zip_file("h/x", "")}, std::nullopt},
      {"two levels down", {zip_file("g/h/manifest.json", "{}")}, std::nullopt},
      {"only as a folder", {zip_folder("manifest.json/")}, std::nullopt},
      {"nowhere", {zip_file("g/readme", "")}, std::nullopt},
      {"in an empty archive", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = game_error(c.entries);
    if (c.depth) {
      EXPECT_EQ(result, "success") << c.what;
    } else {
      EXPECT_EQ(result, NO_BUNDLE) << c.what;
    }
  }
}

TEST_F(UnpackTest, RequiresTheLauncherProgramAtTheRoot) {
  EXPECT_EQ(launcher_error({zip_file("x/Revovavoviv", "")}), NO_LAUNCHER);
  EXPECT_EQ(launcher_error({zip_file("revovavoviv", "")}), NO_LAUNCHER);
  EXPECT_EQ(launcher_error({zip_folder("Revovavoviv/")}), NO_LAUNCHER);
  auto program = zip_file("Revovavoviv",
                          "\x7f"
                          "ELF");
  program.external_attributes = unix_attributes(0100755);
  ASSERT_TRUE(unpack_launcher_archive(archive({program, zip_file("lib/x.so", "so")}), target()));
  EXPECT_EQ(listing(target()), (std::vector<std::string>{"Revovavoviv", "lib/", "lib/x.so"}));
  EXPECT_NE(fs::status(target() / "Revovavoviv").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(UnpackTest, EntryLimitIsInclusive) {
  std::vector<ZipTestEntry> entries{zip_file("Revovavoviv", "")};
  for (int i = 1; i < 1000; ++i) entries.push_back(zip_file(fmt::format("f{}", i), "", 0));
  EXPECT_EQ(launcher_error(entries), "success");  // checked below that it really unpacked
  ASSERT_TRUE(unpack_launcher_archive(archive(entries), target()));
  EXPECT_EQ(listing(target()).size(), 1000u);
  entries.push_back(zip_file("f1000", "", 0));
  EXPECT_EQ(launcher_error(entries), TOO_BIG);
}

TEST_F(UnpackTest, DeclaredByteLimitIsInclusive) {
  // Declared sizes alone: the data is never read when the first pass refuses.
  const auto with_total = [](std::uint64_t total) {
    auto a = zip_file("g/a", "a");
    a.declared_size = total / 2;
    a.zip64_extra = true;
    auto b = zip_file("g/b", "b");
    b.declared_size = total - total / 2;
    b.zip64_extra = true;
    return std::vector<ZipTestEntry>{a, b};
  };
  // Exactly 8 GiB passes the size check and goes on to the bundle check.
  EXPECT_EQ(game_error(with_total(GAME_ARCHIVE_MAX_BYTES)), NO_BUNDLE);
  EXPECT_EQ(game_error(with_total(GAME_ARCHIVE_MAX_BYTES + 1)), TOO_BIG);
  // Sizes that would wrap a 64-bit sum.
  auto huge = with_total(0);
  huge[0].declared_size = UINT64_MAX;
  huge[1].declared_size = 2;
  EXPECT_EQ(game_error(huge), TOO_BIG);

  auto launcher = zip_file("Revovavoviv", "x");
  launcher.declared_size = LAUNCHER_ARCHIVE_MAX_BYTES + 1;
  EXPECT_EQ(launcher_error({launcher}), TOO_BIG);
}

TEST_F(UnpackTest, EntriesLongerThanDeclaredStopTheUnpacking) {
  // Declared sizes far under the limit, real data over it: the reader stops each entry at its
  // declared size, so the real total never passes the declared one.
  auto liar = zip_file("Revovavoviv", std::string(200000, 'a'));
  liar.declared_size = 100;
  EXPECT_EQ(launcher_error({zip_file("first", "ok"), liar}), DAMAGED);

  const fs::path path = archive({zip_file("manifest.json", std::string(600, 'm')), liar});
  auto result = unpack_archive(path, target(), 1000, 10, ArchiveKind::Game);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), DAMAGED);
}

TEST_F(UnpackTest, RefusesUnsafeNames) {
  const char* names[] = {"../a",
                         "/a",
                         "a//b",
                         "a/./b",
                         "C:/a",
                         "a\\b",
                         "con.txt",
                         "a\x01"
                         "b",
                         "a/../../b",
                         ""};
  for (const char* name : names)
    EXPECT_EQ(game_error({zip_file("manifest.json", "{}"), zip_file(name, "x")}), UNSAFE) << name;
}

TEST_F(UnpackTest, RefusesLinksDevicesPipesAndSockets) {
  for (std::uint32_t type : {0120000u, 0020000u, 0060000u, 0010000u, 0140000u}) {
    auto odd = zip_file("thing", "../../etc/passwd", 0);
    odd.external_attributes = unix_attributes(type | 0777);
    EXPECT_EQ(game_error({zip_file("manifest.json", "{}"), odd}), LINK) << std::oct << type;
  }
  // A link made by the zip tool, pointing outside.
  auto result = unpack_game_archive(FIXTURES / "zip-symlink.zip", target());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LINK);
}

TEST_F(UnpackTest, ZeroAttributesMeanPlainFilesAndFolders) {
  auto folder = zip_folder("f/");
  folder.external_attributes = 0;
  auto file = zip_file("manifest.json", "{}");
  file.external_attributes = 0;
  ASSERT_TRUE(unpack_game_archive(archive({folder, file}), target()));
  EXPECT_EQ(listing(target()), (std::vector<std::string>{"f/", "manifest.json"}));
}

TEST_F(UnpackTest, DamagedEntriesFailAfterTheFirstPass) {
  auto encrypted = zip_file("x", "secret", 0);
  encrypted.flags = 1;
  auto unknown = zip_file("x", "data", 0);
  unknown.method = 42;
  unknown.raw = "data";
  auto bad_crc = zip_file("x", "data");
  bad_crc.crc32 = 7;
  auto renamed_locally = zip_file("x", "data");
  renamed_locally.local_name = "y";
  for (const auto& entry : {encrypted, unknown, bad_crc, renamed_locally})
    EXPECT_EQ(game_error({zip_file("manifest.json", "{}"), entry}), DAMAGED);
  const std::string whole =
      build_zip({zip_file("manifest.json", "{}"), zip_file("a", std::string(5000, 'a'))});
  for (std::size_t keep : {std::size_t{0}, std::size_t{100}, whole.size() - 1}) {
    testing::write_text(dir_ / "cut.zip", whole.substr(0, keep));
    EXPECT_EQ(outcome(unpack_game_archive(dir_ / "cut.zip", target())), DAMAGED) << keep;
  }
  testing::write_text(dir_ / "not.zip", "this is not an archive");
  auto not_zip = unpack_game_archive(dir_ / "not.zip", target());
  EXPECT_EQ(not_zip.error(), DAMAGED);
}

TEST_F(UnpackTest, OverlappingEntriesAreDamaged) {
  auto first = zip_file("manifest.json", std::string(10000, 'z'));
  auto second = first;
  second.name = "copy.json";
  second.share_data_of = 0;
  EXPECT_EQ(game_error({first, second}), DAMAGED);
}

TEST_F(UnpackTest, TwoEntriesWithOnePathFail) {
  const auto result = game_error({zip_file("manifest.json", "{}"), zip_file("a", "1"), zip_file("a", "2")});
  EXPECT_EQ(result, "Could not unpack the update (File exists).");
  // A file where a folder must go.
  EXPECT_EQ(game_error({zip_file("manifest.json", "{}"), zip_file("a", "1"), zip_file("a/b", "2")}),
            "Could not unpack the update (Not a directory).");
}

// Entries are written by several threads; the result must be what unpacking them one after
// another gives: every file whole, and the first failure in archive order reported.
TEST_F(UnpackTest, ParallelWritingReportsTheFirstFailureInArchiveOrder) {
  std::vector<ZipTestEntry> many = {zip_file("manifest.json", "{}")};
  for (int i = 0; i < 120; ++i)
    many.push_back(zip_file(fmt::format("d{}/f{}.dat", i % 7, i), std::string(100 + 997 * i, 'a' + i % 26)));
  // Slow to fail: its checksum is judged only after 3 MB are decoded.
  auto slow_damaged = zip_file("big.bin", std::string(3'000'000, 'b'));
  slow_damaged.crc32 = 1;
  const auto with = [&](std::initializer_list<std::pair<std::size_t, ZipTestEntry>> inserts) {
    auto entries = many;
    for (const auto& [at, entry] : inserts) entries.insert(entries.begin() + static_cast<long>(at), entry);
    return entries;
  };
  struct Case {
    const char* what;
    std::vector<ZipTestEntry> entries;
    std::string expected;
  } cases[] = {
      {"damaged early, repeated path late", with({{1, slow_damaged}, {100, zip_file("d3/f3.dat", "again")}}),
       DAMAGED},
      {"repeated path early, damaged late",
       with({{5, zip_file("manifest.json", "again")}, {90, slow_damaged}}),
       "Could not unpack the update (File exists)."},
      {"a file where a later folder must go", with({{1, zip_file("d1", "file")}, {100, slow_damaged}}),
       "Could not unpack the update (Not a directory)."},
  };
  for (unsigned workers : {1u, 4u}) {
    for (const auto& c : cases) {
      auto result = unpack_archive(archive(c.entries), target(), GAME_ARCHIVE_MAX_BYTES,
                                   GAME_ARCHIVE_MAX_ENTRIES, ArchiveKind::Game, {.workers = workers});
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), c.expected) << c.what << " with " << workers << " workers";
      fs::remove_all(target());
    }
    ASSERT_TRUE(unpack_archive(archive(many), target(), GAME_ARCHIVE_MAX_BYTES, GAME_ARCHIVE_MAX_ENTRIES,
                               ArchiveKind::Game, {.workers = workers}));
    for (std::size_t i = 1; i < many.size(); ++i)
      ASSERT_EQ(testing::read_text(target() / many[i].name), many[i].data) << many[i].name;
    fs::remove_all(target());
  }
}

TEST_F(UnpackTest, ReplacesWhateverWasAtTheTarget) {
  const auto path = archive({zip_file("manifest.json", "{}")});
  // An old folder with contents.
  testing::write_text(target() / "old/stale.txt", "old");
  ASSERT_TRUE(unpack_game_archive(path, target()));
  EXPECT_EQ(listing(target()), std::vector<std::string>{"manifest.json"});
  // A file.
  fs::remove_all(target());
  testing::write_text(target(), "file");
  ASSERT_TRUE(unpack_game_archive(path, target()));
  EXPECT_EQ(listing(target()), std::vector<std::string>{"manifest.json"});
  // A link to a folder elsewhere: the link goes, what it points to stays.
  fs::remove_all(target());
  testing::write_text(dir_ / "elsewhere/keep.txt", "keep");
  fs::create_directory_symlink(dir_ / "elsewhere", target());
  ASSERT_TRUE(unpack_game_archive(path, target()));
  EXPECT_FALSE(fs::is_symlink(target()));
  EXPECT_EQ(testing::read_text(dir_ / "elsewhere/keep.txt"), "keep");
  EXPECT_EQ(listing(dir_ / "elsewhere"), std::vector<std::string>{"keep.txt"});
}

// A tree left by an earlier, hostile archive is far deeper than descriptors allow levels.
TEST_F(UnpackTest, ReplacesAThirtyThousandLevelTree) {
  const auto path = archive({zip_file("manifest.json", "{}")});
  ASSERT_TRUE(testing::make_deep_tree(target(), 30'000));
  testing::DescriptorLimit limit(128);
  auto unpacked = unpack_game_archive(path, target());
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(listing(target()), std::vector<std::string>{"manifest.json"});
  ASSERT_TRUE(testing::make_deep_tree(dir_ / "deep", 30'000));
  EXPECT_TRUE(remove_path(dir_ / "deep"));
  EXPECT_FALSE(fs::exists(dir_ / "deep"));
}

TEST_F(UnpackTest, ReportsArchivesThatCannotBeOpened) {
  auto result = unpack_game_archive(dir_ / "missing.zip", target());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not open the update archive (No such file or directory).");
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(UnpackTest, ReportsTargetsThatCannotBeMade) {
  const auto path = archive({zip_file("manifest.json", "{}")});
  testing::write_text(dir_ / "blocker", "a file where a folder should be");
  auto result = unpack_game_archive(path, dir_ / "blocker" / "target");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not unpack the update (Not a directory).");
}

TEST(RemovePath, RemovesFilesFoldersAndLinksButNotTheirTargets) {
  TempDir dir;
  EXPECT_TRUE(remove_path(dir / "missing"));
  testing::write_text(dir / "file", "x");
  testing::write_text(dir / "tree/a/b", "x");
  testing::write_text(dir / "kept/x", "x");
  fs::create_symlink(dir / "kept", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"file", "tree", "link", "dangling"}) {
    EXPECT_TRUE(remove_path(dir / name)) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
  }
  EXPECT_TRUE(fs::exists(dir / "kept/x"));
  // Other metadata errors are returned.
  testing::write_text(dir / "file", "x");
  auto looped = remove_path(dir / "file" / "under");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace loader::archive
