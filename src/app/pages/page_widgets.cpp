/*
 * Shared drawing helpers for the pages, built on Dear ImGui: labels drawn in a given face and
 * colour and recorded for screen readers, a spinner, width measurements, a wrapping row of
 * buttons, framed boxes and the framed settings row. A `Control` pairs a size known in advance
 * with a draw callback, so a row can be laid out before anything in it is drawn. `framed` draws
 * its body first on a foreground draw-list channel and then paints the shadow, fill and stroke on
 * the background channel, so the box sits behind content whose size it learns only afterwards.
 * `settings_row` builds on `framed`, places its controls with the pure `settings_row_places`, then
 * draws them in screen order so keyboard and reader order follow the layout.
 */
#include "app/pages/page_widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "app/drawing/accessibility.hpp"
#include "app/host/fonts.hpp"

namespace loader::app::pages {

namespace {

// Style colours are pushed as floats, so the colour goes through its packed 32-bit form first.
ImVec4 straight(Colour c) {
  return ImGui::ColorConvertU32ToFloat4(to_imgui(c));
}

}  // namespace

void label(Ui& ui, std::string_view family, float size, Colour colour, std::string_view text, bool wrap,
           a11y::Role role) {
  ImFont* font = ui.fonts.font(family, size);
  // The font may be missing; the push here and the pop at the end share the same null test, so the
  // font stack stays balanced.
  if (font != nullptr) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, straight(colour));
  if (wrap)
    wrapped_text(text);
  else
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  a11y::record(role, text);
  // Pops run in the reverse order of the pushes.
  ImGui::PopStyleColor();
  if (font != nullptr) ImGui::PopFont();
}

void body_label(Ui& ui, float size, Colour colour, std::string_view text, bool wrap, a11y::Role role) {
  label(ui, host::PROPORTIONAL, size, colour, text, wrap, role);
}

void spinner(Ui& ui, float size, Colour colour) {
  ImVec2 pos = ImGui::GetCursorScreenPos();
  // The square is reserved and recorded for readers before the visibility test, so layout advances
  // and readers hear of the work even when the spinner is scrolled out of view.
  ImGui::Dummy(ImVec2(size, size));
  a11y::record(a11y::Role::ProgressIndicator, "Working");
  if (!ImGui::IsItemVisible()) return;
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The radius leaves 1.5 points inside the box for the stroke: size 18 gives a radius of 7.5.
  float r = size / 2 - 1.5f;
  ImVec2 c(pos.x + size / 2, pos.y + size / 2);
  // The angle turns 4 radians per second, wrapped into one turn, so it completes a revolution
  // about every 1.57 seconds.
  float start = float(std::fmod(ui.now * 4.0, 2 * std::numbers::pi));
  // Three quarters of a circle in 24 segments; the gap shows the direction of turning.
  list->PathArcTo(c, r, start, start + 1.5f * std::numbers::pi_v<float>, 24);
  // The stroke takes the style's alpha so it fades with the window; it is 1.5 points thick up to
  // size 12, then size / 8.
  list->PathStroke(to_imgui(colour, ImGui::GetStyle().Alpha), 0, std::max(1.5f, size / 8));
}

void space(float points) {
  // ImGui adds ItemSpacing.y after the dummy, so subtracting it makes the total gap `points`. With
  // a spacing of 4, space(12) makes an 8-point dummy; points below the spacing give a zero-height
  // dummy.
  ImGui::Dummy(ImVec2(0, std::max(0.0f, points - ImGui::GetStyle().ItemSpacing.y)));
}

float text_width(Ui& ui, std::string_view family, float size, std::string_view text) {
  return measure_spaced_text(ui.fonts, {family, size}, text).x;
}

float button_width(Ui& ui, ButtonKind kind, char32_t glyph, std::string_view text) {
  // Primary buttons are measured in the semibold face and all others in medium, at 13.5 points.
  std::string_view family = kind == ButtonKind::Primary ? host::SEMIBOLD : host::MEDIUM;
  float lw = measure_spaced_text(ui.fonts, {family, 13.5f}, text).x;
  std::optional<float> gw;
  // A glyph of 0 means no icon; `gw` then stays empty, and the size makes no room for one.
  if (glyph != 0) gw = measure_spaced_text(ui.fonts, {host::ICONS, 15}, utf8(glyph)).x;
  return styled_button_size(lw, gw).x;
}

float link_width(Ui& ui, std::string_view text) {
  return measure_spaced_text(ui.fonts, {host::MEDIUM, 13}, text).x;
}

// `end_` starts at the left edge, so `fits` on an empty row compares only against `right_`.
WrapRow::WrapRow(Ui& ui)
    : ui_(ui), left_(ImGui::GetCursorPosX()), right_(ImGui::GetContentRegionMax().x), end_(left_) {}

