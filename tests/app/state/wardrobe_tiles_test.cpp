/*
 * Tests wardrobe_tiles, which turns the skin and cape pickers into the rows the wardrobe grid
 * draws, together with empty_list_hint and TileFilter. The Wardrobe fixture holds a temporary
 * home, a FakeUploader and both pickers, and its tiles() lowers the search before building the
 * tiles. rows() flattens each tile to its name, worn, picked and the index of its picture variant,
 * so a whole list can be compared in one check.
 */
#include "app/state/wardrobe_tiles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "wardrobe_fakes.hpp"

namespace fs = std::filesystem;
using namespace loader::app;
using namespace loader::app::testing;
using loader::testing::TempDir;
using loader::testing::write_text;
namespace wardrobe = loader::wardrobe;

namespace {

// name, worn, picked, picture kind (0 skin, 1 cape, 2 glyph, 3 loading)
struct Row {
  std::string name;
  bool worn, picked;
  std::size_t picture;
  // Defaulted equality lets EXPECT_EQ compare whole row vectors.
  bool operator==(const Row&) const = default;
};

// Lets gtest print rows when a check fails.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.name << (r.worn ? " worn" : "") << (r.picked ? " picked" : "") << " " << r.picture
            << "}";
}

std::vector<Row> rows(const std::vector<WardrobeTile>& tiles) {
  std::vector<Row> out;
  // picture.index() is the variant's alternative number, which gives the 0 to 3 kinds listed
  // above.
  for (const auto& t : tiles) out.push_back({std::string(t.name), t.worn, t.picked, t.picture.index()});
  return out;
}

struct Wardrobe {
  TempDir home;
  // Source PNGs are kept apart from home, where the library stores its own copies.
  TempDir files;
  FakeUploader uploader;
  SkinPicker skins;
  CapePicker capes;

  std::string skin(std::string name, std::uint32_t height = 64, std::uint8_t shade = 1) {
    write_text(files / (name + ".png"), skin_png(shade, height));
    auto id = wardrobe::import_skin_file(skins.library, home.path(), files / (name + ".png"));
    EXPECT_TRUE(id);
    return *id;
  }
  std::string cape(std::string name, std::uint8_t shade) {
    auto id =
        wardrobe::add_cape(capes.library, home.path(), name, *wardrobe::normalize_cape_png(cape_png(shade)));
    EXPECT_TRUE(id);
    return *id;
  }
  std::vector<WardrobeTile> tiles(WardrobeTab tab, std::string_view search = "") {
    // wardrobe_tiles expects lowered search text, so the search is lowered here.
    std::string lowered = lower_text(search);
    return wardrobe_tiles(tab, skins, capes, uploader, home.path(), lowered);
  }
};

}  // namespace

TEST(WardrobeTiles, SkinsListLeadsWithTheDefaultSkin) {
  Wardrobe w;
  auto empty = w.tiles(WardrobeTab::Skins);
  // With no skins, the only tile is Default skin, both worn and picked, drawn as a glyph and with
  // no id.
  EXPECT_EQ(rows(empty), (std::vector<Row>{{"Default skin", true, true, 2}}));
  EXPECT_EQ(std::get<tile_picture::Glyph>(empty[0].picture).glyph, DEFAULT_SKIN_GLYPH);
  EXPECT_FALSE(empty[0].id);
  EXPECT_EQ(empty_list_hint(WardrobeTab::Skins, false, empty), "Add a skin: a 64 × 64 or 64 × 32 PNG.");

  std::string alex = w.skin("Alex");
  std::string old = w.skin("Old", 32, 2);
  std::string broken = w.skin("Broken", 64, 3);
  // Damaging the stored file makes this tile fall back to BROKEN_SKIN_GLYPH.
  write_text(w.home / "skins" / (broken + ".png"), "damaged");
  // skins[1] is "Old"; making it Slim shows that the tile's picture carries the model.
  w.skins.library.skins[1].model = wardrobe::SkinModel::Slim;
  // Alex is worn and Old is picked, so these flags fall on different rows and Default skin has
  // neither.
  ASSERT_TRUE(wardrobe::select_skin(w.skins.library, w.home.path(), alex));
  pick_skin(w.skins, old);
  auto tiles = w.tiles(WardrobeTab::Skins);
  EXPECT_EQ(rows(tiles), (std::vector<Row>{{"Default skin", false, false, 2},
                                           {"Alex", true, false, 0},
                                           {"Old", false, true, 0},
                                           {"Broken", false, false, 2}}));
  auto legacy = std::get<tile_picture::SkinPicture>(tiles[2].picture);
  EXPECT_EQ(legacy.height, 32u);
  EXPECT_EQ(legacy.model, wardrobe::SkinModel::Slim);
  EXPECT_EQ(std::get<tile_picture::Glyph>(tiles[3].picture).glyph, BROKEN_SKIN_GLYPH);
  EXPECT_EQ(tiles[1].id, alex);
  EXPECT_FALSE(empty_list_hint(WardrobeTab::Skins, false, tiles));

  // A search that matches nothing shows the hint again.
  auto none = w.tiles(WardrobeTab::Skins, "zzz");
  // A search that matches nothing still leaves the Default skin tile.
  EXPECT_EQ(none.size(), 1u);
  EXPECT_TRUE(empty_list_hint(WardrobeTab::Skins, false, none));
  // Pictures are uploaded once, whatever the number of frames.
  EXPECT_EQ(w.uploader.names.size(), 2u);
}

