#include "app/state/wardrobe_state.hpp"

#include "app/state/launcher_state.hpp"

namespace loader::app {

void apply_message(LauncherState& state, message::CatalogueLoaded& m) {
  CapePicker& capes = state.wardrobe.cape_picker;
  capes.catalogue_errors = std::move(m.errors);
  capes.catalogue_loaded = m.loaded;
  capes.catalogue_total = m.total;
  capes.catalogue_loading = false;
}

}  // namespace loader::app
