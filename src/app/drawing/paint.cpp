/*
 * Implements the colour arithmetic and the ImGui-backed painter. Premultiplied colour helpers
 * round each channel through nearest_byte. Every ImGuiPainter primitive converts its colour with
 * to_imgui at the current opacity and draws nothing when that gives zero. Text goes through
 * measure_spaced_text and draw_spaced_text, which use ImGui's own layout when letter spacing is
 * zero and otherwise step through the UTF-8 code points one at a time. Soft shadows use a
 * nine-slice tile from the font book when one fits, and otherwise fall back to the base Painter
 * mesh, which reaches the draw list through mesh().
 */
#include "app/drawing/paint.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "app/host/fonts.hpp"

namespace loader::app {

namespace {

// The nearest integer of a non-negative channel value (halves away from zero, as lround),
// exact for every float in range.
std::uint8_t nearest_byte(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  // The sum is taken in double so that v + 0.5 is exact for any channel value, and the int cast
  // then floors it: 127.5 → 128.0 → 128, and 254.4 → 254.9 → 254. Anything past 254.5 is capped at
  // 255.
  return std::uint8_t(int(std::min(double(v) + 0.5, 255.0)));
}

}  // namespace

const std::array<Vec2, 29>& glow_rim() {
  // Built once, on the first call. Because j = 28 gives θ = 2π, the last direction returns to the
  // first (up to rounding), which closes the fan.
  static const std::array<Vec2, 29> rim = [] {
    std::array<Vec2, 29> r;
    for (std::size_t j = 0; j < r.size(); ++j) {
      float theta = float(j) / 28.0f * 2.0f * std::numbers::pi_v<float>;
      r[j] = {std::cos(theta), std::sin(theta)};
    }
    return r;
  }();
  return rim;
}

Colour with_alpha(std::uint32_t rgb, int alpha) {
  alpha = std::clamp(alpha, 0, 255);
  // Adding 127 before the integer divide by 255 rounds to the nearest value. Channel 0xFF at alpha
  // 128 gives (32640 + 127) / 255 = 128. At alpha 0, every channel becomes 0.
  auto ch = [alpha](std::uint32_t c) { return std::uint8_t((int(c & 0xFF) * alpha + 127) / 255); };
  return {ch(rgb >> 16), ch(rgb >> 8), ch(rgb), std::uint8_t(alpha)};
}

Colour scaled(Colour c, float f) {
  // f may be above 1 or negative, and nearest_byte clamps each product. Scaling (200, 100, 50,
  // 255) by 1.5 gives (255, 150, 75, 255).
  auto s = [f](std::uint8_t v) { return nearest_byte(float(v) * f); };
  return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

Colour lerp(Colour a, Colour b, float t) {
  // NaN is caught first because std::clamp passes a NaN straight through. With t = 0 the result is
  // a; with t = 1 it is b.
  t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  // For x = 10, y = 20 and t = 0.25 the value is 12.5, which rounds to 13.
  auto m = [t](std::uint8_t x, std::uint8_t y) { return nearest_byte(float(x) + (float(y) - float(x)) * t); };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

// The compile-time check requires red in the low byte and alpha in the top byte, which is the
// order to_imgui packs its result in.
static_assert(IM_COL32(1, 2, 3, 4) == (1u | 2u << 8 | 3u << 16 | 4u << 24),
              "to_imgui writes ImGui's colour layout");

namespace {

// One code point of UTF-8 from `p` (U+FFFD for a broken sequence) and how many bytes it took;
// never more than are left before `end`.
int next_code_point(unsigned& c, const char* p, const char* end) {
  const auto b = static_cast<unsigned char>(*p);
  // The lead byte's high bits give the length: 0xxxxxxx → 1, 110xxxxx → 2, 1110xxxx → 3, 11110xxx
  // → 4. A stray continuation byte, or 0xF8 and above, gives 0.
  const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // An invalid lead byte, or a sequence cut short by end, consumes only one byte, so the caller
  // resumes decoding at the very next byte.
  if (n == 0 || end - p < n) {
    c = 0xFFFD;
    return 1;
  }
  if (n == 1) {
    c = b;
    return 1;
  }
  // 0x7F >> n keeps the lead byte's payload bits: 0x1F for n = 2, 0x0F for n = 3, 0x07 for n = 4.
  c = b & (0x7Fu >> n);
  for (int i = 1; i < n; ++i) {
    const auto k = static_cast<unsigned char>(p[i]);
    if ((k & 0xC0) != 0x80) {
      c = 0xFFFD;
      return 1;
    }
    c = (c << 6) | (k & 0x3F);
  }
  return n;
}

Vec2 measure_text_in(ImFont* font, float spacing, std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // With zero spacing, the whole run goes to ImGui's own measurement. With spacing, the text is
  // summed as one line of glyph advances.
  if (spacing == 0) {
    ImVec2 s = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, begin, end);
    return {s.x, s.y};
  }
  float width = 0;
  int letters = 0;
  for (const char* p = begin; p < end;) {
    unsigned c = 0;
    p += next_code_point(c, p, end);
    // A decoded NUL ends the text early, in both measuring and drawing.
    if (c == 0) break;
    width += font->GetCharAdvance(ImWchar(c));
    ++letters;
  }
  // Spacing goes only between letters. Three letters of advance 7 with spacing 2 give 21 + 2 × 2 =
  // 25. The height is the font size.
  return {width + spacing * float(std::max(0, letters - 1)), font->FontSize};
}

void draw_text_in(ImDrawList* list, ImFont* font, float spacing, Vec2 pos, std::string_view text,
                  std::uint32_t colour) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (spacing == 0) {
    list->AddText(font, font->FontSize, ImVec2(pos.x, pos.y), colour, begin, end);
    return;
  }
  float x = pos.x;
  for (const char* p = begin; p < end;) {
    unsigned c = 0;
    p += next_code_point(c, p, end);
    if (c == 0) break;
    // Each glyph's position is floored to a whole pixel so it stays sharp. x itself keeps the
    // fraction, so rounding error does not build up across the line.
    font->RenderChar(list, font->FontSize, ImVec2(std::floor(x), pos.y), colour, ImWchar(c));
    x += font->GetCharAdvance(ImWchar(c)) + spacing;
  }
}

}  // namespace

Vec2 measure_spaced_text(host::FontBook& fonts, const TextStyle& style, std::string_view text) {
  ImFont* font = fonts.font(style.family, style.size);
  // A missing font or empty text measures zero wide. If the face is unavailable, the height falls
  // back to the requested size so line heights stay stable.
  if (font == nullptr || text.empty()) return {0, font != nullptr ? font->FontSize : style.size};
  return measure_text_in(font, style.letter_spacing, text);
}

void draw_spaced_text(ImDrawList* list, host::FontBook& fonts, const TextStyle& style, Vec2 pos,
                      std::string_view text, std::uint32_t colour) {
  ImFont* font = fonts.font(style.family, style.size);
  // A zero alpha byte in the packed colour would show nothing, so no glyphs are added.
  if (font == nullptr || text.empty() || (colour & IM_COL32_A_MASK) == 0) return;
  draw_text_in(list, font, style.letter_spacing, pos, text, colour);
}

std::string fit_text(Painter& painter, const TextStyle& style, std::string_view text, float width) {
  // Every attempt measures the whole candidate through the painter, so this costs one measurement
  // per character dropped from the end.
  if (painter.measure_text(style, text).x <= width) return std::string(text);
  constexpr std::string_view ELLIPSIS = "\u2026";
  std::string cut;
  std::size_t n = text.size();
  while (n > 0) {
    // Back to the start of a character, then past the blanks before it.
    do --n;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80);
    // The ellipsis ends the words kept: no stop, comma or colon before it.
    while (n > 0 && std::string_view(" .,;:").find(text[n - 1]) != std::string_view::npos) --n;
    // Trace for "Hello, world" when too wide: it tries "Hello, worl…", then "Hello, wor…" and so
    // on. At n = 7 the space and comma are stripped, giving "Hello…".
    cut.assign(text.substr(0, n));
    cut += ELLIPSIS;
    if (painter.measure_text(style, cut).x <= width) return cut;
  }
  // Reached when even the ellipsis alone is wider than width; the ellipsis is still returned.
  return std::string(ELLIPSIS);
}

