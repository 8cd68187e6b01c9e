// The window on the desktop's accessibility bus (AT-SPI, through the ATK bridge): screen
// readers see an application holding one frame, and under it the widgets each frame
// recorded, with their roles, names, states, values and places on the screen.
//
// The frame never waits for it. The bridge runs its own GLib thread, which answers every query
// from the last frame handed over; what a reader asks (a click, the keyboard's place, a field's
// edit or selection, a slider's value) is queued for the frames that follow, which do each in
// turn. Each key the window takes goes first to the readers' key listeners, as a desktop
// toolkit hands it, and the window keeps it (and what came after it) until they answer.
// A widget keeps its accessible from frame to frame by its identity (the toolkit's id of a
// control, the name of a group, a text's place in its group), so that a reader's hold on it
// and its actions stay with that widget however the others come and go.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/host/reader_action.hpp"
#include "app/host/repaint.hpp"

namespace loader::app::host {

enum class AccessibleRole : std::uint8_t {
  PushButton,
  Link,
  Label,
  Heading,
  ProgressBar,
  ListItem,
  ToggleButton,
  Slider,
  ComboBox,
  Entry,
  PasswordEntry,
  Image,
  Dialog,
  Notification,
  PageTab,
  PageTabList,
  Panel,  // the page shown, or widgets named together
  RadioButton,
  List,       // items to choose among, one under another
  Table,      // items to choose among in rows and columns
  TableCell,  // one of a table's items
};

// A rectangle on the screen, in the display server's pixels.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The window's top-left corner on the screen and the screen's pixels per point of the
// toolkit's coordinates.
struct ScreenPlacement {
  int x = 0, y = 0;
  float scale = 1;
};

struct AccessibleNode {
  AccessibleRole role = AccessibleRole::Label;
  std::string name;
  // A number for progress bars and sliders; the text of a field (a password's as one '*' a
  // character) or of a combo box's choice.
  std::string value;
  std::string description;
  bool selected = false;
  bool enabled = true;
  bool focused = false;
  bool showing = true;    // not scrolled or clipped out of sight
  bool expanded = false;  // a combo box with its list open
  bool busy = false;      // a dialog waiting for an answer
  int caret = -1;         // a field's caret, in characters
  // A field's selected characters, from the first to the one after the last (none: equal).
  int selection_start = -1, selection_end = -1;
  int level = 0;  // a heading's level: 1 a page's or a dialog's, 2 a part's
  // A notification's count of tellings: the same words told again are another notification.
  std::uint32_t told_times = 0;
  // A field taking the typing: a running count of the characters the keyboard typed, up to this
  // frame (0: not taking it). A change of its text by no more characters than were typed since
  // the last frame was typed, one key a character.
  std::uint32_t typed = 0;
  // The nodes whose words name it (a row's title beside its control), by their places in the
  // frame.
  std::vector<int> labels;
  // The nodes whose words describe it (a row's hint beside its control).
  std::vector<int> described_by;
  ScreenRect extents;
  // A field's text on the screen: the left edge of each character and the text's end, on the
  // line from `text_top`, `text_height` high.
  std::vector<int> character_edges;
  int text_top = 0, text_height = 0;
  // The toolkit's ids that activate it (0 when it takes no action) and of its window.
  std::uint32_t item = 0;
  std::uint32_t window = 0;
  // The node it lies in (a dialog, the page, the list of pages) by its place in the frame,
  // which comes before it; -1 for the frame itself.
  int parent = -1;
  double low = 0, high = 0, step = 0;  // a slider's range (none when low == high)
  bool operator==(const AccessibleNode&) const = default;
};

// A key the window takes, as readers' key listeners are told it (a desktop toolkit's key event).
struct KeyStroke {
  bool press = true;
  unsigned modifiers = 0;      // the X11 modifier mask: Shift 1, Lock 2, Control 4, Mod1 8, ...
  unsigned keysym = 0;         // the key's symbol, as X11 names it
  std::string text;            // the character it types, or else its symbol's name ("Tab")
  unsigned short keycode = 0;  // the keyboard's own code of the key
  unsigned time = 0;           // when, in milliseconds
};

// A character the keyboard typed: its number in the running count (AccessibleNode::typed),
// and when it came.
struct TypedCharacter {
  std::uint32_t number = 0;
  std::chrono::steady_clock::time_point came;
  bool operator==(const TypedCharacter&) const = default;
};

// One frame as readers see it.
struct AccessibleFrame {
  std::string title;
  ScreenRect extents;
  bool active = false;
  std::vector<AccessibleNode> nodes;
  // The last characters typed, in order: readers are told their inserts as they came.
  std::vector<TypedCharacter> typed;
  bool operator==(const AccessibleFrame&) const = default;
};

class AccessibilityBridge {
 public:
  // Starts the bridge's thread, which joins the accessibility bus; `repaint` wakes the frame
  // for a reader's action. Null when the session has no bus to find it on (no session bus,
  // no accessibility bus address, or NO_AT_BRIDGE=1 as the desktop's toolkits take it), or
  // when no thread can start.
  static std::unique_ptr<AccessibilityBridge> start(std::shared_ptr<RepaintSignal> repaint);
  ~AccessibilityBridge();
  AccessibilityBridge(const AccessibilityBridge&) = delete;
  AccessibilityBridge& operator=(const AccessibilityBridge&) = delete;

  // Called by the frame after drawing a frame that differs from the one handed over last (the
  // caller keeps that one and compares first): copies it for the bridge's thread.
  void publish(const AccessibleFrame& frame);
  // Called by the frame before drawing: what readers asked since the last call, in the order
  // they asked.
  std::vector<ReaderAction> take_actions();
  // Called as a key reaches the window, before the window acts on it: hands it to the readers'
  // key listeners, which the bridge's thread tells each key in turn, and returns at once. The
  // key's number among those handed, for its answer; 0 when no listener hears it (none listens,
  // or the window is off the bus), and the key is the window's.
  std::uint64_t hand_key(const KeyStroke& key);
  // The listeners' answer for key `serial` (true: one of them took it); none while they have
  // not answered. Each answer is taken once, in the order handed; an answer comes with a
  // repaint request when the window has not taken it by then.
  std::optional<bool> key_answer(std::uint64_t serial);
  // Waits until the listeners have answered every key up to `serial`, or until `until`.
  void wait_for_keys(std::uint64_t serial, std::chrono::steady_clock::time_point until);
  // The window stopped waiting for the keys up to `serial`: those not told yet are not told.
  void drop_keys(std::uint64_t serial);
  // True while a reader listens to keys: only then is a key worth describing for hand_key.
  bool wants_keys() const;

  struct Shared;

 private:
  explicit AccessibilityBridge(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace loader::app::host
