// The shared widgets every page and dialog is drawn from, their palette and colour rules,
// the animation memory behind their hover and selection fades, and two mesh helpers (a
// soft glow and a two-colour gradient). Widgets read state and queue actions; they never act.
#pragma once

#include <chrono>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/drawing/paint.hpp"
#include "app/state/window_types.hpp"
#include "core/text.hpp"

namespace loader::app {

namespace host {
class FontBook;
}

namespace palette {
inline constexpr Colour ACCENT = opaque(0xF2B35A);
inline constexpr Colour ACCENT_HOVER = opaque(0xFFD08A);
inline constexpr Colour CREAM = opaque(0xF6E9CF);
inline constexpr Colour MUTED = opaque(0xB5BCCD);
inline constexpr Colour DIM = opaque(0x7C86A0);
inline constexpr Colour ERROR = opaque(0xF28674);
inline constexpr Colour DONE = opaque(0x8FD8A4);
inline constexpr Colour INK = opaque(0x070812);
}  // namespace palette

// Per-identity animations of booleans: a value that runs linearly towards 1 while the
// boolean is true and towards 0 while it is false, over a duration of the input clock. The
// first time an identity is asked, its value takes the target at once.
class Animations {
 public:
  float animate_bool(std::uint32_t id, bool target, float duration, double now);

 private:
  // Asked for by every widget in sight every frame: open addressing in one flat table, kept
  // at most half full.
  struct Entry {
    std::uint32_t id = 0;
    bool used = false;
    float value = 0;
    double at = 0;
  };
  Entry& slot(std::uint32_t id, bool& inserted);
  std::vector<Entry> entries_;
  std::size_t size_ = 0;
};

// What the buttons at each place of the window meant lately. A press answers what the player saw
// there: one on a button whose meaning at its place changed within the moment it takes to see
// the change (a few frames, and the double-click time) is not taken, nor a press that went down
// before the change; the button shows what it is now.
class PressGuard {
 public:
  // The least frames and seconds a meaning stands at its place before a press on it is taken.
  static constexpr int FRAMES = 3;

  // Notes that the button at `place` means `meaning` in frame `frame` at time `now` (seconds);
  // true when a press on it now stands. `moment`: the double-click time. `pointer_down_at`: when
  // the pointer's press that makes this click went down, for a click of the pointer.
  bool note(std::uint64_t place, std::uint64_t meaning, int frame, double now, double moment,
            std::optional<double> pointer_down_at);