void Painter::soft_shadow(Rect r, float rounding, float blur, Colour colour) {
  if (colour.a == 0) return;
  // Inner outline at full strength, outer outline transparent: a linear falloff over the
  // blur width centred on the edge, close to a blurred rounded rectangle.
  constexpr int ARC = 6;  // segments per corner
  float half = blur / 2;
  Rect inner{{r.min.x + half, r.min.y + half}, {r.max.x - half, r.max.y - half}};
  // A blur wider than the rectangle would invert the inner box. It collapses to the centre line
  // instead, so the ring spreads out from a line or a point.
  if (inner.width() < 0) inner.min.x = inner.max.x = r.centre().x;
  if (inner.height() < 0) inner.min.y = inner.max.y = r.centre().y;
  // The core is inset by half the blur, so its radius shrinks by the same amount, capped so
  // opposite corners never cross. Rounding 12 and blur 8 on 100×40 give an inner 92×32 box, ri = 8
  // and ro = 16.
  float ri = std::max(0.0f, std::min({rounding - half, inner.width() / 2, inner.height() / 2}));
  float ro = ri + blur;
  // Vertices alternate inner and outer: 4 corners × 7 arc steps × 2 = 56.
  std::array<MeshVertex, 2 * 4 * (ARC + 1)> v;
  // With y pointing down, the corners run bottom-right, bottom-left, top-left, top-right, matching
  // the quarter turns q × 90° of the angle below.
  const Vec2 corners[4] = {{inner.max.x - ri, inner.max.y - ri},
                           {inner.min.x + ri, inner.max.y - ri},
                           {inner.min.x + ri, inner.min.y + ri},
                           {inner.max.x - ri, inner.min.y + ri}};
  std::size_t n = 0;
  for (int q = 0; q < 4; ++q)
    for (int k = 0; k <= ARC; ++k) {
      // Each quarter includes both of its end angles. The straight side between two corners is
      // therefore the segment joining their arcs.
      float a = (float(q) + float(k) / ARC) * float(M_PI) / 2;
      Vec2 d{std::cos(a), std::sin(a)};
      v[n++] = {corners[q] + d * ri, colour};
      v[n++] = {corners[q] + d * ro, TRANSPARENT};
    }
  const std::size_t ring = n / 2;
  std::vector<std::uint16_t> idx;
  idx.reserve(ring * 6 + ring * 3);
  for (std::size_t i = 0; i < ring; ++i) {
    auto a = std::uint16_t(2 * i), b = std::uint16_t(2 * i + 1);
    auto c = std::uint16_t(2 * ((i + 1) % ring)), d = std::uint16_t(2 * ((i + 1) % ring) + 1);
    // Two triangles join each inner/outer pair to the next pair. The modulo wraps the last pair
    // back to the first, closing the ring.
    idx.insert(idx.end(), {a, b, c, b, d, c});
  }
  // The solid core is a fan from inner vertex 0 across the other inner vertices: 26 triangles for
  // 28 inner points.
  for (std::size_t i = 1; i + 1 < ring; ++i)
    idx.insert(idx.end(), {std::uint16_t(0), std::uint16_t(2 * i), std::uint16_t(2 * (i + 1))});
  // This goes through the virtual mesh, so a recording painter sees the same geometry and
  // ImGuiPainter applies its hue borrowing to the transparent rim.
  mesh(std::span(v.data(), n), idx);
}

