// What the window takes from the player's settings when it opens.
#pragma once

#include <filesystem>

#include "app/state/typeface.hpp"

namespace loader::app {

// The typeface stored in the data home's settings (loading them also creates the data
// home's folders and sets a damaged settings file aside).
Typeface stored_typeface(const std::filesystem::path& data_home);

}  // namespace loader::app