 private:
  struct Entry {
    std::uint64_t meaning = 0;
    int seen_frame = 0;
    double seen_at = 0;
    std::optional<int> changed_frame;
    double changed_at = 0;
  };
  std::vector<std::pair<std::uint64_t, Entry>> entries_;  // by place, in no order
  int pruned_frame_ = 0;
};

// What a widget needs of the window besides ImGui's current context.
// What the drawing keeps from one frame to the next, and what a frame asks of the next one.
struct DrawingState {
  Animations animations;  // the widgets' eased values (hover, selection, the page veil), by widget
  PressGuard presses;     // what the buttons at each place meant lately
  Vec2 scene_offset;      // the background's parallax, eased a little every frame
  // The top of the Home card as last laid out: the header fits itself above it.
  std::optional<float> home_card_top;
  // The cards the page drew this frame, which the notices keep clear of.
  std::vector<Rect> cards;
  bool repaint_soon = false;    // something drawn this frame wants the next one at once
  bool page_animating = false;  // the page drawn this frame moves by itself: frames every 33 ms
};

struct Ui {
  host::FontBook& fonts;
  DrawingState& drawing;
  double now = 0;  // the input clock, seconds since the window opened
  // The window's own clock at this frame, which the times the state keeps are taken on.
  std::chrono::steady_clock::time_point instant = std::chrono::steady_clock::now();
  // The time self-running motion (pulses, glows) is painted at: it holds still while the
  // window idles, so that idle frames come out identical and are not drawn again.
  std::optional<double> scene_time = std::nullopt;
  // When the last press of the primary button the toolkit took came, in seconds on the host's
  // clock of presses (WindowHost::pointer_pressed_at); none where it cannot tell.
  std::optional<double> pressed_at = std::nullopt;
  double motion_time() const { return scene_time.value_or(now); }
};

struct Response {
  Rect rect;
  bool clicked = false;
  bool hovered = false;
  bool held = false;
};

enum class ButtonKind : std::uint8_t { Plain = 0, Primary = 1, Danger = 2 };

struct ButtonColours {
  Colour fill, outline, label;
  bool operator==(const ButtonColours&) const = default;
};
// The kind's fill, outline and label colour at hover value h, pressed or not, enabled or not.
ButtonColours button_colours(ButtonKind kind, float h, bool enabled, bool pressed);
// The size a styled button takes for a label of that width, with a glyph of that width or none.
Vec2 styled_button_size(float label_width, std::optional<float> glyph_width);

struct SwitchLook {
  Colour track, knob;
  float knob_x;  // centre, from the switch's left edge
};
SwitchLook toggle_switch_look(float on, float h, float width = 42);

// A soft glow: centre colour fading to nothing at an elliptical rim (29 rim vertices, the
// first and last coinciding; 28 triangles).
struct GlowMesh {
  std::array<MeshVertex, 30> vertices;
  std::array<std::uint16_t, 84> indices;
};
GlowMesh circle_fan(float cx, float cy, float rx, float ry, Colour centre);
void circle_fan_mesh(Painter& painter, float cx, float cy, float rx, float ry, Colour centre);

struct GradientMesh {
  std::array<MeshVertex, 4> vertices;
  std::array<std::uint16_t, 6> indices;
};
// From a at the top (vertical) or left edge to b at the bottom or right edge.
GradientMesh gradient_rect(Rect r, Colour a, Colour b, bool vertical);
void gradient_rect_mesh(Painter& painter, Rect r, Colour a, Colour b, bool vertical);

// Upper-case mapping of whole texts and of one letter (full mapping; of a letter whose
// upper case is two letters, only the first).
std::string upper_case(std::string_view text);
char32_t upper_first(char32_t c);
// The first code point of a UTF-8 text (U+FFFD for a broken sequence), none when empty.
std::optional<char32_t> first_code_point(std::string_view text);
using core::utf8;

// ImGui (1.86) activates a focused button with Space only; the window's buttons take Enter
// as well. True when the item `id` has the keyboard focus, shown, and Enter went down.
bool entered_on(std::uint32_t id);
// Takes the press of key `key_index` (an io.KeysDown index) away from the rest of the frame:
// what reads it later sees the key held, not pressed.
void consume_key_press(int key_index);
// ImGui's button behaviour for an item already added, with Enter as a further activation.
bool button_behaviour(const Rect& r, std::uint32_t id, bool* hovered, bool* held);

// The keyboard's window: the frame's own window takes the keyboard while no window has it, so
// that Tab, the arrows and Space reach its controls before any has been clicked.
void keyboard_starts_here();
// The keyboard is on a control of the current window's dialog or area other than `id`.
bool keyboard_on_other_control(std::uint32_t id);
// The control of the current window the keyboard is on; 0 when it is on none of them.
std::uint32_t keyboard_control_here();

// What the window's own widgets need of Dear ImGui beyond its public interface, in one place.
// An item of `size` at the cursor that takes that room: a button (a click, Space or Enter
// presses it) when `clickable`, else only hovered.
Response item_at_cursor(std::uint32_t id, Vec2 size, bool clickable);
// A button of `size` at the cursor whose words say what it does (`meaning`): a press on it counts
// only once that meaning has stood at its place for a moment (PressGuard).
Response button_at_cursor(Ui& ui, std::uint32_t id, Vec2 size, bool clickable, std::string_view meaning);
// An item over `r` that takes no room in the layout, found by the pointer and the keyboard.
Response hit_area(const Rect& r, std::uint32_t id, bool clickable);
// A strip that whatever is drawn later over it takes the pointer from; true on the press itself.
bool grab_area(const Rect& r, std::uint32_t id);
// The identity of a number in the current window.
std::uint32_t id_of(int n);
// The last item takes the mouse wheel for itself rather than leaving it to scroll its window.
void keep_mouse_wheel();
// Puts the current window in front of every other.
void bring_window_to_front();
// The current window's own font scale.
float window_font_scale();
// Where widgets that fill the width stop in the current window, narrowed for a stretch and put
// back after it.
struct ContentEdge {
  float content = 0, work = 0;
};
ContentEdge narrow_content(float right);
void restore_content(const ContentEdge& kept);

// The lines a text breaks into at `width` points in the font `style` names: between words (at
// blanks, and after a hyphen) and at its own line breaks, never inside a word ("1.9.0",
// "research-lock.json") unless the word alone is wider than the line. Views of the text, without
// the blanks broken at.
std::vector<std::string_view> wrap_lines(host::FontBook& fonts, const TextStyle& style, std::string_view text,
                                         float width);
// The text in the current font, wrapped at the available width by wrap_lines, as one item.
void wrapped_text(std::string_view text);

// A text in at most two lines, wrapped at `wrap` as wrap_lines wraps it; when more is left,
// the second line takes the rest cut to fit with an ellipsis. The lines are views of the text.
struct TwoLines {
  std::array<std::string_view, 2> lines;
  std::size_t count = 0;
  std::string cut;  // the second line when the text was cut, ellipsis included
  bool was_cut() const { return !cut.empty(); }
  std::string_view line(std::size_t i) const {
    return i == 1 && was_cut() ? std::string_view(cut) : lines[i];
  }
};
TwoLines two_lines(host::FontBook& fonts, const TextStyle& style, std::string_view text, float wrap);

// The widgets. `glyph` 0 means none. `meaning`: what the button does, when its words say more
// (a count); a press is taken once it has stood a moment at its place (PressGuard). Empty: its
// label.
Response styled_button(Ui& ui, ButtonKind kind, char32_t glyph, std::string_view label, bool enabled,
                       std::string_view meaning = {});
void action_button(Ui& ui, ActionList& actions, ButtonKind kind, char32_t glyph, std::string_view label,
                   bool enabled, Action action);
// The game's start, which every Play button begins and the status panel's big Play button
// carries on: a Play that goes away with the keyboard on it hands the keyboard there.
inline constexpr std::string_view PLAY_WORK = "play";
Response link_button(Ui& ui, std::string_view label);
// The toolkit's own button, for what is drawn with the toolkit's widgets (the character cards,
// the launcher-account panel): named by its label for readers, greyed out when not enabled; a
// click, Space, Enter or keypad Enter presses it. True when pressed.
bool toolkit_button(std::string_view label, bool enabled = true);
Response icon_button(Ui& ui, char32_t glyph, std::string_view tooltip);
// The hover text beside the pointer: a padded box kept clear of the window's edges. With a wrap
// width the text wraps there (the toolkit's tooltip width for longer hints).
void hover_text(std::string_view text, float wrap_width = 0);
// A combo box, named `name` for readers, showing `value`; its open list keeps a padded edge and
// the theme's item spacing, whatever the area around it has pushed (a list laid out tight
// clips its last entry). Enter opens it as Space and a click do. end_combo_list closes what
// begin_combo_list began, open or not.
bool begin_combo_list(std::string_view name, const char* id, std::string_view value, int flags = 0);
void end_combo_list(bool open);
// An item of an open combo box's list: true when picked (a click, Space or Enter). The chosen
// item is where the keyboard starts in the list.
bool combo_item(std::string_view label, bool chosen);
// The keyboard starts in the open list at the item just laid out.
void keyboard_starts_at_last_item();
// The keyboard moves to the control just laid out, scrolled into sight (a confirmation that
// shows takes it, as a dialog would).
void keyboard_to_last_item();

// A slider or a number field over whole numbers from `low` to `high`: the arrows move it while
// the keyboard is on it, and a reader sets it (kept within the range). Its value is told as
// the number and `unit`. True when the value changed.
struct NumberControl {
  const char* id;
  std::string_view name;
  int low, high;
  bool drag = false;  // a number field dragged sideways, not a slider
  std::string_view unit = {};
};
bool number_control(const NumberControl& control, int& value);

// A one-line text field bound to `text`, named `name` for readers: a reader's edits go into
// the live text, the caret is told, a password field tells only its length.
struct TextInput {
  std::string_view name;
  const char* hint = "";
  std::size_t max_bytes = 1024;
  // At most this many characters (0: no bound but the bytes): an edit that would go past it,
  // a paste as typing, keeps what fits of what it adds.
  std::size_t max_chars = 0;
  bool password = false;
  bool enter_returns = false;  // Enter is reported, and lets the field go
};
struct TextInputResult {
  bool edited = false;
  bool entered = false;
};
TextInputResult text_input(const char* id, std::string& text, const TextInput& input);
// What of an edit from `before` to `after` goes past `max_chars` characters: the bytes of
// `after` to take out, from the first that does not fit of what the edit added (a text
// already too long before loses its end). What it added ends at `caret` (a byte of `after`)
// when that is known. None when it fits.
struct Overflow {
  std::size_t at = 0, bytes = 0;
};
std::optional<Overflow> edit_overflow(std::string_view before, std::string_view after, std::size_t max_chars,
                                      std::optional<std::size_t> caret = std::nullopt);
// The field taking the typing shows its own text cursor: CARET_WIDTH wide in #C0DEFF, on for
// CARET_BLINK_HALF seconds and off for as long.
inline constexpr float CARET_WIDTH = 2;
inline constexpr double CARET_BLINK_HALF = 0.5;
// Seconds until the text cursor drawn in this frame blinks on or off; none when none was drawn.
std::optional<double> text_caret_change_in();
// Inner padding of a hover text, and the least room it keeps from the window's edges.
inline constexpr Vec2 HOVER_TEXT_PADDING{10, 6};
inline constexpr float HOVER_TEXT_MARGIN = 8;
void toggle_switch(Ui& ui, bool& value, std::string_view name);
void caption(Ui& ui, std::string_view text, Colour colour);
void muted_text(Ui& ui, std::string_view text);
void page_heading(Ui& ui, std::string_view text);
void icon_label(Ui& ui, char32_t glyph, float size, Colour colour);
Response key_value_row(Ui& ui, std::string_view key, std::string_view value);
void dialog_title(Ui& ui, char32_t glyph, std::string_view title);
void paint_button_label(Painter& painter, Rect rect, std::string_view text, char32_t glyph, Colour colour);

// The one-row chooser: segments side by side in a tray; clicking one stores its value.
struct SegmentColours {
  Colour fill, label;
};
SegmentColours segment_colours(float sel, float hv);
// A tab of a row of tabs: its label on a segment's rounded fill while selected, hovered as a
// segment is. Clicked also when already selected. Readers hear it as one choice of its row's
// group.
Response tab_button(Ui& ui, std::string_view id, std::string_view label, bool selected);
// Draws the segments, a group named `name` (its row's) for readers; the index of the segment
// clicked this frame, if any.
std::optional<std::size_t> segmented_control_row(Ui& ui, std::string_view name,
                                                 std::span<const std::string_view> labels,
                                                 std::optional<std::size_t> selected);

// True while the toolkit moves the keyboard in a later frame: a widget asked for it, or a
// move or activation waits for the next frame, and no widget has taken it yet.
bool keyboard_move_pending();
// True while a window drawn this frame shows for the first time, or not yet: it is in its place
// for the pointer once a frame has shown it.
bool window_appearing();

template <typename T, std::size_t N>
void segmented_control(Ui& ui, std::string_view name, T& bound,
                       const std::array<std::pair<T, std::string_view>, N>& options) {
  static_assert(N >= 2 && N <= 4);
  std::array<std::string_view, N> labels;
  std::optional<std::size_t> selected;
  for (std::size_t i = 0; i < N; ++i) {
    labels[i] = options[i].second;
    if (!selected && options[i].first == bound) selected = i;
  }
  auto clicked = segmented_control_row(ui, name, labels, selected);
  if (clicked && !(options[*clicked].first == bound)) bound = options[*clicked].first;
}

}  // namespace loader::app
