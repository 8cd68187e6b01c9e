/*
 * Turns the launcher's play state into the Play button's label, glyph, clickability and look, the
 * status line for sighted users and for screen readers, and the colours and rectangles the status
 * panel draws. effective_play picks one of three looks, and status_subtitle and status_for_readers
 * build the two status texts. The layout functions split the panel into button, subtitle and chip
 * strip. chips_on_first_line and chip_text_cap share the strip's width among the chips. The only
 * outside work is text measuring through a Painter, and no state is kept between calls.
 */
#include "app/pages/status_panel_model.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "app/drawing/widgets.hpp"

namespace loader::app::pages {

using game::PlayButtonKind;

char32_t play_kind_glyph(PlayButtonKind kind) {
  switch (kind) {
    case PlayButtonKind::None:
      return 0;
    case PlayButtonKind::FindVantide:
      return 0xE247;
    case PlayButtonKind::Prepare:
      return 0xE417;
    case PlayButtonKind::SignIn:
      return 0xE111;
    case PlayButtonKind::ChooseName:
      return 0xE1F9;
    case PlayButtonKind::Play:
      return 0xE140;
    case PlayButtonKind::FreeUpSpace:
      return 0xE0F0;
    case PlayButtonKind::TryAgain:
      return 0xE149;
  }
  // Reached only for a kind value outside the listed enumerators.
  return 0;
}

// Tone 2 and any tone above 4 share the default look.
ToneLook tone_look(std::uint8_t tone) {
  switch (tone) {
    case 0:
      return {0xE226, palette::DONE};
    case 1:
      return {0xE04D, palette::ACCENT};
    case 3:
      return {0xE120, palette::DIM};
    case 4:
      return {0xE07B, palette::ERROR};
    default:
      return {0xE08B, palette::DIM};
  }
}

// A running game wins only when no start is under way; that branch returns with just the label
// set. A button with progress is never clickable and looks Busy even when enabled.
EffectivePlay effective_play(const game::PlayButton& button, bool play_starting, bool game_running) {
  EffectivePlay e;
  if (game_running && !play_starting) {
    e.label = "Playing";
    return e;
  }
  e.label = play_starting ? std::string("Starting") : button.label;
  e.glyph = play_starting ? 0 : play_kind_glyph(button.kind);
  e.enabled = button.enabled && !play_starting;
  e.clickable = !button.progress && e.enabled;
  e.look = button.progress ? PlayLook::Busy : e.clickable ? PlayLook::Ready : PlayLook::Disabled;
  return e;
}

// NaN and negative input read as 0%; 0.456 rounds to 46%. The 1e15 cap keeps the cast to long long
// in range.
std::string percent_text(float p) {
  double v = std::isnan(p) ? 0.0 : std::max(0.0, std::round(double(p) * 100.0));
  return fmt::format("{}%", static_cast<long long>(std::min(v, 1e15)));
}

// When the line is cut and ends in the " - NN%" tail, only the text before the tail is cut, so the
// percentage stays visible. With a width of 200 and a 40-wide tail, the prefix gets 160.
std::string fit_status_line(Painter& painter, const TextStyle& style, std::string_view text, float width,
                            std::optional<float> progress) {
  std::string shown = fit_text(painter, style, text, width);
  if (!progress || shown == text) return shown;
  const std::string tail = fmt::format(" - {}", percent_text(*progress));
  if (!text.ends_with(tail)) return shown;
  const float room = std::max(0.0f, width - painter.measure_text(style, tail).x);
  return fit_text(painter, style, text.substr(0, text.size() - tail.size()), room) + tail;
}

// With the game running and its start known, under 61 seconds (or no elapsed value) shows as 60,
// so the subtitle never counts single seconds; 45 s reads as one minute.
std::string status_subtitle(const game::PlayButton& button, bool play_starting, bool game_running,
                            bool start_known, std::optional<std::int64_t> elapsed) {
  if (!game_running) return play_starting ? std::string("Checking your account...") : button.subtitle;
  if (!start_known) return button.subtitle;
  std::int64_t s = elapsed.value_or(0);
  if (s < 61) s = 60;
  return fmt::format("Playing for {}", game::duration_text(std::uint64_t(s)));
}

// Readers get the true count below 60 s, with negatives clamped to 0. Every other case falls
// through to the sighted subtitle.
std::string status_for_readers(const game::PlayButton& button, bool play_starting, bool game_running,
                               bool start_known, std::optional<std::int64_t> elapsed) {
  if (game_running && start_known && elapsed && *elapsed < 60)
    return fmt::format("Playing for {}",
                       game::duration_text(std::uint64_t(std::max<std::int64_t>(*elapsed, 0))));
  return status_subtitle(button, play_starting, game_running, start_known, elapsed);
}

// A status line that already ends in a period is followed by a space only. An empty status line
// gets no separator before the first chip.
std::string join_status(std::string_view status_line, const std::vector<game::StatusRow>& chips) {
  std::string out(status_line);
  for (const game::StatusRow& row : chips) {
    if (!out.empty()) out += out.ends_with('.') ? " " : ". ";
    out += fmt::format("{}: {}", row.label, row.value);
  }
  return out;
}

// Keeps the text before the first space, em dash, space; detail without one is returned whole.
std::string_view job_stage(std::string_view detail) {
  const auto at = detail.find(" \u2014 ");
  return at == std::string_view::npos ? detail : detail.substr(0, at);
}

std::string job_ending(std::string_view play_label, const std::optional<std::string>& failure) {
  if (failure) return fmt::format("{}. {}", play_label, *failure);
  return std::string(play_label);
}

Colour status_subtitle_colour(bool game_running, bool has_error) {
  return !game_running && has_error ? palette::ERROR : palette::MUTED;
}

// A fixed 264 by 54 box, 28 in from the right edge and 12 below the top.
Rect play_button_rect(Rect panel) {
  return {{panel.max.x - 292, panel.min.y + 12}, {panel.max.x - 28, panel.min.y + 66}};
}

Rect subtitle_rect(Rect panel) {
  return {{panel.max.x - 412, panel.min.y + 71}, {panel.max.x - 28, panel.max.y - 4}};
}

// The strip runs from 28 past the left edge to 60 short of the button. It is shown only at 250
// wide or more, and it is compact below 150 per row, so 3 rows in 400 are compact.
ChipStrip chip_strip(Rect panel, std::size_t rows) {
  ChipStrip c;
  c.strip = {{panel.min.x + 28, panel.min.y}, {play_button_rect(panel).min.x - 60, panel.max.y}};
  float w = c.strip.width();
  c.shown = w >= 250;
  c.compact = w < 150.0f * float(rows);
  c.spacing = c.compact ? 14 : 22;
  return c;
}

// Each chip costs its width plus pad, with spacing between chips. For n=5 the tries are k=3, then
// 2 and 4, then 1; 5 is rejected because k must be below n. If no split fits both lines, the even
// split is returned anyway.
std::size_t chips_on_first_line(std::span<const float> widths, float pad, float spacing, float room) {
  auto line = [&](std::size_t from, std::size_t to) {
    float w = 0;
    for (std::size_t i = from; i < to; ++i) w += widths[i] + pad + (i > from ? spacing : 0);
    return w;
  };
  const std::size_t n = widths.size();
  if (line(0, n) <= room || n < 2) return n;
  // The even split first, then the splits around it, nearest first.
  const std::size_t even = (n + 1) / 2;
  for (std::size_t d = 0; d < n; ++d)
    for (std::size_t k : {even - std::min(d, even), even + d})
      if (k >= 1 && k < n && line(0, k) <= room && line(k, n) <= room) return k;
  return even;
}

// Widths 10, 50, 60 in room 100: 10 stays whole, leaving 90; then 50×2 exceeds 90, so the cap is
// 45. Infinity means every text fits.
float chip_text_cap(std::span<const float> widths, float room) {
  std::vector<float> sorted(widths.begin(), widths.end());
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // The narrowest text left stays whole when the texts left could all be that wide.
    const float left = float(sorted.size() - i);
    if (sorted[i] * left > room) return std::max(0.0f, room / left);
    room -= sorted[i];
  }
  return std::numeric_limits<float>::infinity();
}

