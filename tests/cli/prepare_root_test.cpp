// The prepare root under another user who may write the data home: whatever she swaps in while
// the player's commands sync it, nothing outside the data home is written or removed.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "support/bundle_builder.hpp"
#include "support/players_folder.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace loader {
namespace {

namespace fs = std::filesystem;

// Ends the other user's process when the test ends, however it ends.
struct EndChild {
  pid_t pid;
  ~EndChild() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
};

// In a data home another user may write (one she made, or the player's own open to all), she
// puts a folder of her own in place of prepare-root and, in a loop, links the entries the sync
// removes and copies (and the marker) to the player's files outside the data home, and swaps
// prepare-root itself for a link to the player's folder. The player's `status` refuses such a
// data home by name before it syncs anything, and whatever she swaps in meanwhile, the player's
// files stay exactly as they were. (The sync's own care below a data home that passed the check
// is PrepareRoot.LinksSwappedInBetweenItsStepsLeadNowhere's.)
TEST(PrepareRootRace, AnotherUsersLinksRacedIntoItLeadNowhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root (setuid)";
  testing::TempDir home;
  testing::TempDir scratch;
  testing::PlayersFolder players;
  testing::RunOptions options;
  options.env["REVOVAVOVIV_HOME"] = home.path().string();
  options.env["REVOVAVOVIV_MSA_CLIENT_ID"] = std::nullopt;
  options.env["REVOVAVOVIV_SERVER"] = std::nullopt;
  options.env["REVOVAVOVIV_VANTIDE_FILES"] = std::nullopt;
  options.env["XDG_DATA_HOME"] = (scratch / "xdg").string();
  testing::make_bundle(scratch / "bundle", "1.0.0",
                       {{"vantide-prepare", "#!/bin/sh\nexit 1\n"},
                        {"vantide-client", "#!/bin/sh\n"},
                        {"research-lock.json", "{}"},
                        {"mods/a.jar", "a"},
                        {"tools/t.txt", "t"},
                        {"exporters/e.txt", "e"}});
  auto installed = testing::run_launcher({"install", (scratch / "bundle").string()}, options);
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  auto synced = testing::run_launcher({"status"}, options);  // the player's own prepare root
  ASSERT_EQ(synced.exit_code, 0) << synced.err;
  ASSERT_TRUE(fs::is_regular_file(home / "prepare-root/mods/a.jar"));
  ASSERT_EQ(::chmod(home.path().c_str(), 0777), 0);

  // Everything the other user's loop needs, made before the fork: after it only system calls.
  const std::string root = (home / "prepare-root").string();
  const std::string aside = (home / "her-aside").string();
  const std::string players_folder = players.path().string();
  struct Plant {
    std::string name;
    std::string target;
  };
  std::vector<Plant> plants;
  for (const char* name : {"research-lock.json", "mods", "tools", "exporters"})
    plants.push_back({root + "/" + name, players_folder + "/" + name});
  plants.push_back({root + "/.synced-from", players_folder + "/notes.txt"});
  const std::string players_root = aside + ".player";
  const std::string link = root + "/.her-link";
  const std::string old = root + "/.her-old";

  const pid_t her = ::fork();
  ASSERT_GE(her, 0);
  if (her == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(101);
    // Her own folder in place of the player's.
    if (::rename(root.c_str(), players_root.c_str()) != 0 || ::mkdir(root.c_str(), 0777) != 0 ||
        ::chmod(root.c_str(), 0777) != 0)
      ::_exit(102);
    for (unsigned round = 0;; ++round) {
      for (const Plant& plant : plants) {
        (void)::unlink(link.c_str());
        if (::symlink(plant.target.c_str(), link.c_str()) != 0) continue;
        if (::rename(link.c_str(), plant.name.c_str()) != 0) {
          // A folder of the sync's stands there: it goes aside, the link in its place.
          char moved[4096];
          std::snprintf(moved, sizeof moved, "%s%u", old.c_str(), round);
          (void)::rename(plant.name.c_str(), moved);
          (void)::rename(link.c_str(), plant.name.c_str());
        }
      }
      if (round % 8 == 0) {
        // prepare-root itself a link to the player's folder for a moment.
        if (::rename(root.c_str(), aside.c_str()) == 0) {
          (void)::symlink(players_folder.c_str(), root.c_str());
          ::usleep(200);
          (void)::unlink(root.c_str());
          (void)::rename(aside.c_str(), root.c_str());
        }
      }
    }
  }
  EndChild end_her{her};
  // Her folder stands before the player's first status.
  for (int i = 0; i < 500; ++i) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) == 0 && st.st_uid == 65534) break;
    ::usleep(10'000);
  }

  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    auto status = testing::run_launcher({"status"}, options);
    EXPECT_EQ(status.exit_code, 1);
    EXPECT_NE(status.err.find("is not yours alone"), std::string::npos) << status.err;
    ASSERT_EQ(players.now(), players.written());
  }
  int state = 0;
  ASSERT_EQ(::waitpid(her, &state, WNOHANG), 0)
      << "the other user's loop ended early: " << WEXITSTATUS(state);
  // Nothing was made in the player's folder either.
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(players.path()))
    if (!e.is_directory()) entries.push_back(e.path().lexically_relative(players.path()).string());
  EXPECT_EQ(entries.size(), players.written().size());
}

}  // namespace
}  // namespace loader
