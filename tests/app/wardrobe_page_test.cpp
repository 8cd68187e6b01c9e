#include "app/pages/wardrobe_page.hpp"
#include "app/state/wardrobe_state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>

using namespace loader::app;
using loader::wardrobe::SkinModel;

namespace {

std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& rgba, int x, int y) {
  const auto* p = &rgba[(y * 64 + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(WardrobeLook, PlainFigurePixels) {
  auto rgba = paint_plain_figure();
  ASSERT_EQ(rgba.size(), 64u * 64 * 4);
  // Every part of the base layer is painted opaque; the outer layers stay clear.
  struct Case {
    int x, y;
    bool opaque;
  } cases[] = {
      {8, 8, true},     // head
      {8, 12, true},    // face
      {24, 11, true},   // back of the head
      {20, 20, true},   // body
      {44, 26, true},   // right arm
      {2, 28, true},    // right leg
      {20, 59, true},   // left leg
      {40, 60, true},   // left arm
      {40, 8, false},   // the hat layer
      {20, 36, false},  // the jacket layer
      {60, 40, false},
  };
  for (const auto& c : cases) EXPECT_EQ(pixel(rgba, c.x, c.y)[3], c.opaque ? 255 : 0) << c.x << "," << c.y;
  // The eyes stand out from the face.
  EXPECT_NE(pixel(rgba, 9, 12), pixel(rgba, 8, 12));
}

TEST(WardrobeLook, FigureColumnAndScrollHeight) {
  for (auto [available, width] : {std::pair{1000.f, 420.f}, {500.f, 250.f}, {1200.f, 430.f}, {0.f, 250.f}})
    EXPECT_FLOAT_EQ(figure_column_width(available), width) << available;
  constexpr float MANY = 1000;  // tiles that need more than any room
  // Room for a tile row and the strip: the strip keeps 128 with its frame, the grid the rest.
  EXPECT_EQ(split_column(400, 80, MANY).grid, 262);
  EXPECT_EQ(split_column(400, 80, MANY).strip_min, 104);
  // A tall strip takes its own height.
  EXPECT_EQ(split_column(400, 140, MANY).grid, 226);
  // A few tiles that need less than the room: the grid shrinks to them, the strip under them.
  EXPECT_EQ(split_column(400, 80, 150).grid, 150);
  EXPECT_EQ(split_column(400, 80, 262).grid, 262);
  EXPECT_EQ(split_column(400, 80, 263).grid, 262);
  EXPECT_EQ(split_column(240, 104, 60).grid, 60);
  // Short: the strip gives up its spare room before the grid drops under one row of tiles...
  for (auto [room, content] : {std::pair{280.f, 80.f}, {300.f, 60.f}, {266.f, 40.f}}) {
    const ColumnSplit split = split_column(room, content, MANY);
    EXPECT_GE(split.grid, TILE_SIZE.y) << room;
    EXPECT_GE(split.strip_min, content) << room;
    EXPECT_LE(split.grid + 10 + std::max(content, split.strip_min) + 24, room) << room << " fits";
  }
  // ...then the grid shows less than a row, so that the strip stays whole in sight...
  for (auto [room, content] : {std::pair{260.f, 116.f}, {240.f, 104.f}, {230.f, 80.f}}) {
    const ColumnSplit split = split_column(room, content, MANY);
    EXPECT_FALSE(split.column_scrolls) << room;
    EXPECT_GE(split.grid, 64) << room;
    EXPECT_LT(split.grid, TILE_SIZE.y) << room;
    EXPECT_FLOAT_EQ(split.grid + 10 + std::max(content, split.strip_min) + 24, room) << room << " fits";
  }
  // ...and when even that is too little, the column scrolls with the grid's tiles in it.
  EXPECT_TRUE(split_column(170, 80, MANY).column_scrolls);
  EXPECT_EQ(split_column(170, 80, MANY).strip_min, 80);
}

TEST(WardrobeLook, TilesShowHoverAndSelection) {
  EXPECT_NE(tile_fill(1), tile_fill(0));
  EXPECT_EQ(tile_fill(3), tile_fill(1));
  EXPECT_NE(tile_stroke(1, false).colour, tile_stroke(0, false).colour);
  EXPECT_NE(tile_stroke(0, true).colour, tile_stroke(1, false).colour);
  EXPECT_GT(tile_stroke(0, true).width, tile_stroke(1, false).width);
}

TEST(WardrobeLook, SkinFrontView) {
  Vec2 c{100, 200};
  auto classic = skin_front_view(c, 0, SkinModel::Classic, 64);
  ASSERT_EQ(classic.size(), 12u);
  EXPECT_FLOAT_EQ(classic[0].rect.min.y, 200 - 46.2f);  // head top
  EXPECT_FLOAT_EQ(classic[3].rect.width(), 11.2f);      // a classic arm is 4 texels
  EXPECT_FLOAT_EQ(classic[5].rect.width(), 11.2f);
  EXPECT_FLOAT_EQ(classic[4].rect.max.y - classic[0].rect.min.y, 89.6f);
  EXPECT_FLOAT_EQ(classic[1].uv0.x, 40 / 64.f);  // hat
  EXPECT_FLOAT_EQ(classic[9].uv1.x, 56 / 64.f);  // left sleeve, x 52 to 56

  auto slim = skin_front_view(c, 1, SkinModel::Slim, 64);
  EXPECT_FLOAT_EQ(slim[3].rect.width(), 8.4f);
  EXPECT_FLOAT_EQ(slim[3].uv1.x, 47 / 64.f);
  EXPECT_FLOAT_EQ(slim[0].rect.min.y, 200 - 46.2f - 2);  // lifted while hovered

  // A legacy picture: the left limbs reuse the right ones' texels; no layers but the hat.
  auto legacy = skin_front_view(c, 0, SkinModel::Classic, 32);
  ASSERT_EQ(legacy.size(), 7u);
  EXPECT_EQ(legacy[5].uv0, legacy[3].uv0);
  EXPECT_EQ(legacy[5].uv1, legacy[3].uv1);
  EXPECT_EQ(legacy[6].uv0, legacy[4].uv0);
  EXPECT_FLOAT_EQ(legacy[2].uv1.y, 1.0f);  // y 32 of 32
  EXPECT_FLOAT_EQ(legacy[5].rect.min.x, 111.2f);

  auto cape = cape_front_face(c);
  EXPECT_FLOAT_EQ(cape.rect.width(), 56);
  EXPECT_FLOAT_EQ(cape.rect.height(), 89.6f);
  EXPECT_EQ(cape.rect.centre(), c);
}

// ---- the page, headless ----

#include <imgui.h>
#include <imgui_internal.h>

#include "app/drawing/accessibility.hpp"
#include "app/state/cape_actions.hpp"
#include "app/state/dispatcher.hpp"
#include "headless_ui.hpp"
#include "state_fixture.hpp"
#include "support/temp_dir.hpp"
#include "wardrobe/png_maker.hpp"

namespace {

using loader::app::LauncherState;
using loader::app::WardrobeTab;

struct PageRig {
  loader::app::testing::StateFixture f;
  loader::app::testing::HeadlessUi ui;
  Rect page{{228, 44}, {1120, 584}};

  // One frame of the page; the pictures it asks for are read and uploaded at once (the window
  // reads them on a job), and its other actions are left for the test.
  void frame(Vec2 pointer = {-100, -100}, bool down = false) {
    ui.frame(pointer, down, [&](Ui& u) { show_wardrobe_page(u, *f, f->fields, f->actions, page); });
    ActionList others;
    EffectsUploader uploader(f->effects());
    for (Action& a : std::exchange(f->actions, {})) {
      auto* show = std::get_if<action::ShowPictures>(&a);
      if (show == nullptr) {
        others.push_back(std::move(a));
        continue;
      }
      for (const PictureWanted& p : show->pictures) {
        if (p.skin)
          (void)skin_thumbnail(f->wardrobe.skin_picker, uploader, f.home.path(), p.id);
        else
          (void)cape_thumbnail(f->wardrobe.cape_picker, uploader, f.home.path(), p.id, p.from_catalogue);
      }
    }
    f->actions = std::move(others);
  }
  // Frames until the queued keys are spent, each frame's edits applied before the next.
  void drain_keys() {
    while (!ui.keys.empty()) {
      frame();
      for (Action& a : std::exchange(f->actions, {})) run_action(*f, ui.now, std::move(a));
    }
  }
  // The tiles a reader was told of in the last frame, in order (the tabs and poses are
  // selectable too, but not of a tile's size).
  // The tiles in sight in the last frame (readers have the others too).
  static std::vector<loader::app::a11y::Node> tiles() {
    std::vector<loader::app::a11y::Node> out;
    for (const auto& n : loader::app::a11y::frame_nodes())
      if (n.role == loader::app::a11y::Role::Selectable && n.shown && n.rect.width() == TILE_SIZE.x &&
          n.rect.height() == TILE_SIZE.y)
        out.push_back(n);
    return out;
  }
  // The tile grid's scroll area in the last frame, if it was drawn: what its tiles are
  // clipped to (without the scrollbar).
  // The tightest clip drawn with in the first tile: the strip under a grid shorter than a tile
  // is drawn over the tile's lower part with the column's clip.
  static std::optional<Rect> grid_area() {
    const auto shown = tiles();
    if (shown.empty()) return std::nullopt;
    std::optional<Rect> area;
    for (const auto& c : loader::app::testing::drawn_corners())
      if (shown[0].rect.contains({c.pos.x, c.pos.y}) && (!area || c.clip.w - c.clip.y < area->height()))
        area = Rect{{c.clip.x, c.clip.y}, {c.clip.z, c.clip.w}};
    return area;
  }
  // The top-left of the tile grid's scroll area in the last frame, if it was drawn.
  static std::optional<Vec2> grid_origin() {
    const auto area = grid_area();
    return area ? std::optional(area->min) : std::nullopt;
  }
  // Whether the grid drew a vertex of colour `colour` inside `r` in the last frame.
  static bool grid_painted(Rect r, Colour colour) {
    const auto area = grid_area();
    if (!area) return false;
    const std::uint32_t col = to_imgui(colour);
    for (const auto& c : loader::app::testing::drawn_corners())
      if (c.col == col && r.contains({c.pos.x, c.pos.y}) && c.clip.x == area->min.x &&
          c.clip.y == area->min.y && c.clip.z == area->max.x && c.clip.w == area->max.y)
        return true;
    return false;
  }
  // A frame with the wheel turned by `notches` (down is negative) and the keys given held.
  void wheel(Vec2 pointer, float notches, bool ctrl = false, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseWheel = notches;
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    frame(pointer);
    io.KeyCtrl = io.KeyShift = false;
  }
  // A key pressed and let go, over two frames.
  void press(ImGuiKey key) {
    ImGui::GetIO().KeysDown[key] = true;
    frame();
    ImGui::GetIO().KeysDown[key] = false;
    frame();
  }
  void click(Vec2 at) {
    frame(at, false);
    frame(at, true);
    frame(at, false);
  }
  std::string add_cape(std::string name) {
    auto atlas = loader::wardrobe::normalize_cape_png(loader::testing::solid_png(64, 32, 120, 20, 30, 255));
    EXPECT_TRUE(atlas);
    auto id = loader::wardrobe::add_cape(f->wardrobe.cape_picker.library, f.home.path(), name, *atlas);
    EXPECT_TRUE(id);
    return *id;
  }
  std::string add_skin(std::string name, std::uint8_t shade) {
    loader::testing::TempDir files;
    loader::testing::write_text(files / (name + ".png"),
                                loader::testing::solid_png(64, 64, shade, 1, 1, 255));
    auto id = loader::wardrobe::import_skin_file(f->wardrobe.skin_picker.library, f.home.path(),
                                                 files / (name + ".png"));
    EXPECT_TRUE(id);
    return *id;
  }
};

}  // namespace

TEST(WardrobePage, AsksForTheCatalogueOnceOnTheCapesTab) {
  PageRig rig;
  rig.f->updates.live_updates = true;
  rig.frame();
  EXPECT_TRUE(rig.f->actions.empty());  // the skins tab asks for nothing
  rig.f->fields.wardrobe_tab = WardrobeTab::Capes;
  rig.frame();
  ASSERT_EQ(rig.f->actions.size(), 1u);
  auto& cape = std::get<action::Cape>(rig.f->actions[0]);
  EXPECT_TRUE(std::holds_alternative<cape_action::LoadCatalogue>(cape.action->value));
  run_cape_action(*rig.f, *cape.action);
  rig.f->actions.clear();
  rig.frame();
  rig.frame();
  EXPECT_TRUE(rig.f->actions.empty());
}

TEST(WardrobePage, OffTheLiveRoadTheCatalogueIsNotFetchedByItself) {
  PageRig offline;
  offline.f->updates.live_updates = false;
  offline.f->fields.wardrobe_tab = WardrobeTab::Capes;
  offline.frame();
  EXPECT_TRUE(offline.f->actions.empty());
}

TEST(WardrobePage, ThePlainFigureIsUploadedOnceAsTheWindowOpens) {
  PageRig rig;
  rig.frame();
  rig.frame();
  const auto& names = rig.f.effects->picture_names;
  ASSERT_EQ(std::count(names.begin(), names.end(), "wardrobe-plain"), 1);
  std::vector<PictureWanted> wanted;
  auto look = wardrobe_look(*rig.f, wanted);
  EXPECT_TRUE(wanted.empty());
  EXPECT_EQ(look.skin, rig.f->wardrobe.plain_figure.get());
  EXPECT_EQ(look.skin_height, 64u);
  EXPECT_EQ(look.arms, SkinModel::Classic);
  EXPECT_FALSE(look.cape);
  EXPECT_EQ(static_cast<loader::app::testing::FakeTexture&>(*rig.f->wardrobe.plain_figure).rgba,
            paint_plain_figure());
}

TEST(WardrobePage, TheFigureWearsThePickAndTheEditedArms) {
  PageRig rig;
  std::string id = rig.add_skin("Alex", 9);
  pick_skin(rig.f->wardrobe.skin_picker, id);
  rig.f->wardrobe.skin_picker.arm_model = SkinModel::Slim;  // not saved yet
  std::vector<PictureWanted> wanted;
  wardrobe_look(*rig.f, wanted);
  EXPECT_EQ(wanted, (std::vector<PictureWanted>{{true, false, id}})) << "asked for until loaded";
  rig.frame();
  wanted.clear();
  auto look = wardrobe_look(*rig.f, wanted);
  EXPECT_TRUE(wanted.empty());
  EXPECT_NE(look.skin, rig.f->wardrobe.plain_figure.get());
  EXPECT_EQ(look.arms, SkinModel::Slim);
  EXPECT_EQ(rig.f->wardrobe.skin_picker.library.skins[0].model, SkinModel::Classic);
}

TEST(WardrobePage, TileClicksTryOnOrClearThePick) {
  PageRig rig;
  std::string id = rig.add_skin("Alex", 9);
  rig.frame();
  auto origin = rig.grid_origin();
  ASSERT_TRUE(origin);
  // The second tile tries the skin on through the dispatcher.
  rig.click({origin->x + 112 + 10 + 50, origin->y + 60});
  ASSERT_EQ(rig.f->actions.size(), 1u);
  auto& skin = std::get<action::Skin>(rig.f->actions[0]);
  EXPECT_EQ(std::get<skin_action::TrySkin>(skin.action).id, id);
  rig.f->actions.clear();

  // The leading tile lets the pick go, through the dispatcher too.
  pick_skin(rig.f->wardrobe.skin_picker, id);
  rig.f->wardrobe.skin_picker.confirm_remove = true;
  rig.click({origin->x + 50, origin->y + 60});
  EXPECT_EQ(rig.f->actions, ActionList{action::Wardrobe{wardrobe_edit::ClearPick{true}}});
  EXPECT_TRUE(rig.f->wardrobe.skin_picker.picked) << "the page only asks";
  run_actions(*rig.f, 0);
  EXPECT_FALSE(rig.f->wardrobe.skin_picker.picked);
  EXPECT_FALSE(rig.f->wardrobe.skin_picker.confirm_remove);

  // On the capes tab, "No cape" does the same for the cape pick.
  rig.f->fields.wardrobe_tab = WardrobeTab::Capes;
  rig.f->wardrobe.cape_picker.show_catalogue = false;
  rig.f->wardrobe.cape_picker.picked = std::string(64, 'a');
  rig.f->updates.live_updates = false;
  rig.frame();
  origin = rig.grid_origin();
  ASSERT_TRUE(origin);
  rig.click({origin->x + 50, origin->y + 60});
  EXPECT_EQ(rig.f->actions, ActionList{action::Wardrobe{wardrobe_edit::ClearPick{false}}});
  run_actions(*rig.f, 0);
  EXPECT_FALSE(rig.f->wardrobe.cape_picker.picked);
}

TEST(WardrobePage, TilesFollowHoverPickAndWear) {
  PageRig rig;
  std::string first = rig.add_skin("Alex", 9);
  std::string second = rig.add_skin("Steve", 40);
  rig.frame();
  auto origin = rig.grid_origin();
  ASSERT_TRUE(origin);
  auto tile = [&](int k) {
    const float x = origin->x + float(k) * 122;
    return Rect{{x, origin->y}, {x + 112, origin->y + 150}};
  };
  const Colour worn_badge{0xDA, 0xA1, 0x51, 0xE6};
  // At rest the leading tile stands for "nothing picked" and the others have the resting
  // fill.
  for (int i = 0; i < 3; ++i) rig.frame();
  EXPECT_TRUE(rig.grid_painted(tile(0), tile_fill(1)));
  for (int k = 1; k < 3; ++k) EXPECT_TRUE(rig.grid_painted(tile(k), tile_fill(0))) << k;

  // Hovered, the second tile fades in over frames while its neighbours stay at rest; left,
  // it fades back.
  const Vec2 over = tile(1).centre();
  rig.frame(over);
  rig.frame(over);
  EXPECT_FALSE(rig.grid_painted(tile(1), tile_fill(0)));
  EXPECT_FALSE(rig.grid_painted(tile(1), tile_fill(0.5f)));
  for (int i = 0; i < 10; ++i) rig.frame(over);
  EXPECT_TRUE(rig.grid_painted(tile(1), tile_fill(0.5f)));
  EXPECT_TRUE(rig.grid_painted(tile(2), tile_fill(0)));
  for (int i = 0; i < 10; ++i) rig.frame();
  EXPECT_TRUE(rig.grid_painted(tile(1), tile_fill(0)));

  // Picking and wearing show on the next frame.
  pick_skin(rig.f->wardrobe.skin_picker, second);
  rig.f->wardrobe.skin_picker.library.selected = second;
  rig.frame();
  EXPECT_TRUE(rig.grid_painted(tile(2), tile_fill(1)));
  EXPECT_TRUE(rig.grid_painted(tile(0), tile_fill(0)));
  EXPECT_TRUE(rig.grid_painted(tile(2), worn_badge));
  EXPECT_FALSE(rig.grid_painted(tile(1), worn_badge));
  rig.f->wardrobe.skin_picker.library.selected = first;
  rig.frame();
  EXPECT_TRUE(rig.grid_painted(tile(1), worn_badge));
  EXPECT_FALSE(rig.grid_painted(tile(2), worn_badge));
}

// A column too short even for the strip and a little of the grid scrolls as a whole, the tiles
// in it: one scrollbar, not the grid's beside the column's.
TEST(WardrobePage, ATooShortColumnScrollsWithItsTilesInIt) {
  PageRig rig;
  rig.page = {{228, 44}, {920, 400}};
  for (int i = 0; i < 6; ++i) rig.add_skin(fmt::format("Skin {}", i), std::uint8_t(10 + i));
  pick_skin(rig.f->wardrobe.skin_picker, rig.f->wardrobe.skin_picker.library.skins[0].id);
  for (int i = 0; i < 4; ++i) rig.frame();
  int scrollbars = 0, grids = 0;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    const std::string_view name = w->Name;
    if (!w->Active || name.find("wardrobe-column") == name.npos) continue;
    if (name.find("##grid") != name.npos) ++grids;
    if (w->ScrollbarY) ++scrollbars;
  }
  EXPECT_EQ(grids, 0) << "the grid scrolls with the column";
  EXPECT_EQ(scrollbars, 1);
  EXPECT_FALSE(PageRig::tiles().empty());
}

// Names are up to 64 characters long: under the picture they take at most two lines inside the
// tile, a cut name ends with an ellipsis, and its hover text reads it whole.
TEST(WardrobePage, ALongTileNameStaysInsideItsTile) {
  namespace a11y = loader::app::a11y;
  const std::string words = "The Wandering Knight of the Northern Marches and the Long Dark S";
  const std::string wide(64, 'W');
  ASSERT_EQ(words.size(), 64u);
  for (const std::string& name : {words, wide, std::string("Alex")}) {
    SCOPED_TRACE(name);
    PageRig rig;
    rig.add_skin("Alex", 9);
    rig.f->wardrobe.skin_picker.library.skins[0].name = name;
    for (int i = 0; i < 2; ++i) rig.frame();
    const a11y::Node* node = a11y::find(a11y::Role::Selectable, name);
    ASSERT_TRUE(node);
    const Rect tile = node->rect;
    ImFont* font = rig.ui.fonts.font(loader::app::host::MEDIUM, 12.5f);
    ASSERT_TRUE(font);
    const ImFontGlyph* ellipsis = font->FindGlyph(0x2026);
    ASSERT_TRUE(ellipsis);
    int name_corners = 0, ellipsis_corners = 0;
    for (const auto& c : loader::app::testing::drawn_corners()) {
      if (c.col != to_imgui(palette::MUTED)) continue;
      // The name's glyphs: under the picture, in the tile's column or spilling out of it (the
      // detail strip's text starts 21 points under the tiles).
      if (c.pos.x < tile.min.x - 40 || c.pos.x > tile.max.x + 40 || c.pos.y < tile.min.y + 110 ||
          c.pos.y > tile.max.y + 16)
        continue;
      ++name_corners;
      EXPECT_TRUE(tile.contains({c.pos.x, c.pos.y})) << c.pos.x << "," << c.pos.y << " outside the tile";
      EXPECT_LE(c.pos.y, tile.max.y - 4) << "touches the tile's edge";
      if (c.uv.x == ellipsis->U0 && c.uv.y == ellipsis->V0) ++ellipsis_corners;
    }
    EXPECT_GT(name_corners, 0);
    const bool cut = name.size() == 64;
    EXPECT_EQ(ellipsis_corners > 0, cut);
    // Hovered, a cut name shows whole in the hover text.
    for (int i = 0; i < 3; ++i) rig.frame(tile.centre());
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_EQ(tip != nullptr && tip->Active, cut);
  }
}

// With a few tiles the grid takes only their height and the strip stands 10 points under them;
// asking to confirm a removal moves neither, and every line of the strip stays inside it.
TEST(WardrobePage, TheStripStandsUnderAFewTilesAndHoldsStillForTheConfirmation) {
  namespace a11y = loader::app::a11y;
  using a11y::Role;
  for (const Rect page : {Rect{{228, 44}, {1120, 584}}, Rect{{228, 44}, {920, 504}}}) {
    SCOPED_TRACE(page.max.x);
    PageRig rig;
    rig.page = page;
    const std::string skin = rig.add_skin("Wanderer", 9);
    pick_skin(rig.f->wardrobe.skin_picker, skin);
    auto settle = [&] {
      for (int i = 0; i < 3; ++i) rig.frame();
    };
    settle();
    float tiles_bottom = 0;
    for (const auto& tile : PageRig::tiles()) tiles_bottom = std::max(tiles_bottom, tile.rect.max.y);
    const auto grid = PageRig::grid_area();
    ASSERT_TRUE(grid);
    // The opening window has room for more than the one row: the grid ends with it. The
    // smallest has not: the grid keeps what room there is and scrolls.
    if (page.max.x == 1120)
      EXPECT_FLOAT_EQ(grid->max.y, tiles_bottom);
    else
      EXPECT_LT(grid->max.y, tiles_bottom);
    const a11y::Node* name = a11y::find(Role::TextField, "Name");
    ASSERT_TRUE(name);
    EXPECT_FLOAT_EQ(name->rect.min.y, grid->max.y + 10 + 11) << "the strip 10 under the grid";
    const float strip_right = page.max.x - 36 - 14;
    auto in_strip = [&](const char* what) {
      for (const auto& n : a11y::frame_nodes())
        if (n.rect.min.y >= name->rect.min.y && n.rect.max.x > strip_right)
          ADD_FAILURE() << n.name << " leaves the strip " << what;
    };
    in_strip("");
    const Rect wear = a11y::find(Role::Button, "Wear skin")->rect;

    rig.f->wardrobe.skin_picker.confirm_remove = true;
    settle();
    EXPECT_EQ(PageRig::grid_area()->max.y, grid->max.y);
    EXPECT_EQ(a11y::find(Role::Button, "Wear skin")->rect, wear);
    const a11y::Node* remove = a11y::find(Role::Button, "Remove for good");
    const a11y::Node* cancel = a11y::find(Role::Button, "Cancel");
    ASSERT_TRUE(remove && cancel);
    EXPECT_EQ(remove->rect.min.y, cancel->rect.min.y) << "the confirmation's pair on one line";
    EXPECT_EQ(remove->description, "The skin " + rig.f->wardrobe.skin_picker.name_field) << "what it removes";
    in_strip("while confirming");
  }
  // The lone tile of an empty library with its hint beside it: the grid ends with the tile.
  for (const Rect page : {Rect{{228, 44}, {1120, 584}}, Rect{{228, 44}, {920, 504}}}) {
    SCOPED_TRACE(page.max.x);
    PageRig rig;
    rig.page = page;
    for (int i = 0; i < 3; ++i) rig.frame();
    ASSERT_EQ(PageRig::tiles().size(), 1u);
    EXPECT_FLOAT_EQ(PageRig::grid_area()->max.y, PageRig::tiles()[0].rect.max.y);
  }
}

TEST(WardrobePage, ALibraryErrorBlocksOnlyItsOwnTab) {
  PageRig rig;
  loader::testing::write_text(rig.f.home / "skins/library.json", "{damaged");
  rig.f.build();
  rig.f->updates.live_updates = false;
  ASSERT_TRUE(rig.f->wardrobe.skin_picker.library_error);
  rig.frame();
  EXPECT_FALSE(rig.grid_origin());
  rig.f->fields.wardrobe_tab = WardrobeTab::Capes;
  rig.frame();
  EXPECT_TRUE(rig.grid_origin());
  // A narrow page still draws.
  rig.page = {{228, 44}, {700, 300}};
  rig.f->wardrobe.cape_picker.show_catalogue = true;
  rig.frame();
}

// A page of 40 skins: 41 tiles (the leading one first) in rows 150 high and 10 apart.
struct LongList : PageRig {
  std::vector<loader::wardrobe::Skin>& skins = f->wardrobe.skin_picker.library.skins;
  Rect area;
  int columns = 0;

  LongList() {
    // Ids that share their leading digits still make separate tiles.
    for (int i = 0; i < 40; ++i)
      skins.push_back({fmt::format("{:064x}", i + 1), fmt::format("Skin {}", i), SkinModel::Classic});
    // The scrollbar shows from the second frame, once the contents were measured.
    frame();
    frame();
    area = *grid_area();
    const auto shown = tiles();
    for (const auto& t : shown) columns += t.rect.min.y == shown[0].rect.min.y ? 1 : 0;
  }
  // The index in the list of a tile named as the first 40 skins are.
  static int index_of(std::string_view name) {
    return name == "Default skin" ? 0 : std::stoi(std::string(name.substr(5))) + 1;
  }
  // How far the grid is scrolled, from where the first tile in sight lies.
  float offset() const {
    const auto shown = tiles();
    EXPECT_FALSE(shown.empty());
    if (shown.empty()) return -1;
    const int row = index_of(shown[0].name) / columns;
    return area.min.y + float(row) * 160 - shown[0].rect.min.y;
  }
  float furthest() const { return float((41 + columns - 1) / columns) * 160 - 10 - area.height(); }
  void to_top() {
    wheel(area.centre(), 100);
    ASSERT_FLOAT_EQ(offset(), 0);
  }
  std::optional<loader::app::a11y::Node> tile_named(std::string_view name) const {
    for (const auto& t : tiles())
      if (t.name == name) return t;
    return std::nullopt;
  }
  // The skin a click queued to try on, cleared.
  std::string tried() {
    if (f->actions.size() != 1) return fmt::format("{} actions", f->actions.size());
    auto id = std::get<skin_action::TrySkin>(std::get<action::Skin>(f->actions[0]).action).id;
    f->actions.clear();
    return id;
  }
};

TEST(WardrobePage, ALongListScrollsAndItsTilesStayWhereTheyAre) {
  LongList rig;
  ASSERT_GE(rig.columns, 1);
  ASSERT_GT(rig.furthest(), 0);
  EXPECT_FLOAT_EQ(rig.offset(), 0);
  ASSERT_EQ(rig.tiles()[0].rect.min, rig.area.min);

  // Turned far down, the grid stops with its last tile at the bottom of the area, and the
  // tiles in sight answer clicks as themselves.
  rig.wheel(rig.area.centre(), -100);
  EXPECT_FLOAT_EQ(rig.offset(), rig.furthest());
  ASSERT_TRUE(rig.tile_named("Skin 39"));
  EXPECT_FLOAT_EQ(rig.tile_named("Skin 39")->rect.max.y, rig.area.max.y);
  // Another tile wholly in sight.
  std::optional<loader::app::a11y::Node> target;
  for (const auto& t : rig.tiles())
    if (t.name != "Skin 39" && t.rect.min.y >= rig.area.min.y && t.rect.max.y <= rig.area.max.y) target = t;
  ASSERT_TRUE(target);
  rig.click(target->rect.centre());
  EXPECT_EQ(rig.tried(), rig.skins[std::size_t(LongList::index_of(target->name) - 1)].id);

  // A search narrows the list and the scroll comes back within it; renaming a skin so that
  // it matches brings it in at once. The last tile stays at the bottom or the list fits.
  auto check_end = [&](int count) {
    const float content = float((count + rig.columns - 1) / rig.columns) * 160 - 10;
    const float expected = std::max(0.0f, content - rig.area.height());
    const auto shown = rig.tiles();
    ASSERT_FALSE(shown.empty());
    const int last_row = (count - 1) / rig.columns;
    EXPECT_FLOAT_EQ(shown.back().rect.min.y, rig.area.min.y - expected + float(last_row) * 160) << count;
  };
  rig.f->wardrobe.skin_picker.search = "SKIN 3";
  rig.frame();
  rig.frame();
  // "Default skin", then skins 3 and 30 to 39: 12 tiles.
  check_end(12);
  rig.skins[0].name = "Skin 3 again";
  rig.frame();
  rig.frame();
  check_end(13);
}

TEST(WardrobePage, TheWheelScrollsTheGridByAChildWindowsStep) {
  LongList rig;
  const float step =
      std::floor(std::min(5 * ImGui::GetCurrentContext()->FontBaseSize, 0.67f * rig.area.height()));
  const Vec2 over = rig.area.centre();
  const Vec2 figure{rig.area.min.x - 100, rig.area.centre().y};
  struct Case {
    const char* what;
    std::vector<float> notches;
    float offset;
    Vec2 pointer;
    bool ctrl = false, shift = false;
  } cases[] = {
      {"a notch down", {-1}, step, over},
      {"three down, one up", {-1, -1, -1, 1}, 2 * step, over},
      {"half a notch", {-0.5f}, std::floor(step / 2), over},
      {"up at the top", {1}, 0, over},
      {"far down", {-100}, rig.furthest(), over},
      {"with Ctrl held", {-1}, 0, over, true},
      {"with Shift held, which scrolls sideways", {-1}, 0, over, false, true},
      {"over the figure", {-1}, 0, figure},
  };
  for (const Case& c : cases) {
    rig.to_top();
    for (float n : c.notches) rig.wheel(c.pointer, n, c.ctrl, c.shift);
    rig.frame();
    EXPECT_FLOAT_EQ(rig.offset(), c.offset) << c.what;
  }

  // Each list keeps its own place, across tabs and pages.
  rig.to_top();
  rig.wheel(over, -2);
  rig.f->fields.wardrobe_tab = WardrobeTab::Capes;
  rig.f->wardrobe.cape_picker.show_catalogue = false;
  rig.f->updates.live_updates = false;
  rig.frame();
  EXPECT_EQ(rig.tiles()[0].name, "No cape");
  EXPECT_EQ(rig.tiles()[0].rect.min, rig.grid_origin());
  rig.f->fields.wardrobe_tab = WardrobeTab::Skins;
  rig.frame();
  EXPECT_FLOAT_EQ(rig.offset(), 2 * step);
}

TEST(WardrobePage, TheScrollbarShowsForALongListAndDrags) {
  // A short list has no scrollbar: its tiles have the whole width.
  std::optional<Rect> whole;
  {
    PageRig short_list;  // one headless context at a time
    short_list.frame();
    short_list.frame();
    whole = short_list.grid_area();
  }
  ASSERT_TRUE(whole);
  LongList rig;
  const float bar = ImGui::GetStyle().ScrollbarSize;
  EXPECT_FLOAT_EQ(rig.area.width(), whole->width() - bar);
  EXPECT_EQ(rig.area.min, whole->min);

  // Dragged from its grab down past the end, then back up past the top.
  const Vec2 grab{rig.area.max.x + bar / 2, rig.area.min.y + 8};
  rig.frame(grab);
  rig.frame(grab, true);
  for (float y : {rig.area.centre().y, rig.area.max.y + 300}) rig.frame({grab.x, y}, true);
  EXPECT_FLOAT_EQ(rig.offset(), rig.furthest());
  rig.frame({grab.x, rig.area.max.y + 300});
  EXPECT_FLOAT_EQ(rig.offset(), rig.furthest());
  // Pressed on the track near the top, the grab comes there.
  rig.frame({grab.x, rig.area.min.y + 4}, true);
  rig.frame({grab.x, rig.area.min.y - 300}, true);
  rig.frame({grab.x, rig.area.min.y - 300});
  EXPECT_FLOAT_EQ(rig.offset(), 0);
}

TEST(WardrobePage, KeyboardMovesBringTheTileReachedIntoSight) {
  LongList rig;
  // A click puts the keyboard on the first skin's tile.
  rig.click(rig.tile_named("Skin 0")->rect.centre());
  EXPECT_EQ(rig.tried(), rig.skins[0].id);
  // Down to the last row and back up, a row at a time: the tile reached is tried on with
  // Space, and lies wholly in sight with the style's spacing to spare where it scrolled.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const int rows = (41 + rig.columns - 1) / rig.columns;
  auto reached = [&](int row) {
    rig.press(ImGuiKey_Space);
    const int index = row * rig.columns + 1;
    ASSERT_LT(index, 41);
    ASSERT_EQ(rig.tried(), rig.skins[std::size_t(index - 1)].id) << row;
    const auto tile = rig.tile_named(fmt::format("Skin {}", index - 1));
    ASSERT_TRUE(tile) << row;
    EXPECT_GE(tile->rect.min.y, rig.area.min.y) << row;
    EXPECT_LE(tile->rect.max.y, rig.area.max.y) << row;
  };
  float last_offset = 0;
  for (int row = 1; row < rows; ++row) {
    rig.press(ImGuiKey_DownArrow);
    reached(row);
    const float offset = rig.offset();
    EXPECT_GE(offset, last_offset);
    if (offset != last_offset && offset != rig.furthest()) {
      EXPECT_FLOAT_EQ(rig.tile_named(fmt::format("Skin {}", row * rig.columns))->rect.max.y + spacing,
                      rig.area.max.y)
          << row;
    }
    last_offset = offset;
  }
  EXPECT_FLOAT_EQ(last_offset, rig.furthest());
  for (int row = rows - 2; row >= 0; --row) {
    rig.press(ImGuiKey_UpArrow);
    reached(row);
    const float offset = rig.offset();
    EXPECT_LE(offset, last_offset);
    if (offset != last_offset && offset != 0) {
      EXPECT_FLOAT_EQ(rig.tile_named(fmt::format("Skin {}", row * rig.columns))->rect.min.y - spacing,
                      rig.area.min.y)
          << row;
    }
    last_offset = offset;
  }
  EXPECT_FLOAT_EQ(rig.offset(), 0);
}

TEST(WardrobePage, QuickBackSpacesInTheSearchFieldEachDeleteACharacter) {
  // Typed as the window delivers it, each BackSpace let go before the next frame.
  PageRig rig;
  rig.ui.map_keys_as_glfw();
  rig.frame();
  const auto* field = loader::app::a11y::find(loader::app::a11y::Role::TextField, "Search");
  ASSERT_TRUE(field);
  rig.click(field->rect.centre());
  rig.ui.type("abcdefgh");
  rig.drain_keys();
  ASSERT_EQ(rig.f->wardrobe.skin_picker.search, "abcdefgh");
  for (int i = 0; i < 3; ++i) rig.ui.tap(GLFW_KEY_BACKSPACE);
  rig.drain_keys();
  EXPECT_EQ(rig.f->wardrobe.skin_picker.search, "abcde");
}

TEST(WardrobePage, AScreenReaderHearsTheControlsAndTheFigure) {
  using loader::app::a11y::Role;
  namespace a11y = loader::app::a11y;
  PageRig rig;
  std::string id = rig.add_skin("Alex", 9);
  rig.f->updates.live_updates = false;
  rig.f->wardrobe.skin_picker.search = "al";
  rig.frame();
  const a11y::Node* search = a11y::find(Role::TextField, "Search");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->value, "al");
  const a11y::Node* plain = a11y::find(Role::Selectable, "Default skin");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->selected);
  EXPECT_FLOAT_EQ(plain->rect.width(), 112);
  EXPECT_FLOAT_EQ(plain->rect.height(), 150);
  EXPECT_EQ(plain->description, "Worn, row 1, column 1") << "the badge and the place are read";
  const a11y::Node* alex = a11y::find(Role::Selectable, "Alex");
  ASSERT_TRUE(alex);
  EXPECT_FALSE(alex->selected);
  EXPECT_EQ(alex->description, "Row 1, column 2");
  // The grid is named with what it holds and how many: the search passes one skin.
  EXPECT_TRUE(a11y::find(Role::Grid, "A grid of 1 skin"));
  EXPECT_TRUE(a11y::find(Role::Image, "The figure: drag to turn it"));
  EXPECT_TRUE(a11y::find(Role::Label, "Wearing: Default skin and No cape"));
  EXPECT_TRUE(a11y::find(Role::Label, "Default skin"));

  // Picked: the tile says so, the name field holds the name, the badge tells what is tried on.
  pick_skin(rig.f->wardrobe.skin_picker, id);
  rig.frame();
  ASSERT_TRUE(a11y::find(Role::Selectable, "Alex"));
  EXPECT_TRUE(a11y::find(Role::Selectable, "Alex")->selected);
  ASSERT_TRUE(a11y::find(Role::TextField, "Name"));
  EXPECT_EQ(a11y::find(Role::TextField, "Name")->value, "Alex");
  EXPECT_TRUE(a11y::find(Role::Label, "Trying on: Alex and No cape"));

  // The catalogue's category and its download state.
  rig.f->fields.wardrobe_tab = WardrobeTab::Capes;
  rig.f->wardrobe.cape_picker.show_catalogue = true;
  rig.f->wardrobe.cape_picker.category = "MINECON";
  rig.f->wardrobe.cape_picker.catalogue_loading = true;
  rig.frame();
  ASSERT_TRUE(a11y::find(Role::ComboBox, "Category"));
  EXPECT_EQ(a11y::find(Role::ComboBox, "Category")->value, "MINECON");
  EXPECT_TRUE(a11y::find(Role::ProgressIndicator, "Loading the catalogue"));
  rig.f->wardrobe.cape_picker.catalogue_loading = false;
  rig.f->wardrobe.cape_picker.catalogue_errors = {"one failed"};
  rig.f->wardrobe.cape_picker.catalogue_loaded = 48;
  rig.f->wardrobe.cape_picker.catalogue_total = 49;
  rig.frame();
  EXPECT_TRUE(a11y::find(Role::Label, "48 of 49 loaded"));
  ASSERT_TRUE(a11y::find(Role::Button, "Retry"));
  EXPECT_EQ(a11y::find(Role::Button, "Retry")->description, "Load the catalogue's capes that did not load");
  // A picture gone since it loaded is fetched again by the same Retry, which the refusal to
  // wear that cape names.
  rig.f->wardrobe.cape_picker.catalogue_errors.clear();
  rig.f->wardrobe.cape_picker.missing.insert(cape_picture_key("abc", true));
  rig.frame();
  EXPECT_TRUE(a11y::find(Role::Label, "A picture is missing"));
  EXPECT_TRUE(a11y::find(Role::Button, "Retry"));
}