void ImGuiPainter::soft_shadow(Rect r, float rounding, float blur, Colour colour) {
  const std::uint32_t c = to_imgui(colour, opacity_);
  if (c == 0) return;
  // Nine slices of a picture baked once into the glyph atlas, instead of a mesh worked out
  // every frame. The picture fits when the rectangle is large enough for the corners the
  // mesh would round and for its straight middle.
  const float half = blur / 2;
  // This matches ri from the mesh path, so the baked tile is used only when its corner geometry is
  // the same.
  const float mesh_radius =
      std::max(0.0f, std::min({rounding - half, (r.width() - blur) / 2, (r.height() - blur) / 2}));
  std::optional<host::ShadowTile> tile = fonts_ != nullptr ? fonts_->shadow(rounding, blur) : std::nullopt;
  // Falls back to the mesh when there is no font book or tile, the radius differs by more than
  // 0.01, or the outer shadow (r plus blur) cannot hold two corner slices.
  if (!tile || std::fabs(tile->inner_radius - mesh_radius) > 0.01f || r.width() + blur < 2 * tile->corner ||
      r.height() + blur < 2 * tile->corner) {
    Painter::soft_shadow(r, rounding, blur, colour);
    return;
  }
  // C is the corner size, both in points and in texels. Corners sample C texels on either side of
  // texel line k. The middle slices sample the single line k + 1 stretched out, so one tile serves
  // every size.
  const float C = tile->corner, k = float(tile->centre), side = float(tile->side);
  // The shadow extends half the blur beyond r on every side, the same as the mesh path.
  const Rect e{{r.min.x - half, r.min.y - half}, {r.max.x + half, r.max.y + half}};
  const float xs[4] = {e.min.x, e.min.x + C, e.max.x - C, e.max.x};
  const float ys[4] = {e.min.y, e.min.y + C, e.max.y - C, e.max.y};
  // Texel lines of the slices' edges: the corners, and the straight middle's centre line.
  const float ts[3][2] = {{k - C, k}, {k + 1, k + 1}, {k + 2, k + 2 + C}};
  auto u = [&](float t) { return tile->u0 + (tile->u1 - tile->u0) * t / side; };
  auto v = [&](float t) { return tile->v0 + (tile->v1 - tile->v0) * t / side; };
  ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
  // The slices sample the font atlas. Its texture is pushed only when the list's current texture
  // differs, and popped afterwards so later drawing is unchanged.
  const bool own_texture = list_->_CmdHeader.TextureId != atlas;
  if (own_texture) list_->PushTextureID(atlas);
  // Reserves 9 quads at 6 indices and 4 vertices each, which PrimRectUV then fills.
  list_->PrimReserve(9 * 6, 9 * 4);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      list_->PrimRectUV(ImVec2(xs[col], ys[row]), ImVec2(xs[col + 1], ys[row + 1]),
                        ImVec2(u(ts[col][0]), v(ts[row][0])), ImVec2(u(ts[col][1]), v(ts[row][1])), c);
  if (own_texture) list_->PopTextureID();
}

