// The status panel along the bottom: the Play button's look, its subtitle, the chips and the
// busy look's progress, worked out without drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/drawing/paint.hpp"
#include "game/readiness.hpp"

namespace loader::app::pages {

char32_t play_kind_glyph(game::PlayButtonKind kind);

struct ToneLook {
  char32_t glyph;
  Colour colour;
};
// Tones above 4 look like tone 2 (waiting): an unknown tone promises nothing.
ToneLook tone_look(std::uint8_t tone);

enum class PlayLook : std::uint8_t { Busy, Ready, Disabled };

struct EffectivePlay {
  std::string label;
  char32_t glyph = 0;  // 0: none
  bool enabled = false;
  bool clickable = false;
  PlayLook look = PlayLook::Disabled;
};
EffectivePlay effective_play(const game::PlayButton& button, bool play_starting);

// "{}%" with p × 100 rounded; negative and not-a-number values read 0.
std::string percent_text(float p);
// What assistive technology hears for the Play button.
std::string play_accessible_name(const EffectivePlay& play, std::optional<float> progress);

// The subtitle under the Play button. `elapsed` is the whole seconds since the game started,
// none when no start time is known or it cannot be computed.
std::string status_subtitle(const game::PlayButton& button, bool play_starting, bool game_running,
                            bool start_known, std::optional<std::int64_t> elapsed);
Colour status_subtitle_colour(bool game_running, bool has_error);

Rect play_button_rect(Rect panel);
Rect subtitle_rect(Rect panel);

struct ChipStrip {
  Rect strip;
  bool shown = false;
  bool compact = false;
  float spacing = 22;
};
ChipStrip chip_strip(Rect panel, std::size_t rows);
// The widest a chip's text may be when chips whose texts are `widths` wide share `room` points
// of text: the widest texts are cut to it (with an ellipsis) so that every chip fits, the
// narrower ones stay whole. Infinite when all fit whole.
float chip_text_cap(std::span<const float> widths, float room);

// The busy look's progress track, its fill and the shimmer over the fill at a time.
Rect progress_track(Rect button);
Rect progress_fill(Rect track, float p);
std::optional<Rect> shimmer_span(Rect fill, double time);

// The ready look at hover value h and time t.
struct ReadyLook {
  Colour halo;
  float halo_spread;
  Colour fill;
  Colour gloss_top;
};
ReadyLook ready_look(float h, bool pressed, double time);

}  // namespace loader::app::pages