// The keyboard on Remove stays on the removal: the confirmation that takes Remove's place takes
// the keyboard too (a screen reader is told of it), rather than dropping it.
TEST(WardrobePage, TheConfirmationTakesTheKeyboardFromRemove) {
  namespace a11y = loader::app::a11y;
  PageRig rig;
  rig.ui.map_keys_as_glfw();
  pick_skin(rig.f->wardrobe.skin_picker, rig.add_skin("Alex", 9));
  // Frames as the window draws them: the keyboard settled after the page, the actions run.
  auto frame = [&] {
    rig.ui.frame({-100, -100}, false, [&](Ui& u) {
      show_wardrobe_page(u, *rig.f, rig.f->fields, rig.f->actions, rig.page);
      a11y::settle_keyboard();
    });
    for (Action& a : std::exchange(rig.f->actions, {}))
      if (!std::holds_alternative<action::ShowPictures>(a)) run_action(*rig.f, rig.ui.now, std::move(a));
  };
  auto focused = [] {
    for (const a11y::Node& n : a11y::frame_nodes())
      if (n.focused) return n.name;
    return std::string();
  };
  auto tap = [&](int key) {
    rig.ui.tap(key);
    while (!rig.ui.keys.empty()) frame();
    frame();
    frame();
    return focused();
  };
  frame();
  std::string at;
  for (int i = 0; i < 60 && at != "Remove"; ++i) at = tap(GLFW_KEY_TAB);
  ASSERT_EQ(at, "Remove");
  EXPECT_EQ(tap(GLFW_KEY_SPACE), "Remove for good");
  EXPECT_TRUE(rig.f->wardrobe.skin_picker.confirm_remove);
  EXPECT_EQ(tap(GLFW_KEY_TAB), "Cancel") << "the keyboard goes on from there";
}

