// What readers are told when a new frame of the accessibility record replaces the last one:
// which widgets keep their accessible (by identity), which left and which came, and every change
// of those kept, in the order the bridge tells them. Nothing here speaks ATK: the bridge turns
// each `Told` into the desktop's events.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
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
  // An insert of a character the keyboard typed: its number in the running count (0: none).
  std::uint32_t typed = 0;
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
// that came (into a parent that was there), each change of a kept widget, then a notice or a
// dialog that shows up and a new widget that has the keyboard, and last the new descriptions of
// widgets the keyboard is not on.
FrameChanges compare_frames(const AccessibleFrame& was, std::span<const std::uint64_t> was_keys,
                            const AccessibleFrame& is);

// A change of a field's text: an insert, a removal, the caret or the selection.
bool is_text_change(Told::Kind kind);

// When readers are told each change of a frame. A reader that finds several inserts waiting for
// one field speaks only the newest, and a slow frame takes in several typed characters at once:
// each typed character's insert is told no sooner after the typed insert before it than its
// character came after that one's (up to MOST_GAP), as a toolkit's field tells each key as it
// comes. A change of
// a text (an insert, a removal, the caret, the selection) waits for the text's changes before it;
// the rest is told at once.
class TypingPace {
 public:
  using Clock = std::chrono::steady_clock;
  // The moment for each of `told`, the changes of a frame taken in at `now`, whose typed
  // characters came as `typed` says.
  std::vector<Clock::time_point> moments(std::span<const Told> told, std::span<const TypedCharacter> typed,
                                         Clock::time_point now);
  // A reader takes in an insert within this (tens of milliseconds, under load): a character
  // typed after a pause is told at once, not as late as the one before it was.
  static constexpr std::chrono::milliseconds MOST_GAP{250};

 private:
  // The last typed insert: when it is told, and when its character came.
  std::optional<std::pair<Clock::time_point, Clock::time_point>> last_typed_;
  Clock::time_point text_until_{};  // the last change of a text is told then
};

}  // namespace loader::app::host
