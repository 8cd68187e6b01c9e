#include "app/state/window_types.hpp"

#include <string_view>

namespace loader::app {

Page start_page_from(const char* value) {
  if (value == nullptr) return Page::Home;
  std::string_view v(value);
  if (v == "characters") return Page::Characters;
  if (v == "wardrobe" || v == "skins" || v == "capes") return Page::Wardrobe;
  if (v == "settings") return Page::Settings;
  if (v == "about") return Page::About;
  return Page::Home;
}

}  // namespace loader::app
