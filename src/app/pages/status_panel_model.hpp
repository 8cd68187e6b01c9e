// The status panel along the bottom: the Play button's look, its subtitle, the chips and the
// busy look's progress, worked out without drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// The button as the window shows it: "Starting" while the play job runs, and "Playing" as soon
// as the window holds a running game, before the snapshot says so.
EffectivePlay effective_play(const game::PlayButton& button, bool play_starting, bool game_running = false);

// "{}%" with p × 100 rounded; negative and not-a-number values read 0.
std::string percent_text(float p);

// The status line cut to `width` with an ellipsis; a job's line (ending " - {percent}", with the
// job's `progress`) keeps its percentage whole and cuts its stage.
std::string fit_status_line(Painter& painter, const TextStyle& style, std::string_view text, float width,
                            std::optional<float> progress);

// The subtitle under the Play button. `elapsed` is the whole seconds since the game started,
// none when no start time is known or it cannot be computed.
std::string status_subtitle(const game::PlayButton& button, bool play_starting, bool game_running,
                            bool start_known, std::optional<std::int64_t> elapsed);
Colour status_subtitle_colour(bool game_running, bool has_error);
// The status line as readers are told it with the Play button: a game started less than a
// minute ago plays "for under a minute" (the line shown starts at its first whole minute).
std::string status_for_readers(const game::PlayButton& button, bool play_starting, bool game_running,
                               bool start_known, std::optional<std::int64_t> elapsed);

// What readers are told of the Play button besides its name: the status line and the chips.
std::string join_status(std::string_view status_line, const std::vector<game::StatusRow>& chips);
// A job's stage: its detail without the running count after a dash ("Downloading changed game
// files" of "Downloading changed game files \u2014 3 MB / 38 MB (3 of 40 files)").
std::string_view job_stage(std::string_view detail);
// What readers are told when a game start ends without a game: the Play button's label, with
// the failure when it failed.
std::string job_ending(std::string_view play_label, const std::optional<std::string>& failure);

Rect play_button_rect(Rect panel);
Rect subtitle_rect(Rect panel);

struct ChipStrip {
  Rect strip;
  bool shown = false;
  bool compact = false;
  float spacing = 22;
};
ChipStrip chip_strip(Rect panel, std::size_t rows);
// Where compact chips too wide for one line together break onto a second: how many stay on the
// first line (all of them when they fit on one). Chips whose texts are `widths` wide take `pad`
// more each and stand `spacing` apart in `room`; the two lines are as even as fits, so that every
// label stays whole where two lines can hold them.
std::size_t chips_on_first_line(std::span<const float> widths, float pad, float spacing, float room);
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
