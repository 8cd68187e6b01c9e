// The keys a screen reader hears: every key the window takes goes first to the readers' key
// listeners, as a desktop toolkit hands them over, and a key one of them takes (a reader's own
// command) is kept from the window, with the characters it types.
#pragma once

#include <optional>
#include <set>

#include "app/host/accessibility_bridge.hpp"

namespace loader::app::host {

// A key event as GLFW reports it (key, scancode, action, modifiers), as the desktop names it:
// its symbol and text from the display server's keyboard map, with the lock keys' state. None
// where the display server cannot tell (not X11).
std::optional<KeyStroke> key_stroke(int key, int scancode, int action, int mods);

class ReaderKeys {
 public:
  // Called for each key event before the window queues it: true when a reader took it, and the
  // window leaves it alone. A key the window holds down always reaches it when let go, so that
  // no key stays down in the window; a key a reader took on its press is the reader's when let
  // go too.
  bool takes_key(AccessibilityBridge* bridge, int key, int scancode, int action, int mods);
  // Called for each typed character: true when the key that typed it was a reader's.
  bool takes_character() const { return characters_taken_; }
  // What takes_key does once the readers have answered: `taken` whether one of them took this
  // press, repeat or release (GLFW_PRESS, GLFW_REPEAT, GLFW_RELEASE) of `key`.
  bool settle(int key, int action, bool taken);
  // No reader listens (the window is off the bus): nothing is kept from the window.
  void forget();

 private:
  std::set<int> taken_, window_down_;
  bool characters_taken_ = false;
};

}  // namespace loader::app::host
