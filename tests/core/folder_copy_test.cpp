#include "core/folder_copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/atomic_file.hpp"
#include "platform/fd.hpp"
#include "support/temp_dir.hpp"

namespace loader::core {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class FolderCopy : public ::testing::Test {
 protected:
  // A source with a nested file, a link to a file and one entry of the kind under test.
  fs::path source_with(const std::string& odd) {
    const fs::path src = tmp / "src";
    write_text(src / "deep/inner/a.txt", "a");
    write_text(tmp / "plain", "p");
    fs::create_symlink(tmp / "plain", src / "file-link");
    write_text(tmp / "outside/secret", "s");
    if (odd == "folder-link") fs::create_directory_symlink(tmp / "outside", src / "odd");
    if (odd == "pipe") {
      EXPECT_EQ(::mkfifo((src / "odd").c_str(), 0644), 0);
    }
    if (odd == "dangling") fs::create_symlink(tmp / "nowhere", src / "odd");
    return src;
  }
  testing::TempDir tmp;
};

TEST_F(FolderCopy, PolicyDecidesWhatBecomesOfEntriesThatAreNotFiles) {
  struct Case {
    std::string odd;
    OtherEntry other;
    std::error_code error;  // none: the copy succeeds
  };
  const std::error_code none;
  const Case cases[] = {
      {"", OtherEntry::Refuse, none},
      {"folder-link", OtherEntry::Refuse, std::make_error_code(std::errc::is_a_directory)},
      {"pipe", OtherEntry::Refuse, std::make_error_code(std::errc::not_supported)},
      {"dangling", OtherEntry::Refuse, std::make_error_code(std::errc::no_such_file_or_directory)},
      {"folder-link", OtherEntry::Skip, none},
      {"pipe", OtherEntry::Skip, none},
      {"dangling", OtherEntry::Skip, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.odd + " " + std::to_string(static_cast<int>(c.other)));
    fs::remove_all(tmp.path());
    fs::create_directories(tmp.path());
    const fs::path src = source_with(c.odd);
    const fs::path dst = tmp / "out/dst";
    auto copied = copy_folder(src, dst, {.other = c.other});
    if (c.error) {
      ASSERT_FALSE(copied);
      EXPECT_EQ(copied.error(), c.error);
    } else {
      ASSERT_TRUE(copied) << copied.error().message();
      EXPECT_EQ(read_text(dst / "deep/inner/a.txt"), "a");
      EXPECT_EQ(read_text(dst / "file-link"), "p");
      EXPECT_FALSE(fs::is_symlink(dst / "file-link"));
      EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "odd")));
    }
    // Never through a linked folder, whatever the policy.
    EXPECT_FALSE(fs::exists(dst / "odd" / "secret"));
  }
}

TEST_F(FolderCopy, ReplacesFilesWithoutWritingThroughALinkAtTheTarget) {
  write_text(tmp / "src/a.txt", "new");
  write_text(tmp / "src/b.txt", "b");
  write_text(tmp / "dst/a.txt", "old");
  write_text(tmp / "dst/kept.txt", "kept");
  write_text(tmp / "precious", "mine");
  fs::create_symlink(tmp / "precious", tmp / "dst/b.txt");
  ASSERT_TRUE(copy_folder(tmp / "src", tmp / "dst"));
  EXPECT_EQ(read_text(tmp / "dst/a.txt"), "new");
  EXPECT_EQ(read_text(tmp / "dst/b.txt"), "b");
  EXPECT_FALSE(fs::is_symlink(tmp / "dst/b.txt"));
  EXPECT_EQ(read_text(tmp / "precious"), "mine");
  EXPECT_EQ(read_text(tmp / "dst/kept.txt"), "kept");
}

// The copier is handed every regular file, open, with where its copy goes; anything else ends the
// copy as a reader of regular files would, and so does the copier's own failure.
TEST_F(FolderCopy, PassOnHandsEveryFileToTheCopierAndStopsAtItsFailure) {
  write_text(tmp / "src/one/a.txt", "a");
  write_text(tmp / "src/b.txt", "bb");
  std::vector<std::string> seen;
  auto copier = [&](const FileToCopy& file) -> std::expected<void, std::error_code> {
    seen.push_back(file.name + ":" + std::to_string(file.status.st_size));
    if (file.name == "b.txt") return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return copy_file_into(file.source, file.status, file.target_folder, file.name);
  };
  auto copied = copy_folder(tmp / "src", tmp / "dst", {.other = OtherEntry::PassOn, .copy_file = copier});
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), std::make_error_code(std::errc::invalid_argument));
  EXPECT_TRUE(std::find(seen.begin(), seen.end(), "b.txt:2") != seen.end());
  EXPECT_TRUE(fs::is_directory(tmp / "dst"));

  fs::remove(tmp / "src/b.txt");
  ASSERT_EQ(::mkfifo((tmp / "src/pipe").c_str(), 0644), 0);
  copied = copy_folder(tmp / "src", tmp / "dst", {.other = OtherEntry::PassOn, .copy_file = copier});
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), not_a_regular_file());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "pipe:0"), 0);

  EXPECT_EQ(copy_folder(tmp / "missing", tmp / "dst2").error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
}

// Where the file system shares blocks between files, a clone shares the source's: the disk holds
// the prepare root's copies once. It stays a file of its own (never a hard link).
TEST_F(FolderCopy, AClonedCopySharesTheSourcesBlocksWhereTheFileSystemCan) {
  const std::string bytes(256 * 1024, 'b');
  write_text(tmp / "probe", bytes);
  {
    platform::UniqueFd in(::open((tmp / "probe").c_str(), O_RDONLY | O_CLOEXEC));
    platform::UniqueFd out(::open((tmp / "probe-clone").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (::ioctl(out.get(), FICLONE, in.get()) != 0)
      GTEST_SKIP() << "the temporary folder's file system shares no blocks between files (TMPDIR on XFS or "
                      "btrfs runs this)";
  }
  write_text(tmp / "src/mods/big.jar", bytes);
  auto copied = copy_folder(tmp / "src", tmp / "dst", {.copy_file = [](const FileToCopy& file) {
                              return copy_file_into(file.source, file.status, file.target_folder, file.name,
                                                    {.clone = true});
                            }});
  ASSERT_TRUE(copied) << copied.error().message();
  const auto shared = [](const fs::path& file) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    alignas(struct fiemap) char space[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    auto* map = reinterpret_cast<struct fiemap*>(space);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    return ::ioctl(fd.get(), FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1 &&
           (map->fm_extents[0].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
  };
  EXPECT_TRUE(shared(tmp / "dst/mods/big.jar"));
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "dst/mods/big.jar").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  write_text(tmp / "dst/mods/big.jar", "changed");
  EXPECT_EQ(read_text(tmp / "src/mods/big.jar"), bytes);
}

}  // namespace
}  // namespace loader::core
