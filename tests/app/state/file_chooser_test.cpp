// The window's own file chooser on a temporary folder: what it lists, where it goes and what
// it answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/state/file_chooser.hpp"
#include "support/temp_dir.hpp"

namespace loader::app {
namespace {

namespace fs = std::filesystem;
using loader::testing::ScopedEnv;
using loader::testing::TempDir;
using loader::testing::write_text;
using Kind = FileDialogRequest::Kind;

FileDialogRequest pngs(Kind kind = Kind::OpenFiles) {
  return {.kind = kind, .title = "Add skin PNGs", .filter_name = "Minecraft skin PNG", .extensions = {"png"}};
}

std::vector<std::string> names(const FileChooser& c) {
  std::vector<std::string> out;
  for (const auto& e : c.entries) out.push_back((e.folder ? "dir:" : "") + e.name);
  return out;
}

std::size_t index_of(const FileChooser& c, std::string_view name) {
  for (std::size_t i = 0; i < c.entries.size(); ++i)
    if (c.entries[i].name == name) return i;
  ADD_FAILURE() << "no entry " << name;
  return c.entries.size();
}

// A step as the window takes it, with the disk's answer taken at once.
std::optional<std::vector<fs::path>> take(FileChooser& c, ChooserStep step) {
  auto next = apply_chooser_step(c, std::move(step));
  if (next.look) return apply_chooser_seen(c, look_at_disk(*next.look));
  return next.chosen;
}
std::optional<std::vector<fs::path>> click(FileChooser& c, std::size_t index) {
  return take(c, chooser_step::Click{index});
}
std::optional<std::vector<fs::path>> confirm(FileChooser& c) {
  return take(c, chooser_step::Confirm{});
}
std::optional<std::vector<fs::path>> go_to(FileChooser& c, std::string location) {
  return take(c, chooser_step::Location{std::move(location)});
}
// A folder listed as a move to it would list it.
void enter(FileChooser& c, const fs::path& folder) {
  (void)apply_chooser_seen(c, look_at_disk({ChooserLook::Kind::Folder, c.request, folder, ++c.looks}));
}

struct Folder : ::testing::Test {
  TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  void SetUp() override {
    write_text(root / "b.png", "b");
    write_text(root / "A.PNG", "a");
    write_text(root / "c.png", "c");
    write_text(root / "notes.txt", "n");
    write_text(root / ".hidden.png", "h");
    write_text(root / "zoo/inner.png", "i");
    write_text(root / "Art/x.txt", "x");
  }
};

TEST_F(Folder, ListsFoldersFirstThenTheFilesTheFilterLetsThrough) {
  auto c = open_file_chooser(pngs(), root);
  EXPECT_EQ(c.folder, root);
  EXPECT_EQ(names(c), (std::vector<std::string>{"dir:Art", "dir:zoo", "A.PNG", "b.png", "c.png"}));
  EXPECT_FALSE(c.error);

  auto folders = open_file_chooser(pngs(Kind::Folder), root);
  EXPECT_EQ(names(folders), (std::vector<std::string>{"dir:Art", "dir:zoo"}));

  // A start folder that is not one opens on the fallback.
  auto request = pngs();
  request.start = root / "b.png";
  EXPECT_EQ(open_file_chooser(request, root / "zoo").folder, root / "zoo");
}

TEST_F(Folder, LinksAreResolvedSoALoopLeadsBackInsteadOfDeeper) {
  fs::create_directory_symlink(root, root / "zoo/back");
  fs::create_symlink(root / "c.png", root / "linked.png");
  fs::create_symlink(root / "gone.png", root / "dangling.png");
  auto c = open_file_chooser(pngs(), root);
  // A link to a file shows as that file; one that points nowhere is left out.
  EXPECT_EQ(names(c),
            (std::vector<std::string>{"dir:Art", "dir:zoo", "A.PNG", "b.png", "c.png", "linked.png"}));

  click(c, index_of(c, "zoo"));
  EXPECT_EQ(c.folder, root / "zoo");
  click(c, index_of(c, "back"));
  EXPECT_EQ(c.folder, root) << "the link's target, not zoo/back";
  EXPECT_EQ(c.location, root.string());
  take(c, chooser_step::Parent{});
  EXPECT_EQ(c.folder, root.parent_path());
}

TEST_F(Folder, AFolderThatCannotBeReadSaysSoAndTheWayUpStays) {
  auto c = open_file_chooser(pngs(), root);
  enter(c, root / "missing");
  ASSERT_TRUE(c.error);
  EXPECT_TRUE(c.error->starts_with("This folder cannot be read: ")) << *c.error;
  EXPECT_TRUE(c.entries.empty());
  take(c, chooser_step::Parent{});
  EXPECT_EQ(c.folder, root);
  EXPECT_FALSE(c.error);

  if (::geteuid() != 0) {  // root reads every folder
    fs::create_directory(root / "locked");
    fs::permissions(root / "locked", fs::perms::none);
    enter(c, root / "locked");
    EXPECT_EQ(c.error, "This folder cannot be read: Permission denied.");
    fs::permissions(root / "locked", fs::perms::owner_all);
  }
}

TEST(FileChooserNames, ShownSafely) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.png", "plain.png"},
      {"caf\xC3\xA9.png", "caf\xC3\xA9.png"},
      {"bad\xFF.png", "bad\xEF\xBF\xBD.png"},
      {"two\nlines", "two\xEF\xBF\xBDlines"},
      {"bell\x07", "bell\xEF\xBF\xBD"},
      {"c1\xC2\x85", "c1\xEF\xBF\xBD"},
      {"del\x7F", "del\xEF\xBF\xBD"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(displayable(raw), shown) << raw;

  // The real name is kept for the answer.
  TempDir tmp;
  write_text(tmp / "bad\xFF.png", "x");
  auto c = open_file_chooser(pngs(), tmp.path());
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].name, "bad\xEF\xBF\xBD.png");
  click(c, 0);
  auto chosen = confirm(c);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->front().filename(), "bad\xFF.png");
}

