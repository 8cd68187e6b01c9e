// What the window's logic keeps for its look: the built-in pictures and the appearance
// switches the poller reads.
#pragma once

#include <memory>
#include <optional>

#include "app/state/appearance.hpp"
#include "app/state/channel.hpp"
#include "app/state/effects.hpp"

namespace loader::app {

// The widest the wordmark is ever drawn, in points (the Home header; the About page and the
// sidebar draw it smaller): the picture is reduced to fit it before upload.
inline constexpr float WORDMARK_MAX_DRAWN_WIDTH = 430;

struct ViewState {
  std::shared_ptr<WindowTexture> hero_texture;
  std::shared_ptr<WindowTexture> wordmark_texture;
  std::optional<Receiver<Appearance>> appearance_receiver;
  Appearance appearance{};
};

}  // namespace loader::app
