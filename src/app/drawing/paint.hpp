// The painter layer under every drawn element of the window: points, rectangles,
// premultiplied colours and their arithmetic, and a small painter interface. The window
// paints through ImGui's draw lists; tests paint into a recording painter and read the
// geometry back without a graphics device.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct ImDrawList;

namespace loader::app {

namespace host {
class FontBook;
}

struct Vec2 {
  float x = 0;
  float y = 0;
  friend Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
  friend Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend Vec2 operator*(Vec2 a, float k) { return {a.x * k, a.y * k}; }
  bool operator==(const Vec2&) const = default;
};

struct Rect {
  Vec2 min;
  Vec2 max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  Vec2 centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
  bool contains(Vec2 p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
  bool operator==(const Rect&) const = default;
};

// 8-bit RGBA with premultiplied alpha: the form every colour of the window is computed in.
struct Colour {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Colour&) const = default;
};

inline constexpr Colour TRANSPARENT{0, 0, 0, 0};

// An opaque #RRGGBB.
constexpr Colour opaque(std::uint32_t rgb) {
  return {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), 255};
}
// #RRGGBB at an unmultiplied alpha byte: each channel c × alpha / 255, rounded.
Colour with_alpha(std::uint32_t rgb, int alpha);
namespace detail {
// Rounds half up and clamps to a byte; the truncating conversion stands in for std::trunc,
// which is a library call on the baseline instruction set and the scene rounds hundreds of
// channels a frame.
inline std::uint8_t round_byte(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  return std::uint8_t(int(std::min(v + 0.5f, 255.0f)));
}
// ceil(2^24 / d): n × it >> 24 is n / d, exactly, for every n below 2^16.
inline constexpr std::array<std::uint64_t, 256> RECIPROCAL = [] {
  std::array<std::uint64_t, 256> r{};
  for (std::uint64_t d = 1; d < 256; ++d) r[d] = ((std::uint64_t(1) << 24) + d - 1) / d;
  return r;
}();
}  // namespace detail

// #RRGGBB at an alpha from 0 to 1 (clamped): each channel and the alpha are the float
// value + 0.5, clamped to 0..255 and truncated.
inline Colour at_alpha(std::uint32_t rgb, float alpha) {
  float a = std::clamp(alpha, 0.0f, 1.0f);
  return {detail::round_byte(float((rgb >> 16) & 0xFF) * a), detail::round_byte(float((rgb >> 8) & 0xFF) * a),
          detail::round_byte(float(rgb & 0xFF) * a), detail::round_byte(255.0f * a)};
}
// White at alpha v: (v, v, v, v).
constexpr Colour white(int v) {
  auto b = std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
  return {b, b, b, b};
}
// Every channel times f, rounded to the nearest integer and clamped to 0..255.
Colour scaled(Colour c, float f);
// Every channel a + (b − a) × t, t clamped to 0..1, rounded.
Colour lerp(Colour a, Colour b, float t);
// The straight-alpha 32-bit colour ImGui blends (IM_COL32 layout), with an opacity applied.
inline std::uint32_t to_imgui(Colour c, float opacity = 1.0f) {
  float a = float(c.a) * std::clamp(opacity, 0.0f, 1.0f);
  if (c.a == 0 || a < 0.5f) return 0;
  const std::uint64_t m = detail::RECIPROCAL[c.a];
  const unsigned half = c.a / 2u;
  auto un = [m, half](std::uint8_t v) {
    return std::min(255u, unsigned(((unsigned(v) * 255u + half) * m) >> 24));
  };
  return un(c.r) | un(c.g) << 8 | un(c.b) << 16 | unsigned(a + 0.5f) << 24;
}

struct MeshVertex {
  Vec2 pos;
  Colour colour;
};

// The unit directions of a glow's 29 rim vertices, θ = j/28 × 2π.
const std::array<Vec2, 29>& glow_rim();

// A face asked for by family name, at a size in points, with extra space after each letter.
struct TextStyle {
  std::string_view family;
  float size = 13;
  float letter_spacing = 0;
};