Rect progress_track(Rect b) {
  return {{b.min.x + 18, b.max.y - 17}, {b.max.x - 18, b.max.y - 12}};
}

// A sliver of at least 5 wide shows even at 0 or NaN.
Rect progress_fill(Rect track, float p) {
  float k = std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
  float w = std::max(track.width() * k, 5.0f);
  return {track.min, {track.min.x + w, track.max.y}};
}

// The band's right edge sweeps from -0.2 to 1.2 of the fill width every 2 s, trailing 26 px. It is
// clipped to the fill and dropped once 0.5 px or less remains.
std::optional<Rect> shimmer_span(Rect fill, double time) {
  double x = (std::fmod(0.7 * time, 1.4) - 0.2) * fill.width() + fill.min.x;
  float left = std::max(float(x) - 26, fill.min.x), right = std::min(float(x), fill.max.x);
  if (right - left <= 0.5f) return std::nullopt;
  return Rect{{left, fill.min.y}, {right, fill.max.y}};
}

// Halo alpha is 0.16, plus a 0 to 0.07 pulse, plus 0.22 at full hover. The spread is 1 at rest, 2
// from h=0.5 and 3 at h=1. Pressing darkens the fill and gloss 14% toward INK.
ReadyLook ready_look(float h, bool pressed, double time) {
  h = std::clamp(h, 0.0f, 1.0f);
  ReadyLook r;
  float a = std::clamp(0.16f + 0.07f * (0.5f + 0.5f * float(std::sin(1.6 * time))) + 0.22f * h, 0.0f, 1.0f);
  r.halo = with_alpha(0xF2B35A, int(std::lround(255.0f * a)));
  r.halo_spread = std::floor(1 + 2 * h);
  r.fill = lerp(palette::ACCENT, palette::ACCENT_HOVER, 0.45f * h);
  Colour top = lerp(palette::ACCENT_HOVER, opaque(0xFFFFFF), std::clamp(0.1f + 0.15f * h, 0.0f, 1.0f));
  if (pressed) {
    r.fill = lerp(r.fill, palette::INK, 0.14f);
    top = lerp(top, palette::INK, 0.14f);
  }
  r.gloss_top = scaled(top, 0.85f);
  return r;
}

}  // namespace loader::app::pages
