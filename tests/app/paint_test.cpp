// The ImGui painter writes its glows and shadows by its own quicker ways; what reaches the
// draw list must be what the plain mesh writes, or the picture the shadow was baked into.
#include "app/drawing/paint.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "app/drawing/widgets.hpp"
#include "app/host/fonts.hpp"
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

}  // namespace
}  // namespace loader::app