TEST_F(Folder, OpeningSeveralFilesAnswersThePicksInListingOrder) {
  auto c = open_file_chooser(pngs(), root);
  EXPECT_FALSE(can_confirm(c));
  EXPECT_FALSE(confirm(c));
  click(c, index_of(c, "c.png"));
  click(c, index_of(c, "A.PNG"));
  click(c, index_of(c, "b.png"));
  click(c, index_of(c, "b.png"));  // taken back
  ASSERT_TRUE(can_confirm(c));
  EXPECT_EQ(confirm(c), (std::vector<fs::path>{root / "A.PNG", root / "c.png"}));
  // Entering a folder leaves the picks behind.
  click(c, index_of(c, "zoo"));
  EXPECT_FALSE(can_confirm(c));
}

TEST_F(Folder, AFolderDialogAnswersTheFolderShown) {
  auto c = open_file_chooser(pngs(Kind::Folder), root);
  click(c, index_of(c, "Art"));
  EXPECT_EQ(confirm(c), std::vector<fs::path>{root / "Art"});
}

TEST_F(Folder, SavingNeverReplacesAFileUnasked) {
  auto request = pngs(Kind::SaveFile);
  request.file_name = "skin.png";
  auto c = open_file_chooser(request, root);
  EXPECT_EQ(c.file_name, "skin.png");
  EXPECT_EQ(confirm(c), std::vector<fs::path>{root / "skin.png"});

  // The filter's extension is added to a bare name.
  c.file_name = "  mine  ";
  EXPECT_EQ(confirm(c), std::vector<fs::path>{root / "mine.png"});

  // An existing file: asked first, answered on the second confirm of that same path.
  click(c, index_of(c, "b.png"));
  EXPECT_EQ(c.file_name, "b.png");
  EXPECT_FALSE(confirm(c));
  EXPECT_EQ(c.replace, root / "b.png");
  EXPECT_EQ(confirm(c), std::vector<fs::path>{root / "b.png"});

  const std::pair<std::string, std::string> refused[] = {
      {"a/b.png", "Give the file a name without \"/\"."},
      {"..", "Give the file a name without \"/\"."},
      {"zoo.png", "\"zoo.png\" is a folder. Choose another name."},
  };
  fs::create_directory(root / "zoo.png");
  for (const auto& [name, error] : refused) {
    c.file_name = name;
    c.error.reset();
    EXPECT_FALSE(confirm(c)) << name;
    EXPECT_EQ(c.error, error) << name;
  }
  c.file_name = "   ";
  EXPECT_FALSE(can_confirm(c));
}

