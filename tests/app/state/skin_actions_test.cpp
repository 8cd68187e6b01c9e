/*
 * These tests drive the wardrobe's skin actions through run_action on a LauncherState that is
 * built on a temporary data home. A FakeDesktop answers file dialogs from its queued answers and
 * records each dialog it is asked to show, while FakeEffects holds the jobs an action starts until
 * finish_jobs runs them and drains their messages. A test queues a dialog answer, runs an action
 * and settles, then reads the notices, the skin library, the picker's picked id, the library's
 * selected id and the account face. As the tests' own remarks show, a dialog with no queued answer
 * counts as cancelled.
 */
#include <gtest/gtest.h>

#include "app/state/dispatcher.hpp"
#include "app/state/launcher_state.hpp"
#include "fake_desktop.hpp"
#include "fake_effects.hpp"
#include "state_fixture.hpp"
#include "support/temp_dir.hpp"
#include "wardrobe/png_maker.hpp"
#include "wardrobe/skins.hpp"

namespace loader::app {
namespace {

using loader::testing::read_text;
using loader::testing::TempDir;
using loader::testing::write_text;
using testing::FakeDesktop;
using testing::FakeEffects;

// Two temporary folders: home is the data home the settings and skin library load from, and files
// holds the pictures a test hands to dialogs or imports, so imports never read from home.
struct Wardrobe {
  TempDir home;
  TempDir files;
  std::shared_ptr<FakeEffects> effects = std::make_shared<FakeEffects>();
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  // Held by pointer so that open() can build a fresh state on the same home, which the
  // damaged-library test needs after it writes library.json.
  std::unique_ptr<LauncherState> state;

