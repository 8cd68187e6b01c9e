#include "platform/desktop.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace loader::platform {
namespace {

FileChooserRequest skins_request() {
  return {.kind = FileChooserRequest::Kind::OpenFiles,
          .title = "Add skin PNGs",
          .filter_name = "Minecraft skin PNG",
          .extensions = {"png"}};
}

TEST(FileChooserArguments, ZenityGetsOneArgumentPerOption) {
  using V = std::vector<std::string>;
  EXPECT_EQ(zenity_arguments(skins_request()),
            (V{"--file-selection", "--title=Add skin PNGs", "--multiple", "--separator=\n",
               "--file-filter=Minecraft skin PNG | *.png"}));
  FileChooserRequest save{.kind = FileChooserRequest::Kind::SaveFile,
                          .title = "Export skin PNG",
                          .filter_name = "PNG",
                          .extensions = {"png"},
                          .file_name = "skin.png"};
  EXPECT_EQ(zenity_arguments(save),
            (V{"--file-selection", "--title=Export skin PNG", "--save", "--confirm-overwrite",
               "--filename=skin.png", "--file-filter=PNG | *.png"}));
  // A title is one argument whatever it holds: nothing reaches a shell.
  FileChooserRequest folder{.kind = FileChooserRequest::Kind::Folder,
                            .title = "Pick; rm -rf ~ $(x)",
                            .start_folder = std::filesystem::path("/home/a/vantide-launcher")};
  EXPECT_EQ(zenity_arguments(folder), (V{"--file-selection", "--title=Pick; rm -rf ~ $(x)", "--directory",
                                         "--filename=/home/a/vantide-launcher/"}));
}

TEST(FileChooserArguments, KdialogStartsAtHomeUnlessToldOtherwise) {
  using V = std::vector<std::string>;
  EXPECT_EQ(kdialog_arguments(skins_request(), "/home/a"),
            (V{"--title", "Add skin PNGs", "--getopenfilename", "/home/a", "Minecraft skin PNG (*.png)",
               "--multiple", "--separate-output"}));
  FileChooserRequest save{.kind = FileChooserRequest::Kind::SaveFile,
                          .title = "Export skin PNG",
                          .filter_name = "PNG",
                          .extensions = {"png"},
                          .file_name = "skin.png"};
  EXPECT_EQ(kdialog_arguments(save, "/home/a"),
            (V{"--title", "Export skin PNG", "--getsavefilename", "/home/a/skin.png", "PNG (*.png)"}));
  FileChooserRequest folder{.kind = FileChooserRequest::Kind::Folder, .title = "Choose"};
  EXPECT_EQ(kdialog_arguments(folder, "/home/a"),
            (V{"--title", "Choose", "--getexistingdirectory", "/home/a"}));
}

TEST(FileChooserOutput, OnePathALine) {
  using P = std::vector<std::filesystem::path>;
  EXPECT_EQ(chooser_output_paths("/a/b c.png\n/d.png\n"), (P{"/a/b c.png", "/d.png"}));
  EXPECT_EQ(chooser_output_paths("/only\n"), (P{"/only"}));
  EXPECT_EQ(chooser_output_paths(""), P{});
  EXPECT_EQ(chooser_output_paths("\n"), P{});
}

TEST(FindProgram, LooksOnlyInAbsolutePathEntriesForExecutables) {
  loader::testing::TempDir temp;
  loader::testing::write_text(temp / "bin" / "opener", "#!/bin/sh\n");
  loader::testing::write_text(temp / "bin" / "plain", "data");
  ::chmod((temp / "bin" / "opener").c_str(), 0755);
  loader::testing::ScopedEnv path("PATH", ("relative:" + (temp / "bin").string()).c_str());
  EXPECT_EQ(find_program("opener"), temp / "bin" / "opener");
  EXPECT_FALSE(find_program("plain").has_value());
  EXPECT_FALSE(find_program("missing").has_value());
}

TEST(OpenWithDefaultProgram, StartsXdgOpenWithTheTargetAsItsOneArgument) {
  loader::testing::TempDir temp;
  auto record = temp / "args";
  loader::testing::write_text(temp / "bin" / "xdg-open",
                              "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record.string() +
                                  ".tmp'\n/bin/mv '" + record.string() + ".tmp' '" + record.string() + "'\n");
  ::chmod((temp / "bin" / "xdg-open").c_str(), 0755);
  loader::testing::ScopedEnv path("PATH", (temp / "bin").string().c_str());
  ASSERT_TRUE(open_with_default_program("/tmp/a folder; $(x)"));
  for (int i = 0; i < 6000 && !std::filesystem::exists(record); ++i) usleep(10'000);  // a hang guard
  EXPECT_EQ(loader::testing::read_text(record), "1|/tmp/a folder; $(x)|");

  loader::testing::ScopedEnv empty("PATH", temp.path().string().c_str());
  EXPECT_FALSE(open_with_default_program("/tmp"));
}

}  // namespace
}  // namespace loader::platform

namespace loader::platform {
namespace {

TEST(RunFileChooser, WithoutPortalOrChooserProgramsNothingIsShown) {
  loader::testing::TempDir temp;
  loader::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                                 ("unix:path=" + (temp / "no-bus").string()).c_str());
  loader::testing::ScopedEnv path("PATH", temp.path().string().c_str());
  auto chosen = run_file_chooser({.kind = FileChooserRequest::Kind::Folder, .title = "Choose"});
  ASSERT_FALSE(chosen.has_value());
  EXPECT_NE(chosen.error().reason.find("desktop portal"), std::string::npos) << chosen.error().reason;
}

}  // namespace
}  // namespace loader::platform