// The grid of tiles is one Tab stop, as a desktop toolkit's table is: Tab reaches the picked
// tile and goes on past the grid, the arrows move inside it, and Tab from any tile leaves it.
TEST(WardrobePage, TheGridIsOneTabStopWithTheArrowsInside) {
  namespace a11y = loader::app::a11y;
  PageRig rig;
  rig.ui.map_keys_as_glfw();
  rig.add_skin("Alex", 9);
  const std::string picked = rig.add_skin("Bea", 10);
  rig.add_skin("Cy", 11);
  pick_skin(rig.f->wardrobe.skin_picker, picked);
  auto frame = [&] {
    rig.ui.frame({-100, -100}, false, [&](Ui& u) {
      show_wardrobe_page(u, *rig.f, rig.f->fields, rig.f->actions, rig.page);
      a11y::settle_keyboard();
    });
    rig.f->actions.clear();
  };
  auto focused = [] {
    for (const a11y::Node& n : a11y::frame_nodes())
      if (n.focused) return n.name;
    return std::string();
  };
  auto tap = [&](int key, bool shift = false) {
    if (shift) rig.ui.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS);
    rig.ui.tap(key);
    if (shift) rig.ui.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE);
    while (!rig.ui.keys.empty()) frame();
    frame();
    frame();
    return focused();
  };
  frame();
  const std::set<std::string> tiles = {"Default skin", "Alex", "Bea", "Cy"};
  std::vector<std::string> stops;
  for (int i = 0; i < 40; ++i) {
    const std::string at = tap(GLFW_KEY_TAB);
    if (!stops.empty() && at == stops.front()) break;
    stops.push_back(at);
  }
  std::vector<std::string> tiles_stopped;
  for (const std::string& s : stops)
    if (tiles.contains(s)) tiles_stopped.push_back(s);
  EXPECT_EQ(tiles_stopped, std::vector<std::string>{"Bea"}) << "the picked tile, once";
  // Into the grid, along it with the arrows, and out of it with one Tab either way.
  while (focused() != "Bea") tap(GLFW_KEY_TAB);
  EXPECT_EQ(tap(GLFW_KEY_LEFT), "Alex");
  const auto bea = std::ranges::find(stops, "Bea");
  ASSERT_NE(bea, stops.end());
  ASSERT_NE(bea + 1, stops.end());
  EXPECT_EQ(tap(GLFW_KEY_TAB), *(bea + 1));
  EXPECT_EQ(tap(GLFW_KEY_TAB, true), "Bea") << "back to the picked tile";
  EXPECT_EQ(tap(GLFW_KEY_TAB, true), bea == stops.begin() ? stops.back() : *(bea - 1));
}