  Wardrobe() { open(); }
  void open() {
    state = std::make_unique<LauncherState>(WindowSetup{
        .store = store::load_settings(home.path()),
        .effects = effects,
        .config = {},
        .desktop = desktop,
    });
    // The constructor's own jobs are dropped here, so settle() runs only the jobs that the tested
    // action starts.
    effects->threads.clear();
  }
  // Lets w->notices and the other fields reach the state directly.
  LauncherState* operator->() { return state.get(); }
  // Runs the action and what it started on jobs (its dialog, the face) to the end.
  void run(SkinAction a) {
    run_action(*state, 1.0, action::Skin{std::move(a)});
    settle();
  }
  // Loops until no job is left, because applying one job's message may start another, such as a
  // rebuilt face.
  void settle() { testing::finish_jobs(*effects, *state); }
  std::filesystem::path skin_file(const std::string& name, std::uint8_t shade) {
    auto path = files / name;
    // Overwrites any file of that name; the tests give each file its own shade, and a repeat
    // import reuses an existing path instead.
    write_text(path, loader::testing::solid_png(64, 64, shade, 20, 30, 255));
    return path;
  }
  std::vector<std::string> notice_texts() const {
    std::vector<std::string> texts;
    // Keeps only the texts, so a test that needs a notice's kind reads w->notices instead.
    for (const auto& n : state->notices) texts.push_back(n.text);
    return texts;
  }
  // The library is read through the picker on every call, so each read sees the state left by the
  // last action.
  const wardrobe::SkinLibrary& library() { return state->wardrobe.skin_picker.library; }
};

TEST(SkinActions, AddSkinsImportsEachChosenFileInOrder) {
  Wardrobe w;
  w.run(skin_action::AddSkins{});  // cancelled
  // Even a cancelled dialog is recorded, so its title, filter and extensions can be checked while
  // the cancel leaves no notice.
  ASSERT_EQ(w.desktop->dialogs.size(), 1u);
  EXPECT_EQ(w.desktop->dialogs[0].title, "Add skin PNGs");
  EXPECT_EQ(w.desktop->dialogs[0].filter, "Minecraft skin PNG");
  EXPECT_EQ(w.desktop->dialogs[0].extensions, std::vector<std::string>{"png"});
  EXPECT_TRUE(w->notices.empty());

  // A file with text content sits between two good pictures, which shows that one bad file in a
  // batch does not stop the others.
  auto broken = w.files / "broken.png";
  write_text(broken, "not a png");
  // One answer holding three paths, in the order the notices must follow: saved, error, saved.
  w.desktop->answers.push_back({w.skin_file("one.png", 1), broken, w.skin_file("two.png", 2)});
  w.run(skin_action::AddSkins{});
  auto texts = w.notice_texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Wardrobe saved.");
  EXPECT_EQ(w->notices[1].kind, NoticeKind::Error);
  EXPECT_TRUE(texts[1].starts_with("broken.png was not added. "))
      << "a file of several is named: " << texts[1];
  EXPECT_EQ(texts[2], "Wardrobe saved.");
  // Only the two real pictures became entries.
  EXPECT_EQ(w.library().skins.size(), 2u);
  // The last import is the one in the editor.
  EXPECT_EQ(w->wardrobe.skin_picker.picked, w.library().skins.back().id);

  // The same picture again is the entry already there, and still saves; it is picked.
  w.desktop->answers.push_back({w.files / "one.png"});
  w.run(skin_action::AddSkins{});
  // Re-adding one.png creates no new entry, and it moves picked back to the first entry, the one
  // made from that file.
  EXPECT_EQ(w.library().skins.size(), 2u);
  EXPECT_EQ(w->notices.back().text, "Wardrobe saved.");
  EXPECT_EQ(w->wardrobe.skin_picker.picked, w.library().skins.front().id);
}

// A chosen file that is no file on this computer (a network place the desktop's dialog offers,
// handed on as its address) is said rather than dropped unsaid; the others are added.
TEST(SkinActions, AChosenFileNotOnThisComputerIsSaid) {
  Wardrobe w;
  // The address comes first in the answer, so its notice precedes the save of the real file; only
  // the real file becomes an entry.
  w.desktop->answers.push_back({"smb://nas/skins/alex.png", w.skin_file("one.png", 1)});
  w.run(skin_action::AddSkins{});
  EXPECT_EQ(w.notice_texts(),
            (std::vector<std::string>{
                "smb://nas/skins/alex.png is not on this computer: copy it here first, then choose the copy.",
                "Wardrobe saved."}));
  EXPECT_EQ(w.library().skins.size(), 1u);
}

TEST(SkinActions, TheWindowsOwnChooserAddsAndExportsAfterItIsConfirmed) {
  Wardrobe w;
  // With the desktop's own dialogs off, AddSkins opens the window's FileChooser modal instead, and
  // nothing is imported until FileChosen answers it.
  w.desktop->own_dialogs = false;
  w.run(skin_action::AddSkins{});
  ASSERT_TRUE(w->modal);
  const auto& adding = std::get<modal::FileChooser>(*w->modal);
  EXPECT_EQ(adding.chooser.request.kind, FileDialogRequest::Kind::OpenFiles);
  EXPECT_EQ(adding.chooser.request.filter_name, "Minecraft skin PNG");
  EXPECT_EQ(adding.chooser.request.extensions, std::vector<std::string>{"png"});
  EXPECT_TRUE(w.library().skins.empty());

  // The same FileChosen action answers both the adding chooser and the saving chooser below, and
  // the modal's request decides which one is served; each imported file gives its own save notice.
  run_action(*w.state, 1.0, action::FileChosen{{w.skin_file("one.png", 1), w.skin_file("two.png", 2)}});
  w.settle();
  EXPECT_FALSE(w->modal);
  EXPECT_EQ(w.notice_texts(), (std::vector<std::string>{"Wardrobe saved.", "Wardrobe saved."}));
  ASSERT_EQ(w.library().skins.size(), 2u);

  std::string id = w.library().skins[0].id;
  w.run(skin_action::ExportSkin{id});
  ASSERT_TRUE(w->modal);
  const auto& saving = std::get<modal::FileChooser>(*w->modal);
  EXPECT_EQ(saving.chooser.request.kind, FileDialogRequest::Kind::SaveFile);
  // The save chooser proposes skin.png as the file name.
  EXPECT_EQ(saving.chooser.file_name, "skin.png");
  auto target = w.files / "out.png";
  run_action(*w.state, 1.0, action::FileChosen{{target}});
  w.settle();
  // load_skin reads the stored picture by id from home, and the exported file must equal it byte
  // for byte.
  auto stored = wardrobe::load_skin(w.home.path(), id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(read_text(target), *stored);
  EXPECT_EQ(w.notice_texts(),
            (std::vector<std::string>{"Wardrobe saved.", "Wardrobe saved.", "Wardrobe saved."}));
}

TEST(SkinActions, WearAndRenameReportTheLibrarysOwnWords) {
  Wardrobe w;
  w.run(skin_action::ImportSkin{w.skin_file("steve.png", 3)});
  auto id = w.library().skins.at(0).id;

  // An empty name is refused with the library's own wording, and nothing is selected.
  w.run(skin_action::WearSkin{id, "", wardrobe::SkinModel::Slim});
  EXPECT_EQ(w->notices.back().text, "Give the skin a name between 1 and 64 characters.");
  EXPECT_FALSE(w.library().selected.has_value());

  // An id that was never imported gives the library's not-found text.
  w.run(skin_action::WearSkin{std::string(64, 'a'), "Ghost", wardrobe::SkinModel::Classic});
  EXPECT_EQ(w->notices.back().text, "Skin not found.");

  // Cleared so that the successful wear must leave exactly one notice.
  w->notices.clear();
  w.run(skin_action::WearSkin{id, "Mine", wardrobe::SkinModel::Slim});
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{"Wardrobe saved."});
  EXPECT_EQ(w.library().selected, id);
  EXPECT_EQ(w.library().skins[0].name, "Mine");
  // The face follows the worn skin at once.
  EXPECT_EQ(w->accounts.face_key, "local:" + id);
  EXPECT_TRUE(w->accounts.face_picture);

  // Renaming keeps the selection, and the name changes in place.
  w.run(skin_action::RenameSkin{id, "Renamed", wardrobe::SkinModel::Classic});
  EXPECT_EQ(w.library().skins[0].name, "Renamed");
  EXPECT_EQ(w.library().selected, id);

  // A removal asked for and then left for the default skin is not asked any more.
  w->wardrobe.skin_picker.confirm_remove = true;
  // Wearing the default clears the selection, the picked entry, the confirm flag and the face in
  // one action.
  w.run(skin_action::WearDefaultSkin{});
  EXPECT_FALSE(w.library().selected.has_value());
  EXPECT_FALSE(w->wardrobe.skin_picker.picked.has_value());
  EXPECT_FALSE(w->wardrobe.skin_picker.confirm_remove);
  EXPECT_FALSE(w->accounts.face_key.has_value());
  EXPECT_FALSE(w->accounts.face_picture);

  // Trying an unknown skin changes nothing and says nothing.
  auto before = w->notices.size();
  w.run(skin_action::TrySkin{std::string(64, 'b')});
  EXPECT_FALSE(w->wardrobe.skin_picker.picked.has_value());
  EXPECT_EQ(w->notices.size(), before);
  // A known id only moves picked in the editor, and it also adds no notice.
  w.run(skin_action::TrySkin{id});
  EXPECT_EQ(w->wardrobe.skin_picker.picked, id);
  EXPECT_EQ(w->notices.size(), before);
}

TEST(SkinActions, ExportWritesTheStoredPictureWhereThePlayerChose) {
  Wardrobe w;
  w.run(skin_action::ImportSkin{w.skin_file("steve.png", 4)});
  auto id = w.library().skins.at(0).id;
  w->notices.clear();

  // Cancelling records the export dialog but writes nothing and says nothing.
  w.run(skin_action::ExportSkin{id});  // cancelled
  ASSERT_EQ(w.desktop->dialogs.size(), 1u);
  EXPECT_EQ(w.desktop->dialogs[0].title, "Export skin PNG");
  EXPECT_EQ(w.desktop->dialogs[0].file_name, "skin.png");
  EXPECT_EQ(w.desktop->dialogs[0].filter, "PNG");
  EXPECT_TRUE(w->notices.empty());

  // A successful export says so and builds the face again, as every saved change does.
  w.run(skin_action::WearSkin{id, "Steve", wardrobe::SkinModel::Classic});
  ASSERT_TRUE(w->accounts.face_picture);
  // The old picture is dropped so that the check below can only pass if the export built the face
  // again.
  w->accounts.face_picture.reset();
  w->notices.clear();
  auto target = w.files / "out" / "exported.png";
  // The target folder is made first, because a missing folder is the failure case that follows.
  std::filesystem::create_directories(target.parent_path());
  w.desktop->answers.push_back({target});
  w.run(skin_action::ExportSkin{id});
  EXPECT_EQ(read_text(target), *wardrobe::load_skin(w.home.path(), id));
  EXPECT_EQ(w.notice_texts(), std::vector<std::string>{"Wardrobe saved."});
  EXPECT_EQ(w->accounts.face_key, "local:" + id);
  EXPECT_TRUE(w->accounts.face_picture) << "the face is built again";

  // A folder that is not there cannot be written: the system's words, nothing saved.
  w.desktop->answers.push_back({w.files / "missing" / "skin.png"});
  w.run(skin_action::ExportSkin{id});
  EXPECT_EQ(w->notices.back().kind, NoticeKind::Error);
  // Export does not create the missing folder.
  EXPECT_FALSE(std::filesystem::exists(w.files / "missing"));
}

// Two skins are imported, and the second is worn before it is removed; only one entry remains
// afterwards.
TEST(SkinActions, RemovingTheWornSkinDropsItFromTheEditor) {
  Wardrobe w;
  w.run(skin_action::ImportSkin{w.skin_file("a.png", 5)});
  w.run(skin_action::ImportSkin{w.skin_file("b.png", 6)});
  auto worn = w.library().skins.at(1).id;
  w.run(skin_action::WearSkin{worn, "B", wardrobe::SkinModel::Classic});
  w.run(skin_action::RemoveSkin{worn});
  EXPECT_EQ(w.library().skins.size(), 1u);
  EXPECT_FALSE(w.library().selected.has_value());
  // Which entry is picked after the removal is left open; it is only required not to be the
  // removed one.
  EXPECT_NE(w->wardrobe.skin_picker.picked, worn);
  EXPECT_FALSE(w->accounts.face_key.has_value());
  EXPECT_EQ(w->notices.back().text, "Wardrobe saved.");
}

TEST(SkinActions, ADamagedLibraryIsNeverWrittenOver) {
  Wardrobe w;
  // The damaged file is written before open() builds the state again, so the library fails to
  // load.
  write_text(w.home / "skins" / "library.json", "{damaged");
  w.open();
  ASSERT_TRUE(w.library().load_failure.has_value());
  // An answer is queued for AddSkins, yet no dialog is asked for, as the check on dialogs below
  // shows.
  w.desktop->answers.push_back({w.skin_file("a.png", 7)});
  w.run(skin_action::AddSkins{});
  w.run(skin_action::ImportSkin{w.files / "a.png"});
  w.run(skin_action::WearDefaultSkin{});
  EXPECT_TRUE(w.desktop->dialogs.empty());
  EXPECT_TRUE(w->notices.empty());
  // None of the three actions showed a dialog or a notice, and the damaged file keeps its exact
  // content.
  EXPECT_EQ(read_text(w.home / "skins" / "library.json"), "{damaged");
}

}  // namespace
}  // namespace loader::app
