#include "app/wardrobe_page.hpp"

#include <algorithm>
#include <cmath>

namespace loader::app {

namespace {

struct Region {
  int x0, x1, y0, y1;
  std::uint32_t rgb;
};

// Painted in order; later regions cover earlier ones.
constexpr Region PLAIN_FIGURE[] = {
    {0, 32, 0, 16, 0xC49876},   {8, 16, 0, 8, 0x4A3428},    {0, 32, 8, 11, 0x4A3428},
    {24, 32, 11, 16, 0x4A3428}, {16, 40, 16, 32, 0x46568C}, {40, 56, 16, 32, 0x46568C},
    {44, 56, 26, 32, 0xC49876}, {32, 48, 48, 64, 0x46568C}, {36, 48, 58, 64, 0xC49876},
    {0, 16, 16, 32, 0x343248},  {0, 16, 28, 32, 0x3C2C22},  {16, 32, 48, 60, 0x343248},
    {16, 32, 60, 64, 0x3C2C22}, {9, 10, 12, 13, 0xFFFFFF},  {14, 15, 12, 13, 0xFFFFFF},
    {10, 11, 12, 13, 0x3C508C}, {13, 14, 12, 13, 0x3C508C},
};

std::uint8_t nearest_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
}

}  // namespace

std::vector<std::uint8_t> paint_plain_figure() {
  std::vector<std::uint8_t> rgba(64 * 64 * 4, 0);
  for (const Region& r : PLAIN_FIGURE)
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x) {
        auto* p = &rgba[(static_cast<std::size_t>(y) * 64 + x) * 4];
        p[0] = std::uint8_t(r.rgb >> 16);
        p[1] = std::uint8_t(r.rgb >> 8);
        p[2] = std::uint8_t(r.rgb);
        p[3] = 255;
      }
  return rgba;
}

float figure_column_width(float available) {
  return std::clamp(0.42f * available, 250.0f, 430.0f);
}

float grid_scroll_height(float available) {
  return std::max(available - 128 - 10, 90.0f);
}

Colour tile_fill(float m) {
  m = std::clamp(m, 0.0f, 1.0f);
  auto mix = [m](float a, float b) { return nearest_byte((1 - m) * a + m * b); };
  return {mix(4, 23), mix(5, 29), mix(11, 52), mix(158, 140)};
}

TileStroke tile_stroke(float hover, bool picked) {
  if (picked) return {opaque(0xF2B35A), 1.5f};
  return {white(nearest_byte(std::clamp(0.07f + 0.08f * hover, 0.0f, 1.0f) * 255)), 1.0f};
}

std::vector<TexturedFace> skin_front_view(Vec2 c, float hover, wardrobe::SkinModel model,
                                          std::uint32_t picture_height) {
  const float t = c.y - 46.2f - 2 * hover;
  const int a = model == wardrobe::SkinModel::Slim ? 3 : 4;
  const float arm = 2.8f * a;
  const float h = picture_height == 32 ? 32.0f : 64.0f;
  auto face = [&](Rect r, int x0, int x1, int y0, int y1) {
    return TexturedFace{r, {x0 / 64.0f, y0 / h}, {x1 / 64.0f, y1 / h}};
  };
  const Rect head{{c.x - 11.2f, t}, {c.x + 11.2f, t + 22.4f}};
  const Rect body{{c.x - 11.2f, t + 22.4f}, {c.x + 11.2f, t + 56}};
  const Rect right_arm{{c.x - 11.2f - arm, t + 22.4f}, {c.x - 11.2f, t + 56}};
  const Rect right_leg{{c.x - 11.2f, t + 56}, {c.x, t + 89.6f}};
  const Rect left_arm{{c.x + 11.2f, t + 22.4f}, {c.x + 11.2f + arm, t + 56}};
  const Rect left_leg{{c.x, t + 56}, {c.x + 11.2f, t + 89.6f}};
  std::vector<TexturedFace> faces{
      face(head, 8, 16, 8, 16),      face(head, 40, 48, 8, 16),
      face(body, 20, 28, 20, 32),    face(right_arm, 44, 44 + a, 20, 32),
      face(right_leg, 4, 8, 20, 32),
  };
  if (picture_height == 32) {
    faces.push_back(face(left_arm, 44, 44 + a, 20, 32));
    faces.push_back(face(left_leg, 4, 8, 20, 32));
    return faces;
  }
  faces.push_back(face(left_arm, 36, 36 + a, 52, 64));
  faces.push_back(face(left_leg, 20, 24, 52, 64));
  faces.push_back(face(body, 20, 28, 36, 48));
  faces.push_back(face(right_arm, 44, 44 + a, 36, 48));
  faces.push_back(face(left_arm, 52, 52 + a, 52, 64));
  faces.push_back(face(right_leg, 4, 8, 36, 48));
  faces.push_back(face(left_leg, 4, 8, 52, 64));
  return faces;
}

TexturedFace cape_front_face(Vec2 c) {
  return {
      {{c.x - 28, c.y - 44.8f}, {c.x + 28, c.y + 44.8f}}, {1 / 64.0f, 1 / 32.0f}, {11 / 64.0f, 17 / 32.0f}};
}

}  // namespace loader::app
