/*
 * Ignores the data home and always returns the Classic typeface.
 */
#include "app/settings_source.hpp"

namespace loader::app {

Typeface stored_typeface(const std::filesystem::path&) {
  return Typeface::Classic;
}

}  // namespace loader::app
