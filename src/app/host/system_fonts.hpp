// The system's own fonts, for characters the built-in typefaces lack (a name written in another
// script, a check mark in a skin's name): found through fontconfig, as a desktop toolkit finds
// them.
#pragma once

#include <optional>
#include <string>

namespace loader::app::host {

struct SystemFont {
  std::string file;
  int index = 0;  // the face in a font collection
  bool operator==(const SystemFont&) const = default;
};

// The system font that has character `c`, a regular sans-serif face where it can; none when no
// font on the system has it (or fontconfig cannot start). The first call reads fontconfig's
// configuration and cache; later ones only ask it.
std::optional<SystemFont> system_font_for(char32_t c);

}  // namespace loader::app::host
