// A painter that records what is painted, for checking geometry and colours without a GPU.
#pragma once

#include <string>
#include <vector>

#include "app/drawing/paint.hpp"

namespace loader::app::testing {

struct Painted {
  enum Kind { Image, Mesh, Circle, FilledRect, StrokeRect, Line, Text } kind;
  Rect rect;  // image and rectangles; circle: centre in min, radius in max.x; line: ends
  Colour colour;
  std::vector<MeshVertex> vertices = {};
  std::vector<std::uint16_t> indices = {};
  std::string text = {};
  float rounding = 0;
};

class RecordingPainter final : public Painter {
 public:
  std::vector<Painted> items;

  void image(void*, Rect r, Vec2, Vec2, Colour tint) override { items.push_back({Painted::Image, r, tint}); }
  void mesh(std::span<const MeshVertex> v, std::span<const std::uint16_t> i) override {
    Painted p{Painted::Mesh, {}, v.empty() ? Colour{} : v[0].colour};
    p.vertices.assign(v.begin(), v.end());
    p.indices.assign(i.begin(), i.end());
    items.push_back(std::move(p));
  }
  void filled_circle(Vec2 c, float radius, Colour colour) override {
    items.push_back({Painted::Circle, {c, {radius, radius}}, colour});
  }
  void filled_rect(Rect r, Colour colour, float rounding) override {
    Painted p{Painted::FilledRect, r, colour};
    p.rounding = rounding;
    items.push_back(p);
  }
  void stroke_rect(Rect r, Colour colour, float rounding, float) override {
    Painted p{Painted::StrokeRect, r, colour};
    p.rounding = rounding;
    items.push_back(p);
  }
  void line(Vec2 a, Vec2 b, Colour colour, float) override {
    items.push_back({Painted::Line, {a, b}, colour});
  }
  // Fixed metrics: every byte half the size wide, one size high.
  Vec2 measure_text(const TextStyle& s, std::string_view t) override {
    return {float(t.size()) * s.size / 2, s.size};
  }
  void text(const TextStyle& s, Vec2 pos, std::string_view t, Colour colour) override {
    Painted p{Painted::Text, {pos, pos + measure_text(s, t)}, colour};
    p.text = std::string(t);
    items.push_back(std::move(p));
  }

  std::vector<Painted> of(Painted::Kind k) const {
    std::vector<Painted> out;
    for (const Painted& p : items)
      if (p.kind == k) out.push_back(p);
    return out;
  }
};

}  // namespace loader::app::testing
