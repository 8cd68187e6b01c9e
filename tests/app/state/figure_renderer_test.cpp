#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/state/figure_renderer.hpp"
#include "character-core/look.hpp"

namespace loader::app {
namespace {

namespace cc = character_core;

cc::CharacterRecord record_with(cc::LookFields look, cc::Species species = cc::Species::Human) {
  cc::CharacterRecord r;
  r.name = "Ada";
  r.origin = species;
  r.finish.traits = cc::look_code_bytes(cc::pack_look(look));
  return r;
}

const cc::LookFields PLAIN{.complexion = 3, .haircut = 0, .hair_colour = 1, .eyes = 2};

std::array<int, 4> pixel(const PreviewPicture& p, int x, int y) {
  const auto* q = &p.pixels[(static_cast<std::size_t>(y) * p.width + x) * 4];
  return {q[0], q[1], q[2], q[3]};
}

struct Extent {
  int x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
};
// Opaque pixels within columns [from, to).
Extent opaque_extent(const PreviewPicture& p, int from = 0, int to = PREVIEW_SIDE) {
  Extent e;
  for (int y = 0; y < p.height; ++y)
    for (int x = from; x < to; ++x)
      if (pixel(p, x, y)[3] == 255)
        e.x0 = std::min(e.x0, x), e.x1 = std::max(e.x1, x), e.y0 = std::min(e.y0, y),
        e.y1 = std::max(e.y1, y);
  return e;
}
int opaque_count(const PreviewPicture& p) {
  int n = 0;
  for (std::size_t i = 3; i < p.pixels.size(); i += 4) n += p.pixels[i] == 255;
  return n;
}
// The leftmost opaque column in a row.
int left_edge(const PreviewPicture& p, int y) {
  for (int x = 0; x < p.width; ++x)
    if (pixel(p, x, y)[3] == 255) return x;
  return -1;
}

TEST(FigureRenderer, KnownRecordGoldenPixels) {
  auto picture = render_figure_preview(record_with(PLAIN), 0);
  ASSERT_TRUE(picture) << picture.error();
  ASSERT_EQ(picture->width, 768);
  ASSERT_EQ(picture->pixels.size(), 768u * 768 * 4);
  // Feet on the base row, the head 32 units up (seen from a little above), upright.
  const Extent figure = opaque_extent(*picture, 0, 384 + 95);
  EXPECT_NEAR(figure.y1, 668 + 5, 1);  // the boots' front edge, 2 units nearer, tilted
  EXPECT_NEAR(figure.y0, 668 - 32 * 10 * 0.970296 - 4 * 10 * 0.241922, 8);
  // Golden values: the face (complexion 3, shaded by the painter), the tunic, a trouser leg,
  // the mascot beside the figure, and the transparent corner.
  EXPECT_EQ(pixel(*picture, 384, 400), (std::array{186, 147, 108, 255}));
  EXPECT_EQ(pixel(*picture, 384, 520), (std::array{166, 137, 84, 255}));
  EXPECT_EQ(pixel(*picture, 364, 640), (std::array{130, 94, 69, 255}));
  EXPECT_EQ(pixel(*picture, 514, 600), (std::array{48, 34, 94, 255}));
  EXPECT_EQ(pixel(*picture, 0, 0), (std::array{0, 0, 0, 0}));
  const int edge = left_edge(*picture, 560);
  EXPECT_EQ(pixel(*picture, edge - 1, 560), (std::array{0x0B, 0x0A, 0x1F, 200}));  // the outline
  EXPECT_EQ(pixel(*picture, edge - 2, 560)[3], 0);
  // Rendering again gives the same picture: the shared buffers are reset.
  auto again = render_figure_preview(record_with(PLAIN), 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pixels, picture->pixels);
  // Half a turn shows the back: the face's colour is gone from the middle of the head.
  auto back = render_figure_preview(record_with(PLAIN), 180);
  ASSERT_TRUE(back);
  EXPECT_NE(pixel(*back, 384, 400), pixel(*picture, 384, 400));
}

TEST(FigureRenderer, ArmsBuildAndStatureChangeTheShape) {
  // The figure's right side (the picture's left, away from the mascot) at the middle of the arms.
  auto row_edge = [](cc::LookFields look) {
    auto p = render_figure_preview(record_with(look), 0);
    EXPECT_TRUE(p);
    return left_edge(*p, 668 - 18 * 10 + 20);
  };
  cc::LookFields slim = PLAIN, stout = PLAIN, tall = PLAIN;
  slim.arms = 1;
  stout.build = 3;
  tall.stature = 2;
  const int classic_edge = row_edge(PLAIN);
  EXPECT_NEAR(classic_edge, 384 - 80, 3);  // 8 units out (the sleeve's clear texels show the arm)
  EXPECT_EQ(row_edge(slim) - classic_edge, 10);
  EXPECT_LT(row_edge(stout), classic_edge - 5);  // wider by 1.09

  auto plain = render_figure_preview(record_with(PLAIN), 0);
  auto taller = render_figure_preview(record_with(tall), 0);
  auto stouter = render_figure_preview(record_with(stout), 0);
  const Extent a = opaque_extent(*plain, 0, 384), b = opaque_extent(*taller, 0, 384),
               c = opaque_extent(*stouter, 0, 384);
  EXPECT_NEAR(static_cast<double>(b.y1 - b.y0) / (a.y1 - a.y0), 1.07, 0.02);
  EXPECT_LE(c.y1 - c.y0, a.y1 - a.y0 + 4);  // only its extra depth shows, tilted
}

TEST(FigureRenderer, OutlineIsOnePixelAndNeverOnOpaquePixels) {
  // A 5 x 5 picture with one opaque pixel in the middle and a half-clear one beside it.
  PreviewPicture p{5, 5, std::vector<std::uint8_t>(100, 0)};
  auto set = [&](int x, int y, std::array<std::uint8_t, 4> v) {
    std::copy(v.begin(), v.end(), &p.pixels[(y * 5 + x) * 4]);
  };
  set(2, 2, {9, 9, 9, 255});
  set(3, 2, {1, 2, 3, 100});
  outline_preview(p.pixels, 5, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool beside = std::abs(x - 2) + std::abs(y - 2) == 1;
      if (x == 2 && y == 2)
        EXPECT_EQ(pixel(p, x, y), (std::array{9, 9, 9, 255}));
      else if (beside)
        EXPECT_EQ(pixel(p, x, y), (std::array{0x0B, 0x0A, 0x1F, 200})) << x << "," << y;
      else
        EXPECT_EQ(pixel(p, x, y)[3], 0) << x << "," << y;  // not outlined from the new outline
    }
}

TEST(FigureRenderer, QuadsCoverOnceAndKeepTheFirstOfEqualDepth) {
  auto canvas = cc::FigureCanvas::sized(64, 64);
  canvas.scale = 1, canvas.centre_x = 0, canvas.baseline_y = 0;
  const cc::FigureCamera flat{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, -24, 0}};
  // Model (x, y) lands on column x, row -y.
  const PreviewQuad red{{{{10, -10, 0}, {20, -10, 0}, {20, -20, 0}, {10, -20, 0}}}, 0xFFFF0000};
  draw_preview_quad(canvas, flat, red);
  int covered = 0;
  for (std::size_t i = 0; i < canvas.depth.size(); ++i) covered += canvas.pixels[i * 4 + 3] == 255;
  EXPECT_EQ(covered, 100);  // 10 x 10 centres, the diagonal's pixels counted once
  PreviewQuad blue = red;
  blue.colour = 0xFF0000FF;
  draw_preview_quad(canvas, flat, blue);
  EXPECT_EQ(canvas.pixels[(15 * 64 + 15) * 4], 255);  // still red
  for (auto& c : blue.corners) c.z = -1;
  draw_preview_quad(canvas, flat, blue);
  EXPECT_EQ(canvas.pixels[(15 * 64 + 15) * 4 + 2], 255);  // nearer wins
  // Degenerate and off-picture quads draw nothing and stay in bounds.
  draw_preview_quad(canvas, flat, {{{{0, 0, -5}, {0, 0, -5}, {0, 0, -5}, {0, 0, -5}}}, 0xFF00FF00});
  draw_preview_quad(canvas, flat,
                    {{{{-500, 500, -5}, {500, 500, -5}, {500, -500, -5}, {-500, -500, -5}}}, 0xFF00FF00});
  EXPECT_EQ(canvas.pixels[(63 * 64 + 63) * 4 + 1], 255);
}

TEST(FigureRenderer, ChestPieceAndHairPiecesDrawInFront) {
  cc::CharacterRecord pleated = record_with(PLAIN);
  pleated.finish.chest = 3;
  auto with = render_figure_preview(pleated, 0);
  auto without = render_figure_preview(record_with(PLAIN), 0);
  ASSERT_TRUE(with && without);
  EXPECT_NE(with->pixels, without->pixels);
  cc::LookFields knot = PLAIN;
  knot.haircut = 7;
  auto topknot = render_figure_preview(record_with(knot), 0);
  ASSERT_TRUE(topknot);
  EXPECT_LT(opaque_extent(*topknot, 0, 384 + 60).y0, opaque_extent(*without, 0, 384 + 60).y0 - 10);
}

TEST(PreviewKey, YawStepsAndWhatTheKeyHolds) {
  const std::pair<float, int> steps[] = {{357.4f, 355},
                                         {357.6f, 0},
                                         {2.4f, 0},
                                         {2.5f, 5},
                                         {20.0f, 20},
                                         {-2.6f, 355},
                                         {std::numeric_limits<float>::quiet_NaN(), 0},
                                         {std::numeric_limits<float>::infinity(), 0}};
  for (auto [yaw, step] : steps) EXPECT_EQ(preview_yaw_step(yaw), step) << yaw;

  const cc::CharacterRecord base = record_with(PLAIN);
  const PreviewKey key = preview_key(base, 20);
  EXPECT_NE(preview_key(base, 25), key);
  cc::CharacterRecord renamed = base;
  renamed.name = "Bo";
  renamed.character_class = cc::CharacterClass::Mender;
  EXPECT_EQ(preview_key(renamed, 20), key);
  cc::CharacterRecord changed = base;
  changed.finish.traits[5] ^= 0x40;  // the arms bit
  EXPECT_NE(preview_key(changed, 20), key);
  changed = base;
  changed.look.variants[2] = 1;
  EXPECT_NE(preview_key(changed, 20), key);
  changed = base;
  changed.origin = cc::Species::Bird;
  EXPECT_NE(preview_key(changed, 20), key);
}

TEST(PreviewCrop, CentresTheDrawnBoxOrKeepsAnEmptyPicture) {
  PreviewPicture empty{768, 768, std::vector<std::uint8_t>(768u * 768 * 4, 0)};
  EXPECT_EQ(crop_preview(empty).width, 768);
  PreviewPicture p = empty;
  // A 10 x 4 box at (100, 200).
  for (int y = 200; y < 204; ++y)
    for (int x = 100; x < 110; ++x) p.pixels[(y * 768 + x) * 4 + 3] = 7;
  auto c = crop_preview(p);
  EXPECT_EQ((std::pair{c.width, c.height}), (std::pair{42, 42}));
  EXPECT_EQ(pixel(c, 16, 19)[3], 7);  // offsets (42 - 10) / 2 and (42 - 4) / 2
  EXPECT_EQ(pixel(c, 15, 19)[3], 0);
  EXPECT_EQ(pixel(c, 25, 22)[3], 7);
  EXPECT_EQ(pixel(c, 25, 23)[3], 0);
}

TEST(FigureRenderer, EachFaceDetailStandsOutOnTheFaceOnly) {
  auto natural = render_figure_preview(record_with(PLAIN), 0);
  auto natural_side = render_figure_preview(record_with(PLAIN), 90);
  ASSERT_TRUE(natural && natural_side);
  // Freckles, Scar, Beard, Strong brows, Moustache, Goatee, Rosy cheeks.
  for (std::uint8_t face = 1; face < 8; ++face) {
    cc::LookFields look = PLAIN;
    look.face = face;
    auto shown = render_figure_preview(record_with(look), 0);
    ASSERT_TRUE(shown);
    // The pieces stand in front of the face, within the head's width and down to just under
    // the chin; seen from behind they are hidden by the head.
    Extent changed;
    for (int y = 0; y < PREVIEW_SIDE; ++y)
      for (int x = 0; x < PREVIEW_SIDE; ++x)
        if (pixel(*shown, x, y) != pixel(*natural, x, y))
          changed.x0 = std::min(changed.x0, x), changed.x1 = std::max(changed.x1, x),
          changed.y0 = std::min(changed.y0, y), changed.y1 = std::max(changed.y1, y);
    SCOPED_TRACE(static_cast<int>(face));
    ASSERT_GE(changed.x1, 0) << "nothing drawn";
    EXPECT_GE(changed.x0, 384 - 45);
    EXPECT_LE(changed.x1, 384 + 45);
    EXPECT_GE(changed.y0, 340);
    EXPECT_LE(changed.y1, 460);
    // Seen from the side, the pieces widen the head's outline, which no painted texel can.
    auto side = render_figure_preview(record_with(look), 90);
    ASSERT_TRUE(side);
    EXPECT_GT(opaque_count(*side), opaque_count(*natural_side));
  }
}

}  // namespace
}  // namespace loader::app
