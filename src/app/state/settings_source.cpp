/*
 * Loads the data home's stored settings and returns only their typeface.
 */
#include "app/state/settings_source.hpp"

namespace loader::app {

Typeface stored_typeface(const std::filesystem::path& data_home) {
  return store::load_settings(data_home).settings.typeface;
}

}  // namespace loader::app
