// The Wardrobe page's state: the skin and cape pickers, the open tab, the list filter, the
// desktop services of the cape actions and the 3-D figure's view.
#pragma once

#include "app/state/cape_actions.hpp"
#include "app/state/figure_view.hpp"
#include "app/state/pickers.hpp"
#include "app/state/task_message.hpp"
#include "app/state/wardrobe_tiles.hpp"

namespace loader::app {

class LauncherState;

struct WardrobeState {
  SkinPicker skin_picker{};
  CapePicker cape_picker{};
  WardrobeTab tab = WardrobeTab::Skins;
  // The filtered list, kept while the list and the search stay the same.
  TileFilter filter{};
  // The desktop's file dialogs and the roster view's reload, for the cape actions.
  WardrobeServices services{};
  FigureView figure_view{};
};

void apply_message(LauncherState& state, message::CatalogueLoaded& m);

}  // namespace loader::app
