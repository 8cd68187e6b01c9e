#include "app/pages/characters_page.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/drawing/accessibility.hpp"
#include "app/host/fonts.hpp"

namespace loader::app {

namespace {

using characters::Character;
using characters::Roster;
namespace cc = character_core;

// The theme's text styles: heading, body and small.
constexpr TextStyle HEADING{host::DISPLAY, 24};
constexpr TextStyle BODY{host::PROPORTIONAL, 14};
constexpr TextStyle SMALL{host::PROPORTIONAL, 12};
constexpr std::uint32_t SALMON = 0xF28674;
constexpr std::uint32_t AMBER = 0xF2B35A;

// A text of the page, which readers have too: a heading in the heading style, else a label (or
// a notice, told as it shows).
void label(Ui& ui, const TextStyle& style, std::string_view text, Colour colour = palette::CREAM,
           a11y::Role role = a11y::Role::Label) {
  ImFont* font = ui.fonts.font(style.family, style.size);
  if (font != nullptr) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_imgui(colour)));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  const bool heading = style.family == HEADING.family && style.size == HEADING.size;
  a11y::record(heading ? a11y::Role::Heading : role, text);
  if (heading) a11y::level_last(2);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (font != nullptr) ImGui::PopFont();
}

// Keeps the next button of a row on the line when it fits, else starts a new line.
void same_line_if_fits(std::string_view next) {
  const std::string owned(next);
  const float width = ImGui::CalcTextSize(owned.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
  if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
}

// Content inside a full-width frame with a 12-point inner margin on a flat fill.
// Returns where the frame ends.
template <class Body>
float framed(Colour fill, Body&& body) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 24.0f);
  list->ChannelsSplit(2);
  list->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + 12, start.y + 12));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + width - 24);
  body();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 12;
  list->ChannelsSetCurrent(0);
  list->AddRectFilled(start, ImVec2(start.x + width, bottom), to_imgui(fill));
  list->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
  ImGui::Dummy(ImVec2(width, 0));
  return bottom;
}

// The room a frame takes, as `framed` leaves it, without anything in it.
void frame_room(float height) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 24.0f);
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + height));
  ImGui::Dummy(ImVec2(width, 0));
}

using CardPlaces = CharacterPageFields::CardPlaces;

// A card's parts: laid out, with where each lies below the card's corner remembered; or, for a
// card out of sight, told to readers where they lay when last laid out, and not laid out.
class CardPen {
 public:
  CardPen(CardPlaces& places, ImVec2 corner, bool lay_out)
      : places_(places), corner_(corner), lay_out_(lay_out) {
    if (lay_out_) places_.parts.clear();
  }
  bool laid_out() const { return lay_out_; }

  void text(Ui& ui, const TextStyle& style, std::string_view text, Colour colour = palette::CREAM,
            a11y::Role role = a11y::Role::Label) {
    if (lay_out_) {
      label(ui, style, text, colour, role);
      remember();
      return;
    }
    const bool heading = style.family == HEADING.family && style.size == HEADING.size;
    a11y::record_at(heading ? a11y::Role::Heading : role, text, place_of(next_part()));
    if (heading) a11y::level_last(2);
  }
  bool button(std::string_view text, bool enabled) {
    if (lay_out_) {
      const bool pressed = toolkit_button(text, enabled);
      const std::string owned(text);
      remember(ImGui::GetID(owned.c_str()));
      return pressed;
    }
    const CardPlaces::Part part = next_part();
    a11y::record_at(a11y::Role::Button, text, place_of(part), part.id, false, enabled);
    return false;
  }

 private:
  void remember(std::uint32_t id = 0) {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    places_.parts.push_back({min.x - corner_.x, min.y - corner_.y, max.x - corner_.x, max.y - corner_.y, id});
  }
  // The places are those of the same card's parts, in the same order.
  CardPlaces::Part next_part() {
    const std::size_t i = next_++;
    return i < places_.parts.size() ? places_.parts[i]
                                    : CardPlaces::Part{0, 0, places_.width, places_.height};
  }
  Rect place_of(const CardPlaces::Part& p) const {
    return {{corner_.x + p.left, corner_.y + p.top}, {corner_.x + p.right, corner_.y + p.bottom}};
  }

  CardPlaces& places_;
  ImVec2 corner_;
  bool lay_out_;
  std::size_t next_ = 0;
};

// What readers hear of a character's figure, also as it opens.
std::string preview_words(std::string_view name) {
  return fmt::format("The figure of {}", name);
}