// The column's controls in the opening and the smallest window, in the states that crowd it
// most: each stays inside the page without scrolling, none overlaps or touches another, rows
// that wrap keep a gap, only the grid scrolls (one scrollbar in the column), and the hint of an
// empty list shows. The one exception: in the smallest window a picked catalogue cape's buttons
// take two rows under the failed downloads' line, which leaves the grid under its least height,
// and the column scrolls with the grid in it.
TEST(WardrobePage, TheColumnFitsTheOpeningAndTheSmallestWindow) {
  using loader::app::a11y::Role;
  namespace a11y = loader::app::a11y;
  struct Size {
    const char* name;
    Rect page;  // what the window gives the page at that size
  };
  const Size sizes[] = {{"1120 x 680", {{228, 44}, {1120, 584}}}, {"920 x 600", {{228, 44}, {920, 504}}}};
  struct State {
    const char* name;
    std::function<void(PageRig&, const std::string& skin)> set;
    bool scrolls_smallest = false;
  };
  // The catalogue shown after a download whose four capes all failed.
  auto failed_catalogue = [](PageRig& rig) -> loader::app::CapePicker& {
    auto& capes = rig.f->wardrobe.cape_picker;
    rig.f->fields.wardrobe_tab = WardrobeTab::Capes;
    capes.show_catalogue = true;
    capes.catalogue_requested = true;
    capes.catalogue_errors = {"a", "b", "c", "d"};
    capes.catalogue_total = 4;
    return capes;
  };
  const State states[] = {
      {"a skin picked, its removal asked",
       [](PageRig& rig, const std::string& skin) {
         pick_skin(rig.f->wardrobe.skin_picker, skin);
         rig.f->wardrobe.skin_picker.confirm_remove = true;
       }},
      {"the catalogue with failed downloads",
       [&](PageRig& rig, const std::string&) { failed_catalogue(rig); }},
      {"a catalogue cape picked, its downloads failed",
       [&](PageRig& rig, const std::string&) {
         auto& capes = failed_catalogue(rig);
         pick_cape(capes, capes.catalogue.at(0).texture, true);
       },
       true},
      {"the catalogue loading",
       [](PageRig& rig, const std::string&) {
         rig.f->fields.wardrobe_tab = WardrobeTab::Capes;
         rig.f->wardrobe.cape_picker.show_catalogue = true;
         rig.f->wardrobe.cape_picker.catalogue_requested = true;
         rig.f->wardrobe.cape_picker.catalogue_loading = true;
       }},
      {"a cape of my own picked, its removal asked",
       [](PageRig& rig, const std::string&) {
         auto& capes = rig.f->wardrobe.cape_picker;
         rig.f->fields.wardrobe_tab = WardrobeTab::Capes;
         const std::string id = rig.add_cape("Ember cloak");
         pick_cape(capes, id, false);
         capes.confirm_remove = true;
       }},
      {"no cape picked",
       [](PageRig& rig, const std::string&) {
         rig.f->fields.wardrobe_tab = WardrobeTab::Capes;
         rig.f->wardrobe.cape_picker.library.selected = rig.add_cape("Ember cloak");
       }},
      {"no skins",
       [](PageRig& rig, const std::string&) { rig.f->wardrobe.skin_picker.library.skins.clear(); }},
  };
  for (const Size& size : sizes)
    for (const State& state : states) {
      SCOPED_TRACE(std::string(size.name) + ", " + state.name);
      PageRig rig;
      rig.page = size.page;
      rig.f->updates.live_updates = false;
      const std::string skin = rig.add_skin("Wanderer", 9);
      state.set(rig, skin);
      for (int i = 0; i < 3; ++i) rig.frame();  // the strip's height settles in the second
      const Rect content{{rig.page.min.x + 36, rig.page.min.y + 18},
                         {rig.page.max.x - 36, rig.page.max.y - 10}};
      std::vector<a11y::Node> controls;
      for (const auto& n : a11y::frame_nodes()) {
        const bool control = n.role == Role::Button || n.role == Role::TextField ||
                             n.role == Role::ComboBox || n.role == Role::ProgressIndicator ||
                             n.role == Role::Choice ||
                             (n.role == Role::Selectable && n.rect.width() != TILE_SIZE.x) ||
                             (n.role == Role::Label && n.name.find("loaded") != std::string::npos);
        if (control && n.rect.min.x >= content.min.x + figure_column_width(content.width()))
          controls.push_back(n);
      }
      ASSERT_GE(controls.size(), 5u);
      for (const auto& n : controls) {
        EXPECT_GE(n.rect.min.x, content.min.x) << n.name;
        EXPECT_LE(n.rect.max.x, content.max.x) << n.name << " leaves the page";
      }
      for (std::size_t i = 0; i < controls.size(); ++i)
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
          const Rect a = controls[i].rect, b = controls[j].rect;
          const bool apart_across = a.max.x <= b.min.x || b.max.x <= a.min.x;  // segments share an edge
          const bool apart_down = a.max.y + 4 <= b.min.y || b.max.y + 4 <= a.min.y;
          EXPECT_TRUE(apart_across || apart_down) << controls[i].name << " meets " << controls[j].name;
        }
      const bool scrolls = state.scrolls_smallest && size.page.max.x == 920;
      // Nothing needs scrolling to be reached: everything lies inside the page.
      if (!scrolls) {
        for (const auto& n : controls) EXPECT_LE(n.rect.max.y, content.max.y) << n.name;
      }
      const auto grid = PageRig::grid_area();
      ASSERT_TRUE(grid);
      EXPECT_GE(grid->height(), 64);
      int columns = 0;
      for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        const std::string_view name = w->Name;
        if (w->Active && name.find("wardrobe-column") != name.npos && name.find("##grid") == name.npos) {
          ++columns;
          EXPECT_EQ(w->ScrollbarY, scrolls) << name << ": the column scrolls besides its grid";
        }
      }
      EXPECT_EQ(columns, 1);
      if (const a11y::Node* hint =
              a11y::find(Role::Label, "Add a skin: a 64 \u00d7 64 or 64 \u00d7 32 PNG.")) {
        EXPECT_GE(hint->rect.min.y, grid->min.y);
        EXPECT_LE(hint->rect.max.y, grid->max.y) << "the hint is out of sight";
        EXPECT_LE(hint->rect.max.x, grid->max.x);
      } else {
        EXPECT_STRNE(state.name, "no skins") << "no hint";
      }
    }
}

