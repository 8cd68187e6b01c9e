/*
 * Checks how links and folders reach the desktop. open_link hands an address to the desktop only
 * when link_allowed accepts it. open_folder creates the folder first and refuses a path taken by a
 * file. Through run_action, an OpenFolder press posts its "Opening" notice at once, and a failure
 * notice follows only once the fixture's jobs have finished. FakeDesktop records what would have
 * been opened; the last test runs system_desktop against a script placed on PATH that stands in
 * for xdg-open.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/state/dispatcher.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/links.hpp"
#include "app/state/system_desktop.hpp"
#include "fake_desktop.hpp"
#include "state_fixture.hpp"
#include "support/temp_dir.hpp"

namespace loader::app {
namespace {

using testing::FakeDesktop;

// Each case gets a fresh FakeDesktop, so a count of 1 or 0 shows whether that one address was
// opened. Matching is by exact prefix: scheme and host are compared case-sensitively, a leading
// space fails, a host that merely starts with an allowed name does not pass, and only https is
// accepted.
TEST(OpenLink, OpensOnlyAddressesOnTheAllowList) {
  struct Case {
    std::string address;
    bool opened;
  };
  const Case cases[] = {
      {"https://discord.com/oauth2/authorize?client_id=1&scope=identify", true},
      {"https://discord.com/oauth2/authorize", false},  // the "?" belongs to the prefix
      {"https://discord.com/channels/1", false},
      {"https://www.microsoft.com/link", true},
      {"https://microsoft.com/devicelogin", true},
      {"https://login.live.com/oauth20_remoteconnect.srf", true},
      {"https://login.microsoftonline.com/consumers/oauth2/deviceauth", true},
      {"https://aka.ms/", true},  // exactly a prefix
      {"https://aka.ms", false},
      {"https://AKA.MS/x", false},  // hosts compare case-sensitively
      {"HTTPS://aka.ms/x", false},
      {"http://aka.ms/x", false},  // never the unencrypted scheme
      {"https://aka.ms.evil.example/x", false},
      {"https://www.microsoft.com.evil.example/", false},
      {std::string(VANTIDE_SOURCE_URL), true},
      {std::string(VANTIDE_SOURCE_URL) + "/tree/main", true},
      {std::string(VANTIDE_SOURCE_URL) + "-fork", true},  // no "/" closes the repository prefix
      {"https://github.com/someone/else", false},
      {"https://www.gnu.org/licenses/lgpl-3.0.html", true},
      {"https://www.gnu.org/philosophy/", false},
      {"", false},
      {"h", false},
      {" https://aka.ms/x", false},
      {"file:///etc/passwd", false},
  };
  // An allowed address must reach the desktop unchanged; the streamed address names the failing
  // case in the test output.
  for (const auto& c : cases) {
    FakeDesktop desktop;
    open_link(desktop, c.address);
    EXPECT_EQ(desktop.opened.size(), c.opened ? 1u : 0u) << c.address;
    if (c.opened) {
      EXPECT_EQ(desktop.opened[0], c.address);
    }
  }
}

// The source and licence links that the window itself shows must pass the same check as any other
// address.
TEST(OpenLink, TheWindowsOwnLinksPass) {
  EXPECT_TRUE(link_allowed(VANTIDE_SOURCE_URL));
  EXPECT_TRUE(link_allowed(LICENCE_URL));
}

// The relative path "logs/deeper" is resolved against the working directory, so the test moves
// into the temp folder. Both levels must be created, and the desktop must receive the absolute
// path.
TEST(OpenFolder, CreatesAMissingFolderAndOpensItsAbsolutePath) {
  loader::testing::TempDir temp;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(temp.path());
  FakeDesktop desktop;
  open_folder(desktop, "logs/deeper");
  // The old working directory is restored before any assertion, so a failing check cannot leave
  // later tests running inside the temp folder.
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "logs" / "deeper"));
  ASSERT_EQ(desktop.opened.size(), 1u);
  EXPECT_EQ(std::filesystem::path(desktop.opened[0]), temp.path() / "logs" / "deeper");
}

// A plain file named like the folder makes open_folder return an error carrying the path, and the
// desktop is never called.
TEST(OpenFolder, AFileInThePlaceOfTheFolderIsNeverOpened) {
  loader::testing::TempDir temp;
  auto file = temp.path() / "logs";
  std::ofstream(file) << "not a folder";
  FakeDesktop desktop;
  EXPECT_EQ(
      open_folder(desktop, file).error(),
      fmt::format("The folder {} could not be opened (something else is in its place).", file.string()));
  EXPECT_TRUE(desktop.opened.empty());
}

// A folder's Open is answered as it is pressed (the file manager takes its time to show), and
// one it cannot show says why.
TEST(OpenFolder, APressIsToldAtOnceAndAFailureSaysWhy) {
  // The file "taken" occupies the second case's folder path, so that case fails; "logs" does not
  // exist yet and is created.
  loader::testing::TempDir temp;
  std::ofstream(temp.path() / "taken") << "not a folder";
  struct Case {
    std::string name;
    bool opened;
    std::vector<std::string> told;
  } cases[] = {
      {"logs", true, {"Opening {} in the file manager."}},
      {"taken",
       false,
       {"Opening {} in the file manager.",
        "The folder {} could not be opened (something else is in its place)."}},
  };
  for (const Case& c : cases) {
    const std::string folder = (temp.path() / c.name).string();
    testing::StateFixture f;
    auto desktop = std::make_shared<FakeDesktop>();
    f.desktop = desktop;
    f.build();
    f->notices.clear();
    // The first notice must exist straight after run_action, before finish_jobs, because the press
    // is answered before the opening job runs.
    run_action(*f, 0, action::OpenFolder{folder});
    ASSERT_FALSE(f.notice_texts().empty()) << c.name << ": told as it is pressed";
    f.finish_jobs();
    std::vector<std::string> told;
    // The expected texts hold a "{}" that is filled in with the folder at run time, which is why
    // fmt::runtime is needed.
    for (const std::string& t : c.told) told.push_back(fmt::format(fmt::runtime(t), folder));
    EXPECT_EQ(f.notice_texts(), told) << c.name;
    EXPECT_EQ(desktop->opened.size(), c.opened ? 1u : 0u) << c.name;
  }
}

// The desktop's own opener answers whether it could open the folder: where no program opens
// folders (xdg-open's exit 3, "no method available") the player is told so, after the first
// "Opening ..." that the press was answered with; an opener that ends well says nothing more.
TEST(OpenFolder, ThePlayerIsToldWhenNoProgramOpensFolders) {
  struct Case {
    const char* opener;
    std::vector<std::string> told;
  } cases[] = {
      {"echo 'xdg-open: no method available' >&2\nexit 3\n",
       {"Opening {} in the file manager.",
        "The folder {} could not be opened (no program on this computer opens folders)."}},
      {"exit 4\n",
       {"Opening {} in the file manager.",
        "The folder {} could not be opened (the program that opens folders failed)."}},
      {"exit 0\n", {"Opening {} in the file manager."}},
  };
  for (const Case& c : cases) {
    loader::testing::TempDir temp;
    // Each case writes a shell script named xdg-open, makes it executable with owner_all, and puts
    // its folder alone on PATH for the case's scope. The script's exit code is then the only thing
    // that varies between cases: 3, 4 and 0.
    loader::testing::write_text(temp / "bin" / "xdg-open", std::string("#!/bin/sh\n") + c.opener);
    std::filesystem::permissions(temp / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    loader::testing::ScopedEnv path("PATH", (temp / "bin").string().c_str());
    const std::string folder = (temp / "logs").string();
    testing::StateFixture f;
    // Unlike the other tests, this one builds the real system desktop, so the opener is found
    // through PATH.
    f.desktop = system_desktop({});
    f.build();
    f->notices.clear();
    run_action(*f, 0, action::OpenFolder{folder});
    f.finish_jobs();
    std::vector<std::string> told;
    for (const std::string& t : c.told) told.push_back(fmt::format(fmt::runtime(t), folder));
    EXPECT_EQ(f.notice_texts(), told) << c.opener;
  }
}

}  // namespace
}  // namespace loader::app
