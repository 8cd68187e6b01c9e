/*
 * Pure helpers behind the modal dialogs: each turns the dialog variant or plain values into a
 * title, a width, a close reason, a tile layout, a minute count or a line of text, without drawing
 * anything. The dialog drawing code calls them every frame and keeps no state in them.
 */
#include "app/pages/dialogs_model.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "app/drawing/widgets.hpp"
#include "core/text.hpp"
#include "store/settings.hpp"

namespace loader::app::pages {

std::string dialog_title_text(const ModalDialog& modal) {
  namespace m = modal;
  if (std::holds_alternative<m::Account>(modal)) return "Tollen account";
  if (std::holds_alternative<m::MicrosoftSignIn>(modal)) return "Sign in with Microsoft";
  if (std::holds_alternative<m::GameLog>(modal)) return "The game's log";
  if (const auto* w = std::get_if<m::ReleaseNotes>(&modal))
    return fmt::format("What's new in {}", w->version);
  if (const auto* f = std::get_if<m::FileChooser>(&modal)) return f->chooser.request.title;
  // Every alternative not matched above falls through to this title.
  return "Your name";
}

float dialog_width(const ModalDialog& modal) {
  static constexpr std::array<float, 6> widths = {335, 400, 660, 460, 380, 620};
  // Indexed by the variant's alternative, so the table's entries must follow the variant's order.
  return widths[modal.index()];
}

std::optional<CloseRule> close_rule(bool backdrop_clicked, bool layer_asked, bool topmost_without_popup,
                                    bool escape_without_modifiers) {
  // The order of these tests is the rule's priority: a backdrop click wins over an Escape in the
  // same frame.
  if (backdrop_clicked) return CloseRule::BackdropClicked;
  if (layer_asked) return CloseRule::LayerAskedToClose;
  if (topmost_without_popup && escape_without_modifiers) return CloseRule::Escape;
  return std::nullopt;
}

bool press_belongs_to_opening(std::optional<double> opening, std::optional<double> press,
                              double double_click_time) {
  // Example: opening 10.0 s, press 10.3 s, double-click time 0.3 s gives true. A press before the
  // opening, or either time missing, gives false.
  return opening && press && *press >= *opening && *press - *opening <= double_click_time;
}

std::uint64_t code_minutes_left(std::uint64_t expires_in, std::optional<std::uint64_t> elapsed) {
  std::uint64_t used = elapsed.value_or(0);
  // Saturates at zero once the elapsed time passes the expiry, so the subtraction cannot wrap.
  std::uint64_t left = expires_in > used ? expires_in - used : 0;
  // Example: 900 s with 130 used leaves 770 s, so 12 minutes. 50 s left rounds down to 0 and shows
  // as 1.
  return std::max<std::uint64_t>(left / 60, 1);
}

std::string code_waiting_text(std::uint64_t minutes) {
  return fmt::format("Waiting for you to finish there. The code lasts another {} min.", minutes);
}

CodeTiles code_tiles(float available, std::size_t characters) {
  // At least one tile, so an empty code does not divide by zero.
  std::size_t n = std::max<std::size_t>(characters, 1);
  float gaps = float(n - 1) * 6;
  float w = std::min((available - gaps) / float(n), 42.0f);
  // Example: 300 wide with 4 characters gives gaps of 18 and widths of 70.5, capped at 42. The row
  // is then 186 wide, so the indent is 57, snapped to 1/32.
  float indent = std::round((available - (float(n) * w + gaps)) / 2 * 32) / 32;
  return {n, w, indent};
}

std::vector<std::string> code_characters(std::string_view code) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < code.size()) {
    auto b = static_cast<unsigned char>(code[i]);
    // The lead byte gives the sequence length. A continuation byte or an invalid byte is taken
    // alone.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // Clamped so a sequence cut off at the end does not read past the string.
    len = std::min(len, code.size() - i);
    out.emplace_back(code.substr(i, len));
    i += len;
  }
  return out;
}

UpdateLine player_name_hint(std::string_view name) {
  if (name.empty() || store::is_valid_player_name(name))
    return {"Letters, digits and underscores, 2 to 16 of them.", palette::DIM};
  return {"That will not work: use 2 to 16 letters, digits or underscores.", palette::ERROR};
}

bool name_refusal_told(std::string_view name) {
  // One allowed character, or none, is taken as a name still being typed.
  const bool short_so_far =
      name.size() < 2 && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      });
  return !store::is_valid_player_name(name) && !name.empty() && !short_so_far;
}

std::string log_text_or_placeholder(std::string_view log) {
  // A log of white space only counts as no log.
  if (core::trim_white_space(log).empty()) return "There is no log yet: the game has not been started.";
  return std::string(log);
}

}  // namespace loader::app::pages