void preview(Ui& ui, const cc::CharacterRecord& record, CharacterPageFields& fields,
             const CharactersPageInput& input, std::string_view name) {
  refresh_preview(fields, record, input.upload);
  if (!fields.preview_cache) return;
  const float side = std::clamp(ImGui::GetContentRegionAvail().x, 150.0f, 300.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##character-preview", ImVec2(side, side));
  a11y::record(a11y::Role::Image, preview_words(name));
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f))
    turn_preview(fields, ImGui::GetIO().MouseDelta.x);
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  const PreviewCache& cache = *fields.preview_cache;
  if (void* id = draw_id(cache.texture); id != nullptr && cache.width > 0 && cache.height > 0) {
    const float scale = side / static_cast<float>(std::max(cache.width, cache.height));
    const float w = cache.width * scale, h = cache.height * scale;
    const ImVec2 min(at.x + (side - w) / 2, at.y + (side - h) / 2);
    ImGui::GetWindowDrawList()->AddImage(id, min, ImVec2(min.x + w, min.y + h), ImVec2(0, 0), ImVec2(1, 1),
                                         to_imgui(white(255), ImGui::GetStyle().Alpha));
  }
  label(ui, SMALL, "Drag to turn", palette::MUTED);
}

// `takes_keyboard`: the card's first control that can be pressed takes the keyboard (the card
// after a retired one).
void character_card(Ui& ui, CardPen& pen, const CharacterCard& card, const Character& c,
                    const std::optional<std::string>& selected, bool busy, CharacterPageFields& fields,
                    const CharactersPageInput& input, ActionList& actions, bool takes_keyboard) {
  const cc::CharacterRecord& record = card.record;
  auto roster_change = [&actions](CharacterAction a) { actions.push_back(action::Character{std::move(a)}); };
  // After each of the card's buttons: the keyboard goes to the first that can be pressed.
  auto offer_keyboard = [&takes_keyboard](bool enabled) {
    if (takes_keyboard && enabled) {
      keyboard_to_last_item();
      takes_keyboard = false;
    }
  };
  const bool laid_out = pen.laid_out();
  // Out of sight, the controls' ids are those remembered.
  if (laid_out) ImGui::PushID(c.id.c_str());
  // The card is the character's: readers hear its buttons as that character's.
  a11y::begin_group(a11y::Role::Group, record.name);
  // The status row: the name, then the chip.
  pen.text(ui, HEADING, record.name);
  const int name_node = a11y::last_place();
  if (laid_out) {
    const float name_bottom = ImGui::GetItemRectMax().y;
    ImGui::SameLine();
    // The chip sits on the name's line, bottoms level.
    ImFont* body = ui.fonts.font(BODY.family, BODY.size);
    const float chip_height = body != nullptr ? body->FontSize : BODY.size;
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, name_bottom - chip_height - 3));
  }
  pen.text(ui, BODY, card.chip.text, opaque(card.chip.rgb));
  // Readers hear the card named by its character and its state, as its row shows them.
  a11y::label_group({name_node, a11y::last_place()});
  pen.text(ui, BODY, card.origin);
  pen.text(ui, SMALL, card.look, palette::MUTED);
  pen.text(ui, SMALL, card.bound, palette::MUTED);

  const CardButtons b = card_buttons(c, selected, busy);
  const std::size_t first_button = a11y::next_place();
  // The row wraps rather than run past the card.
  auto next_on_row = [laid_out](std::string_view next) {
    if (laid_out) same_line_if_fits(next);
  };
  if (b.show_confirm) {
    // The realm confirms a retirement when the character is played there.
    if (pen.button("Confirm retirement in realm", b.confirm_enabled))
      actions.push_back(action::Play{c.realm_label});
    offer_keyboard(b.confirm_enabled);
    next_on_row("Delete character");
  }
  if (pen.button("Delete character", b.delete_enabled)) {
    ask_to_delete(fields, c);
    fields.retire_takes_keyboard = true;
  }
  // The card says delete; what it does is what the panel it opens asks: retire for good.
  constexpr std::string_view DELETE_MEANS = "Permanently retires the character, once you confirm it.";
  a11y::describe_last(fmt::format("{}. {}", card.whose, DELETE_MEANS));
  if (laid_out && ImGui::IsItemHovered()) hover_text(DELETE_MEANS);
  offer_keyboard(b.delete_enabled);
  if (fields.delete_takes_keyboard == c.id && laid_out) {
    keyboard_to_last_item();
    fields.delete_takes_keyboard.reset();
  }
  next_on_row("View character");
  if (pen.button("View character", true)) view_character(fields, c);
  offer_keyboard(true);
  next_on_row(b.use_label);
  if (pen.button(b.use_label, b.use_enabled)) roster_change(character_action::Use{c.id});
  next_on_row("Play character");
  if (pen.button("Play character", b.play_enabled)) roster_change(character_action::Play{c.id});
  // The big Play button carries the start on.
  a11y::hands_work_to(PLAY_WORK);
  // Readers hear whose buttons they are however the keyboard came to one (the card after a
  // retired one takes it).
  a11y::tie_controls(first_button, -1, card.whose);

  if (card.end.stats) pen.text(ui, BODY, *card.end.stats);
  for (const std::string& line : card.end.small) pen.text(ui, SMALL, line, palette::MUTED);
  // Readers hear the card's state and how its life ended with the card.
  a11y::describe_group(card.state_told);

  // The viewed card is always laid out.
  if (fields.viewed_id == c.id && laid_out) {
    if (toolkit_button("Apply current cape", b.apply_cape_enabled))
      roster_change(character_action::ApplyCape{c.id});
    preview(ui, record, fields, input, record.name);
    if (c.dead) label(ui, SMALL, card.retired_at, palette::MUTED);
  }
  a11y::end_group();
  if (laid_out) ImGui::PopID();
}

