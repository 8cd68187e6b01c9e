#include "app/drawing/scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "recording_painter.hpp"

namespace loader::app {
namespace {

using testing::Painted;
using testing::RecordingPainter;

SceneInputs inputs(float t, Rect content = {{0, 0}, {1920, 1080}}) {
  SceneInputs in;
  in.t = t;
  in.dt = 1.0f / 30;
  in.content = content;
  in.hero = reinterpret_cast<void*>(1);
  return in;
}

RecordingPainter paint(float t, Appearance a = {}, float veil = 0, Rect content = {{0, 0}, {1920, 1080}}) {
  RecordingPainter p;
  Vec2 parallax;
  SceneInputs in = inputs(t, content);
  in.veil = veil;
  paint_background_scene(a, parallax, p, in);
  return p;
}

TEST(SceneHash, RandomNumbersAreFixedSpreadAndInRange) {
  // A fixed hash: the same seed gives the same number, and the numbers cover [0, 1).
  EXPECT_EQ(scene_hash(0), scene_hash(0));
  std::set<std::uint32_t> seen;
  float lo = 1, hi = 0, sum = 0;
  for (std::uint32_t n = 0; n < 10000; ++n) {
    std::uint32_t h = scene_hash(n);
    EXPECT_LT(h, 1u << 24);
    seen.insert(h);
    float u = scene_random(n);
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
    lo = std::min(lo, u);
    hi = std::max(hi, u);
    sum += u;
  }
  EXPECT_GT(seen.size(), 9990u);
  EXPECT_LT(lo, 0.01f);
  EXPECT_GT(hi, 0.99f);
  EXPECT_NEAR(sum / 10000, 0.5f, 0.02f);
}

TEST(Scene, PictureCoversTheWindowWithItsOverscanSharedLeftAndUp) {
  struct Case {
    Rect content;
    Vec2 size, origin;
  } cases[] = {
      // Exactly 16:9: 4 % larger, 2.32 % of the width to the left, 2 % of the height up.
      {{{0, 0}, {1600, 900}}, {1664, 936}, {-0.0232f * 1600, -0.02f * 900}},
      // Tall and narrow: fits the height (× 1.04) and crops the sides.
      {{{0, 0}, {900, 1000}},
       {1000 * 16.0f / 9 * 1.04f, 1040},
       {-(1000 * 16.0f / 9 * 1.04f - 900) * 0.58f, -20}},
      // Wide: fits the width; the content rectangle's corner is honoured.
      {{{10, 20}, {2110, 920}},
       {2184, 2100 * 9.0f / 16 * 1.04f},
       {10 - 84 * 0.58f, 20 - (2100 * 9.0f / 16 * 1.04f - 900) * 0.5f}},
  };
  Appearance still;
  still.idle_knight = false;
  for (const Case& c : cases) {
    RecordingPainter p = paint(3, still, 0, c.content);
    ASSERT_FALSE(p.items.empty());
    ASSERT_EQ(p.items[0].kind, Painted::Image);
    EXPECT_NEAR(p.items[0].rect.width(), c.size.x, 0.01f);
    EXPECT_NEAR(p.items[0].rect.height(), c.size.y, 0.01f);
    EXPECT_NEAR(p.items[0].rect.min.x, c.origin.x, 0.01f);
    EXPECT_NEAR(p.items[0].rect.min.y, c.origin.y, 0.01f);
  }
}

TEST(Scene, ParallaxFollowsThePointerEasesAndSnapsBack) {
  Appearance follow;
  follow.follow_mouse = true;
  Rect c{{0, 0}, {1000, 600}};
  SceneInputs in = inputs(1, c);
  // Pointer at the right edge: settles 9 pt to the left; at the top edge: 5 pt lower.
  Vec2 parallax;
  in.pointer = Vec2{1000, 300};
  for (int i = 0; i < 200; ++i) parallax = next_parallax(parallax, follow, in);
  EXPECT_NEAR(parallax.x, -9, 1e-3);
  EXPECT_NEAR(parallax.y, 0, 1e-3);
  in.pointer = Vec2{500, 0};
  parallax = {};
  for (int i = 0; i < 200; ++i) parallax = next_parallax(parallax, follow, in);
  EXPECT_NEAR(parallax.y, 5, 1e-3);
  // Far outside the window the target is clamped.
  in.pointer = Vec2{-5000, 300};
  parallax = {};
  for (int i = 0; i < 200; ++i) parallax = next_parallax(parallax, follow, in);
  EXPECT_NEAR(parallax.x, 9, 1e-3);

  // A long frame moves 1 − e^(−0.5) of the way, not more.
  in.pointer = Vec2{1000, 300};
  in.dt = 0.5f;
  EXPECT_NEAR(next_parallax({}, follow, in).x, -9 * (1 - std::exp(-0.5f)), 1e-4);
  // Without a pointer it eases back to rest; with follow_mouse off it snaps back at once.
  in.pointer.reset();
  in.dt = 0.05f;
  EXPECT_NEAR(next_parallax({-9, 0}, follow, in).x, -9 * std::exp(-0.25f), 1e-4);
  EXPECT_EQ(next_parallax({-9, 3}, Appearance{}, in), (Vec2{0, 0}));

  // The sway stops at once when idle_knight goes off.
  Appearance sway, no_sway;
  no_sway.idle_knight = false;
  in.t = 2.5f;
  Vec2 a = scene_picture_origin(sway, {}, in), b = scene_picture_origin(no_sway, {}, in);
  EXPECT_NEAR(a.x - b.x, 1.2f * std::sin(0.33f * 2.5f), 1e-4);
  EXPECT_NEAR(a.y - b.y, 1.6f * std::sin(0.6f * 2.5f), 1e-4);
}

// The spark's core: a white circle of radius 2 r0 (r0 = 1.04 in a 1920 × 1080 window).
std::vector<Painted> spark_cores(const RecordingPainter& p) {
  std::vector<Painted> out;
  for (const Painted& c : p.of(Painted::Circle))
    if (std::abs(c.rect.max.x - 2.08f) < 1e-3f && c.colour.r == c.colour.g && c.colour.g == c.colour.b)
      out.push_back(c);
  return out;
}

TEST(Scene, TheSparkRisesEverySevenSeconds) {
  Appearance still;
  still.idle_knight = false;
  // Start of the path, zero brightness.
  auto start = spark_cores(paint(7.0f, still));
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].colour.a, 0);
  // Halfway and brightest.
  auto half = spark_cores(paint(7.65f, still));
  ASSERT_EQ(half.size(), 1u);
  EXPECT_GT(half[0].colour.a, 200);
  Vec2 origin = scene_picture_origin(still, {}, inputs(7.65f));
  EXPECT_NEAR(half[0].rect.min.x, origin.x + 0.505f * 1996.8f, 0.05f);
  EXPECT_NEAR(half[0].rect.min.y, origin.y + 0.88f * 1123.2f, 0.05f);
  for (float t : {8.31f, 10.0f, 13.99f}) EXPECT_TRUE(spark_cores(paint(t, still)).empty()) << t;
}

