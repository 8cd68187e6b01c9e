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
template <class Body>
void framed(Colour fill, Body&& body) {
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
}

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
void character_card(Ui& ui, const cc::CharacterRecord& record, const Character& c,
                    const std::optional<std::string>& selected, bool busy, CharacterPageFields& fields,
                    const CharactersPageInput& input, ActionList& actions, bool takes_keyboard) {
  auto roster_change = [&actions](CharacterAction a) { actions.push_back(action::Character{std::move(a)}); };
  // After each of the card's buttons: the keyboard goes to the first that can be pressed.
  auto offer_keyboard = [&takes_keyboard](bool enabled) {
    if (takes_keyboard && enabled) {
      keyboard_to_last_item();
      takes_keyboard = false;
    }
  };
  ImGui::PushID(c.id.c_str());
  // The card is the character's: readers hear its buttons as that character's.
  a11y::begin_group(a11y::Role::Group, record.name);
  // The status row: the name, then the chip.
  label(ui, HEADING, record.name);
  const int name_node = a11y::last_place();
  const float name_bottom = ImGui::GetItemRectMax().y;
  ImGui::SameLine();
  const StatusChip chip = status_chip(c);
  // The chip sits on the name's line, bottoms level.
  ImFont* body = ui.fonts.font(BODY.family, BODY.size);
  const float chip_height = body != nullptr ? body->FontSize : BODY.size;
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, name_bottom - chip_height - 3));
  label(ui, BODY, chip.text, opaque(chip.rgb));
  // Readers hear the card named by its character and its state, as its row shows them.
  a11y::label_group({name_node, a11y::last_place()});
  label(ui, BODY, origin_line(record));
  label(ui, SMALL, look_line(record), palette::MUTED);
  label(ui, SMALL, bound_line(c), palette::MUTED);

  const CardButtons b = card_buttons(c, selected, busy);
  const std::size_t first_button = a11y::next_place();
  // The row wraps rather than run past the card.
  if (b.show_confirm) {
    // The realm confirms a retirement when the character is played there.
    if (toolkit_button("Confirm retirement in realm", b.confirm_enabled))
      actions.push_back(action::Play{c.realm_label});
    offer_keyboard(b.confirm_enabled);
    same_line_if_fits("Delete character");
  }
  if (toolkit_button("Delete character", b.delete_enabled)) {
    ask_to_delete(fields, c);
    fields.retire_takes_keyboard = true;
  }
  offer_keyboard(b.delete_enabled);
  if (fields.delete_takes_keyboard == c.id) {
    keyboard_to_last_item();
    fields.delete_takes_keyboard.reset();
  }
  same_line_if_fits("View character");
  if (toolkit_button("View character", true)) view_character(fields, c);
  offer_keyboard(true);
  same_line_if_fits(b.use_label);
  if (toolkit_button(b.use_label, b.use_enabled)) roster_change(character_action::Use{c.id});
  same_line_if_fits("Play character");
  if (toolkit_button("Play character", b.play_enabled)) roster_change(character_action::Play{c.id});
  // The big Play button carries the start on.
  a11y::hands_work_to(PLAY_WORK);
  // Readers hear whose buttons they are however the keyboard came to one (the card after a
  // retired one takes it).
  a11y::tie_controls(first_button, -1, fmt::format("{}, {}", record.name, chip.text));

  const EndOfLife end = end_of_life(c);
  if (end.stats) label(ui, BODY, *end.stats);
  for (const std::string& line : end.small) label(ui, SMALL, line, palette::MUTED);
  // Readers hear the card's state and how its life ended with the card.
  std::string told(chip.text);
  if (end.stats) told += ". " + *end.stats;
  for (const std::string& line : end.small) told += ". " + line;
  a11y::describe_group(told);

  if (fields.viewed_id == c.id) {
    if (toolkit_button("Apply current cape", b.apply_cape_enabled))
      roster_change(character_action::ApplyCape{c.id});
    preview(ui, record, fields, input, record.name);
    if (c.dead)
      label(ui, SMALL,
            "Retired at " +
                character_time_text(static_cast<std::int64_t>(std::min<std::uint64_t>(c.at, INT64_MAX))),
            palette::MUTED);
  }
  a11y::end_group();
  ImGui::PopID();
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
      std::vector<std::pair<const Character*, cc::CharacterRecord>> cards;
      for (const Character& c : roster.characters)
        if (auto record = cc::read_character_record(c.record)) cards.emplace_back(&c, std::move(*record));
      // The button the keyboard was on went with the retirement's panel: the keyboard goes on to
      // the card after the retired character's, or to the first when that was the last.
      const Character* takes_keyboard = nullptr;
      if (fields.keyboard_after_retirement && outcome_in) {
        const std::string& retired = *fields.keyboard_after_retirement;
        auto at = std::find_if(cards.begin(), cards.end(),
                               [&](const auto& card) { return card.first->id == retired; });
        if (at != cards.end() && std::next(at) != cards.end())
          takes_keyboard = std::next(at)->first;
        else if (!cards.empty())
          takes_keyboard = cards.front().first;
        fields.keyboard_after_retirement.reset();
      }
      std::optional<std::string> viewed;
      for (const auto& [c, record] : cards) {
        framed(Colour{0, 0, 0, 90}, [&] {
          character_card(ui, record, *c, roster.selected, busy, fields, input, actions, takes_keyboard == c);
        });
        ImGui::Dummy(ImVec2(0, 8));
        if (fields.viewed_id == c->id && fields.preview_cache) viewed = preview_words(record.name);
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
