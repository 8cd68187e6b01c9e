// What a screen reader is told about the window, recorded per frame. The host's
// accessibility bridge hands each frame's record to the desktop's accessibility service;
// tests read a page from it as such a reader would.
#pragma once

#include <cstdint>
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
  Notice,  // a message that comes and goes by itself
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
  bool operator==(const Node&) const = default;
};

// Adds a node for the widget just laid out (its rectangle is the toolkit's last item) to the
// current frame's record; a new frame starts a new record. Does nothing without a context.
void record(Role role, std::string_view name, std::string_view value = {}, bool selected = false,
            bool enabled = true);
// Where the current frame's record stands (nodes from there on are `frame_nodes()` past that
// count): a stretch of window copied from an earlier frame tells its nodes again with `add`.
std::size_t mark();
void add(const Node& node);
// The nodes of the frame drawn last (or being drawn), in drawing order.
std::span<const Node> frame_nodes();
// The first node of that role and name, if any.
const Node* find(Role role, std::string_view name);

}  // namespace loader::app::a11y
