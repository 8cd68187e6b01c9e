// The Wardrobe page: header and toolbar, tabs, search and catalogue bar, the figure with
// what is tried on, the tile grid and the detail strip with the skin card or the cape panel.
// Its geometry and colours are pure functions; drawing reads state and queues actions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "app/drawing/paint.hpp"
#include "wardrobe/skins.hpp"

namespace loader::app {

// The figure column's width for the width under the hint: 42 %, within 250 to 430 points.
float figure_column_width(float available);
inline constexpr Vec2 TILE_SIZE{112, 150};

// How the right column's height under the search row (`room`) is shared between the tile grid,
// whose tiles need `grid_content`, 10 points of space and the detail strip whose content is
// `strip_content` high. The strip keeps an inner height of at least 104 (128 with its frame);
// the grid takes the rest at most, and no more than its tiles need, so that the strip stands
// 10 points under a few tiles. In a short window the strip first gives up its spare room; then
// the grid shows less than a row of tiles (it scrolls), so that every control of the strip
// stays in sight; only a column too short for a grid of 64 points (the least a scroll area is
// given) and the strip scrolls as a whole, with the grid's tiles in it.
struct ColumnSplit {
  float grid;       // the grid's scroll area height; 0 while the column scrolls
  float strip_min;  // the strip's least inner height
  bool column_scrolls = false;
};
ColumnSplit split_column(float room, float strip_content, float grid_content);
// The tile's fill at highlight m (1 when picked, else half the hover value).
Colour tile_fill(float m);
struct TileStroke {
  Colour colour;
  float width;
};
TileStroke tile_stroke(float hover, bool picked);

// One textured rectangle of a picture drawn flat.
struct TexturedFace {
  Rect rect;
  Vec2 uv0, uv1;
};
// The flat front view of a skin with its picture centred at `centre`, lifted by 2 x hover:
// 12 faces for a 64-texel-high picture, 7 for a legacy 32-texel-high one.
std::vector<TexturedFace> skin_front_view(Vec2 centre, float hover, wardrobe::SkinModel model,
                                          std::uint32_t picture_height);
// The cape's front face in the tile, centred at `centre` (already lifted).
TexturedFace cape_front_face(Vec2 centre);

}  // namespace loader::app

#include "app/drawing/widgets.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/wardrobe_tiles.hpp"

namespace loader::app {

// What the figure wears this frame.
struct WardrobeLook {
  WindowTexture* skin = nullptr;  // the picked skin's picture, else the plain figure
  std::uint32_t skin_height = 64;
  wardrobe::SkinModel arms = wardrobe::SkinModel::Classic;
  WindowTexture* cape = nullptr;  // none: no cape
};
// What the caches hold of it; the pictures they do not hold yet are added to `wanted`.
WardrobeLook wardrobe_look(const LauncherState& s, std::vector<PictureWanted>& wanted);

// Draws the page for one frame inside `page`, and queues what its controls ask for, the
// pictures in sight that the caches do not hold yet among them.
void show_wardrobe_page(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions, Rect page);

}  // namespace loader::app
