/*
 * Turns a realm status into the realm card's title, detail line and colour, and gives the card's
 * play label and the realm description in curly quotation marks.
 */
#include "app/pages/realm_card_model.hpp"

#include <fmt/format.h>

#include "app/drawing/widgets.hpp"

namespace loader::app::pages {

RealmCardText realm_card_text(const game::RealmStatus& status, bool can_play) {
  using K = game::RealmStatus::Kind;
  switch (status.kind) {
    // A Solo status shows the same words as one still being asked.
    case K::Solo:
    case K::Asking:
      return {"Asking the realm...", "Seeing whether it is open and who is there.", palette::DIM};
    case K::NoRealm:
      return {"No realm in this build", "This build was made without a server address.", palette::ERROR};
    case K::Open: {
      // Worded by count: 0 says nobody, 1 is singular, and otherwise, for example, 3 of 20 gives
      // "3 settlers are there now. Room for 20."
      std::string detail =
          status.online == 0 ? fmt::format("Nobody is there yet. Room for {}.", status.max)
          : status.online == 1
              ? fmt::format("1 settler is there now. Room for {}.", status.max)
              : fmt::format("{} settlers are there now. Room for {}.", status.online, status.max);
      return {"The realm is open", std::move(detail), palette::DONE};
    }
    case K::NotAnswering:
      // Not answering leaves the switch for the final return, as does any kind not listed.
      break;
  }
  // The detail says to press Play only when the card's button is enabled.
  return {"The realm is not answering",
          can_play ? "It may be restarting. You can still press Play, or look again in a moment."
                   : "It may be restarting. Look again in a moment.",
          palette::ERROR};
}

std::string_view realm_card_play_label(bool release_build) {
  return release_build ? "Play on the realm" : "Play solo (developer)";
}

std::optional<std::string> quoted_description(const std::optional<std::string>& description) {
  // An empty description counts as none.
  if (!description || description->empty()) return std::nullopt;
  return fmt::format("\u201C{}\u201D", *description);
}

}  // namespace loader::app::pages