// At the size the window opens at, every size the page is drawn to holds: the search field 200
// wide, the name fields 180 (skin) and 220 (cape), "Remove" on the line of the other buttons,
// and the grid as tall as the column leaves it above the strip's 128 and the 10 over it.
TEST(WardrobePage, AtTheOpeningSizeEverySizeOfThePageHolds) {
  namespace a11y = loader::app::a11y;
  using a11y::Role;
  PageRig rig;  // the page of a 1120 x 680 window
  rig.f->updates.live_updates = false;
  auto settle = [&] {
    for (int i = 0; i < 3; ++i) rig.frame();
  };
  auto width_of = [](Role role, std::string_view name) {
    const a11y::Node* n = a11y::find(role, name);
    EXPECT_NE(n, nullptr) << name;
    return n != nullptr ? n->rect.width() : 0.0f;
  };
  auto same_line = [](std::string_view first, std::string_view last) {
    const a11y::Node* a = a11y::find(Role::Button, first);
    const a11y::Node* b = a11y::find(Role::Button, last);
    ASSERT_TRUE(a && b) << first << ", " << last;
    EXPECT_EQ(a->rect.min.y, b->rect.min.y) << last << " on the line of " << first;
  };
  auto grid_fills_the_column = [&] {
    const auto grid = PageRig::grid_area();
    ASSERT_TRUE(grid);
    const float available = rig.page.max.y - 10 - grid->min.y;
    EXPECT_NEAR(grid->height(), std::max(available - 128 - 10, 90.0f), 0.5f);
  };

  std::string skin;
  for (int i = 0; i < 12; ++i) {
    const std::string id = rig.add_skin(fmt::format("Skin {}", i), std::uint8_t(20 + i));
    if (i == 0) skin = id;
  }
  pick_skin(rig.f->wardrobe.skin_picker, skin);
  settle();
  EXPECT_FLOAT_EQ(width_of(Role::TextField, "Search"), 200);
  EXPECT_FLOAT_EQ(width_of(Role::TextField, "Name"), 180);
  same_line("Wear skin", "Remove");
  grid_fills_the_column();

  auto& capes = rig.f->wardrobe.cape_picker;
  rig.f->fields.wardrobe_tab = WardrobeTab::Capes;
  std::string cape;
  for (int i = 0; i < 12; ++i) {
    const std::string id = rig.add_cape(fmt::format("Cape {}", i));
    if (i == 0) cape = id;
  }
  pick_cape(capes, cape, false);
  settle();
  EXPECT_FLOAT_EQ(width_of(Role::TextField, "Search"), 200);
  EXPECT_FLOAT_EQ(width_of(Role::TextField, "Name"), 220);
  same_line("Wear cape", "Remove");
  grid_fills_the_column();

  // The catalogue: the category list stands beside the whole search field.
  capes.show_catalogue = true;
  capes.catalogue_requested = true;
  pick_cape(capes, capes.catalogue.at(0).texture, true);
  settle();
  EXPECT_FLOAT_EQ(width_of(Role::TextField, "Search"), 200);
  EXPECT_FLOAT_EQ(width_of(Role::TextField, "Name"), 220);
  const a11y::Node* search = a11y::find(Role::TextField, "Search");
  const a11y::Node* category = a11y::find(Role::ComboBox, "Category");
  ASSERT_TRUE(search && category);
  EXPECT_LT(std::abs(category->rect.centre().y - search->rect.centre().y), 1.0f)
      << "the list beside the field";
}