TEST(Scene, LayersAreCompleteInOrderAndTheSameForTheSameTime) {
  RecordingPainter a = paint(12.25f), b = paint(12.25f);
  ASSERT_EQ(a.items.size(), b.items.size());
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    EXPECT_EQ(a.items[i].rect, b.items[i].rect) << i;
    EXPECT_EQ(a.items[i].colour, b.items[i].colour) << i;
  }
  // Glows: the main glow, 5 lights, 6 mist patches, 16 embers (+ the spark while it shows).
  std::size_t glows = 0, gradients = 0;
  for (const Painted& m : a.of(Painted::Mesh)) {
    if (m.vertices.size() == 30) {
      ++glows;
      EXPECT_EQ(m.indices.size(), 84u);
    }
    if (m.vertices.size() == 4) ++gradients;
  }
  EXPECT_EQ(glows, 28u);  // 12.25 s: no spark
  EXPECT_EQ(gradients, 3u);
  std::size_t circles = a.of(Painted::Circle).size();
  EXPECT_GE(circles, 5u + 16u + 20u);
  EXPECT_LE(circles, 90u + 5u + 16u);
  EXPECT_TRUE(a.of(Painted::FilledRect).empty()) << "no veil on Home";
}

TEST(Scene, VeilDarkensOtherPagesMoreAsItRises) {
  for (float v : {0.0f, 0.001f}) EXPECT_TRUE(paint(1, {}, v).of(Painted::FilledRect).empty()) << v;
  std::uint8_t darker_than = 0;
  for (float v : {0.5f, 1.0f}) {
    auto rects = paint(1, {}, v).of(Painted::FilledRect);
    ASSERT_EQ(rects.size(), 1u) << v;
    EXPECT_EQ(rects[0].rect, (Rect{{0, 0}, {1920, 1080}})) << "the whole window";
    EXPECT_GT(rects[0].colour.a, darker_than) << v;
    EXPECT_LT(rects[0].colour.a, 255) << "the scene still shows through";
    darker_than = rects[0].colour.a;
  }
}

TEST(Scene, MotesRiseAndWrapAndThinOutInTheMiddle) {
  // Over many times, motes inside the band are about 30 % as dense as outside it.
  int inside = 0, outside = 0;
  Appearance still;
  still.idle_knight = false;
  for (float t = 0; t < 60; t += 1.7f) {
    RecordingPainter p = paint(t, still);
    Vec2 o = scene_picture_origin(still, {}, inputs(t));
    for (const Painted& c : p.of(Painted::Circle)) {
      if (c.colour.r == c.colour.b) continue;  // the white cores
      float x = (c.rect.min.x - o.x) / 1996.8f, y = (c.rect.min.y - o.y) / 1123.2f;
      ASSERT_GE(x, 0);
      ASSERT_LT(x, 1);
      ASSERT_GE(y, 0);
      ASSERT_LT(y, 1);
      (x >= 0.4f && x < 0.86f && y >= 0.04f && y < 0.92f ? inside : outside)++;
    }
  }
  float band = 0.46f * 0.88f;
  float density_in = float(inside) / band, density_out = float(outside) / (1 - band);
  EXPECT_NEAR(density_in / density_out, 0.3f, 0.12f);
}

TEST(CursorSparkle, TwinklesAtThePointerOnlyWhenThereIsOne) {
  RecordingPainter none;
  paint_cursor_sparkle(none, 1, std::nullopt);
  EXPECT_TRUE(none.items.empty());

  RecordingPainter p;
  paint_cursor_sparkle(p, 0, Vec2{100, 50});
  ASSERT_EQ(p.items.size(), 3u);
  // A glow and a cross, centred on the pointer.
  EXPECT_EQ(p.items[0].vertices[0].pos, (Vec2{100, 50}));
  EXPECT_EQ(p.items[1].rect.centre(), (Vec2{100, 50}));
}

}  // namespace
}  // namespace loader::app
