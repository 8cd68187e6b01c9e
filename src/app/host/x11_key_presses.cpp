#include "app/host/x11_key_presses.hpp"

#include <array>
#include <cstdint>

// Last: Xlib's internal header defines min and max as macros.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

// GLFW's X11 connection (glfw3native.h declares it, but its X11 part also wants the RandR
// headers, which nothing here needs).
extern "C" Display* glfwGetX11Display(void);

namespace loader::app::host {

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// The display's events are turned from their wire form with the display locked, one at a time.
struct KeyPresses {
  Display* display = nullptr;
  WireToEvent core = nullptr;
  std::array<std::uint32_t, 256> last{};  // per key code, the time its last press was handed on
  // The server's clock, 32-bit milliseconds that wrap round, made a count that does not, and
  // that count at each key's last press.
  std::uint32_t clock_last = 0;
  std::uint64_t clock = 0;
  std::array<std::uint64_t, 256> pressed{};
};
KeyPresses presses;

Bool key_press_from_wire(Display* d, XEvent* event, xEvent* wire) {
  const Bool ok = presses.core(d, event, wire);
  if (!ok || d != presses.display || event->type != KeyPress) return ok;
  std::uint32_t& last = presses.last[event->xkey.keycode & 0xFFu];
  // Server times are 32-bit milliseconds that wrap round: a time not after the last one is the
  // same or within half the range behind it.
  const std::uint32_t ahead = std::uint32_t(event->xkey.time) - last;
  if (last != 0 && (ahead == 0 || ahead >= 0x80000000u)) event->xkey.time = Time(last + 1u);
  last = std::uint32_t(event->xkey.time);
  // A time a little behind the last (one handed on a millisecond late) leaves the clock as it is.
  const std::uint32_t on = last - presses.clock_last;
  if (presses.clock == 0 || on < 0x80000000u) {
    presses.clock = presses.clock == 0 ? last : presses.clock + on;
    presses.clock_last = last;
  }
  presses.pressed[event->xkey.keycode & 0xFFu] = presses.clock;
  return ok;
}

}  // namespace

std::optional<std::chrono::milliseconds> key_press_time(int scancode) {
  if (presses.display == nullptr || scancode <= 0 || scancode > 255) return std::nullopt;
  const std::uint64_t at = presses.pressed[std::size_t(scancode)];
  if (at == 0) return std::nullopt;
  return std::chrono::milliseconds(at);
}

void keep_quick_key_presses() {
  Display* display = glfwGetX11Display();
  if (display == nullptr) return;
  presses = KeyPresses{};
  presses.display = display;
  presses.core = XESetWireToEvent(display, KeyPress, key_press_from_wire);
}

}  // namespace loader::app::host