// The detail panels' own rules: a blank name turns off what needs a name, "Remove" waits for the
// game to close and says so under the pointer, a catalogue cape has no "Remove", and the buttons
// that wear nothing need something worn.
TEST(WardrobePage, TheDetailPanelsEnableWhatTheirRulesAllow) {
  namespace a11y = loader::app::a11y;
  using a11y::Role;
  PageRig rig;
  rig.f->updates.live_updates = false;
  auto settle = [&] {
    for (int i = 0; i < 3; ++i) rig.frame();
  };
  auto enabled = [](std::string_view name) {
    const a11y::Node* n = a11y::find(Role::Button, name);
    EXPECT_NE(n, nullptr) << name;
    return n != nullptr && n->enabled;
  };

  // Capes: a cape of my own with a name of blanks.
  auto& capes = rig.f->wardrobe.cape_picker;
  rig.f->fields.wardrobe_tab = WardrobeTab::Capes;
  const std::string cape = rig.add_cape("Ember cloak");
  pick_cape(capes, cape, false);
  capes.name_field = "   ";
  settle();
  EXPECT_FALSE(enabled("Wear cape"));
  EXPECT_FALSE(enabled("Save name"));
  EXPECT_FALSE(enabled("Export…"));
  EXPECT_TRUE(enabled("Remove"));
  capes.name_field = "Ember cloak";
  settle();
  EXPECT_TRUE(enabled("Wear cape"));
  EXPECT_TRUE(enabled("Save name"));
  EXPECT_TRUE(enabled("Export…"));

  // While a game the window started runs, "Remove" is off and says why under the pointer; a
  // confirmation asked before stays on.
  loader::app::testing::play_fields(*rig.f).game = std::make_unique<loader::app::testing::FakeGame>();
  settle();
  EXPECT_FALSE(enabled("Remove"));
  const Vec2 remove = a11y::find(Role::Button, "Remove")->rect.centre();
  for (int i = 0; i < 3; ++i) rig.frame(remove);
  EXPECT_NE(a11y::find(Role::Label, "Close the game before removing cape files."), nullptr);
  capes.confirm_remove = true;
  settle();
  EXPECT_TRUE(enabled("Remove for good"));
  EXPECT_TRUE(enabled("Cancel"));
  loader::app::testing::play_fields(*rig.f).game.reset();

  // A catalogue cape is saved to my capes and cannot be removed.
  pick_cape(capes, capes.catalogue.at(0).texture, true);
  capes.show_catalogue = true;
  settle();
  EXPECT_NE(a11y::find(Role::Label, "From the catalogue"), nullptr);
  EXPECT_TRUE(enabled("Save to my capes"));
  EXPECT_EQ(a11y::find(Role::Button, "Remove"), nullptr);
  EXPECT_EQ(a11y::find(Role::Button, "Remove for good"), nullptr);

  // No cape picked: "Wear no cape" only with a cape worn.
  clear_cape_pick(capes);
  capes.show_catalogue = false;
  capes.library.selected.reset();
  settle();
  EXPECT_FALSE(enabled("Wear no cape"));
  capes.library.selected = cape;
  settle();
  EXPECT_TRUE(enabled("Wear no cape"));

  // Skins: a name of blanks turns off wearing and saving, not the export or the removal.
  rig.f->fields.wardrobe_tab = WardrobeTab::Skins;
  auto& skins = rig.f->wardrobe.skin_picker;
  const std::string skin = rig.add_skin("Wanderer", 9);
  pick_skin(skins, skin);
  skins.name_field = " ";
  settle();
  EXPECT_FALSE(enabled("Wear skin"));
  EXPECT_FALSE(enabled("Save changes"));
  EXPECT_TRUE(enabled("Export…"));
  EXPECT_TRUE(enabled("Remove"));

  // No skin picked: "Wear default skin" only with a skin worn.
  skins.picked.reset();
  skins.library.selected.reset();
  settle();
  EXPECT_FALSE(enabled("Wear default skin"));
  skins.library.selected = skin;
  settle();
  EXPECT_TRUE(enabled("Wear default skin"));
}
