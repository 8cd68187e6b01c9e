// The expanded character card's statue: the character's body in the skin painted from its
// look code, its gear and its species' mascot, drawn in software into a 768 x 768 picture
// with one process-wide depth buffer, then outlined.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "character-core/figure.hpp"
#include "character-core/record.hpp"

namespace loader::app {

inline constexpr int PREVIEW_SIDE = 768;

// Straight-alpha RGBA rows, top to bottom.
struct PreviewPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The view of one render: the yaw step (degrees, a multiple of 5 from 0 to 355) and the record's
// figure fields. Renders are serialised by a process-wide lock; the mascot models are built on
// first use, and a model that fails to build fails the render with the builder's message.
std::expected<PreviewPicture, std::string> render_figure_preview(
    const character_core::CharacterRecord& record, int yaw_step);

// The picture's view: scaled by build and stature about the neck, turned by the yaw, tilted by a
// fixed 14 degrees, with the feet on the picture's base row. `yaw` in degrees.
character_core::FigureCamera preview_camera(int build, int stature, float yaw);

// The four corners' quad drawn flat in one colour (0xAARRGGBB, alpha unused) with depth testing.
struct PreviewQuad {
  std::array<character_core::Vec3, 4> corners;  // model units, y up
  std::uint32_t colour = 0;
};
void draw_preview_quad(character_core::FigureCanvas& canvas, const character_core::FigureCamera& camera,
                       const PreviewQuad& quad);

// Pixels that are not opaque but touch an opaque one (left, right, above, below) become the
// outline colour; judged on the picture as it was before.
void outline_preview(std::span<std::uint8_t> pixels, int width, int height);

// The yaw step of a turn in degrees: round(yaw / 5) mod 72, times 5; a non-finite turn is 0.
int preview_yaw_step(float yaw);
// What the picture is drawn from: the record's figure fields and the step. It is compared on
// every frame the card is open, so it is kept as plain values.
struct PreviewKey {
  character_core::Species origin = character_core::Species::Human;
  std::optional<character_core::SubSpecies> kind;
  character_core::CreatureAppearance look;
  character_core::Finish finish;
  int yaw_step = 0;
  friend bool operator==(const PreviewKey&, const PreviewKey&) = default;
};
// Changes exactly when the figure fields of the record or the step change.
PreviewKey preview_key(const character_core::CharacterRecord& record, int yaw_step);
// The drawn pixels' bounding box centred in a transparent square 32 pixels wider than its
// longer side; the whole picture when nothing is drawn.
PreviewPicture crop_preview(const PreviewPicture& picture);

}  // namespace loader::app
