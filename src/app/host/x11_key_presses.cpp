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
  return ok;
}

}  // namespace

void keep_quick_key_presses() {
  Display* display = glfwGetX11Display();
  if (display == nullptr) return;
  presses = KeyPresses{};
  presses.display = display;
  presses.core = XESetWireToEvent(display, KeyPress, key_press_from_wire);
}

}  // namespace loader::app::host
