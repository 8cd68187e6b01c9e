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

// What the player relies on: the picture covers the whole window at every window shape,
// with the pointer anywhere (the parallax at its reach) and the sway at any moment, and keeps
// its own proportions.
TEST(Scene, ThePictureCoversTheWindowAtEveryAspectRatio) {
  Appearance moving;
  moving.follow_mouse = true;  // and the sway is on
  const Rect windows[] = {{{0, 0}, {920, 600}},   {{0, 0}, {1600, 900}},   {{0, 0}, {900, 1600}},
                          {{0, 0}, {3440, 1440}}, {{10, 20}, {2110, 920}}, {{0, 0}, {640, 2000}}};
  for (const Rect& c : windows) {
    for (Vec2 pointer : {c.min, c.max, c.centre(), Vec2{c.min.x - 5000, c.max.y + 5000}}) {
      Vec2 parallax;
      SceneInputs in = inputs(0, c);
      in.pointer = pointer;
      for (int frame = 0; frame < 150; ++frame) {
        in.t = float(frame) * 0.37f;  // the sway in every phase
        RecordingPainter p;
        paint_background_scene(moving, parallax, p, in);
        ASSERT_FALSE(p.items.empty());
        ASSERT_EQ(p.items[0].kind, Painted::Image);
        const Rect r = p.items[0].rect;
        ASSERT_TRUE(r.min.x <= c.min.x && r.min.y <= c.min.y && r.max.x >= c.max.x && r.max.y >= c.max.y)
            << "an edge of the window shows at " << c.width() << " x " << c.height() << ", frame " << frame;
        EXPECT_NEAR(r.width() / r.height(), 16.0f / 9, 1e-3f);
      }
    }
  }
}

// The parallax follows the pointer without overshooting, stays within its reach however far
// away the pointer is and however long a frame, and goes back to rest.
TEST(Scene, ParallaxFollowsThePointerWithinItsReachAndComesBack) {
  Appearance follow;
  follow.follow_mouse = true;
  const Rect c{{0, 0}, {1000, 600}};
  SceneInputs in = inputs(1, c);
  auto settle = [&](std::optional<Vec2> pointer, float dt) {
    in.pointer = pointer;
    in.dt = dt;
    Vec2 parallax, before;
    for (int i = 0; i < 300; ++i) {
      parallax = next_parallax(before, follow, in);
      // Easing: each frame moves the same way, never past where it settles.
      EXPECT_LE(std::abs(parallax.x), std::abs(next_parallax(parallax, follow, in).x) + 1e-4f);
      before = parallax;
    }
    return parallax;
  };
  const Vec2 right = settle(Vec2{1000, 300}, 1.0f / 30);
  const Vec2 left = settle(Vec2{0, 300}, 1.0f / 30);
  EXPECT_LT(right.x, 0) << "the picture moves against the pointer";
  EXPECT_GT(left.x, 0);
  const Vec2 far = settle(Vec2{-50000, 40000}, 1.0f / 30);
  const Vec2 long_frames = settle(Vec2{-50000, 40000}, 5.0f);
  EXPECT_NEAR(far.x, left.x, 1e-3f) << "a pointer far outside reaches no further than the edge";
  EXPECT_NEAR(long_frames.x, far.x, 1e-3f) << "long frames do not overshoot";
  // Without a pointer it eases back to rest; with following off it is at rest at once.
  in.pointer.reset();
  Vec2 back = right;
  for (int i = 0; i < 300; ++i) back = next_parallax(back, follow, in);
  EXPECT_NEAR(back.x, 0, 1e-3f);
  EXPECT_NEAR(back.y, 0, 1e-3f);
  EXPECT_EQ(next_parallax(right, Appearance{}, in), (Vec2{0, 0}));
}

// The sway moves the picture while its switch is on, and stops at once when it goes off.
TEST(Scene, TheSwayStopsWhenItsSwitchIsOff) {
  Appearance sway, still;
  still.idle_knight = false;
  const Vec2 rest = scene_picture_origin(still, {}, inputs(0));
  bool moved = false;
  for (float t = 0; t < 20; t += 0.9f) {
    EXPECT_EQ(scene_picture_origin(still, {}, inputs(t)), rest) << t;
    moved = moved || !(scene_picture_origin(sway, {}, inputs(t)) == rest);
  }
  EXPECT_TRUE(moved);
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