void ImGuiPainter::image(void* texture, Rect r, Vec2 uv0, Vec2 uv1, Colour tint) {
  if (texture == nullptr) return;
  list_->AddImage(texture, ImVec2(r.min.x, r.min.y), ImVec2(r.max.x, r.max.y), ImVec2(uv0.x, uv0.y),
                  ImVec2(uv1.x, uv1.y), to_imgui(tint, opacity_));
}

void ImGuiPainter::mesh(std::span<const MeshVertex> vertices, std::span<const std::uint16_t> indices) {
  if (vertices.empty() || indices.empty()) return;
  // A transparent vertex has no hue of its own: it borrows the first visible vertex's, so
  // that straight-alpha interpolation fades the colour out instead of darkening it.
  std::uint32_t hue = 0;
  // to_imgui at opacity 1 un-premultiplies the first visible colour, and its alpha is masked off.
  // If no vertex is visible, hue stays 0.
  for (const MeshVertex& v : vertices)
    if (v.colour.a != 0) {
      hue = to_imgui({v.colour.r, v.colour.g, v.colour.b, v.colour.a}, 1.0f) & ~IM_COL32_A_MASK;
      break;
    }
  list_->PrimReserve(int(indices.size()), int(vertices.size()));
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // The caller's indices are relative to its own mesh. Adding the list's current vertex index
  // turns them into draw-list indices.
  ImDrawIdx base = ImDrawIdx(list_->_VtxCurrentIdx);
  // Meshes repeat their colours from vertex to vertex; each is converted once.
  Colour last{};
  std::uint32_t last_col = 0;
  for (const MeshVertex& v : vertices) {
    std::uint32_t col = hue;
    if (v.colour.a != 0) {
      // last starts transparent, and only visible colours reach this test, so the first visible
      // vertex is always converted.
      if (!(v.colour == last)) {
        last = v.colour;
        last_col = to_imgui(v.colour, opacity_);
      }
      col = last_col;
    }
    list_->PrimWriteVtx(ImVec2(v.pos.x, v.pos.y), uv, col);
  }
  for (std::uint16_t i : indices) list_->PrimWriteIdx(ImDrawIdx(base + i));
}

