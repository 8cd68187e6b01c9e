// What a screen reader is told about the window, recorded per frame. The host's
// accessibility bridge hands each frame's record to the desktop's accessibility service;
// tests read a page from it as such a reader would.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/drawing/paint.hpp"

namespace loader::app::a11y {

enum class Role : std::uint8_t {
  Button,
  Link,
  Label,
  Heading,
  ProgressIndicator,
  Selectable,
  Switch,
  Slider,
  ComboBox,
  TextField,
  PasswordField,
  Image,
  Dialog,
  Notice,    // a message that comes and goes by itself
  PageTab,   // a sidebar entry, which shows its page
  PageTabs,  // the sidebar's list of pages
  Page,      // the page shown, holding its widgets
};

// The values a slider takes (none when `low == high`).
struct Range {
  double low = 0, high = 0, step = 0;
  bool operator==(const Range&) const = default;
};

struct Node {
  Role role;
  std::string name;
  std::string value;
  bool selected = false;
  bool enabled = true;
  bool focused = false;  // the keyboard's place: Enter or Space acts on it
  bool shown = true;     // not scrolled or clipped out of sight
  Rect rect;             // where the widget lies, for pointing at it
  // The toolkit's ids of the widget (0 for text that takes no action) and of its window,
  // through which the accessibility layer activates it as the keyboard would.
  std::uint32_t id = 0;
  std::uint32_t window = 0;
  // The node it lies in (a dialog, the page, the list of pages) by its place in the frame's
  // record, or -1 for the window itself.
  int parent = -1;
  Range range;
  bool operator==(const Node&) const = default;
};

// Adds a node for the widget just laid out (its rectangle is the toolkit's last item) to the
// current frame's record; a new frame starts a new record. Does nothing without a context.
void record(Role role, std::string_view name, std::string_view value = {}, bool selected = false,
            bool enabled = true);
// A slider just laid out, with the values it takes.
void record_slider(std::string_view name, std::string_view value, Range range);
// A group of the nodes recorded until `end_group`: the group's node lies at `rect` and holds
// them. A dialog holds the nodes after it up to the end of the frame.
void begin_group(Role role, std::string_view name, Rect rect);
void end_group();

// What a reader asked of a widget besides a click: a field's new text, a slider's new value.
// The host offers them before the frame draws; the widget they are for takes its own as it is
// laid out, and what no widget took is dropped with the frame.
void offer_edit(std::uint32_t id, std::string text);
// The edit offered for the widget just laid out, if any; taken once.
std::optional<std::string> take_edit();
// The same for a slider: the number a reader asked for (an edit that is no number is dropped).
std::optional<double> take_value();

// A widget that acts (a button, a field, a tab, ...), where the keyboard stops.
bool is_control(Role role);

// Tab and Shift+Tab move the keyboard to the next or previous control in the record's order
// (only the open dialog's while one is open), coming round at the ends; a text field reached
// so takes the typing. Run after the frame is drawn. The toolkit's own Tab reaches only text
// fields and sliders within one area, so it is set aside.
void move_focus_on_tab();

// Where the current frame's record stands (nodes from there on are `frame_nodes()` past that
// count): a stretch of window copied from an earlier frame tells its nodes again with `add`.
std::size_t mark();
void add(const Node& node);
// The nodes of the frame drawn last (or being drawn), in drawing order.
std::span<const Node> frame_nodes();
// The first node of that role and name, if any.
const Node* find(Role role, std::string_view name);

}  // namespace loader::app::a11y
