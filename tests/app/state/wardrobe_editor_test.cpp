/*
 * Tests the wardrobe editor's state helpers: lower_text and the catalogue, cape and skin filters,
 * the SkinPicker and CapePicker pick, remove and reset functions, save_picked_cape, and the
 * thumbnail caches. Each test builds pickers in memory, often backed by a TempDir home where
 * libraries and pictures are written, then checks both the picker's fields and the files on disk.
 * Thumbnails go through FakeUploader, whose recorded names let tests count uploads. Keys in the
 * thumbnail and missing maps are "true:" for a catalogue picture or "false:" for a library one,
 * followed by the id.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/state/pickers.hpp"
#include "support/temp_dir.hpp"
#include "wardrobe_fakes.hpp"

namespace fs = std::filesystem;
using namespace loader::app;
using namespace loader::app::testing;
using loader::testing::read_text;
using loader::testing::TempDir;
using loader::testing::write_text;
namespace wardrobe = loader::wardrobe;

namespace {

// Builds a catalogue entry whose texture is 64 copies of one fill character, used in both the
// second and fifth fields, so 'b' gives the id std::string(64, 'b') that later picks and cache
// paths refer to.
wardrobe::CatalogCape entry(std::string name, std::string category, char fill) {
  std::string texture(64, fill);
  return {std::move(name), texture, "https://example.invalid/", std::move(category), texture};
}

// Four entries with fills 'a' to 'd', two of them in MINECON; filter expectations compare against
// this order.
std::vector<wardrobe::CatalogCape> test_catalogue() {
  return {entry("Pan Cape", "Events & promotions", 'a'), entry("MINECON 2011 cape", "MINECON", 'b'),
          entry("MINECON 2012 Banner", "MINECON", 'c'), entry("Founder", "Special", 'd')};
}

// Collects each item's name, so results from the different filters compare as plain string
// vectors.
template <typename View>
std::vector<std::string> names(View&& view) {
  std::vector<std::string> out;
  for (const auto& item : view) out.push_back(item.name);
  return out;
}

// A skin library with the given names, stored on disk.
wardrobe::SkinLibrary skins_named(const fs::path& home, std::vector<std::string> names) {
  // The source PNGs are written to their own temporary folder, apart from home, where the library
  // keeps its copies.
  TempDir files;
  wardrobe::SkinLibrary library;
  // Shades run 1, 2, ... so each imported picture has different pixels.
  std::uint8_t shade = 1;
  for (const auto& name : names) {
    write_text(files / (name + ".png"), skin_png(shade++));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(wardrobe::import_skin_file(library, home, files / (name + ".png")));
  }
  return library;
}

}  // namespace

// Checks lower_text against cases that a byte-by-byte ASCII lowering would get wrong, including a
// byte that is not valid UTF-8.
TEST(WardrobeFilters, LowerCasingIsTheFullUnicodeMapping) {
  struct Case {
    std::string text, lowered;
  } cases[] = {
      {"MINECON Cape", "minecon cape"},
      {"ΟΔΟΣ ΣΑΣ", "οδος σας"},        // final sigma at word ends only
      {"İstanbul", "i\u0307stanbul"},  // dotted capital I lowers to two code points
      {"STRAẞE", "straße"},
      {"", ""},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  // Streaming the input names the failing case in the output.
  for (const auto& c : cases) EXPECT_EQ(lower_text(c.text), c.lowered) << c.text;
}

// The search matches any substring of the name without regard to case, while the category must
// match exactly and "All" lets every category through; "cape " matching nothing shows the search
// is not trimmed.
TEST(WardrobeFilters, CatalogueByCategoryAndSearch) {
  auto catalogue = test_catalogue();
  struct Case {
    std::string category, search;
    std::vector<std::string> expected;
  } cases[] = {
      {"All", "CaPe", {"Pan Cape", "MINECON 2011 cape"}},
      {"All", "cape ", {}},
      {"All", "", {"Pan Cape", "MINECON 2011 cape", "MINECON 2012 Banner", "Founder"}},
      {"MINECON", "", {"MINECON 2011 cape", "MINECON 2012 Banner"}},
      {"minecon", "", {}},  // the category is exact
      {"MINECON", "banner", {"MINECON 2012 Banner"}},
      {"Special", "cape", {}},
  };
  for (const auto& c : cases) {
    // filter_catalogue takes search text that is already lowered, so the test lowers it first, as
    // the editor does.
    std::string lowered = lower_text(c.search);
    EXPECT_EQ(names(filter_catalogue(catalogue, c.category, lowered)), c.expected)
        << c.category << "/" << c.search;
  }
}

TEST(WardrobeFilters, LibraryListsKeepTheirOrderAndMatchGreekNames) {
  std::vector<wardrobe::Cape> capes{{"1", "Κάπα ΜΑΣ"}, {"2", "Night"}, {"3", "knight"}};
  // "ς" lowers to itself, and "Κάπα ΜΑΣ" lowers with a final sigma at its end, so it matches where
  // a plain sigma would not.
  std::string sigma = lower_text("ς");
  EXPECT_EQ(names(filter_capes(capes, sigma)), std::vector<std::string>{"Κάπα ΜΑΣ"});
  std::string night = lower_text("NIGHT");
  // "night" is found both at the start of "Night" and inside "knight", and the results keep the
  // list's order.
  EXPECT_EQ(names(filter_capes(capes, night)), (std::vector<std::string>{"Night", "knight"}));
  std::vector<wardrobe::Skin> skins{{"a", "Alex", {}}, {"b", "alexandra", wardrobe::SkinModel::Slim}};
  std::string alex = lower_text("ALEX");
  EXPECT_EQ(names(filter_skins(skins, alex)), (std::vector<std::string>{"Alex", "alexandra"}));
}

TEST(WardrobePickers, PickingFillsTheFieldsAndUnknownIdsChangeNothing) {
  TempDir home;
  SkinPicker skins;
  skins.library = skins_named(home.path(), {"One", "Two"});
  // The second skin is made Slim so the test can see that picking copies the model into arm_model.
  skins.library.skins[1].model = wardrobe::SkinModel::Slim;
  // Set beforehand so the test can see that a pick clears it.
  skins.confirm_remove = true;
  pick_skin(skins, skins.library.skins[1].id);
  EXPECT_EQ(skins.picked, skins.library.skins[1].id);
  EXPECT_EQ(skins.name_field, "Two");
  EXPECT_EQ(skins.arm_model, wardrobe::SkinModel::Slim);
  EXPECT_FALSE(skins.confirm_remove);

  skins.name_field = "typed";
  // An id not in the library is ignored: the earlier pick and the typed name both stay.
  pick_skin(skins, std::string(64, 'f'));
  EXPECT_EQ(skins.picked, skins.library.skins[1].id);
  EXPECT_EQ(skins.name_field, "typed");

  CapePicker capes;
  capes.catalogue = test_catalogue();
  // The library holds a cape with the same id as the catalogue's 'b' entry; pick_cape's flag
  // chooses which list supplies the name.
  capes.library.capes = {{std::string(64, 'b'), "Mine"}};
  pick_cape(capes, std::string(64, 'b'), true);  // the catalogue's entry with that texture
  EXPECT_EQ(capes.name_field, "MINECON 2011 cape");
  EXPECT_TRUE(capes.picked_from_catalogue);
  pick_cape(capes, std::string(64, 'b'), false);
  EXPECT_EQ(capes.name_field, "Mine");
  EXPECT_FALSE(capes.picked_from_catalogue);
  // The 'a' id exists only in the catalogue, so a library pick with it changes nothing.
  pick_cape(capes, std::string(64, 'a'), false);  // only in the catalogue
  EXPECT_EQ(capes.name_field, "Mine");
}

TEST(WardrobePickers, RemovingThePickedSkinPicksTheFirstRemaining) {
  TempDir home;
  FakeUploader uploader;
  SkinPicker skins;
  skins.library = skins_named(home.path(), {"One", "Two"});
  std::string second = skins.library.skins[1].id;
  pick_skin(skins, second);
  // Loads a thumbnail first so there is a cache entry that forget_removed_skin must drop.
  ASSERT_TRUE(skin_thumbnail(skins, uploader, home.path(), second));
  ASSERT_TRUE(wardrobe::delete_skin(skins.library, home.path(), second));
  // The skin is deleted from the library before it is forgotten, so the first remaining skin,
  // "One", becomes the pick.
  forget_removed_skin(skins, second);
  EXPECT_EQ(skins.picked, skins.library.skins[0].id);
  EXPECT_FALSE(skins.thumbnails.contains(second));

  std::string last = skins.library.skins[0].id;
  ASSERT_TRUE(wardrobe::delete_skin(skins.library, home.path(), last));
  skins.confirm_remove = true;
  // With the library now empty, the pick is cleared along with any pending removal confirmation.
  forget_removed_skin(skins, last);
  EXPECT_FALSE(skins.picked);
  EXPECT_FALSE(skins.confirm_remove);
}

TEST(WardrobePickers, CapePickResets) {
  CapePicker capes;
  capes.catalogue = test_catalogue();
  capes.library.capes = {{std::string(64, '1'), "First"}, {std::string(64, '2'), "Second"}};
  capes.show_catalogue = true;
  capes.search = "sec";
  // Picking an imported cape also closes the catalogue view and clears the search.
  pick_imported_cape(capes, std::string(64, '2'));
  EXPECT_EQ(capes.picked, std::string(64, '2'));
  EXPECT_FALSE(capes.show_catalogue);
  EXPECT_TRUE(capes.search.empty());

  capes.show_catalogue = true;
  capes.confirm_remove = true;
  // Picks the library's first cape, '1', and clears a pending removal confirmation.
  pick_first_cape(capes);
  EXPECT_EQ(capes.picked, std::string(64, '1'));
  EXPECT_FALSE(capes.confirm_remove);

  clear_cape_pick(capes);
  EXPECT_FALSE(capes.picked);
  EXPECT_FALSE(capes.picked_from_catalogue);

  // The cape is removed from the library before it is forgotten.
  capes.library.capes.erase(capes.library.capes.begin());
  pick_cape(capes, std::string(64, '2'), false);
  // The same id is cached as both a library and a catalogue picture; forgetting a removed library
  // cape must drop only the "false:" entry.
  capes.thumbnails["false:" + std::string(64, '1')] = std::make_shared<UploadedPicture>();
  capes.thumbnails["true:" + std::string(64, '1')] = std::make_shared<UploadedPicture>();
  forget_removed_cape(capes, std::string(64, '1'));
  // The pick stays on '2' because the removed cape was not the picked one.
  EXPECT_EQ(capes.picked, std::string(64, '2'));
  EXPECT_FALSE(capes.thumbnails.contains("false:" + std::string(64, '1')));
  EXPECT_TRUE(capes.thumbnails.contains("true:" + std::string(64, '1')));
}

TEST(WardrobeSavePickedCape, RefusalsLeaveTheLibraryAsItWas) {
  TempDir home;
  CapePicker capes;
  capes.catalogue = test_catalogue();
  // A real library file is written so the test can capture it and check that every refusal leaves
  // it unchanged.
  auto id = wardrobe::add_cape(capes.library, home.path(), "Old", *wardrobe::normalize_cape_png(cape_png()));
  ASSERT_TRUE(id);
  std::string before = read_text(home / "capes/library.json");
  struct Case {
    std::optional<std::string> picked;
    bool from_catalogue;
    std::string name;
    std::string error;
  } cases[] = {
      {std::nullopt, false, "Fine", "Choose a cape first."},
      {*id, false, "   ", "Use a cape name between 1 and 64 characters."},
      {*id, false, std::string(65, 'x'), "Use a cape name between 1 and 64 characters."},
      {std::string(64, '9'), false, "Fine", "Cape not found."},
      {std::string(64, '9'), true, "Fine", "Cape not found."},  // no such catalogue entry
  };
  for (const auto& c : cases) {
    capes.picked = c.picked;
    capes.picked_from_catalogue = c.from_catalogue;
    capes.name_field = c.name;
    EXPECT_EQ(save_picked_cape(capes, home.path(), true), std::unexpected(c.error)) << c.name;
  }
  // A catalogue cape whose picture was never downloaded fails with the reader's text.
  capes.picked = std::string(64, 'a');
  capes.picked_from_catalogue = true;
  auto missing = save_picked_cape(capes, home.path(), false);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
  EXPECT_EQ(read_text(home / "capes/library.json"), before);
  // A refused save also leaves no cape selected.
  EXPECT_FALSE(capes.library.selected);
}

TEST(WardrobeSavePickedCape, ACatalogueCapeIsSavedToTheLibraryUnderItsTypedName) {
  TempDir home;
  FakeUploader uploader;
  CapePicker capes;
  capes.catalogue = test_catalogue();
  // Save reads a catalogue cape's picture from capes/catalog-cache/<texture>.png.
  write_text(home / "capes/catalog-cache" / (std::string(64, 'a') + ".png"), cape_png(77));
  pick_cape(capes, std::string(64, 'a'), true);
  capes.show_catalogue = true;
  capes.search = "pan";
  // Surrounding spaces are trimmed, giving "My pan" both in the library and in the name field.
  capes.name_field = "  My pan  ";
  ASSERT_TRUE(save_picked_cape(capes, home.path(), true));
  ASSERT_EQ(capes.library.capes.size(), 1u);
  const auto& saved = capes.library.capes[0];
  EXPECT_EQ(saved.name, "My pan");
  EXPECT_EQ(capes.library.selected, saved.id);
  // After saving, the pick moves to the new library id, and the catalogue view and search are
  // reset.
  EXPECT_EQ(capes.picked, saved.id);
  EXPECT_FALSE(capes.picked_from_catalogue);
  EXPECT_FALSE(capes.show_catalogue);
  EXPECT_TRUE(capes.search.empty());
  EXPECT_EQ(capes.name_field, "My pan");
  // The library on disk matches the one in memory.
  EXPECT_EQ(wardrobe::load_cape_library(home.path())->capes, capes.library.capes);
  // Its tile now draws from the library's own picture.
  ASSERT_TRUE(cape_thumbnail(capes, uploader, home.path(), saved.id, false));
  // The upload name has the "false:" prefix, showing the picture was read from the library's copy.
  EXPECT_EQ(uploader.names.back(), "cape-false:" + saved.id);
}

TEST(WardrobeSavePickedCape, ADamagedLibraryIsNeverWrittenOver) {
  TempDir home;
  // Truncated JSON, so loading reports library_error.
  write_text(home / "capes/library.json", "{\"capes\": [");
  write_text(home / "capes/catalog-cache" / (std::string(64, 'a') + ".png"), cape_png());
  SkinPicker skins;
  CapePicker capes;
  load_wardrobe_pickers(skins, capes, home.path());
  ASSERT_TRUE(capes.library_error);
  capes.catalogue = test_catalogue();
  // Both a catalogue pick and a library pick are refused while the library is damaged.
  for (bool from_catalogue : {true, false}) {
    capes.picked = std::string(64, 'a');
    capes.picked_from_catalogue = from_catalogue;
    capes.name_field = "Name";
    EXPECT_FALSE(save_picked_cape(capes, home.path(), true));
  }
  EXPECT_EQ(read_text(home / "capes/library.json"), "{\"capes\": [");
  // No picture is copied into capes/ either.
  EXPECT_FALSE(fs::exists(home / "capes" / (std::string(64, 'a') + ".png")));
}

TEST(WardrobeThumbnails, SkinPicturesAreReadOnceAndFailuresAreRemembered) {
  TempDir home;
  FakeUploader uploader;
  SkinPicker skins;
  skins.library = skins_named(home.path(), {"Tall"});
  std::string id = skins.library.skins[0].id;
  TempDir files;
  // A 64 × 32 skin, the older skin size, alongside the 64 × 64 one.
  write_text(files / "Short.png", skin_png(5, 32));
  auto short_id = wardrobe::import_skin_file(skins.library, home.path(), files / "Short.png");
  ASSERT_TRUE(short_id);

  auto tall = skin_thumbnail(skins, uploader, home.path(), id);
  ASSERT_TRUE(tall);
  EXPECT_EQ(tall->height, 64u);
  EXPECT_EQ(uploaded(tall->texture).name, "skin-" + id);
  auto legacy = skin_thumbnail(skins, uploader, home.path(), *short_id);
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->height, 32u);
  // Four bytes per pixel: 64 × 32 × 4 = 8192.
  EXPECT_EQ(uploaded(legacy->texture).rgba.size(), 64u * 32 * 4);

  // A replaced file keeps showing the first picture; a broken one is read once.
  write_text(home / "skins" / (id + ".png"), "not a png");
  EXPECT_EQ(skin_thumbnail(skins, uploader, home.path(), id)->texture, tall->texture);
  // "nope" is rejected as an id before any file is read.
  EXPECT_EQ(skin_thumbnail(skins, uploader, home.path(), "nope"),
            std::unexpected(std::string("Invalid skin ID.")));
  // A well-formed id with no file: the first call fails, and writing the file afterwards does not
  // change the remembered result.
  std::string absent(64, 'e');
  auto first = skin_thumbnail(skins, uploader, home.path(), absent);
  ASSERT_FALSE(first);
  write_text(home / "skins" / (absent + ".png"), skin_png());
  EXPECT_EQ(skin_thumbnail(skins, uploader, home.path(), absent), first);
  // Only the two good pictures were uploaded; cache hits and failures upload nothing.
  EXPECT_EQ(uploader.names.size(), 2u);
}

TEST(WardrobeThumbnails, AMissingCataloguePictureIsLookedForAgainOnlyWhenItMayHaveComeSince) {
  TempDir home;
  FakeUploader uploader;
  CapePicker capes;
  capes.catalogue = test_catalogue();
  std::string texture(64, 'b');
  fs::path cache = home / "capes/catalog-cache" / (texture + ".png");
  // No cached file, so the call fails and records the miss under "true:".
  EXPECT_FALSE(cape_thumbnail(capes, uploader, home.path(), texture, true));
  EXPECT_TRUE(capes.missing.contains("true:" + texture));
  // Written meanwhile, but nothing said so: not read again.
  write_text(cache, "half a download");
  EXPECT_FALSE(cape_thumbnail(capes, uploader, home.path(), texture, true));
  // Clearing the catalogue's misses lets the next call read again; the file is not a PNG, so it
  // fails and is recorded again.
  forget_missing_capes(capes, true);
  EXPECT_FALSE(cape_thumbnail(capes, uploader, home.path(), texture, true));
  EXPECT_TRUE(capes.missing.contains("true:" + texture));
  write_text(cache, cape_png());
  forget_missing_capes(capes, true);
  // Now a valid 64 × 32 PNG, uploaded under "cape-true:" plus the texture.
  auto shown = cape_thumbnail(capes, uploader, home.path(), texture, true);
  ASSERT_TRUE(shown);
  EXPECT_EQ(uploaded(shown).name, "cape-true:" + texture);
  EXPECT_EQ(uploaded(shown).width, 64u);
  EXPECT_EQ(uploaded(shown).height, 32u);
  // A success removes the recorded miss.
  EXPECT_FALSE(capes.missing.contains("true:" + texture));
  // The second call returns the cached texture without another upload.
  EXPECT_EQ(cape_thumbnail(capes, uploader, home.path(), texture, true), shown);
  EXPECT_EQ(uploader.names.size(), 1u);
  // The same id as a library cape is a different picture, and not in the library here.
  EXPECT_FALSE(cape_thumbnail(capes, uploader, home.path(), texture, false));
  EXPECT_FALSE(cape_thumbnail(capes, uploader, home.path(), std::string(64, 'z'), true));
  // Forgetting the catalogue's misses leaves the library's.
  forget_missing_capes(capes, true);
  EXPECT_TRUE(capes.missing.contains("false:" + texture));
  EXPECT_FALSE(capes.missing.contains("true:" + std::string(64, 'z')));
}
