// What the pages keep of their own between frames and write while they draw: text being
// typed, places and turns, which tab or card is open. Everything else the pages read only,
// and every change of it goes through an action. The window's logic touches these fields
// only to set a page up (the size shown as custom) or to wipe what a request used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/state/account_panel.hpp"
#include "app/state/figure_view.hpp"
#include "app/state/roster_view.hpp"
#include "app/state/wardrobe_tiles.hpp"

namespace loader::app {

struct PageFields {
  // Settings: the window size is edited as two numbers rather than chosen from the presets.
  bool custom_window_size = false;
  AccountForm account_form;
  // The name dialog's field; none until the dialog shows it.
  std::optional<std::string> player_name;
  // The name Enter last refused: its refusal is told while the field holds it, and told again
  // at each refused Enter (counted here).
  std::optional<std::string> player_name_refused;
  std::uint32_t player_name_refusals = 0;
  // The window's own file chooser: the location being typed, for the folder it was typed in.
  std::optional<std::string> chooser_location;
  std::filesystem::path chooser_location_folder;
  // The dialog shown (by its kind) and when the press of the pointer before it came: the rest of
  // the double-click that opened it lands on its backdrop, and does not close it.
  std::optional<std::size_t> dialog_shown;
  std::optional<double> dialog_opening_press;
  WardrobeTab wardrobe_tab = WardrobeTab::Skins;
  // The Wardrobe's "Remove" takes the keyboard back as it shows again (its confirmation
  // cancelled with Escape).
  bool remove_takes_keyboard = false;
  TileFilter tile_filter;
  FigureView figure_view;
  CharacterPageFields characters;
};

}  // namespace loader::app
