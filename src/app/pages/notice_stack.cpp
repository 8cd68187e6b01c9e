/*
 * Works out how short notices look and where they sit. Each kind gets a colour and a glyph.
 * Opacity rises and then falls with age. Each frame gets a bottom-centre point, stacked upward
 * from newest to oldest. Finally it picks the page edge whose stack area overlaps the controls
 * least. All of these are pure functions: the caller passes ages and heights in list order and
 * draws from the placements returned.
 */
#include "app/pages/notice_stack.hpp"

#include <algorithm>

#include "app/host/icons.hpp"

namespace loader::app {

Colour notice_colour(NoticeKind kind) {
  // Error and any value outside the listed cases fall through to the final return.
  switch (kind) {
    case NoticeKind::Success:
      return opaque(0x8FD8A4);
    case NoticeKind::Warning:
      return opaque(0xF2B35A);
    case NoticeKind::Information:
      return opaque(0x7C86A0);
    case NoticeKind::Error:
      break;
  }
  return opaque(0xF28674);
}

char32_t notice_glyph(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::Success:
      return host::icon::CIRCLE_CHECK;
    case NoticeKind::Warning:
      return host::icon::INFO;
    case NoticeKind::Information:
      return host::icon::CHECK;
    case NoticeKind::Error:
      break;
  }
  return host::icon::CIRCLE_ALERT;
}

// The result is the product of a fade-in ramp and a fade-out ramp, each capped at 1. For example,
// at age 0.09 the fade-in is 0.5, and while the notice is more than 0.35 s from its lifetime the
// fade-out stays at 1.
float notice_alpha(double age) {
  double in = std::min(1.0, age / 0.18);
  double out = std::clamp((NOTICE_LIFETIME - age) / 0.35, 0.0, 1.0);
  return float(in * out);
}

std::vector<NoticePlacement> notice_stack(const std::vector<double>& ages, const std::vector<float>& heights,
                                          float left, float right, float bottom) {
  std::vector<NoticePlacement> out;
  // The first (newest) frame's bottom sits 112 px above `bottom`. The x is the middle of `left +
  // 228` and `right`, so it is shifted right of the plain centre by 114.
  float y = bottom - 96 - 16;
  float x = (left + 228 + right) / 2;
  // This walks the list from its last (newest) entry down to index 0, so the placements come out
  // newest first.
  for (std::size_t k = ages.size(); k-- > 0;) {
    float a = notice_alpha(ages[k]);
    // A frame that is still fading sits up to 10 px lower, rising into place as alpha reaches 1.
    out.push_back({k, {x, y + (1 - a) * 10}, a});
    // Each frame moves the next one up by its height plus an 8 px gap. A missing height counts as
    // 0, so with bottom 700 and a 40 px newest frame the next bottom is 588 − 48 = 540.
    y -= (k < heights.size() ? heights[k] : 0) + 8;
  }
  return out;
}

NoticeEdge notice_edge(Vec2 size, float centre_x, float bottom, float top, std::span<const Rect> controls) {
  // Sums the overlap area of the candidate stack rectangle with every control. Controls that do
  // not overlap add nothing.
  auto covered = [&](Rect stack) {
    float area = 0;
    for (const Rect& c : controls) {
      const float w = std::min(stack.max.x, c.max.x) - std::max(stack.min.x, c.min.x);
      const float h = std::min(stack.max.y, c.max.y) - std::max(stack.min.y, c.min.y);
      if (w > 0 && h > 0) area += w * h;
    }
    return area;
  };
  const float left = centre_x - size.x / 2, right = centre_x + size.x / 2;
  const float below = covered({{left, bottom - size.y}, {right, bottom}});
  // If the bottom stack covers nothing, the top is never measured.
  if (below == 0) return NoticeEdge::Bottom;
  // Top wins only when it covers strictly less, so a tie stays at the bottom.
  return covered({{left, top}, {right, top + size.y}}) < below ? NoticeEdge::Top : NoticeEdge::Bottom;
}

}  // namespace loader::app
