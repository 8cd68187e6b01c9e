#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "app/drawing/accessibility.hpp"
#include "app/host/fonts.hpp"
#include "app/pages/page_widgets.hpp"
#include "app/pages/pages.hpp"
#include "app/pages/status_panel_model.hpp"

namespace loader::app::pages {

namespace {

constexpr float HOVER_TIME = 0.12f;
constexpr float CORNER = 13;

std::optional<std::int64_t> seconds_played(const Ui& ui, const LauncherState& s) {
  if (!s.play_flow.game_started_at()) return std::nullopt;
  auto d = ui.instant - *s.play_flow.game_started_at();
  if (d.count() < 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// The status line under the Play button.
std::string play_status_line(const Ui& ui, const LauncherState& s) {
  return status_subtitle(s.play.play_button_state, s.play_flow.starting(), s.game_running(),
                         s.play_flow.game_started_at().has_value(), seconds_played(ui, s));
}

void paint_busy(Painter& p, Rect b, const EffectivePlay& play, float progress, double time) {
  p.filled_rect(b, Colour{12, 14, 29, 230}, CORNER);
  p.stroke_rect(b, Colour{97, 72, 36, 102}, CORNER, 1);
  float line = b.centre().y - 6;
  TextStyle label_style{host::BRAND, 17, 0.4f};
  Vec2 ls = p.measure_text(label_style, play.label);
  p.text(label_style, {b.min.x + 18, line - ls.y / 2}, play.label, palette::CREAM);
  TextStyle pct_style{host::BRAND, 16};
  std::string pct = percent_text(progress);
  Vec2 ps = p.measure_text(pct_style, pct);
  p.text(pct_style, {b.max.x - 18 - ps.x, line - ps.y / 2}, pct, palette::ACCENT);
  Rect track = progress_track(b);
  p.filled_rect(track, white(26), 2);
  Rect fill = progress_fill(track, progress);
  p.filled_rect(fill, palette::ACCENT, 2);
  if (auto shimmer = shimmer_span(fill, time))
    gradient_rect_mesh(p, *shimmer, TRANSPARENT, white(140), false);
}

void paint_ready(Painter& p, Rect b, const EffectivePlay& play, float h, bool pressed, double time) {
  ReadyLook look = ready_look(h, pressed, time);
  Rect halo{{b.min.x - look.halo_spread, b.min.y + 6 - look.halo_spread},
            {b.max.x + look.halo_spread, b.max.y + 6 + look.halo_spread}};
  paint_soft_shadow(p, halo, CORNER + look.halo_spread, 26, look.halo);
  p.filled_rect(b, look.fill, CORNER);
  gradient_rect_mesh(p, {{b.min.x + 7, b.min.y + 1.5f}, {b.max.x - 7, b.centre().y}}, look.gloss_top,
                     TRANSPARENT, true);
  p.stroke_rect(b, white(89), CORNER, 1);
  paint_button_label(p, b, play.label, play.glyph, palette::INK);
}

void paint_disabled(Painter& p, Rect b, const EffectivePlay& play) {
  p.filled_rect(b, Colour{15, 19, 35, 140}, CORNER);
  p.stroke_rect(b, white(20), CORNER, 1);
  paint_button_label(p, b, play.label, play.glyph, Colour{145, 150, 164, 204});
}

void draw_play_button(Ui& ui, const LauncherState& s, ActionList& actions, Painter& p, Rect rect,
                      double time) {
  const game::PlayButton& model = s.play.play_button_state;
  EffectivePlay play = effective_play(model, s.play_flow.starting(), s.game_running());
  Rect b = play_button_rect(rect);
  ImGuiID id = ImGui::GetID("##play-button");
  ImGui::SetCursorScreenPos(ImVec2(b.min.x, b.min.y));
  // What the button does is its label and kind: a press lands on what the player saw.
  const std::string meaning = fmt::format("{} {}", play.label, int(model.kind));
  const Response item = button_at_cursor(ui, id, {b.width(), b.height()}, play.clickable, meaning);
  const bool hovered = item.hovered, held = item.held, clicked = item.clicked;
  // Readers hear the button with the status line beside it and the chips as its description; a
  // job's progress with its stage, its number its value alone, so that name and value never
  // disagree.
  const std::string status =
      status_for_readers(model, s.play_flow.starting(), s.game_running(),
                         s.play_flow.game_started_at().has_value(), seconds_played(ui, s));
  bool has_keyboard = false;
  if (model.progress) {
    a11y::record(a11y::Role::ProgressIndicator, play.label, percent_text(*model.progress), false,
                 play.enabled);
    a11y::describe_last(status);
  } else {
    a11y::record(a11y::Role::Button, play.label, {}, false, play.enabled);
    a11y::describe_last(join_status(status, s.play.home_rows));
    // Whichever Play started the game, this button carries the start on.
    a11y::carries_work(PLAY_WORK);
    has_keyboard = a11y::frame_nodes().back().focused;
  }
  // A job's stages are told as they come, and its outcome once it has ended (a passing label
  // of the button is no outcome).
  std::optional<std::string_view> stage;
  if (s.job_progress) stage = job_stage(s.job_progress->detail);
  a11y::record_news("job", stage, s.job_outcome, b);
  // A start is told as this button tells it, whichever Play began it: "Starting", then "Playing"
  // or why not. With the keyboard on the button its own name tells it.
  std::optional<std::string_view> starting;
  if (s.play_flow.starting()) starting = play.label;
  const std::string started = s.game_running() ? "Playing" : job_ending(play.label, s.status_error);
  a11y::record_news("play", starting, started, b, has_keyboard);
  if (clicked && play.clickable) actions.push_back(action::StatusButton{model.kind});

  float h = ui.drawing.animations.animate_bool(id, hovered, HOVER_TIME, ui.now);
  switch (play.look) {
    case PlayLook::Busy:
      paint_busy(p, b, play, *model.progress, time);
      break;
    case PlayLook::Ready:
      paint_ready(p, b, play, h, held, time);
      if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      break;
    case PlayLook::Disabled:
      paint_disabled(p, b, play);
      break;
  }
}

void draw_subtitle(Ui& ui, const LauncherState& s, Painter& p, Rect rect) {
  std::string text = play_status_line(ui, s);
  Colour colour = status_subtitle_colour(s.game_running(), s.status_error.has_value());
  Rect area = subtitle_rect(rect);
  TextStyle style{host::PROPORTIONAL, 12};
  std::string shown = fit_status_line(p, style, text, area.width(), s.play.play_button_state.progress);
  const bool cut = shown != text;
  Vec2 size = p.measure_text(style, shown);
  Rect line{{area.max.x - size.x, area.min.y}, {area.max.x, area.min.y + size.y}};
  p.text(style, line.min, shown, colour);
  // Painted, not laid out: the toolkit's last item is the Play button above it.
  a11y::record_at(a11y::Role::Label, text, line);
  if (cut && ImGui::IsMouseHoveringRect(ImVec2(line.min.x, line.min.y), ImVec2(line.max.x, line.max.y)))
    hover_text(text);
}

void draw_chips(Ui& ui, const LauncherState& s, Painter& p, Rect rect) {
  const std::vector<game::StatusRow>& rows = s.play.home_rows;
  ChipStrip strip = chip_strip(rect, rows.size());
  if (!strip.shown || rows.empty()) return;
  TextStyle label_style{host::SEMIBOLD, 12.5f}, value_style{host::PROPORTIONAL, 11.5f};
  // Every chip is drawn: the widest texts are cut to share what the strip has room for.
  std::vector<float> widths;
  widths.reserve(rows.size());
  for (const game::StatusRow& row : rows) {
    const float label = p.measure_text(label_style, row.label).x;
    widths.push_back(strip.compact ? label : std::max(label, p.measure_text(value_style, row.value).x));
  }
  // Compact chips too many for one line take two, so that their labels stay whole; only what
  // two lines cannot hold is cut, the widest texts first.
  const std::size_t first_line =
      strip.compact ? chips_on_first_line(widths, 30, strip.spacing, strip.strip.width()) : rows.size();
  auto cap_of = [&](std::size_t from, std::size_t to) {
    const float n = float(to - from);
    return chip_text_cap(std::span<const float>(widths).subspan(from, to - from),
                         strip.strip.width() - 30 * n - strip.spacing * (n - 1));
  };
  const float caps[2] = {cap_of(0, first_line),
                         first_line < rows.size() ? cap_of(first_line, rows.size()) : 0};
  const float two_lines = first_line < rows.size() ? 12.0f : 0.0f;
  float x = strip.strip.min.x;
  float cy = strip.strip.centre().y - two_lines;
  ImGui::PushID("status-chips");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == first_line && i > 0) {
      x = strip.strip.min.x;
      cy += 2 * two_lines;
    }
    const float cap = caps[i < first_line ? 0 : 1];
    const game::StatusRow& row = rows[i];
    const std::string label = fit_text(p, label_style, row.label, cap);
    const std::string value = strip.compact ? row.value : fit_text(p, value_style, row.value, cap);
    const bool cut = label != row.label || value != row.value;
    Vec2 ls = p.measure_text(label_style, label);
    const Vec2 size{std::min(widths[i], cap) + 30, strip.compact ? 22.0f : 34.0f};
    Rect chip{{x, cy - size.y / 2}, {x + size.x, cy + size.y / 2}};
    ImGuiID id = id_of(int(i));
    bool hovered = hit_area(chip, id, false).hovered;
    const std::string whole = fmt::format("{}: {}", row.label, row.value);
    a11y::record(a11y::Role::Label, whole);
    ToneLook tone = tone_look(row.tone);
    TextStyle glyph_style{host::ICONS, 17};
    std::string g = utf8(tone.glyph);
    Vec2 gs = p.measure_text(glyph_style, g);
    p.text(glyph_style, {chip.min.x + 9 - gs.x / 2, chip.centre().y - gs.y / 2}, g, tone.colour);
    if (strip.compact) {
      p.text(label_style, {chip.min.x + 26, chip.centre().y - ls.y / 2}, label, palette::CREAM);
    } else {
      p.text(label_style, {chip.min.x + 26, chip.min.y + 1}, label, palette::CREAM);
      p.text(value_style, {chip.min.x + 26, chip.min.y + 18}, value, palette::DIM);
    }
    // The value shows in the hover text where the chip does not show it; a cut label is read
    // whole there too.
    if (hovered && cut)
      hover_text(whole);
    else if (hovered && strip.compact)
      hover_text(row.value);
    x += size.x + strip.spacing;
  }
  ImGui::PopID();
  (void)ui;
}

}  // namespace

void show_status_card(Ui& ui, const LauncherState& s, ActionList& actions, Rect rect, double time) {
  ImGuiPainter p(ImGui::GetWindowDrawList(), &ui.fonts);
  p.filled_rect(rect, Colour{4, 4, 9, 128}, 0);
  p.line(rect.min, {rect.max.x, rect.min.y}, white(18), 1);
  ImVec2 keep = ImGui::GetCursorScreenPos();
  ImGui::PushID("status-panel");
  draw_chips(ui, s, p, rect);
  draw_play_button(ui, s, actions, p, rect, time);
  draw_subtitle(ui, s, p, rect);
  ImGui::PopID();
  ImGui::SetCursorScreenPos(keep);
}

}  // namespace loader::app::pages
