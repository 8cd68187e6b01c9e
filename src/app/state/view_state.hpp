// What the window's drawing keeps between frames: the built-in pictures, the home scene's
// switches and parallax, the widgets' eased values and the layout's last measures.
#pragma once

#include <memory>
#include <optional>

#include "app/drawing/paint.hpp"
#include "app/drawing/widgets.hpp"
#include "app/state/appearance.hpp"
#include "app/state/channel.hpp"
#include "app/state/effects.hpp"

namespace loader::app {

struct ViewState {
  std::shared_ptr<WindowTexture> hero_texture;
  std::shared_ptr<WindowTexture> wordmark_texture;
  std::optional<Receiver<Appearance>> appearance_receiver;
  Appearance appearance{};
  Vec2 scene_offset;  // the background's parallax, eased a little every frame
  bool custom_window_size = false;
  // The top of the Home card as last laid out: the header fits itself above it.
  std::optional<float> last_layout_height;
  // The drawing's eased values (hover, selection, the page veil), keyed by widget.
  Animations animations;
  bool repaint_soon = false;    // something drawn this frame wants the next one at once
  bool page_animating = false;  // the page drawn this frame moves by itself: frames every 33 ms
};

}  // namespace loader::app
