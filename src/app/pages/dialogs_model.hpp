// The modal dialogs: titles, widths, the close rule, the sign-in code's tiles and minutes,
// the player name's hint and the log's placeholder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/version_card_model.hpp"
#include "app/state/window_types.hpp"

namespace loader::app::pages {

std::string dialog_title_text(const ModalDialog& modal);
float dialog_width(const ModalDialog& modal);

// Why the dialog closes this frame, the first rule that holds in this order.
enum class CloseRule : std::uint8_t { BackdropClicked, LayerAskedToClose, Escape };
std::optional<CloseRule> close_rule(bool backdrop_clicked, bool layer_asked, bool topmost_without_popup,
                                    bool escape_without_modifiers);

// True when a press on a dialog's backdrop belongs to the double-click that opened the dialog:
// it came within the double-click time (in seconds) of `opening`, the pointer's last press before
// the dialog showed.
bool press_belongs_to_opening(std::optional<double> opening, std::optional<double> press,
                              double double_click_time);

// Whole minutes the sign-in code still lasts: never below 1. `elapsed` none: not subtracted.
std::uint64_t code_minutes_left(std::uint64_t expires_in, std::optional<std::uint64_t> elapsed);
std::string code_waiting_text(std::uint64_t minutes);

struct CodeTiles {
  std::size_t count;
  float width;
  float indent;
};
CodeTiles code_tiles(float available, std::size_t characters);
// The code's characters one by one (whole UTF-8 sequences).
std::vector<std::string> code_characters(std::string_view code);

UpdateLine player_name_hint(std::string_view name);
// The name's refusal is told to readers as it shows: a name that typing cannot mend any more,
// not one that is only too short so far.
bool name_refusal_told(std::string_view name);

std::string log_text_or_placeholder(std::string_view log);

}  // namespace loader::app::pages