class Painter {
 public:
  virtual ~Painter() = default;
  // An image over a rectangle (whole texture unless uv says otherwise), tinted.
  virtual void image(void* texture, Rect r, Vec2 uv0 = {0, 0}, Vec2 uv1 = {1, 1},
                     Colour tint = {255, 255, 255, 255}) = 0;
  // One textureless mesh, colours interpolated across each triangle.
  virtual void mesh(std::span<const MeshVertex> vertices, std::span<const std::uint16_t> indices) = 0;
  // A soft glow: `colour` at the centre fading linearly to nothing at the elliptical rim
  // (29 rim vertices, the first and last coinciding; 28 triangles), as one mesh.
  virtual void glow(Vec2 centre, float rx, float ry, Colour colour);
  virtual void filled_circle(Vec2 centre, float radius, Colour colour) = 0;
  struct Circle {
    Vec2 centre;
    float radius;
    Colour colour;
  };
  // Many filled circles, painted in order.
  virtual void filled_circles(std::span<const Circle> circles) {
    for (const Circle& c : circles) filled_circle(c.centre, c.radius, c.colour);
  }
  virtual void filled_rect(Rect r, Colour colour, float rounding = 0) = 0;
  // A soft shadow: the rounded rectangle feathered out linearly over `blur` points centred
  // on its edge. By default one mesh.
  virtual void soft_shadow(Rect r, float rounding, float blur, Colour colour);
  // An outline drawn inside the rectangle's edge.
  virtual void stroke_rect(Rect r, Colour colour, float rounding, float width) = 0;
  virtual void line(Vec2 a, Vec2 b, Colour colour, float width) = 0;
  virtual Vec2 measure_text(const TextStyle& style, std::string_view text) = 0;
  // Text with its top-left corner at `pos`, on one line.
  virtual void text(const TextStyle& style, Vec2 pos, std::string_view text, Colour colour) = 0;
};

// The text cut to `width` with an ellipsis at the cut (blanks before it dropped); the whole
// text when it fits.
std::string fit_text(Painter& painter, const TextStyle& style, std::string_view text, float width);

// Paints into an ImGui draw list. Colours are converted to straight alpha at this boundary;
// a vertex that is fully transparent takes its mesh neighbour's hue so that a fade to
// nothing blends as it would in premultiplied form. `opacity` multiplies every colour.
class ImGuiPainter final : public Painter {
 public:
  ImGuiPainter(ImDrawList* list, host::FontBook* fonts, float opacity = 1.0f)
      : list_(list), fonts_(fonts), opacity_(opacity) {}
  void set_opacity(float opacity) { opacity_ = opacity; }
  ImDrawList* list() const { return list_; }

  void image(void* texture, Rect r, Vec2 uv0, Vec2 uv1, Colour tint) override;
  void mesh(std::span<const MeshVertex> vertices, std::span<const std::uint16_t> indices) override;
  void glow(Vec2 centre, float rx, float ry, Colour colour) override;
  void filled_circle(Vec2 centre, float radius, Colour colour) override;
  void filled_rect(Rect r, Colour colour, float rounding) override;
  void soft_shadow(Rect r, float rounding, float blur, Colour colour) override;
  void stroke_rect(Rect r, Colour colour, float rounding, float width) override;
  void line(Vec2 a, Vec2 b, Colour colour, float width) override;
  Vec2 measure_text(const TextStyle& style, std::string_view text) override;
  void text(const TextStyle& style, Vec2 pos, std::string_view text, Colour colour) override;

 private:
  ImDrawList* list_;
  host::FontBook* fonts_;
  float opacity_;
};

// Text layout with letter spacing, shared by the painter and the widgets: the size of the
// text in a face when every letter is followed by `letter_spacing` extra points (none after
// the last).
Vec2 measure_spaced_text(host::FontBook& fonts, const TextStyle& style, std::string_view text);
void draw_spaced_text(ImDrawList* list, host::FontBook& fonts, const TextStyle& style, Vec2 pos,
                      std::string_view text, std::uint32_t colour);

}  // namespace loader::app
