/*
 * Tests the cape actions of the app state. Each test builds a CapeFixture and sets up the
 * wardrobe's cape picker, the roster or files on disk. It then runs an action through
 * run_cape_action and checks the notices, the queued actions, the stored library and roster, and
 * the dialogs that were asked. Jobs an action starts are finished with finish_jobs, and actions it
 * queues for the next frame are drained by run_queued, so a test can check both what happens at
 * once and what happens later.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/state/cape_actions.hpp"
#include "app/state/dispatcher.hpp"
#include "characters/fixtures.hpp"
#include "core/digest.hpp"
#include "fake_desktop.hpp"
#include "state_fixture.hpp"
#include "wardrobe/png.hpp"
#include "wardrobe_fakes.hpp"

namespace fs = std::filesystem;
using namespace loader::app;
using namespace loader::app::testing;
using loader::app::NoticeKind;
using loader::testing::read_text;
using loader::testing::TempDir;
using loader::testing::write_text;
namespace wardrobe = loader::wardrobe;
namespace characters = loader::characters;

namespace {

// Copied into a std::string so it compares directly with notice text and fits in the expected
// (kind, text) pairs.
const std::string SAVED(CAPE_SAVED_NOTICE);

// Fake dialogs that answer from a script and remember what they were asked.
struct FakeDialogs {
  // Paths the open dialog returns; an empty vector plays a cancelled dialog.
  std::vector<fs::path> open_answer;
  // Path the save dialog returns; nullopt plays a cancelled save.
  std::optional<fs::path> save_answer;
  // Each prompt as title, suggested name for saves, then the filter as name and comma-joined
  // extensions, e.g. "Add cape PNGs [Cape PNG: png]"; staying empty proves no dialog was opened.
  std::vector<std::string> asked;
  // Both lambdas capture this, so the FakeDialogs must outlive the returned services; CapeFixture
  // keeps it as a member for that reason.
  WardrobeServices services() {
    return {
        .open_files =
            [this](std::string_view title, const DialogFilter& filter) {
              asked.push_back(
                  fmt::format("{} [{}: {}]", title, filter.name, fmt::join(filter.extensions, ",")));
              return open_answer;
            },
        .save_file =
            [this](std::string_view title, std::string_view name, const DialogFilter& filter) {
              asked.push_back(
                  fmt::format("{} {} [{}: {}]", title, name, filter.name, fmt::join(filter.extensions, ",")));
              return save_answer;
            },
    };
  }
};

struct CapeFixture {
  StateFixture f;
  FakeDialogs dialogs;
  TempDir files;

  // Runs the action, then the jobs it started (the library's edit, the roster's changes), and
  // applies what they sent.
  void run(CapeActionValue value) {
    ask(std::move(value));
    // Finishing the jobs is what applies library edits and roster changes, so checks after run see
    // the stored result.
    f.finish_jobs();
  }
  // Runs the action alone: what it started waits.
  void ask(CapeActionValue value) {
    // The std::get takes the action::Cape alternative of the wrapped action and throws
    // bad_variant_access if the wrapping yields another.
    auto action = cape_action_of(std::move(value));
    run_cape_action(*f, *std::get<action::Cape>(action).action, dialogs.services());
  }
  // Runs what the handler queued for the next frame, as the dispatcher would, and the jobs.
  void run_queued() {
    // The queue is moved out first, so actions queued while these run land in f->actions for a
    // later call rather than in the list being walked; the clear leaves the moved-from vector
    // empty.
    auto queued = std::move(f->actions);
    f->actions.clear();
    for (auto& a : queued) run_cape_action(*f, *std::get<action::Cape>(a).action, dialogs.services());
    f.finish_jobs();
  }
  std::vector<std::pair<NoticeKind, std::string>> notices() {
    std::vector<std::pair<NoticeKind, std::string>> out;
    // Flattened to (kind, text) pairs so a whole sequence of notices compares in one EXPECT_EQ.
    for (const auto& n : f->notices) out.emplace_back(n.kind, n.text);
    return out;
  }
  // Stores a cape straight through the wardrobe library, not through an action, and returns its
  // id; tests pass different shades where two capes must get different pictures and so different
  // ids.
  std::string add(std::string name, std::uint8_t shade) {
    auto id = wardrobe::add_cape(f->wardrobe.cape_picker.library, f.home.path(), name,
                                 *wardrobe::normalize_cape_png(cape_png(shade)));
    EXPECT_TRUE(id);
    return *id;
  }
  // Derived from the store, the home path and the settings; the roster file is saved and loaded
  // under this key, so the test reads the same file the actions write.
  std::string key() { return characters::account_key(*f.effects->store, f.home.path(), f->store.settings); }
  void save_roster(const characters::Roster& roster) {
    ASSERT_TRUE(characters::save_roster(roster, f.home.path(), key()));
  }
  // Reads back from disk rather than roster_view, so checks see what was actually saved.
  characters::Roster roster() { return *characters::load_roster(f.home.path(), key()); }
};

// With select false the roster has no selected character, which the wear test uses to show the
// cape then reaches nobody.
characters::Roster roster_with(characters::Character c, bool select = true) {
  characters::Roster roster;
  roster.characters.push_back(c);
  if (select) roster.selected = c.id;
  return roster;
}

}  // namespace

TEST(CapeActions, AddCapesImportsEachChosenFileInOrder) {
  CapeFixture t;
  write_text(t.files / "Red.png", cape_png(200));
  write_text(t.files / "Broken.png", "not a png");
  write_text(t.files / "Blue.png", cape_png(20));
  // Broken.png sits between two good files to show one bad file fails alone without stopping the
  // others.
  t.dialogs.open_answer = {t.files / "Red.png", t.files / "Broken.png", t.files / "Blue.png"};
  t.run(cape_action::AddCapes{});
  EXPECT_EQ(t.dialogs.asked, std::vector<std::string>{"Add cape PNGs [Cape PNG: png]"});
  // No notice yet: the action only opened one dialog and queued one import per chosen file, hence
  // three queued actions.
  EXPECT_TRUE(t.f->notices.empty());
  ASSERT_EQ(t.f->actions.size(), 3u);
  // The imports run in dialog order, so the notices come success, error, success.
  t.run_queued();
  EXPECT_EQ(t.notices(), (std::vector<std::pair<NoticeKind, std::string>>{
                             {NoticeKind::Success, SAVED},
                             {NoticeKind::Error, "Broken.png was not added. Choose a valid cape PNG."},
                             {NoticeKind::Success, SAVED}}));
  const auto& library = t.f->wardrobe.cape_picker.library;
  // Two of three files are kept; Blue, the last good import, is at index 1, becomes the picked
  // cape, and the catalogue view is closed.
  ASSERT_EQ(library.capes.size(), 2u);
  EXPECT_EQ(library.capes[1].name, "Blue");
  EXPECT_EQ(t.f->wardrobe.cape_picker.picked, library.capes[1].id);
  EXPECT_FALSE(t.f->wardrobe.cape_picker.show_catalogue);

  t.dialogs.open_answer.clear();  // cancelled
  t.run(cape_action::AddCapes{});
  // A cancelled dialog queues nothing.
  EXPECT_TRUE(t.f->actions.empty());
}

TEST(CapeActions, StarterDesignsArePaintedAsDesigned) {
  // (design, x, y) -> RGBA
  struct Case {
    int design, x, y;
    std::array<std::uint8_t, 4> rgba;
  } cases[] = {
      {0, 0, 0, {0xE0, 0xB4, 0x53, 255}},   // c = 0: edge
      {0, 5, 3, {60, 34, 91, 255}},         // plain field, 2y + 54
      {0, 3, 4, {0xE0, 0xB4, 0x53, 255}},   // crown point, c = 2
      {0, 4, 4, {62, 34, 91, 255}},         // between the points
      {0, 15, 7, {0xE0, 0xB4, 0x53, 255}},  // crown band on the back, c = 3
      {0, 11, 3, {60, 34, 91, 255}},        // c = 10 is no edge
      {1, 5, 6, {245, 175, 58, 255}},       // flame centre at row 6
      {1, 2, 12, {127, 25, 38, 255}},       // c = 1, |c - 4| > 0
      {1, 5, 12, {245, 199, 58, 255}},      // flame tip
      {2, 1, 0, {0xEE, 0xEF, 0xBD, 255}},   // y = 0, c = 0: h = 0, a star
      {2, 2, 0, {24, 65, 122, 255}},        // c = 1: h = 7 * 0xE9BD37A7 mod 2^32
      {2, 21, 16, {24, 177, 170, 255}},
      {0, 22, 0, {0, 0, 0, 0}},  // outside the painted area
      {2, 0, 17, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto atlas = paint_starter_design(c.design);
    // Atlas rows are 64 pixels wide with four bytes per pixel, so pixel (5, 3) starts at byte (3 *
    // 64 + 5) * 4 = 788.
    const auto* p = &atlas.pixels[(c.y * 64 + c.x) * 4];
    EXPECT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}), c.rgba)
        << "design " << c.design << " at " << c.x << "," << c.y;
  }
  for (int d = 0; d < 3; ++d) {
    auto atlas = paint_starter_design(d);
    int opaque = 0;
    // Walks only the alpha bytes, every fourth from index 3, counting fully opaque pixels.
    for (std::size_t i = 3; i < atlas.pixels.size(); i += 4) opaque += atlas.pixels[i] == 255;
    // Each design is opaque on exactly as many pixels as a 22 by 17 area holds, 374, matching the
    // transparent cases at x = 22 and y = 17.
    EXPECT_EQ(opaque, 22 * 17);
  }
}

TEST(CapeActions, StarterDesignsAddThreeCapesAndPickTheFirst) {
  CapeFixture t;
  // The catalogue is open and a search is set beforehand, to check that adding closes the one and
  // clears the other.
  t.f->wardrobe.cape_picker.show_catalogue = true;
  t.f->wardrobe.cape_picker.search = "x";
  t.run(cape_action::AddStarterDesigns{});
  const auto& capes = t.f->wardrobe.cape_picker.library.capes;
  ASSERT_EQ(capes.size(), 3u);
  EXPECT_EQ(capes[0].name, "Crown of Cadia");
  EXPECT_EQ(capes[1].name, "Hearthkeeper");
  EXPECT_EQ(capes[2].name, "Aurora");
  EXPECT_EQ(t.f->wardrobe.cape_picker.picked, capes[0].id);
  EXPECT_FALSE(t.f->wardrobe.cape_picker.show_catalogue);
  EXPECT_TRUE(t.f->wardrobe.cape_picker.search.empty());
  // The stored picture is exactly the painted one.
  auto png = read_text(t.f.home / "capes" / (capes[2].id + ".png"));
  // The stored file is named by the SHA-256 hex of its PNG bytes, so the same picture always maps
  // to the same id.
  EXPECT_EQ(loader::core::sha256_hex(png), capes[2].id);
  auto atlas = wardrobe::normalize_cape_png(png);
  ASSERT_TRUE(atlas);
  // Decoding the stored PNG gives back the painted atlas exactly.
  EXPECT_EQ(*atlas, paint_starter_design(2));

  t.run(cape_action::AddStarterDesigns{});  // the same pictures are already held
  // The second run adds nothing since every id is already held, yet still reports success, so each
  // run gives one success notice.
  EXPECT_EQ(capes.size(), 3u);
  EXPECT_EQ(t.notices(), (std::vector<std::pair<NoticeKind, std::string>>{{NoticeKind::Success, SAVED},
                                                                          {NoticeKind::Success, SAVED}}));
}

TEST(CapeActions, WearingCarriesTheCapeToTheSelectedLivingCharacter) {
  struct Case {
    std::string label;
    bool select;
  } cases[] = {
      {"selected", true},
      {"none selected", false},
  };
  for (const auto& c : cases) {
    CapeFixture t;
    std::string id = t.add("Cloak", 50);
    t.save_roster(roster_with(characters::testing::character('4'), c.select));
    // The last argument false marks a library pick; true, used further down, marks a catalogue
    // pick.
    pick_cape(t.f->wardrobe.cape_picker, id, false);
    // A rename typed before wearing is stored together with the wear.
    t.f->wardrobe.cape_picker.name_field = "Renamed";
    t.run(cape_action::WearCape{});
    EXPECT_EQ(t.notices(), (std::vector<std::pair<NoticeKind, std::string>>{{NoticeKind::Success, SAVED}}))
        << c.label;
    EXPECT_EQ(t.f->wardrobe.cape_picker.library.selected, id) << c.label;
    EXPECT_EQ(t.f->wardrobe.cape_picker.library.capes[0].name, "Renamed") << c.label;
    // Only a selected character gets the cape; with none selected the library still records the
    // cape as selected while the roster keeps none.
    EXPECT_EQ(t.roster().characters[0].cape, c.select ? std::optional(id) : std::nullopt) << c.label;
    // In both cases the roster view is reloaded and agrees with the file on disk.
    ASSERT_TRUE(t.f->roster_view.roster) << c.label;  // the roster view was reloaded
    EXPECT_EQ(t.f->roster_view.roster->characters[0].cape, t.roster().characters[0].cape) << c.label;

    // WearNoCape clears the library selection, the pick, the stored roster and the loaded roster
    // view alike.
    t.run(cape_action::WearNoCape{});
    EXPECT_FALSE(t.f->wardrobe.cape_picker.library.selected) << c.label;
    EXPECT_FALSE(t.f->wardrobe.cape_picker.picked) << c.label;
    EXPECT_FALSE(t.roster().characters[0].cape) << c.label;
    EXPECT_FALSE(t.f->roster_view.roster->characters[0].cape) << c.label;
  }
}

TEST(CapeActions, SavingARenameDoesNotTouchTheRoster) {
  CapeFixture t;
  std::string id = t.add("Cloak", 50);
  t.save_roster(roster_with(characters::testing::character('4')));
  pick_cape(t.f->wardrobe.cape_picker, id, false);
  t.f->wardrobe.cape_picker.name_field = "Other";
  t.run(cape_action::SaveCape{});
  EXPECT_EQ(t.notices(), (std::vector<std::pair<NoticeKind, std::string>>{{NoticeKind::Success, SAVED}}));
  // Saving stores the name only: no library selection, no roster view loaded, and the character
  // keeps no cape.
  EXPECT_FALSE(t.f->wardrobe.cape_picker.library.selected);
  EXPECT_FALSE(t.f->roster_view.roster);
  EXPECT_FALSE(t.roster().characters[0].cape);

  // A name of a single space is refused with an error notice.
  t.f->wardrobe.cape_picker.name_field = " ";
  t.run(cape_action::SaveCape{});
  EXPECT_EQ(t.notices().back(),
            std::make_pair(NoticeKind::Error, std::string("Use a cape name between 1 and 64 characters.")));
}

TEST(CapeActions, ARosterThatCannotBeReadIsReportedAndTheCapeStaysWorn) {
  CapeFixture t;
  std::string id = t.add("Cloak", 50);
  // Unparseable text in the roster file under the account key makes the roster step after the
  // wardrobe save fail.
  write_text(characters::roster_path(t.f.home.path(), t.key()), "{broken");
  pick_cape(t.f->wardrobe.cape_picker, id, false);
  t.run(cape_action::WearCape{});
  // The wardrobe was saved; the roster that could not follow says so after.
  ASSERT_EQ(t.f->notices.size(), 2u);
  EXPECT_EQ(t.f->notices[0].text, SAVED);
  EXPECT_EQ(t.f->notices[1].kind, NoticeKind::Error);
  // Read from disk to show the selection was stored even though the roster could not follow.
  EXPECT_EQ(wardrobe::load_cape_library(t.f.home.path())->selected, id);
  EXPECT_FALSE(t.f->roster_view.roster);
}

TEST(CapeActions, RemovingSyncsOnlyWhenTheWornCapeGoes) {
  CapeFixture t;
  std::string worn = t.add("Worn", 10);
  std::string spare = t.add("Spare", 20);
  // The worn cape is both selected in the library and set on the character, so removing it has to
  // reach the roster.
  ASSERT_TRUE(wardrobe::select_cape(t.f->wardrobe.cape_picker.library, t.f.home.path(), worn));
  auto character = characters::testing::character('4');
  character.cape = worn;
  t.save_roster(roster_with(character));

  // Removing the spare, which is not the selected cape, leaves the roster view unloaded and
  // deletes its PNG; the pick moves to the first remaining cape.
  pick_cape(t.f->wardrobe.cape_picker, spare, false);
  t.run(cape_action::RemoveCape{});
  EXPECT_FALSE(t.f->roster_view.roster) << "the roster is not touched";
  EXPECT_FALSE(fs::exists(t.f.home / "capes" / (spare + ".png")));
  EXPECT_EQ(t.f->wardrobe.cape_picker.picked, worn);  // the first remaining cape

  // Removing the worn cape clears the character's cape and reloads the roster view, leaving the
  // library empty.
  t.run(cape_action::RemoveCape{});
  ASSERT_TRUE(t.f->roster_view.roster);
  EXPECT_FALSE(t.roster().characters[0].cape);
  EXPECT_TRUE(t.f->wardrobe.cape_picker.library.capes.empty());
  EXPECT_FALSE(t.f->wardrobe.cape_picker.picked);
  EXPECT_EQ(t.notices(), (std::vector<std::pair<NoticeKind, std::string>>{{NoticeKind::Success, SAVED},
                                                                          {NoticeKind::Success, SAVED}}));

  // A catalogue pick is never removed.
  t.f->wardrobe.cape_picker.catalogue = wardrobe::builtin_catalogue();
  pick_cape(t.f->wardrobe.cape_picker, t.f->wardrobe.cape_picker.catalogue[0].texture, true);
  t.run(cape_action::RemoveCape{});
  // No third notice: the catalogue pick was refused without a message.
  EXPECT_EQ(t.f->notices.size(), 2u);
}

TEST(CapeActions, ExportCopiesThePickedPicture) {
  CapeFixture t;
  std::string id = t.add("Cloak", 50);
  t.dialogs.save_answer = t.files / "out.png";

  // With nothing picked the action returns before any dialog, so asked stays empty.
  t.run(cape_action::ExportCape{});  // nothing picked: no dialog
  EXPECT_TRUE(t.dialogs.asked.empty());

  pick_cape(t.f->wardrobe.cape_picker, id, false);
  t.run(cape_action::ExportCape{});
  // The suggested name is cape.png and the filter is PNG.
  EXPECT_EQ(t.dialogs.asked, std::vector<std::string>{"Export cape PNG cape.png [PNG: png]"});
  EXPECT_EQ(read_text(t.files / "out.png"), read_text(t.f.home / "capes" / (id + ".png")));

  // A catalogue cape exports its cached picture; without one the read fails.
  const auto& entry = t.f->wardrobe.cape_picker.catalogue.at(0);
  pick_cape(t.f->wardrobe.cape_picker, entry.texture, true);
  // No cached picture yet for this catalogue cape, so the read fails and gives the Retry error,
  // the second of the three expected notices.
  t.run(cape_action::ExportCape{});
  // Catalogue pictures are read from capes/catalog-cache/<texture>.png under the home directory.
  write_text(t.f.home / "capes/catalog-cache" / (entry.texture + ".png"), cape_png(9));
  t.dialogs.save_answer = t.files / "cat.png";
  t.run(cape_action::ExportCape{});
  EXPECT_EQ(read_text(t.files / "cat.png"), cape_png(9));

  t.dialogs.save_answer.reset();  // cancelled
  // A cancelled save adds no notice; the three expected come from two exports and the failed read.
  t.run(cape_action::ExportCape{});
  EXPECT_EQ(t.notices(),
            (std::vector<std::pair<NoticeKind, std::string>>{
                {NoticeKind::Success, SAVED},
                {NoticeKind::Error, fmt::format("The picture of {} did not load (No such file or "
                                                "directory). Press Retry to load it again.",
                                                entry.name)},
                {NoticeKind::Success, SAVED}}));
}

// A catalogue cape whose picture did not load is named when it is worn or saved, with what
// loads it again, rather than the file system's bare words.
TEST(CapeActions, WearingACatalogueCapeWhosePictureDidNotLoadNamesItAndSuggestsRetry) {
  // Each action gets a fresh fixture with a catalogue pick whose picture was never cached.
  for (CapeActionValue action :
       {CapeActionValue{cape_action::WearCape{}}, CapeActionValue{cape_action::SaveCape{}}}) {
    CapeFixture t;
    const auto& entry = t.f->wardrobe.cape_picker.catalogue.at(0);
    pick_cape(t.f->wardrobe.cape_picker, entry.texture, true);
    t.run(action);
    EXPECT_EQ(
        t.notices(),
        (std::vector<std::pair<NoticeKind, std::string>>{
            {NoticeKind::Error, fmt::format("The picture of {} did not load (No such file or directory). "
                                            "Press Retry to load it again.",
                                            entry.name)}}));
    // The failed read leaves the library empty: the catalogue cape is not copied in.
    EXPECT_TRUE(t.f->wardrobe.cape_picker.library.capes.empty());
  }
}

TEST(CapeActions, TheWindowsOwnChooserGoesOnOnceConfirmed) {
  CapeFixture t;
  auto desktop = std::make_shared<FakeDesktop>();
  // With own_dialogs false the desktop answers it has no chooser of its own, so the app opens its
  // FileChooser modal.
  desktop->own_dialogs = false;
  t.f.desktop = desktop;
  // Rebuilt so the state uses this desktop.
  t.f.build();
  write_text(t.files / "Red.png", cape_png(200));
  run_action(*t.f, 1.0, cape_action_of(cape_action::AddCapes{}));
  // The desktop is asked on a job, which answers that it has no chooser of its own.
  t.f.effects->run_last_thread();
  // Applying the job's answer is what opens the modal.
  t.f->drain_task_messages();
  ASSERT_TRUE(t.f->modal);
  EXPECT_EQ(std::get<modal::FileChooser>(*t.f->modal).chooser.request.title, "Add cape PNGs");
  // Nothing is queued until a file is chosen.
  EXPECT_TRUE(t.f->actions.empty());
  // Choosing closes the modal and queues one import for the chosen path, which is cleared here
  // rather than run.
  run_action(*t.f, 1.0, action::FileChosen{{t.files / "Red.png"}});
  EXPECT_FALSE(t.f->modal);
  ASSERT_EQ(t.f->actions.size(), 1u);
  t.f->actions.clear();

  std::string id = t.add("Cloak", 50);
  pick_cape(t.f->wardrobe.cape_picker, id, false);
  run_action(*t.f, 1.0, cape_action_of(cape_action::ExportCape{}));
  t.f.effects->run_last_thread();
  t.f->drain_task_messages();
  ASSERT_TRUE(t.f->modal);
  EXPECT_EQ(std::get<modal::FileChooser>(*t.f->modal).chooser.file_name, "cape.png");
  // Choosing out.png carries on the export; finish_jobs runs the copy.
  run_action(*t.f, 1.0, action::FileChosen{{t.files / "out.png"}});
  t.f.finish_jobs();
  EXPECT_EQ(read_text(t.files / "out.png"), read_text(t.f.home / "capes" / (id + ".png")));
  EXPECT_EQ(t.notices().back(), (std::pair<NoticeKind, std::string>{NoticeKind::Success, SAVED}));
}

TEST(CapeActions, LoadCatalogueStartsOneDownloadAtATime) {
  CapeFixture t;
  t.ask(cape_action::LoadCatalogue{});
  EXPECT_TRUE(t.f->wardrobe.cape_picker.catalogue_requested);
  EXPECT_TRUE(t.f->wardrobe.cape_picker.catalogue_loading);
  // One download thread; asking again while it loads starts none.
  EXPECT_EQ(t.f.effects->threads.size(), 1u);
  t.ask(cape_action::LoadCatalogue{});
  EXPECT_EQ(t.f.effects->threads.size(), 1u);

  // The message carries the error texts, then loaded count and total: 3 of 4 here. Loading ends
  // but catalogue_requested stays set.
  t.f->apply_task_message(message::CatalogueLoaded{{"Pan Cape could not be downloaded."}, 3, 4});
  EXPECT_FALSE(t.f->wardrobe.cape_picker.catalogue_loading);
  EXPECT_TRUE(t.f->wardrobe.cape_picker.catalogue_requested);
  t.ask(cape_action::LoadCatalogue{});  // "Retry"
  EXPECT_EQ(t.f.effects->threads.size(), 2u);

  // A Retry says how it ended, failed again or whole; the first load says nothing beyond the list.
  EXPECT_TRUE(t.notices().empty());
  t.f->apply_task_message(message::CatalogueLoaded{{"Pan Cape could not be downloaded."}, 3, 4});
  ASSERT_FALSE(t.notices().empty());
  // The error notice gives the loaded count and total, then the error text.
  EXPECT_EQ(
      t.notices().back(),
      (std::pair<NoticeKind, std::string>{
          NoticeKind::Error, "3 of 4 capes of the catalogue are loaded. Pan Cape could not be downloaded."}));
  t.ask(cape_action::LoadCatalogue{});
  // No errors and 4 of 4 gives a success notice instead.
  t.f->apply_task_message(message::CatalogueLoaded{{}, 4, 4});
  EXPECT_EQ(t.notices().back(), (std::pair<NoticeKind, std::string>{
                                    NoticeKind::Success, "All 4 capes of the catalogue are loaded."}));
}

TEST(CapeActions, ADamagedCapeLibraryRefusesEveryEdit) {
  CapeFixture t;
  // Truncated JSON, so the library fails to load on build and library_error is set.
  const std::string damaged = "{\"capes\": [{\"id\": 1";
  write_text(t.f.home / "capes/library.json", damaged);
  t.f.build();
  ASSERT_TRUE(t.f->wardrobe.cape_picker.library_error);
  // Each edit has what it needs, a cached catalogue picture, a valid file for the dialog and a
  // save target, so a refusal cannot come from missing input.
  std::string texture = t.f->wardrobe.cape_picker.catalogue.at(0).texture;
  write_text(t.f.home / "capes/catalog-cache" / (texture + ".png"), cape_png());
  write_text(t.files / "New.png", cape_png(3));
  t.dialogs.open_answer = {t.files / "New.png"};
  t.dialogs.save_answer = t.files / "out.png";
  std::vector<CapeActionValue> edits{
      cape_action::AddCapes{},          cape_action::ImportCape{t.files / "New.png"},
      cape_action::AddStarterDesigns{}, cape_action::TryCape{true, texture},
      cape_action::WearCape{},          cape_action::SaveCape{},
      cape_action::WearNoCape{},        cape_action::ExportCape{},
      cape_action::RemoveCape{},
  };
  t.f->wardrobe.cape_picker.picked = texture;
  t.f->wardrobe.cape_picker.picked_from_catalogue = true;
  t.f->wardrobe.cape_picker.name_field = "Mine now";
  // Every edit runs with its jobs finished.
  for (auto& edit : edits) t.run(edit);
  // The damaged file stays byte for byte, with no notices, queued actions or dialogs.
  EXPECT_EQ(read_text(t.f.home / "capes/library.json"), damaged);
  EXPECT_TRUE(t.f->notices.empty());
  EXPECT_TRUE(t.f->actions.empty());
  EXPECT_TRUE(t.dialogs.asked.empty());
  std::set<std::string> stored;
  for (const auto& e : fs::directory_iterator(t.f.home / "capes"))
    stored.insert(e.path().filename().string());
  // The capes directory gains no new file.
  EXPECT_EQ(stored, (std::set<std::string>{"library.json", "catalog-cache"}));
  // Loading the catalogue does not edit the library, so it still starts.
  t.ask(cape_action::LoadCatalogue{});
  EXPECT_TRUE(t.f->wardrobe.cape_picker.catalogue_loading);
}
