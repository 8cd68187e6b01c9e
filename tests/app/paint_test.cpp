// The ImGui painter writes its circles, glows, texts and rounded shapes by its own quicker
// ways; what reaches the draw list must be what ImGui itself (or the plain mesh) writes.
#include "app/paint.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "app/host/fonts.hpp"
#include "app/widgets.hpp"
#include "headless_ui.hpp"

namespace loader::app {
namespace {

using testing::HeadlessUi;

struct Written {
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;  // from the first vertex written
};

// What `paint` adds to a fresh draw list of the headless context.
template <typename F>
Written written(F paint) {
  ImDrawList list(ImGui::GetDrawListSharedData());
  list._ResetForNewFrame();
  list.PushClipRectFullScreen();
  list.PushTextureID(ImGui::GetIO().Fonts->TexID);
  list.Flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill |
               ImDrawListFlags_AntiAliasedLinesUseTex | ImDrawListFlags_AllowVtxOffset;
  paint(list);
  Written w;
  w.vertices.assign(list.VtxBuffer.begin(), list.VtxBuffer.end());
  w.indices.assign(list.IdxBuffer.begin(), list.IdxBuffer.end());
  return w;
}

void expect_same(const Written& got, const Written& want, float tolerance = 1e-3f) {
  ASSERT_EQ(got.vertices.size(), want.vertices.size());
  ASSERT_EQ(got.indices, want.indices);
  for (std::size_t i = 0; i < got.vertices.size(); ++i) {
    EXPECT_NEAR(got.vertices[i].pos.x, want.vertices[i].pos.x, tolerance) << i;
    EXPECT_NEAR(got.vertices[i].pos.y, want.vertices[i].pos.y, tolerance) << i;
    EXPECT_EQ(got.vertices[i].uv.x, want.vertices[i].uv.x) << i;
    EXPECT_EQ(got.vertices[i].uv.y, want.vertices[i].uv.y) << i;
    EXPECT_EQ(got.vertices[i].col, want.vertices[i].col) << i;
  }
}

// A frame of the headless context, so that the fonts are built and a draw list can be made.
class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui.frame({0, 0}, false, [](Ui&) {});
    ImGui::NewFrame();
  }
  void TearDown() override { ImGui::EndFrame(); }
  HeadlessUi ui;
};

TEST(Colours, StraightAlphaConversionMatchesTheDivision) {
  // Every premultiplied channel at every alpha, against the plain rounded division.
  for (unsigned a = 1; a < 256; ++a)
    for (unsigned v = 0; v <= a; ++v) {
      unsigned want = std::min(255u, (v * 255u + a / 2u) / a);
      std::uint32_t got = to_imgui(Colour{std::uint8_t(v), 0, std::uint8_t(v), std::uint8_t(a)});
      ASSERT_EQ((got >> IM_COL32_R_SHIFT) & 0xFF, want) << v << "/" << a;
      ASSERT_EQ((got >> IM_COL32_B_SHIFT) & 0xFF, want) << v << "/" << a;
      ASSERT_EQ(got >> IM_COL32_A_SHIFT, a);
    }
}

TEST_F(PaintTest, CirclesAreImGuisOwnCircles) {
  const std::uint32_t col = to_imgui(Colour{200, 180, 150, 200});
  // Radii across the cached segment counts, sub-pixel motes, and the large ones ImGui
  // works out on the spot.
  for (float radius : {0.3f, 0.52f, 1.0f, 1.7f, 2.6f, 3.5f, 8.0f, 17.3f, 40.0f, 63.5f, 64.5f, 120.0f}) {
    SCOPED_TRACE(radius);
    Written want = written([&](ImDrawList& l) { l.AddCircleFilled(ImVec2(310.25f, 120.5f), radius, col); });
    Written one = written([&](ImDrawList& l) {
      ImGuiPainter(&l, &ui.fonts).filled_circle({310.25f, 120.5f}, radius, Colour{200, 180, 150, 200});
    });
    expect_same(one, want);
  }
  // A run of circles in one call writes what they write one by one.
  std::vector<Painter::Circle> run;
  for (int i = 0; i < 300; ++i)
    run.push_back({{float(i * 3), float(i % 17)}, 0.5f + float(i % 9) * 0.4f, Colour{0, 0, 0, 0}});
  for (std::size_t i = 0; i < run.size(); i += 2) run[i].colour = Colour{100, 90, 80, 120};
  Written each = written([&](ImDrawList& l) {
    ImGuiPainter p(&l, &ui.fonts);
    for (const Painter::Circle& c : run) p.filled_circle(c.centre, c.radius, c.colour);
  });
  Written batch = written([&](ImDrawList& l) { ImGuiPainter(&l, &ui.fonts).filled_circles(run); });
  EXPECT_FALSE(batch.vertices.empty());
  expect_same(batch, each);
}