// The keyboard is on one of the card's buttons, as they were last laid out.
bool keyboard_on_card(std::uint32_t keyboard, const CardPlaces& places) {
  return std::ranges::any_of(places.parts, [&](const CardPlaces::Part& p) { return p.id == keyboard; });
}

void retire_panel(Ui& ui, const Character& c, bool busy, CharacterPageFields& fields, ActionList& actions) {
  const std::string heading = retire_heading(c);
  a11y::begin_group(a11y::Role::Group, heading);
  label(ui, HEADING, heading);
  label(ui, BODY, "This cannot be undone. The character stays in history with its end stats.",
        opaque(SALMON));
  label(ui, BODY, retire_explanation(c));
  if (toolkit_button("Permanently retire", !busy))
    actions.push_back(action::Character{character_action::Retire{c.id}});
  ImGui::SameLine();
  // Cancelled, by the button or Escape, the keyboard goes back to the button that asked for it.
  const bool cancelled = toolkit_button("Cancel retirement", true) || a11y::escape_for_page();
  // The keyboard lands on the harmless choice, as a desktop toolkit's confirmation has it;
  // readers hear the retirement's heading and warning with it.
  if (std::exchange(fields.retire_takes_keyboard, false)) keyboard_to_last_item();
  a11y::end_group();
  if (cancelled) {
    fields.delete_takes_keyboard = c.id;
    cancel_retirement(fields);
  }
}

}  // namespace

