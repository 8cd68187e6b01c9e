// The window's text face as the player picks it in Settings.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "store/settings.hpp"

namespace loader::app {

using store::Typeface;

inline constexpr std::array<Typeface, 10> ALL_TYPEFACES = {
    Typeface::Classic,   Typeface::Alegreya, Typeface::Faustina, Typeface::Spectral, Typeface::Vollkorn,
    Typeface::Texturina, Typeface::Fell,     Typeface::Grenze,   Typeface::Cabin,    Typeface::Gentium};

// The name shown in Settings and used for the typeface's sample family.
constexpr std::string_view typeface_display_name(Typeface t) {
  constexpr std::array<std::string_view, 10> names = {"Classic",  "Alegreya",  "Faustina", "Spectral",
                                                      "Vollkorn", "Texturina", "Fell",     "Grenze",
                                                      "Cabin",    "Gentium"};
  return names[static_cast<std::size_t>(t)];
}

}  // namespace loader::app
