/*
 * Tests `game_session_json` and `write_game_session`. The JSON is compact with sorted keys, and it
 * holds `xuid` only when one is given. A write replaces the old regular files in
 * `<home>/sessions`, leaves subfolders alone, and names the new file with 16 hex digits plus
 * ".json"; the file ends up 0600 and the folder 0700. A `sessions` link is refused with ENOTDIR
 * and its target is left untouched. A folder that cannot be listed gives an error naming it, and
 * the old files stay.
 */
#include "game/session.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace loader::game {
namespace {

namespace fs = std::filesystem;
using loader::testing::read_text;
using loader::testing::TempDir;
using loader::testing::write_text;

// Fixed name, uuid and token, so the expected JSON can be written out; only the xuid varies.
auth::MinecraftLogin login(std::optional<std::string> xuid = std::nullopt) {
  return auth::MinecraftLogin{"Steve", "0123abcd", "mc-token", std::move(xuid), std::nullopt};
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the type bits,
  // so results compare directly with 0600 or 0700; `lstat` reads a link's own mode.
  return st.st_mode & 07777;
}

TEST(GameSession, CompactSortedJson) {
  EXPECT_EQ(game_session_json(login()),
            R"({"access_token":"mc-token","name":"Steve","user_type":"msa","uuid":"0123abcd"})");
  EXPECT_EQ(
      game_session_json(login("2535")),
      R"({"access_token":"mc-token","name":"Steve","user_type":"msa","uuid":"0123abcd","xuid":"2535"})");
}

TEST(GameSession, ReplacesOldFilesKeepsFoldersAndIsPrivate) {
  TempDir home;
  auto sessions = home / "sessions";
  write_text(sessions / "old1.json", "a");
  write_text(sessions / "old2.json", "b");
  fs::create_directories(sessions / "sub");
  ::chmod(sessions.c_str(), 0755);
  // The folder was set to 0755 just before, so the 0700 check below shows the write tightens a
  // folder that already exists.
  auto first = write_game_session(home.path(), login("x"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(fs::is_directory(sessions / "sub"));
  EXPECT_EQ(files_in(sessions), std::vector<fs::path>{*first});
  auto name = first->filename().string();
  // 21 characters are 16 hex digits plus the 5 of ".json".
  ASSERT_EQ(name.size(), 21u);
  // The '.' at index 16 is the first non-hex character, proving the first 16 are all hex.
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
  EXPECT_TRUE(name.ends_with(".json"));
  EXPECT_EQ(read_text(*first), game_session_json(login("x")));
  EXPECT_EQ(mode_of(*first), 0600u);
  EXPECT_EQ(mode_of(sessions), 0700u);

  auto second = write_game_session(home.path(), login());
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  // The second write removes the first file, so exactly one session file is ever left.
  EXPECT_EQ(files_in(sessions), std::vector<fs::path>{*second});
}

TEST(GameSession, RefusesASessionsFolderThatIsALink) {
  TempDir home, elsewhere;
  ::chmod(elsewhere.path().c_str(), 0755);
  fs::create_directory_symlink(elsewhere.path(), home / "sessions");
  write_text(elsewhere / "keep.txt", "not ours");
  auto written = write_game_session(home.path(), login());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), fmt::format("Could not open the session folder {} ({}).",
                                         (home / "sessions").string(), std::strerror(ENOTDIR)));
  EXPECT_EQ(read_text(elsewhere / "keep.txt"), "not ours");
  EXPECT_EQ(files_in(elsewhere.path()).size(), 1u);
  EXPECT_EQ(mode_of(elsewhere.path()), 0755u);  // untouched
}

// Root lists every folder whatever its mode, so the listing is kept from happening another
// way: in a child process that has exactly one descriptor left, the folder opens and no
// second descriptor is there to list it with.
TEST(GameSession, AFolderThatCannotBeListedIsAnErrorNamingIt) {
  TempDir home;
  write_text(home / "sessions/old.json", "old token");
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_ends[0]);
    // `open` takes the lowest free descriptor, say 5; closing it and setting the limit to 6 leaves
    // one slot, so the folder opens but listing it fails with EMFILE.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(lowest) + 1;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    auto written = write_game_session(home.path(), login());
    const std::string text = written ? "written " + written->string() : written.error();
    (void)!::write(pipe_ends[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buffer[512];
  // EOF arrives only after the child exits, because the parent closed its own write end above.
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(text, fmt::format("Could not list the session folder {} ({}).", (home / "sessions").string(),
                              std::strerror(EMFILE)));
  // The failure comes before any removal, so the old token survives.
  EXPECT_EQ(read_text(home / "sessions/old.json"), "old token");
}

}  // namespace
}  // namespace loader::game
