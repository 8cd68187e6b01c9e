// What the window's logic keeps for its look: the built-in pictures, the appearance switches
// the poller reads, and whether the stored window size is one of the presets.
#pragma once

#include <memory>
#include <optional>

#include "app/state/appearance.hpp"
#include "app/state/channel.hpp"
#include "app/state/effects.hpp"

namespace loader::app {

struct ViewState {
  std::shared_ptr<WindowTexture> hero_texture;
  std::shared_ptr<WindowTexture> wordmark_texture;
  std::optional<Receiver<Appearance>> appearance_receiver;
  Appearance appearance{};
  bool custom_window_size = false;
};

}  // namespace loader::app
