// The display server's input as the window reads it through GLFW: when each key and button
// press came by the server's clock, and the desktop's key repeat and double-click time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace loader::app::host {

// The server's clock: event times are 32-bit milliseconds that wrap round (every 49.7 days),
// made one count that does not. A time a little behind the last one read (events of another
// kind read later, a press handed on a millisecond late) is that much behind it, and leaves the
// count where it is.
class ServerClock {
 public:
  std::uint64_t at(std::uint32_t time);

 private:
  std::uint32_t last_ = 0;
  std::uint64_t count_ = 0;
  bool started_ = false;
};

// Starts reading the presses of keys and of the primary button as the server times them, on one
// clock. Call once GLFW has started, before the window's events are read; it does nothing where
// GLFW does not run on X11.
//
// GLFW reads keys through the X input method and, to drop the press an input method hands back
// a second time, drops a press of a key at the same server time as that key's last one. A key
// tapped several times within one millisecond (a remote desktop, an input method or a macro tool
// sending a burst, a slow frame catching up) is such a press each time: all but the first would
// be lost, with nothing in the window to tell. The display's own presses of one key are never
// doubled, so each is handed on a millisecond after that key's last press when it came within
// the same one; doubles an input method makes are not the display's and keep their time.
void watch_x11_input();

// When the last press of the key with that code (GLFW's scancode) came, on the server's clock;
// none where it cannot tell. A busy window reads a burst of typing at once, but the server timed
// each key as it was typed.
std::optional<std::chrono::milliseconds> key_press_time(int scancode);

// When the press of the primary button GLFW reports now came, in seconds: on the server's clock
// where it is watched, else GLFW's clock as the press is reported; none where it cannot tell.
// GLFW tells a press when the window reads it, which a busy window does late: two presses of one
// double-click read a frame apart look slower than they were.
std::optional<double> take_press_time();

// How a held key repeats on this desktop now: after `delay`, once each `interval`; no `delay`
// where the desktop repeats no key. The display server's setting, which every other window on
// the desktop follows (it makes their repeats) and the player may change at any time (`xset r
// rate`, `xset -r`); none where GLFW does not run on X11.
struct KeyRepeat {
  std::optional<std::chrono::milliseconds> delay;
  std::chrono::milliseconds interval{};
};
std::optional<KeyRepeat> desktop_key_repeat();

// The double-click time the desktop sets for its programs now (the XSETTINGS value
// Net/DoubleClickTime, as a desktop toolkit reads it); none where no settings manager runs or
// it sets none.
std::optional<std::chrono::milliseconds> desktop_double_click_time();
// The integer setting `name` in the bytes of an XSETTINGS property; none where it is not there
// or the bytes are not such a property.
std::optional<std::int32_t> xsettings_integer(std::span<const std::uint8_t> property, std::string_view name);

}  // namespace loader::app::host
