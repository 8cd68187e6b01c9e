#include "app/shell/wardrobe_state.hpp"

#include "app/shell/launcher_state.hpp"

namespace loader::app::shell {

void apply_message(LauncherState& state, message::CatalogueLoaded& m) {
  CapePicker& capes = state.wardrobe.cape_picker;
  capes.catalogue_errors = std::move(m.errors);
  capes.catalogue_loaded = m.loaded;
  capes.catalogue_total = m.total;
  capes.catalogue_loading = false;
}

}  // namespace loader::app::shell
