// The window on the desktop's accessibility bus (AT-SPI, through the ATK bridge): screen
// readers see an application holding one frame, and under it the widgets each frame
// recorded, with their roles, names, states, values and places on the screen.
//
// The frame never waits for it. The bridge runs its own GLib thread, which answers every
// query from the last frame handed over; a reader's "click" is kept until the next frame,
// which activates the widget as the keyboard would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  std::string value;  // a number for progress bars and sliders
  bool selected = false;
  bool enabled = true;
  bool focused = false;
  bool showing = true;  // not scrolled or clipped out of sight
  ScreenRect extents;
  // The toolkit's ids that activate it (0 when it takes no action) and of its window.
  std::uint32_t item = 0;
  std::uint32_t window = 0;
  bool operator==(const AccessibleNode&) const = default;
};

// One frame as readers see it. The widgets after a dialog are the dialog's own.
struct AccessibleFrame {
  std::string title;
  ScreenRect extents;
  bool active = false;
  std::vector<AccessibleNode> nodes;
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

  // Called by the frame after drawing; a frame like the last one costs a comparison.
  void publish(const AccessibleFrame& frame);
  // Called by the frame before drawing: queues the activations readers asked for since the
  // last frame with the toolkit, which runs them in the frame after.
  void apply_actions();

  struct Shared;

 private:
  explicit AccessibilityBridge(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  AccessibleFrame last_;
  bool published_ = false;
};

}  // namespace loader::app::host
