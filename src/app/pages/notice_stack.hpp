// Notices: the window's short messages, aged out after 5.5 s and drawn as a small stack
// above the status panel, newest at the bottom.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/drawing/paint.hpp"
#include "app/state/notices.hpp"

namespace loader::app {

Colour notice_colour(NoticeKind kind);
char32_t notice_glyph(NoticeKind kind);

// Opacity at an age: fading in over 0.18 s, out over the last 0.35 s.
float notice_alpha(double age);

// Where each notice's frame is placed: its bottom-centre point, newest first. Heights are
// the frames' heights, oldest first, as the list holds them.
struct NoticePlacement {
  std::size_t index;  // in the list
  Vec2 bottom_centre;
  float alpha;
};
std::vector<NoticePlacement> notice_stack(const std::vector<double>& ages, const std::vector<float>& heights,
                                          float left, float right, float bottom);

// Which edge of the page the notices stand at: above the status panel, newest lowest, or, where
// they would cover a control there (the button the player needs next), under the title strip,
// newest highest; where both would, the edge that covers less. `bottom` and `top` are the two
// places' bottom and top edges, `size` the whole stack's, centred on `centre_x`.
enum class NoticeEdge : std::uint8_t { Bottom, Top };
NoticeEdge notice_edge(Vec2 size, float centre_x, float bottom, float top, std::span<const Rect> controls);

}  // namespace loader::app
