// The living picture behind every page. Apart from the picture's smoothed parallax offset
// every movement is a pure function of the input clock: the same time gives the same picture.
#pragma once

#include <cstdint>
#include <optional>

#include "app/drawing/paint.hpp"
#include "app/state/appearance.hpp"

namespace loader::app {

// The home scene's switches, as the live service sends them.

struct SceneInputs {
  float t = 0;   // the input clock, seconds
  float dt = 0;  // this frame's time step, seconds
  std::optional<Vec2> pointer;
  Rect content;          // the window's content rectangle
  void* hero = nullptr;  // the picture's texture; nothing is drawn for it when none
  float veil = 0;        // 0 on Home, fading to 1 on every other page
};

// The scene's 24-bit integer hash and its random number in [0, 1) for a seed number.
std::uint32_t scene_hash(std::uint32_t n);
float scene_random(std::uint32_t seed);

// The picture's cover size (× 1.04) for a content size.
Vec2 scene_picture_size(float width, float height);
// The parallax after one frame: eased towards the pointer's target while follow_mouse is
// on, (0, 0) at once while it is off.
Vec2 next_parallax(Vec2 parallax, const Appearance& appearance, const SceneInputs& in);
// Where the picture's top-left corner lies this frame (parallax already updated).
Vec2 scene_picture_origin(const Appearance& appearance, Vec2 parallax, const SceneInputs& in);

// The time the scene is painted at. It follows the input clock while the window animates
// (focused, or something busy) and holds still otherwise, so that an idle window's frames
// come out identical and are not drawn again; when it runs again it carries on from where
// it stood instead of jumping.
class SceneClock {
 public:
  double at(double now, bool running) {
    if (running) {
      if (held_) offset_ = now - *held_;
      held_.reset();
      return now - offset_;
    }
    if (!held_) held_ = now - offset_;
    return *held_;
  }

 private:
  double offset_ = 0;
  std::optional<double> held_;
};

// Paints every layer in order and moves `parallax` on by one frame.
void paint_background_scene(const Appearance& appearance, Vec2& parallax, Painter& painter,
                            const SceneInputs& in);
// The twinkle at the pointer; nothing without a pointer position.
void paint_cursor_sparkle(Painter& painter, float t, std::optional<Vec2> pointer);

}  // namespace loader::app
