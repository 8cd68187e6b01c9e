// The Wardrobe page's state: the skin and cape pickers with their picture caches, the plain
// figure's picture, the desktop services of the cape actions and the library edits under way.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "app/state/cape_actions.hpp"
#include "app/state/library_changes.hpp"
#include "app/state/pickers.hpp"
#include "app/state/task_message.hpp"
#include "app/state/wardrobe_edits.hpp"
#include "app/state/wardrobe_tiles.hpp"

namespace loader::app {

class LauncherState;

struct WardrobeState {
  SkinPicker skin_picker{};
  CapePicker cape_picker{};
  // The figure's picture while no skin is tried on.
  std::shared_ptr<WindowTexture> plain_figure;
  // The desktop's file dialogs and the roster view's reload, for the cape actions.
  WardrobeServices services{};
  // The library edits waiting for their job, one at a time.
  LibraryChangeQueue library_changes{};
};

// The plain figure: a 64 x 64 RGBA picture in the standard skin layout, shown when no skin
// is tried on.
std::vector<std::uint8_t> paint_plain_figure();

// Applies one of the page's edits to the pickers.
void apply_wardrobe_edit(WardrobeState& wardrobe, WardrobeEdit edit);
// Reads and checks the pictures asked for that the caches know nothing of, on a job; the frame
// uploads them when they come (PicturesRead).
void load_pictures(LauncherState& state, const std::vector<PictureWanted>& pictures);

// Uploads the wardrobe's pictures through the window's effects.
class EffectsUploader final : public TextureUploader {
 public:
  explicit EffectsUploader(WindowEffects& effects) : effects_(effects) {}
  std::shared_ptr<WindowTexture> upload(std::string_view name, std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> rgba) override {
    return effects_.upload_picture(name, width, height, rgba);
  }

 private:
  WindowEffects& effects_;
};

void apply_message(LauncherState& state, message::CatalogueLoaded& m);
void apply_message(LauncherState& state, message::PicturesRead& m);
void apply_message(LauncherState& state, message::CataloguePicturesWritten& m);

}  // namespace loader::app