void WrapRow::next(float width, float gap) {
  // The first item stays where the cursor is; each later one first goes beside the previous one,
  // `gap` apart.
  if (count_++ > 0) {
    ImGui::SameLine(0, gap);
    // The fit test runs after SameLine, so the cursor x already includes the gap.
    if (new_line_ || ImGui::GetCursorPosX() + width > right_) {
      ImGui::NewLine();
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, 8 - ImGui::GetStyle().ItemSpacing.y));
    }
  }
  // A requested break is used up by this item.
  new_line_ = false;
  // Keeps this item's right edge for `fits`.
  end_ = ImGui::GetCursorPosX() + width;
}

Response WrapRow::button(ButtonKind kind, std::string_view text, bool enabled) {
  next(button_width(ui_, kind, 0, text));
  return styled_button(ui_, kind, 0, text, enabled);
}

void WrapRow::action_button(ActionList& actions, ButtonKind kind, char32_t glyph, std::string_view text,
                            bool enabled, Action action) {
  next(button_width(ui_, kind, glyph, text));
  app::action_button(ui_, actions, kind, glyph, text, enabled, std::move(action));
}

// These looks leave the shadow fields at their defaults.
const FrameLook SETTINGS_ROW_FRAME = {16, 12, 11, with_alpha(0x0D0F20, 214), white(18)};
const FrameLook INNER_FRAME = {14, 11, 9, white(10), white(13)};

Rect framed(Ui& ui, const FrameLook& look, bool full_width, const std::function<void()>& body) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  // Channel 1 takes the body and channel 0 the box; the merge draws 0 under 1.
  splitter.Split(list, 2);
  splitter.SetCurrentChannel(list, 1);
  ImVec2 start = ImGui::GetCursorScreenPos();
  // The pushed item width serves as the box's full width.
  float avail = ImGui::CalcItemWidth();
  ImGui::SetCursorScreenPos(ImVec2(start.x + look.margin_x, start.y + look.margin_y));
  ImGui::BeginGroup();
  // Widgets that fill the available width stop at the inner margin.
  std::optional<ContentEdge> kept;
  if (full_width) {
    ImGui::PushItemWidth(avail - 2 * look.margin_x);
    // Only in the full-width case are the content edge and item width narrowed, and both are put
    // back after the body.
    kept = narrow_content(start.x + avail - look.margin_x);
  }
  body();
  if (kept) {
    restore_content(*kept);
    ImGui::PopItemWidth();
  }
  ImGui::EndGroup();
  // The group's rectangle is the body's extent, margins not included.
  ImVec2 inner_max = ImGui::GetItemRectMax();
  // A full-width box runs from the start to start + avail (start.x 100 and avail 400 give 500);
  // otherwise it ends one margin past the content. The bottom is always one margin under the
  // content.
  Rect outer{{start.x, start.y},
             {full_width ? start.x + avail : inner_max.x + look.margin_x, inner_max.y + look.margin_y}};
  splitter.SetCurrentChannel(list, 0);
  ImGuiPainter p(list, &ui.fonts, ImGui::GetStyle().Alpha);
  if (look.shadow.a != 0) {
    // A box as wide as its area casts its shadow past the area's left edge, over the margin
    // there; never above or below the area, nor right, where its scrollbar may stand.
    const float reach = look.shadow_blur / 2 + std::abs(look.shadow_offset.x);
    const ImVec2 clip_min = list->GetClipRectMin(), clip_max = list->GetClipRectMax();
    // Only the left edge of the clip is widened.
    list->PushClipRect(ImVec2(clip_min.x - reach, clip_min.y), clip_max);
    p.soft_shadow({outer.min + look.shadow_offset, outer.max + look.shadow_offset}, look.rounding,
                  look.shadow_blur, look.shadow);
    list->PopClipRect();
  }
  p.filled_rect(outer, look.fill, look.rounding);
  p.stroke_rect(outer, look.stroke, look.rounding, 1);
  splitter.Merge(list);
  // Going back to the start and placing a dummy the box's size makes the whole box one item and
  // moves the cursor past its bottom margin.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(outer.width(), outer.height()));
  return outer;
}

float controls_height(const std::vector<Control>& controls) {
  float h = 0;
  // The tallest control; an empty list gives 0.
  for (const Control& c : controls) h = std::max(h, c.size.y);
  return h;
}

void right_to_left(const std::vector<Control>& controls, float right, float top, float height,
                   float spacing) {
  // `x` walks leftwards, so the first control ends at `right`.
  float x = right;
  // The cursor is kept and restored, so placing the controls does not move the layout.
  ImVec2 keep = ImGui::GetCursorScreenPos();
  for (const Control& c : controls) {
    x -= c.size.x;
    ImGui::SetCursorScreenPos(ImVec2(x, top + (height - c.size.y) / 2));
    ImGui::BeginGroup();
    c.draw();
    ImGui::EndGroup();
    x -= spacing;
  }
  ImGui::SetCursorScreenPos(keep);
}

