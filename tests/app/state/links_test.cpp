#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/state/links.hpp"
#include "fake_desktop.hpp"
#include "support/temp_dir.hpp"

namespace loader::app {
namespace {

using testing::FakeDesktop;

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
  for (const auto& c : cases) {
    FakeDesktop desktop;
    open_link(desktop, c.address);
    EXPECT_EQ(desktop.opened.size(), c.opened ? 1u : 0u) << c.address;
    if (c.opened) {
      EXPECT_EQ(desktop.opened[0], c.address);
    }
  }
}

TEST(OpenLink, TheWindowsOwnLinksPass) {
  EXPECT_TRUE(link_allowed(VANTIDE_SOURCE_URL));
  EXPECT_TRUE(link_allowed(LICENCE_URL));
}

TEST(OpenFolder, CreatesAMissingFolderAndOpensItsAbsolutePath) {
  loader::testing::TempDir temp;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(temp.path());
  FakeDesktop desktop;
  open_folder(desktop, "logs/deeper");
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "logs" / "deeper"));
  ASSERT_EQ(desktop.opened.size(), 1u);
  EXPECT_EQ(std::filesystem::path(desktop.opened[0]), temp.path() / "logs" / "deeper");
}

TEST(OpenFolder, AFileInThePlaceOfTheFolderIsNeverOpened) {
  loader::testing::TempDir temp;
  auto file = temp.path() / "logs";
  std::ofstream(file) << "not a folder";
  FakeDesktop desktop;
  open_folder(desktop, file);
  EXPECT_TRUE(desktop.opened.empty());
}

}  // namespace
}  // namespace loader::app
