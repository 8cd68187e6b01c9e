// Quick presses of one key through an X11 input method, each reaching the window.
#pragma once

#include <chrono>
#include <optional>

namespace loader::app::host {

// GLFW reads keys through the X input method and, to drop the press an input method hands
// back a second time, drops a press of a key at the same server time as that key's last one.
// A key tapped several times within one millisecond (a remote desktop, an input method or a
// macro tool sending a burst, a slow frame catching up) is such a press each time: all but the
// first would be lost, with nothing in the window to tell. The display's own presses of one key
// are never doubled, so each is handed on a millisecond after that key's last press when it
// came within the same one; doubles an input method makes are not the display's and keep
// their time. Call once GLFW has started, before the window's events are read; it does nothing
// where GLFW does not run on X11.
void keep_quick_key_presses();

// When the last press of the key with that code (GLFW's scancode) came, by the display
// server's clock made one that does not wrap; none where it cannot tell. A busy window reads a
// burst of typing at once, but the server timed each key as it was typed.
std::optional<std::chrono::milliseconds> key_press_time(int scancode);

}  // namespace loader::app::host