RowPlaces settings_row_places(std::span<const Vec2> sizes, float width, float column, float text_height,
                              float least_height) {
  constexpr float SPACING = 8;
  // The space beside the column: width 500 and column 260 leave 232.
  const float room = width - column - SPACING;
  struct Line {
    std::size_t first, end;
    float width, height;
  };
  std::vector<Line> lines;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Greedy packing: a new line starts when there is none yet or the next control with its
    // spacing would pass `room`, so a control wider than `room` sits alone on its own line.
    if (lines.empty() || lines.back().width + SPACING + sizes[i].x > room) {
      lines.push_back({i, i + 1, sizes[i].x, sizes[i].y});
      continue;
    }
    Line& line = lines.back();
    line.end = i + 1;
    line.width += SPACING + sizes[i].x;
    line.height = std::max(line.height, sizes[i].y);
  }
  RowPlaces out;
  out.places.resize(sizes.size());
  // Each line is packed from the right edge leftwards, every control centred on the band from
  // `top` to `top + height`.
  auto place = [&](const Line& line, float top, float height) {
    float x = width;
    for (std::size_t i = line.first; i < line.end; ++i) {
      x -= sizes[i].x;
      out.places[i] = {x, top + (height - sizes[i].y) / 2};
      x -= SPACING;
    }
  };
  // One line beside the column: centred on the whole row.
  if (lines.size() <= 1 && (lines.empty() || lines[0].width <= room)) {
    out.height = std::max({text_height, lines.empty() ? 0.0f : lines[0].height, least_height});
    if (!lines.empty()) place(lines[0], 0, out.height);
    return out;
  }
  float y = 0;
  for (const Line& line : lines) {
    // A line wider than the room cannot sit beside the text, so it moves down to at least 8 points
    // under it.
    if (line.width > room) y = std::max(y, text_height + SPACING);
    place(line, y, line.height);
    y += line.height + SPACING;
  }
  // Drops the spacing added after the last line.
  out.height = std::max({text_height, y - SPACING, least_height});
  return out;
}

void settings_row(Ui& ui, std::string_view text, std::string_view hint, const std::vector<Control>& controls,
                  Colour hint_colour) {
  framed(ui, SETTINGS_ROW_FRAME, true, [&] {
    // `framed` pushed its width less both margins, so this is the row's inner width.
    float inner = ImGui::CalcItemWidth();
    // The left column takes 52% of the inner width, but at least 180: an inner width of 400 gives
    // 208.
    float left_w = std::max(0.52f * inner, 180.0f);
    ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    // Title and hint sit 3 points apart.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 3));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + left_w);
    label(ui, host::MEDIUM, 14, palette::CREAM, text, true);
    // The title's reader place is kept for `tie_controls`.
    const int title = a11y::last_place();
    // -1 when there is no hint.
    int hint_place = -1;
    if (!hint.empty()) {
      body_label(ui, 12, hint_colour, hint, true);
      hint_place = a11y::last_place();
    }
    ImGui::PopTextWrapPos();
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    std::vector<Vec2> sizes;
    sizes.reserve(controls.size());
    for (const Control& c : controls) sizes.push_back(c.size);
    // The text's height comes from the group just ended; the least height of a frame height keeps
    // a row with short text at least one control tall.
    const RowPlaces row =
        settings_row_places(sizes, inner, left_w, ImGui::GetItemRectSize().y, ImGui::GetFrameHeight());
    // The controls go in as they stand on the screen, line by line and left to right, which is
    // the order the keyboard and readers take them in; the row's title names them and its hint
    // describes them.
    std::vector<std::size_t> order(controls.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Controls whose vertical centres are within 1 point of each other count as one line and are
    // ordered by x. Because lines are packed right to left, the stable sort turns each line left
    // to right.
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
      const Vec2 pa = row.places[a], pb = row.places[b];
      return pa.y + sizes[a].y / 2 < pb.y + sizes[b].y / 2 - 1 ||
             (std::abs((pa.y + sizes[a].y / 2) - (pb.y + sizes[b].y / 2)) <= 1 && pa.x < pb.x);
    });
    // The reader place that the first control will take.
    const std::size_t first = a11y::next_place();
    for (std::size_t i : order) {
      // Places are measured from the row's top-left.
      ImGui::SetCursorScreenPos(ImVec2(top.x + row.places[i].x, top.y + row.places[i].y));
      ImGui::BeginGroup();
      controls[i].draw();
      ImGui::EndGroup();
    }
    a11y::tie_controls(first, title, hint, hint_place);
    // Going back to the top and placing a dummy of the row's height makes the group cover the row
    // even where the controls reach lower than the text.
    ImGui::SetCursorScreenPos(top);
    ImGui::Dummy(ImVec2(inner, row.height));
  });
}

Control button_control(Ui& ui, ActionList& actions, ButtonKind kind, char32_t glyph, std::string_view text,
                       bool enabled, Action action) {
  // Buttons are 34 high. The callback holds `ui`, `actions` and the text view as references into
  // storage the caller owns, so these must outlive the Control until it is drawn.
  return {{button_width(ui, kind, glyph, text), 34},
          [&ui, &actions, kind, glyph, text, enabled, action = std::move(action)] {
            action_button(ui, actions, kind, glyph, text, enabled, action);
          }};
}

Control spinner_control(Ui& ui, float size, Colour colour) {
  // The spinner's size is its square.
  return {{size, size}, [&ui, size, colour] { spinner(ui, size, colour); }};
}

}  // namespace loader::app::pages