void ImGuiPainter::glow(Vec2 c, float rx, float ry, Colour colour) {
  std::uint32_t centre = to_imgui(colour, opacity_);
  if (centre == 0) return;
  // The rim shares the centre's hue with alpha zero, so the fan fades out rather than darkening.
  std::uint32_t rim = to_imgui(colour, 1.0f) & ~IM_COL32_A_MASK;
  const std::array<Vec2, 29>& dir = glow_rim();
  // Reserves 84 indices (28 triangles × 3) and 30 vertices (the centre plus 29 rim points).
  list_->PrimReserve(84, 30);
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  const ImDrawIdx base = ImDrawIdx(list_->_VtxCurrentIdx);
  // Vertices are written straight into the reserved memory. The write pointer and current index
  // are then advanced by hand, as PrimWriteVtx would do.
  ImDrawVert* v = list_->_VtxWritePtr;
  v[0] = {ImVec2(c.x, c.y), uv, centre};
  for (std::size_t j = 0; j < dir.size(); ++j)
    v[j + 1] = {ImVec2(c.x + rx * dir[j].x, c.y + ry * dir[j].y), uv, rim};
  list_->_VtxWritePtr += 30;
  list_->_VtxCurrentIdx += 30;
  // Triangle j joins the centre, rim j and rim j + 1. Rim 29 repeats rim 1's direction, which
  // closes the fan.
  static constexpr std::array<ImDrawIdx, 84> FAN = [] {
    std::array<ImDrawIdx, 84> f{};
    for (unsigned j = 1; j <= 28; ++j) {
      f[3 * (j - 1)] = 0;
      f[3 * (j - 1) + 1] = ImDrawIdx(j);
      f[3 * (j - 1) + 2] = ImDrawIdx(j + 1);
    }
    return f;
  }();
  ImDrawIdx* idx = list_->_IdxWritePtr;
  for (std::size_t k = 0; k < FAN.size(); ++k) idx[k] = ImDrawIdx(base + FAN[k]);
  list_->_IdxWritePtr = idx + FAN.size();
}

void ImGuiPainter::filled_circle(Vec2 centre, float radius, Colour colour) {
  std::uint32_t c = to_imgui(colour, opacity_);
  // !(radius > 0) rejects zero, negative and NaN radii.
  if (c == 0 || !(radius > 0)) return;
  list_->AddCircleFilled(ImVec2(centre.x, centre.y), radius, c);
}

void ImGuiPainter::filled_rect(Rect r, Colour colour, float rounding) {
  std::uint32_t c = to_imgui(colour, opacity_);
  if (c == 0) return;
  list_->AddRectFilled(ImVec2(r.min.x, r.min.y), ImVec2(r.max.x, r.max.y), c, rounding);
}

void ImGuiPainter::stroke_rect(Rect r, Colour colour, float rounding, float width) {
  std::uint32_t c = to_imgui(colour, opacity_);
  if (c == 0) return;
  // ImGui centres a stroke on its path, so the path is inset by half the width and the rounding
  // shrinks to match. Width 2 and rounding 6 stroke a box inset by 1 with rounding 5.
  float h = width / 2;
  list_->AddRect(ImVec2(r.min.x + h, r.min.y + h), ImVec2(r.max.x - h, r.max.y - h), c,
                 std::max(0.0f, rounding - h), 0, width);
}

void ImGuiPainter::line(Vec2 a, Vec2 b, Colour colour, float width) {
  std::uint32_t c = to_imgui(colour, opacity_);
  if (c == 0) return;
  list_->AddLine(ImVec2(a.x, a.y), ImVec2(b.x, b.y), c, width);
}

Vec2 ImGuiPainter::measure_text(const TextStyle& style, std::string_view text) {
  // Requires a font book; among these methods, only soft_shadow checks for a null one.
  return measure_spaced_text(*fonts_, style, text);
}

void ImGuiPainter::text(const TextStyle& style, Vec2 pos, std::string_view text, Colour colour) {
  // The colour is converted once, with opacity applied; draw_spaced_text then skips drawing if its
  // alpha is zero.
  draw_spaced_text(list_, *fonts_, style, pos, text, to_imgui(colour, opacity_));
}

}  // namespace loader::app