TEST_F(Folder, TheLocationFieldGoesToFoldersAndOpensFiles) {
  // "~" is the home folder the chooser was opened with.
  auto request = pngs();
  request.start = root / "zoo";
  auto c = open_file_chooser(request, root);
  go_to(c, "~");
  EXPECT_EQ(c.folder, root);
  go_to(c, "Art");  // from the folder shown
  EXPECT_EQ(c.folder, root / "Art");
  // A typed file is opened at once, as Enter on it does in a desktop chooser; one the filter
  // leaves out, or none at all, is not, and the chooser says why in the folder it is in.
  struct Typed {
    std::string location;
    std::optional<std::vector<fs::path>> opened;
    std::optional<std::string> error;
  } typed[] = {
      {"~/zoo/inner.png", std::vector<fs::path>{root / "zoo/inner.png"}, {}},
      {root.string() + "/A.PNG", std::vector<fs::path>{root / "A.PNG"}, {}},
      {"~/.hidden.png", std::vector<fs::path>{root / ".hidden.png"}, {}},  // not listed, but typed
      {"~/notes.txt", {}, "\"notes.txt\" is not a Minecraft skin PNG file."},
      {"~/zoo/gone.png", {}, "There is no file at " + (root / "zoo/gone.png").string() + "."},
  };
  for (const Typed& t : typed) {
    auto typing = open_file_chooser(request, root);  // in zoo, "~" being the root
    EXPECT_EQ(go_to(typing, t.location), t.opened) << t.location;
    EXPECT_EQ(typing.error, t.error) << t.location;
  }
  // A folder chooser goes to the folder of a typed file and answers only when confirmed.
  auto folders = open_file_chooser(pngs(Kind::Folder), root);
  EXPECT_FALSE(go_to(folders, "~/zoo/inner.png"));
  EXPECT_EQ(confirm(folders), std::vector<fs::path>{root / "zoo"});

  go_to(c, "~/zoo");
  go_to(c, "/no/such/place");
  EXPECT_EQ(c.folder, root / "zoo");
  EXPECT_EQ(names(c), std::vector<std::string>{"inner.png"}) << "the folder shown stays listed";
  EXPECT_EQ(c.error, "There is no folder at /no/such/place.");

  // A save dialog takes the typed file's name.
  auto save = open_file_chooser(pngs(Kind::SaveFile), root / "zoo");
  go_to(save, root.string() + "/new.png");
  EXPECT_EQ(save.folder, root);
  EXPECT_EQ(save.file_name, "new.png");
}

// Each move that needs the disk is a look made on a job: the folder shown stays until its
// answer comes, and only the newest look's answer is taken.
TEST_F(Folder, OnlyTheNewestLookIsShown) {
  auto c = open_file_chooser(pngs(), root);
  auto into_zoo = apply_chooser_step(c, chooser_step::Click{index_of(c, "zoo")});
  ASSERT_TRUE(into_zoo.look);
  EXPECT_TRUE(c.listing);
  EXPECT_EQ(c.folder, root) << "shown until the listing comes";
  EXPECT_FALSE(can_confirm(c));
  // Picks wait for the listing too, and Up goes from the folder shown.
  EXPECT_FALSE(apply_chooser_step(c, chooser_step::Click{index_of(c, "b.png")}).look);
  EXPECT_FALSE(c.entries[index_of(c, "b.png")].selected);
  auto up = apply_chooser_step(c, chooser_step::Parent{});
  ASSERT_TRUE(up.look);

  auto up_seen = look_at_disk(*up.look);
  EXPECT_FALSE(apply_chooser_seen(c, look_at_disk(*into_zoo.look)));
  EXPECT_EQ(c.folder, root) << "an older look's answer is dropped";
  EXPECT_TRUE(c.listing);
  EXPECT_FALSE(apply_chooser_seen(c, std::move(up_seen)));
  EXPECT_EQ(c.folder, root.parent_path());
  EXPECT_FALSE(c.listing);

  // A save's look is for the name it was asked with: a name typed since drops it.
  auto save = open_file_chooser(pngs(Kind::SaveFile), root);
  save.file_name = "b.png";
  auto saving = apply_chooser_step(save, chooser_step::Confirm{});
  ASSERT_TRUE(saving.look);
  EXPECT_FALSE(save.listing) << "a save's look leaves the listing shown";
  (void)apply_chooser_step(save, chooser_step::FileName{"other.png"});
  EXPECT_FALSE(apply_chooser_seen(save, look_at_disk(*saving.look)));
  EXPECT_FALSE(save.replace);
}

}  // namespace
}  // namespace loader::app
