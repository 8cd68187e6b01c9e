// What the window takes from the player's settings when it opens.
#pragma once

#include <filesystem>

#include "app/typeface.hpp"

namespace loader::app {

// The typeface the window opens with. This build reads the settings' defaults: the
// settings file is not part of it, so every player starts with Classic.
Typeface stored_typeface(const std::filesystem::path& data_home);

}  // namespace loader::app
