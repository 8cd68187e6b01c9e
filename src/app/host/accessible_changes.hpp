// What readers are told when a new frame of the accessibility record replaces the last one:
// which widgets keep their accessible (by identity), which left and which came, and every change
// of those kept, in the order the bridge tells them. Nothing here speaks ATK: the bridge turns
// each `Told` into the desktop's events.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/host/accessibility_bridge.hpp"

namespace loader::app::host {

// What a role carries besides a name and states.
bool has_value(AccessibleRole role);      // a number (progress bars, sliders)
bool is_entry(AccessibleRole role);       // an editable text
bool has_text(AccessibleRole role);       // a text read as one (a field's, a combo box's choice)
bool is_checkable(AccessibleRole role);   // checked rather than selected
bool has_selection(AccessibleRole role);  // children chosen among (the pages, a list, an open combo box)

// The states a change is told of.
enum class ToldState : std::uint8_t { Enabled, Selected, Checked, Expanded, Focused, Showing, Busy, Defunct };

struct Told {
  enum class Kind : std::uint8_t {
    WindowName,        // the window's title became `text`
    WindowActive,      // the window became active (`on`) or not
    Gone,              // `node` of the last frame left: it is defunct
    ChildRemoved,      // `node` of the last frame left `parent`, where it was child `at`
    ChildAdded,        // `node` came into `parent` as child `at`
    Name,              // `node`'s name became `text`
    Description,       // `node`'s description became `text`
    State,             // `node`'s `state` became `on`
    SelectionChanged,  // which of `node`'s children are chosen changed
    ValueChanged,      // `node`'s number changed
    TextRemoved,       // `count` characters, `text`, left `node`'s text at `at`
    TextInserted,      // `count` characters, `text`, came into `node`'s text at `at`
    CaretMoved,        // `node`'s caret moved to `at`
    TextSelectionChanged,
    BoundsChanged,
  };
  Kind kind = Kind::Name;
  // The node in the new frame, but for Gone and ChildRemoved, where it is the last frame's. A
  // parent is the new frame's; -1 is the window.
  int node = -1;
  int parent = -1;
  ToldState state = ToldState::Enabled;
  bool on = false;
  int at = 0, count = 0;
  std::string text = {};
  bool operator==(const Told&) const = default;
};

// The dialog that holds the keyboard while the window is active: the last one shown (one opened
// from another lies above it). Readers take a dialog without the active state for one left
// behind, as a desktop toolkit's dialog window is active while it has the focus.
std::optional<std::size_t> active_dialog(const AccessibleFrame& frame);

// Each widget's identity, which its accessible is kept by from frame to frame: its group's, its
// role, and the toolkit's id of a control, the name of a group or a notification (another
// name is another one, and so is a notification's next telling), or else (a text) nothing; then
// its count among its group's widgets of the same.
std::vector<std::uint64_t> keys_of(std::span<const AccessibleNode> nodes);

struct FrameChanges {
  std::vector<std::uint64_t> keys;  // of the new frame's nodes
  // For each of the new frame's nodes, the last frame's node whose accessible it keeps.
  std::vector<std::optional<std::size_t>> kept_from;
  std::vector<Told> told;  // in the order readers are told
};

// What changed from `was` (whose keys are `was_keys`) to `is`. Readers are told the window's
// changes, those that left (only where their parent stays: a group's own go with it), those
// that came (into a parent that was there), each change of a kept widget, and then a notice or
// a dialog that shows up and a new widget that has the keyboard.
FrameChanges compare_frames(const AccessibleFrame& was, std::span<const std::uint64_t> was_keys,
                            const AccessibleFrame& is);

}  // namespace loader::app::host
