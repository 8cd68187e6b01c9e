// The window's own frame: title strip, sidebar with its navigation entries and account
// card, the page switch, the Home header, the Settings and About page hosts, the window
// buttons, the notices' frames and the window edge. The geometry is computed by pure
// functions; the drawing functions read state and queue actions.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "app/drawing/paint.hpp"
#include "app/drawing/scene.hpp"
#include "app/drawing/widgets.hpp"
#include "app/pages/notice_stack.hpp"
#include "app/state/launcher_state.hpp"

namespace loader::app {

inline constexpr float SIDEBAR_WIDTH = 228;
inline constexpr float TITLE_STRIP_HEIGHT = 44;
inline constexpr float STATUS_PANEL_HEIGHT = 96;

struct NavEntry {
  char32_t glyph;
  std::string_view label;
  Page page;
};
extern const std::array<NavEntry, 5> NAV_ENTRIES;

Rect title_strip_rect(Rect c);
Rect sidebar_rect(Rect c);
Rect status_panel_rect(Rect c);
// The page area, moved down by the page slide.
Rect page_area(Rect c, float slide = 0);
// Window button i (0 close, 1 maximise or restore, 2 minimise), from the right edge inwards.
Rect window_button_cell(Rect c, int i);
Rect account_card_rect(Rect c);
Rect nav_entry_rect(Rect c, int k);

// The page switch at a moment: eased opacity e (cubic ease-out over 0.2 s) and slide.
struct PageSwitch {
  float opacity;
  float slide;
};
PageSwitch page_switch(double now, double switched_at);

Colour nav_entry_fill(float sel, float hov);
Colour nav_text_colour(float sel, float hov);
Colour nav_glyph_colour(float sel, float hov);

// What the avatar square shows.
struct Avatar {
  enum Kind { Face, Letter, Neutral } kind = Neutral;
  char32_t letter = 0;  // for Letter: upper-cased, '?' for an empty name
};
Avatar account_avatar(const LauncherState& s);

// The Home header's layout for a page area origin p and width W.
inline constexpr float WORDMARK_LEAST_WIDTH = 120;
struct HomeHeader {
  Rect wordmark;
  bool wordmark_shown = true;  // not where the room above the card is too small for it
  bool tagline = false;
  bool edition = false;
};
HomeHeader home_header_layout(Vec2 p, float width, std::optional<float> card_top, float picture_w,
                              float picture_h);
// The Home card's width (its frame included): the realm card, when shown, stands right of it.
float home_card_width(float page_width);
// The realm card's content width.
inline constexpr float REALM_CARD_WIDTH = 300;

// The window's commands, sent at once by the title strip and the window buttons.
struct WindowControls {
  bool maximised = false;
  std::function<void()> begin_move;
  std::function<void()> toggle_maximise;
  std::function<void()> minimise;
  std::function<void()> close;
};

// Draws the title strip, sidebar, current page host and window buttons for the frame.
// Every page reads the window's state, writes only its own fields and queues actions.
struct PageBodies {
  using Body = std::function<void(Ui&, const LauncherState&, PageFields&, ActionList&)>;
  // A body given the rectangle it fills.
  using AreaBody = std::function<void(Ui&, const LauncherState&, PageFields&, ActionList&, Rect)>;
  Body home_card;
  Body settings;
  Body about;
  AreaBody characters;
  AreaBody wardrobe;
  // Beside the Home card when the build has a realm and the page is wide enough.
  Body realm_card;
  // The bar along the bottom of every page, given its rectangle.
  AreaBody status_panel;
  // The open dialog over the whole window, given the window's rectangle.
  AreaBody modal;
};
void draw_window_frame(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions,
                       const WindowControls& window, Rect content, const PageBodies& bodies = {});

// Frames: a soft shadow, the fill and the 1-pt stroke around content placed with an inner margin.
struct FrameStyle {
  float margin_x, margin_y, rounding;
  Colour fill, stroke;
  Vec2 shadow_offset;
  float shadow_blur;
  Colour shadow;
};
extern const FrameStyle CARD_FRAME;
FrameStyle notice_frame(NoticeKind kind);
void paint_frame(Painter& painter, const FrameStyle& style, Rect outer);
// A soft shadow: the rounded rectangle feathered out over `blur` points, as one mesh.
void paint_soft_shadow(Painter& painter, Rect r, float rounding, float blur, Colour colour);

// The stack of notices over the page area; those `now` has aged out are left undrawn.
void draw_notices(Ui& ui, const std::vector<Notice>& notices, Rect content, Notice::Clock::time_point now);

// The frame's input values, read once at a fixed point of the frame.
struct FrameInputs {
  double now = 0;  // the input clock
  float dt = 0;
  std::optional<Vec2> pointer;
  Rect content;
  Notice::Clock::time_point instant = Notice::Clock::now();
  // The scene's own time (SceneClock); the input clock when not given.
  std::optional<double> scene_time = std::nullopt;
};
// The window's look for one frame up to the dialogs, in order: the page veil's animation, the
// background scene, the window frame with the status panel and the current page, the
// notices. Returns the veil value. The open dialog (`bodies.modal`) is drawn after it, once
// the launcher-account reply of the frame has been applied.
float draw_window(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions,
                  const WindowControls& window, const FrameInputs& in, const PageBodies& bodies = {});
// The twinkle at the pointer, on its own layer above everything, when the switch is on.
void draw_cursor_sparkle(Ui& ui, const LauncherState& s, const FrameInputs& in);

// The window edge's outline and resize zones, while not maximised.
enum class EdgeZone { None, West, East, North, South, NorthWest, NorthEast, SouthWest, SouthEast };
EdgeZone edge_zone(Rect c, Vec2 pointer);

}  // namespace loader::app
