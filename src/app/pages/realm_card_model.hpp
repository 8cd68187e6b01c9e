// The Home page's realm card: the realm's state in words and colour.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/drawing/paint.hpp"
#include "game/realm.hpp"

namespace loader::app::pages {

struct RealmCardText {
  std::string title, detail;
  Colour colour;
};
// `can_play`: the card's play button is enabled, so the card may say to press it.
RealmCardText realm_card_text(const game::RealmStatus& status, bool can_play = true);
// The card's play button (the card shows only while there is a realm to play on): a developer
// build keeps the developer's words, a release build says where the game goes.
std::string_view realm_card_play_label(bool release_build);
// The realm's own description between curly quotation marks; none when empty.
std::optional<std::string> quoted_description(const std::optional<std::string>& description);

}  // namespace loader::app::pages