TEST_F(PaintTest, GlowsWriteTheirMesh) {
  for (float opacity : {1.0f, 0.4f}) {
    Written want = written([&](ImDrawList& l) {
      GlowMesh m = circle_fan(100, 50, 30, 12, Colour{40, 50, 90, 120});
      ImGuiPainter(&l, &ui.fonts, opacity).mesh(m.vertices, m.indices);
    });
    Written got = written([&](ImDrawList& l) {
      ImGuiPainter(&l, &ui.fonts, opacity).glow({100, 50}, 30, 12, Colour{40, 50, 90, 120});
    });
    expect_same(got, want, 0);
  }
}

TEST_F(PaintTest, KeptTextsAndShapesAreWrittenAsAfresh) {
  // Drawn twice into one list: the second (kept) copy equals the first and what ImGui
  // itself writes; another colour, place, spacing or clipping is laid out afresh.
  struct Case {
    const char* name;
    std::function<void(ImGuiPainter&)> paint;
    std::function<void(ImDrawList&)> direct;
  };
  ImFont* medium = ui.fonts.font(host::MEDIUM, 13);
  ASSERT_NE(medium, nullptr);
  const std::uint32_t cream = to_imgui(opaque(0xF6E9CF));
  std::vector<Case> cases = {
      {"text",
       [](ImGuiPainter& p) {
         p.text({host::MEDIUM, 13}, {20.5f, 40.25f}, "Wardrobe saved.", opaque(0xF6E9CF));
       },
       [&](ImDrawList& l) {
         l.AddText(medium, medium->FontSize, ImVec2(20.5f, 40.25f), cream, "Wardrobe saved.");
       }},
      {"rounded fill",
       [](ImGuiPainter& p) {
         p.filled_rect({{12, 112}, {216, 148}}, with_alpha(0x2A355E, 179), 10);
       },
       [](ImDrawList& l) {
         l.AddRectFilled(ImVec2(12, 112), ImVec2(216, 148), to_imgui(with_alpha(0x2A355E, 179)), 10);
       }},
      {"stroke",
       [](ImGuiPainter& p) {
         p.stroke_rect({{12, 596}, {216, 666}}, white(18), 12, 1);
       },
       [](ImDrawList& l) {
         l.AddRect(ImVec2(12.5f, 596.5f), ImVec2(215.5f, 665.5f), to_imgui(white(18)), 11.5f, 0, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Written direct = written(c.direct);
    Written first = written([&](ImDrawList& l) {
      ImGuiPainter p(&l, &ui.fonts);
      c.paint(p);
    });
    Written again = written([&](ImDrawList& l) {
      ImGuiPainter p(&l, &ui.fonts);
      c.paint(p);
      c.paint(p);
    });
    expect_same(first, direct, 0);
    ASSERT_EQ(again.vertices.size(), 2 * first.vertices.size());
    Written second{{again.vertices.begin() + long(first.vertices.size()), again.vertices.end()},
                   {again.indices.begin() + long(first.indices.size()), again.indices.end()}};
    for (ImDrawIdx& i : second.indices) i = ImDrawIdx(i - first.vertices.size());
    expect_same(second, first, 0);
  }

  // Clipped differently, a kept text is not copied in: ImGui leaves out what lies outside.
  auto long_text = [](ImDrawList& l, host::FontBook& fonts, float clip_right) {
    l.PushClipRect(ImVec2(0, 0), ImVec2(clip_right, 100));
    ImGuiPainter(&l, &fonts)
        .text({host::MEDIUM, 13}, {10, 10}, "A long line of text to clip", opaque(0xF6E9CF));
    l.PopClipRect();
  };
  Written wide = written([&](ImDrawList& l) { long_text(l, ui.fonts, 1000); });
  Written narrow = written([&](ImDrawList& l) { long_text(l, ui.fonts, 40); });
  EXPECT_LT(narrow.vertices.size(), wide.vertices.size());
  // The letter-spaced path is kept the same way.
  Written spaced = written([&](ImDrawList& l) {
    ImGuiPainter p(&l, &ui.fonts);
    p.text({host::SEMIBOLD, 9, 1.7f}, {24.3f, 90}, "LAUNCHER", palette::ACCENT);
  });
  Written spaced_again = written([&](ImDrawList& l) {
    ImGuiPainter p(&l, &ui.fonts);
    p.text({host::SEMIBOLD, 9, 1.7f}, {24.3f, 90}, "LAUNCHER", palette::ACCENT);
  });
  EXPECT_FALSE(spaced.vertices.empty());
  expect_same(spaced_again, spaced, 0);
}

TEST_F(PaintTest, ShadowsAreNineSlicesOfABakedPicture) {
  // The card frame's shadow (corner radius 14, blur 30) is baked with the fonts: along its
  // middle row the alpha climbs linearly over the blur from nothing at the outer edge to
  // full strength where the shrunk rectangle begins.
  std::optional<host::ShadowTile> tile = ui.fonts.shadow(14, 30);
  ASSERT_TRUE(tile.has_value());
  EXPECT_FLOAT_EQ(tile->inner_radius, 0);
  EXPECT_FLOAT_EQ(tile->corner, 30);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  const int x0 = int(std::lround(tile->u0 * float(width))), y0 = int(std::lround(tile->v0 * float(height)));
  const int row = y0 + tile->centre + 1;
  for (int i = 0; i < tile->side; ++i) {
    float outside =
        std::max({0.0f, float(tile->centre) - (float(i) + 0.5f), float(i) + 0.5f - float(tile->centre + 2)});
    int want = int(std::lround(255 * std::clamp(1 - outside / 30, 0.0f, 1.0f)));
    EXPECT_NEAR(pixels[row * width + x0 + i], want, 1) << i;
  }

  // Drawn: nine textured quads spanning the rectangle grown by half the blur on each side.
  Written nine = written([&](ImDrawList& l) {
    ImGuiPainter(&l, &ui.fonts).soft_shadow({{100, 100}, {500, 300}}, 14, 30, Colour{0, 0, 0, 102});
  });
  ASSERT_EQ(nine.vertices.size(), 36u);
  float lo_x = 1e9f, hi_x = -1e9f, lo_y = 1e9f, hi_y = -1e9f;
  for (const ImDrawVert& v : nine.vertices) {
    lo_x = std::min(lo_x, v.pos.x), hi_x = std::max(hi_x, v.pos.x);
    lo_y = std::min(lo_y, v.pos.y), hi_y = std::max(hi_y, v.pos.y);
    EXPECT_EQ(v.col, to_imgui(Colour{0, 0, 0, 102}));
  }
  EXPECT_FLOAT_EQ(lo_x, 85);
  EXPECT_FLOAT_EQ(lo_y, 85);
  EXPECT_FLOAT_EQ(hi_x, 515);
  EXPECT_FLOAT_EQ(hi_y, 315);
  // Too small a rectangle for the picture's corners: the mesh serves.
  Written small = written([&](ImDrawList& l) {
    ImGuiPainter(&l, &ui.fonts).soft_shadow({{100, 100}, {120, 110}}, 14, 30, Colour{0, 0, 0, 102});
  });
  EXPECT_NE(small.vertices.size(), 36u);
  EXPECT_FALSE(small.vertices.empty());
}

TEST_F(PaintTest, CachedRunsAreCopiedInWhileTheirKeyHolds) {
  int painted = 0;
  void* picture = reinterpret_cast<void*>(std::uintptr_t(0x5150));
  auto run = [&](Colour fill, float x, bool with_picture) {
    return written([&](ImDrawList& l) {
      ImGuiPainter p(&l, &ui.fonts);
      PaintKey key;
      key.add(fill).add(x).add(with_picture);
      p.cached(key, [&] {
        ++painted;
        p.filled_rect({{x, 10}, {x + 80, 40}}, fill, 6);
        if (with_picture) p.image(picture, {{x, 50}, {x + 20, 70}}, {0, 0}, {1, 1}, white(255));
        p.text({host::MEDIUM, 14.5f}, {x + 4, 12}, "Wardrobe", palette::CREAM);
      });
    });
  };
  const Colour a{40, 50, 90, 200}, b{90, 50, 40, 200};
  // Painted fresh, then copied in as it was; another key paints again; the first is still kept.
  Written first = run(a, 20, false);
  EXPECT_EQ(painted, 1);
  expect_same(run(a, 20, false), first, 0);
  EXPECT_EQ(painted, 1);
  Written other = run(b, 20, false);
  EXPECT_EQ(painted, 2);
  EXPECT_NE(other.vertices.front().col, first.vertices.front().col);
  expect_same(run(a, 20, false), first, 0);
  Written moved = run(a, 30.5f, false);
  EXPECT_EQ(painted, 3);
  EXPECT_NEAR(moved.vertices.front().pos.x, first.vertices.front().pos.x + 10.5f, 1e-3f);
  // A run that changes texture spans draw commands: it is painted every time.
  run(a, 20, true);
  run(a, 20, true);
  EXPECT_EQ(painted, 5);
  // A painter that keeps nothing (as the recording one) just paints.
  struct Plain : Painter {
    int rects = 0;
    void image(void*, Rect, Vec2, Vec2, Colour) override {}
    void mesh(std::span<const MeshVertex>, std::span<const std::uint16_t>) override {}
    void filled_circle(Vec2, float, Colour) override {}
    void filled_rect(Rect, Colour, float) override { ++rects; }
    void stroke_rect(Rect, Colour, float, float) override {}
    void line(Vec2, Vec2, Colour, float) override {}
    Vec2 measure_text(const TextStyle&, std::string_view) override { return {}; }
    void text(const TextStyle&, Vec2, std::string_view, Colour) override {}
  } plain;
  for (int i = 0; i < 2; ++i) plain.cached(PaintKey{}, [&] { plain.filled_rect({}, a, 0); });
  EXPECT_EQ(plain.rects, 2);
}

}  // namespace
}  // namespace loader::app
