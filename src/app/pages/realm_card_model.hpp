// The Home page's realm card: the realm's state in words and colour.
#pragma once

#include <optional>
#include <string>

#include "app/drawing/paint.hpp"
#include "game/realm.hpp"

namespace loader::app::pages {

struct RealmCardText {
  std::string title, detail;
  Colour colour;
};
RealmCardText realm_card_text(const game::RealmStatus& status);
// The realm's own description between curly quotation marks; none when empty.
std::optional<std::string> quoted_description(const std::optional<std::string>& description);

}  // namespace loader::app::pages
