// Small drawing pieces the pages share beyond the common widgets: labels in a face, the
// spinner, framed boxes, space, and rows whose controls sit at the right edge.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "app/drawing/accessibility.hpp"
#include "app/drawing/paint.hpp"
#include "app/drawing/widgets.hpp"

namespace loader::app::pages {

// A label in a family at a size and colour, on one line or wrapped at the available width;
// readers have it as a label, or as `role` (a heading, or a notice they are told of at once).
void label(Ui& ui, std::string_view family, float size, Colour colour, std::string_view text,
           bool wrap = false, a11y::Role role = a11y::Role::Label);
// The body face ("proportional").
void body_label(Ui& ui, float size, Colour colour, std::string_view text, bool wrap = false,
                a11y::Role role = a11y::Role::Label);
// A turning arc of the given size, for work under way.
void spinner(Ui& ui, float size, Colour colour);
void space(float points);

float button_width(Ui& ui, ButtonKind kind, char32_t glyph, std::string_view label);
float link_width(Ui& ui, std::string_view label);
float text_width(Ui& ui, std::string_view family, float size, std::string_view text);

// Lays items out left to right, 8 points apart, starting a new line 8 points lower when the
// next one does not fit the available width or a new line was asked for.
class WrapRow {
 public:
  explicit WrapRow(Ui& ui);
  // Places the cursor for the next item, `width` wide.
  void next(float width, float gap = 8);
  // Whether items `width` wide in all would still go on the current line.
  bool fits(float width, float gap = 8) const { return count_ == 0 || end_ + gap + width <= right_; }
  // The next item starts a new line.
  void break_line() { new_line_ = count_ > 0; }
  Response button(ButtonKind kind, std::string_view text, bool enabled);
  // An action button in its place on the row.
  void action_button(ActionList& actions, ButtonKind kind, char32_t glyph, std::string_view text,
                     bool enabled, Action action);
  float right() const { return right_; }
  float room() const { return right_ - left_; }

 private:
  Ui& ui_;
  float left_, right_, end_;
  int count_ = 0;
  bool new_line_ = false;
};

struct FrameLook {
  float margin_x, margin_y, rounding;
  Colour fill, stroke;
  // A soft shadow under the box; none while its colour is transparent.
  Vec2 shadow_offset{};
  float shadow_blur = 0;
  Colour shadow{};
};
extern const FrameLook SETTINGS_ROW_FRAME;
extern const FrameLook INNER_FRAME;
// Draws `body` inside a framed box at the cursor; the box spans the available width when
// `full_width`, else its content. Returns the box.
Rect framed(Ui& ui, const FrameLook& look, bool full_width, const std::function<void()>& body);

// A control of known size for a row laid out right to left: the first sits at the right edge.
struct Control {
  Vec2 size;
  std::function<void()> draw;
};
// Places the controls right to left ending at `right`, centred on the band [top, top + height].
void right_to_left(const std::vector<Control>& controls, float right, float top, float height,
                   float spacing = 8);
float controls_height(const std::vector<Control>& controls);

// Where a settings row's controls go, each from the row's top-left, and the row's height, for a
// row `width` wide whose left column is `column` wide with its text `text_height` high. The
// controls go right to left from the right edge, beside the column and 8 points clear of it,
// centred on the row; one that would reach into the column starts a new line under the last,
// again from the right edge (the column keeps its share and no control covers its text); a
// control too wide for the room beside the column goes under the text.
struct RowPlaces {
  std::vector<Vec2> places;  // in the controls' order
  float height = 0;
};
RowPlaces settings_row_places(std::span<const Vec2> sizes, float width, float column, float text_height,
                              float least_height);

// The framed settings row: the label and hint in the left column, the controls at the right.
void settings_row(Ui& ui, std::string_view label, std::string_view hint, const std::vector<Control>& controls,
                  Colour hint_colour = palette::DIM);

Control button_control(Ui& ui, ActionList& actions, ButtonKind kind, char32_t glyph, std::string_view label,
                       bool enabled, Action action);
Control spinner_control(Ui& ui, float size, Colour colour);

}  // namespace loader::app::pages
