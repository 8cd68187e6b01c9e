#include "core/folder_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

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

TEST_F(FolderCopy, PassOnHandsEveryEntryToTheCopierAndStopsAtItsFailure) {
  write_text(tmp / "src/one/a.txt", "a");
  ASSERT_EQ(::mkfifo((tmp / "src/pipe").c_str(), 0644), 0);
  std::vector<std::string> seen;
  auto copier = [&](const fs::path& from, const fs::path& to) -> std::expected<void, std::error_code> {
    seen.push_back(from.lexically_relative(tmp / "src").generic_string() + ">" +
                   to.lexically_relative(tmp / "dst").generic_string());
    if (from.filename() == "pipe") return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return {};
  };
  auto copied = copy_folder(tmp / "src", tmp / "dst", {.other = OtherEntry::PassOn, .copy_file = copier});
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), std::make_error_code(std::errc::invalid_argument));
  EXPECT_TRUE(std::find(seen.begin(), seen.end(), "pipe>pipe") != seen.end());
  EXPECT_TRUE(fs::is_directory(tmp / "dst"));

  EXPECT_EQ(copy_folder(tmp / "missing", tmp / "dst2").error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace loader::core