TEST(WardrobeTiles, MineAndCatalogueLists) {
  Wardrobe w;
  w.capes.catalogue = {{"Pan Cape", std::string(64, 'a'), "", "Events & promotions", std::string(64, 'a')},
                       {"Founder", std::string(64, 'b'), "", "Special", std::string(64, 'b')}};
  write_text(w.home / "capes/catalog-cache" / (std::string(64, 'a') + ".png"), cape_png(5));
  std::string red = w.cape("Red", 200);
  std::string blue = w.cape("Blue", 20);
  // Blue's stored picture is overwritten with text that is not a PNG; its tile is expected to show
  // the loading kind, 3.
  write_text(w.home / "capes" / (blue + ".png"), "not yet");
  ASSERT_TRUE(wardrobe::select_cape(w.capes.library, w.home.path(), red));

  // The same id picked from the catalogue is not the library's pick, and never worn there.
  pick_cape(w.capes, red, false);
  // The own list starts with the "No cape" glyph tile, and Red is both worn and picked.
  auto mine = w.tiles(WardrobeTab::Capes);
  EXPECT_EQ(
      rows(mine),
      (std::vector<Row>{{"No cape", false, false, 2}, {"Red", true, true, 1}, {"Blue", false, false, 3}}));
  EXPECT_EQ(std::get<tile_picture::Glyph>(mine[0].picture).glyph, NO_CAPE_GLYPH);
  EXPECT_FALSE(empty_list_hint(WardrobeTab::Capes, false, mine));

  w.capes.show_catalogue = true;
  pick_cape(w.capes, std::string(64, 'a'), true);
  auto catalogue = w.tiles(WardrobeTab::Capes);
  // The catalogue list has no "No cape" row and nothing worn: Pan has a cached picture (1), while
  // Founder has none and shows loading (3).
  EXPECT_EQ(rows(catalogue), (std::vector<Row>{{"Pan Cape", false, true, 1}, {"Founder", false, false, 3}}));
  EXPECT_TRUE(catalogue[0].from_catalogue);

  // Only Founder is in Special.
  w.capes.category = "Special";
  auto one = w.tiles(WardrobeTab::Capes);
  EXPECT_EQ(rows(one), (std::vector<Row>{{"Founder", false, false, 3}}));
  EXPECT_FALSE(empty_list_hint(WardrobeTab::Capes, true, one));
  // "pan" in Special matches nothing, so the list is empty and the hint says so.
  auto none = w.tiles(WardrobeTab::Capes, "pan");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(empty_list_hint(WardrobeTab::Capes, true, none), "No capes match.");

  w.capes.show_catalogue = false;
  auto filtered = w.tiles(WardrobeTab::Capes, "GREEN");
  // For the own list with a search that matches nothing, the expected hint is the one for having
  // no capes of your own.
  EXPECT_EQ(empty_list_hint(WardrobeTab::Capes, false, filtered),
            "No capes of your own yet. Add a PNG, take the starter designs, or save one from the catalogue.");
}

// TileFilter::passing returns the indices of list entries that pass the current tab, source,
// category and search.
TEST(WardrobeTiles, TheKeptFilterFollowsNamesCategoryAndSearch) {
  SkinPicker skins;
  CapePicker capes;
  capes.catalogue = {{"Pan Cape", "a", "", "Special", "a"},
                     {"MINECON 2011 cape", "b", "", "MINECON", "b"},
                     {"Founders", "c", "", "Special", "c"}};
  capes.show_catalogue = true;
  TileFilter filter;
  using List = std::vector<std::uint32_t>;
  EXPECT_EQ(filter.passing(WardrobeTab::Capes, skins, capes, ""), (List{0, 1, 2}));
  // "cape" matches "Pan Cape" and "MINECON 2011 cape" but not "Founders".
  EXPECT_EQ(filter.passing(WardrobeTab::Capes, skins, capes, "cape"), (List{0, 1}));
  capes.category = "Special";
  EXPECT_EQ(filter.passing(WardrobeTab::Capes, skins, capes, "cape"), (List{0}));
  EXPECT_EQ(filter.passing(WardrobeTab::Capes, skins, capes, ""), (List{0, 2}));
  capes.catalogue[2].name = "Founders' Cape";  // a name change is seen without any reset
  EXPECT_EQ(filter.passing(WardrobeTab::Capes, skins, capes, "cape"), (List{0, 2}));
  // Another list with the same search is worked out afresh.
  capes.show_catalogue = false;
  capes.library.capes = {{std::string(64, 'd'), "My cape"}};
  // Now the library list is filtered, and its index 0 is "My cape".
  EXPECT_EQ(filter.passing(WardrobeTab::Capes, skins, capes, "cape"), (List{0}));
  // The skins tab with an empty library gives no indices.
  EXPECT_EQ(filter.passing(WardrobeTab::Skins, skins, capes, "cape"), List{});
  capes.category = "All";
  capes.show_catalogue = true;
  EXPECT_EQ(filter.passing(WardrobeTab::Capes, skins, capes, ""), (List{0, 1, 2}));
}