void characters_page_body(Ui& ui, const RosterView& view, CharacterPageFields& fields,
                          const CharactersPageInput& input, ActionList& actions) {
  page_heading(ui, "Characters");
  label(ui, BODY, "One living character per world/realm. Death permanently retires that life.",
        palette::MUTED);
  // A retirement's outcome, once the roster has it, is told as it shows: its error when it
  // failed (the roster's notice is then an earlier one's), else the roster's new notice.
  const bool outcome_in = view.changes_under_way == 0;
  const bool tell = fields.tell_retirement && outcome_in;
  const a11y::Role outcome = tell && !view.roster_error ? a11y::Role::Notice : a11y::Role::Label;
  if (view.roster_error)
    label(ui, BODY, *view.roster_error, opaque(SALMON), tell ? a11y::Role::Notice : a11y::Role::Label);
  if (fields.preview_error) label(ui, BODY, *fields.preview_error, opaque(SALMON));
  if (!view.roster) {
    label(ui, BODY, "The roster is unavailable. Its saved files have been preserved.", palette::MUTED);
    return;
  }
  const bool busy = characters_busy(input.game_running, input.play_starting);

  if (fields.retire_id) {
    const std::string retire_id = *fields.retire_id;
    const auto& list = view.roster->characters;
    auto it = std::find_if(list.begin(), list.end(), [&](const Character& c) { return c.id == retire_id; });
    if (it != list.end()) {
      const Character copy = *it;
      framed(Colour{0, 0, 0, 180}, [&] { retire_panel(ui, copy, busy, fields, actions); });
    }
  }
  label(ui, BODY, "Enter a world or join a realm to create your character in game.", palette::MUTED);
  if (view.roster) label(ui, BODY, roster_counts_text(roster_counts(*view.roster)));

  if (view.roster) {
    const Roster& roster = *view.roster;
    if (!roster.notice.empty()) label(ui, BODY, roster.notice, opaque(AMBER), outcome);
    const float height = std::max(ImGui::GetContentRegionAvail().y - 95, 100.0f);
    if (ImGui::BeginChild("character-list", ImVec2(0, height), false, ImGuiWindowFlags_NoBackground)) {
      const std::vector<CharacterCard>& cards = view.cards;
      auto character_of = [&](const CharacterCard& card) -> const Character& {
        return roster.characters[card.index];
      };
      // The button the keyboard was on went with the retirement's panel: the keyboard goes on to
      // the card after the retired character's, or to the first when that was the last.
      const CharacterCard* takes_keyboard = nullptr;
      if (fields.keyboard_after_retirement && outcome_in) {
        const std::string& retired = *fields.keyboard_after_retirement;
        auto at = std::find_if(cards.begin(), cards.end(),
                               [&](const CharacterCard& card) { return character_of(card).id == retired; });
        if (at != cards.end() && std::next(at) != cards.end())
          takes_keyboard = &*std::next(at);
        else if (!cards.empty())
          takes_keyboard = &cards.front();
        fields.keyboard_after_retirement.reset();
      }
      // Only the cards in sight (and half a sight's height on either side, where a keyboard move
      // reaches) are laid out; the others take the room they took when last laid out, for the
      // same cards at the same width in the same type, and readers have them all.
      const float sight_top = ImGui::GetWindowPos().y;
      const float sight_height = ImGui::GetWindowSize().y;
      const float near_top = sight_top - sight_height / 2, near_bottom = sight_top + sight_height * 1.5f;
      const float width = std::max(ImGui::GetContentRegionAvail().x, 24.0f);
      const ImFont* type = ui.fonts.font(BODY.family, BODY.size);
      const float type_size = type != nullptr ? type->FontSize : 0;
      const std::uint32_t keyboard = keyboard_control_here();
      std::optional<std::string> viewed;
      fields.card_places.resize(cards.size());
      for (std::size_t i = 0; i < cards.size(); ++i) {
        const CharacterCard& card = cards[i];
        const Character& c = character_of(card);
        const bool is_viewed = fields.viewed_id == c.id;
        CardPlaces& places = fields.card_places[i];
        const bool known = places.cards_made == view.cards_made && places.width == width &&
                           places.type == type && places.type_size == type_size && places.viewed == is_viewed;
        const ImVec2 corner = ImGui::GetCursorScreenPos();
        const bool near = corner.y < near_bottom && corner.y + places.height > near_top;
        const bool lay_out = !known || near || is_viewed || takes_keyboard == &card ||
                             fields.delete_takes_keyboard == c.id ||
                             (keyboard != 0 && keyboard_on_card(keyboard, places));
        CardPen pen(places, corner, lay_out);
        if (lay_out) {
          const float bottom = framed(Colour{0, 0, 0, 90}, [&] {
            character_card(ui, pen, card, c, roster.selected, busy, fields, input, actions,
                           takes_keyboard == &card);
          });
          places.cards_made = view.cards_made;
          places.width = width;
          places.type = type;
          places.type_size = type_size;
          places.viewed = is_viewed;
          places.height = bottom - corner.y;
        } else {
          character_card(ui, pen, card, c, roster.selected, busy, fields, input, actions, false);
          frame_room(places.height);
        }
        ImGui::Dummy(ImVec2(0, 8));
        if (is_viewed && fields.preview_cache) viewed = preview_words(card.record.name);
      }
      // The figure a press of "View character" opens below the card is told as it opens.
      const ImVec2 top = ImGui::GetWindowPos();
      a11y::record_news("character-figure", viewed ? std::optional<std::string_view>(*viewed) : std::nullopt,
                        "", {{top.x, top.y}, {top.x + 1, top.y + 1}});
    }
    ImGui::EndChild();
  }
}

void show_characters_page(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions, Rect area,
                          const PreviewUploader& upload) {
  const Rect inner{{area.min.x + 36, area.min.y + 18}, {area.max.x - 36, area.max.y - 10}};
  ImGui::SetCursorScreenPos(ImVec2(inner.min.x, inner.min.y));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(inner.width());
  CharactersPageInput input;
  input.game_running = s.game_running();
  input.play_starting = s.play_flow.starting();
  input.upload = upload;
  if (ImGui::BeginChild("characters-page", ImVec2(inner.width(), inner.height()), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar)) {
    characters_page_body(ui, s.roster_view, fields.characters, input, actions);
  }
  ImGui::EndChild();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
}

}  // namespace loader::app
