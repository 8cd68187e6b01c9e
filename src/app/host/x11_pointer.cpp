#include "app/host/x11_pointer.hpp"

#include <GLFW/glfw3.h>

#include <cstring>
#include <deque>
#include <string>

// Last: Xlib's internal header defines min and max as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

// GLFW's X11 connection (glfw3native.h declares it, but its X11 part also wants the RandR
// headers, which nothing here needs).
extern "C" Display* glfwGetX11Display(void);

namespace loader::app::host {

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// The display's events are turned from their wire form with the display locked, one at a time,
// ahead of GLFW taking them in the same order: each press's time waits here for GLFW's report.
struct PressTimes {
  Display* display = nullptr;
  WireToEvent core = nullptr;
  std::deque<double> waiting;
  // The server's clock, 32-bit milliseconds that wrap round, made a count that does not.
  std::uint32_t last = 0;
  std::uint64_t total = 0;
  bool started = false;
};
PressTimes presses;

Bool press_from_wire(Display* d, XEvent* event, xEvent* wire) {
  const Bool ok = presses.core(d, event, wire);
  if (!ok || d != presses.display || event->type != ButtonPress || event->xbutton.button != Button1)
    return ok;
  const auto now = std::uint32_t(event->xbutton.time);
  presses.total = presses.started ? presses.total + std::uint32_t(now - presses.last) : now;
  presses.last = now;
  presses.started = true;
  // Presses GLFW never reports (another window's) are not left to pile up.
  if (presses.waiting.size() >= 64) presses.waiting.pop_front();
  presses.waiting.push_back(double(presses.total) / 1000.0);
  return ok;
}

}  // namespace

void note_press_times() {
  Display* display = glfwGetX11Display();
  if (display == nullptr) return;
  presses = PressTimes{};
  presses.display = display;
  presses.core = XESetWireToEvent(display, ButtonPress, press_from_wire);
}

std::optional<double> take_press_time() {
  if (presses.display == nullptr) return glfwGetTime();
  if (presses.waiting.empty()) return std::nullopt;
  const double t = presses.waiting.front();
  presses.waiting.pop_front();
  return t;
}

std::optional<std::int32_t> xsettings_integer(std::span<const std::uint8_t> p, std::string_view name) {
  if (p.size() < 12) return std::nullopt;
  const bool big = p[0] != 0;  // the first byte tells the order of the rest
  auto card = [&](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const std::uint32_t b = p[at + std::size_t(big ? i : bytes - 1 - i)];
      v = (v << 8) | b;
    }
    return v;
  };
  auto padded = [](std::size_t n) { return (n + 3) & ~std::size_t(3); };
  const std::uint32_t count = card(8, 4);
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (p.size() - at < 4) return std::nullopt;
    const std::uint8_t type = p[at];
    const std::size_t name_length = card(at + 2, 2);
    at += 4;
    if (p.size() - at < padded(name_length) + 4) return std::nullopt;
    const std::string_view setting(reinterpret_cast<const char*>(p.data() + at), name_length);
    at += padded(name_length) + 4;  // and the serial of its last change
    std::size_t value_length = 0;
    if (type == 0 || type == 2) {
      value_length = type == 0 ? 4 : 8;  // an integer, or a colour's four 16-bit parts
    } else if (type == 1) {
      if (p.size() - at < 4) return std::nullopt;
      value_length = 4 + padded(card(at, 4));
    } else {
      return std::nullopt;
    }
    if (p.size() - at < value_length) return std::nullopt;
    if (type == 0 && setting == name) return std::int32_t(card(at, 4));
    at += value_length;
  }
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> desktop_double_click_time() {
  Display* d = glfwGetX11Display();
  if (d == nullptr) return std::nullopt;
  const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(d));
  const Window owner = XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False));
  if (owner == None) return std::nullopt;
  const Atom settings = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The manager may leave between the two calls: its window's errors are not the window's.
  XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const int got = XGetWindowProperty(d, owner, settings, 0, 1 << 16, False, settings, &type, &format, &count,
                                     &after, &data);
  XSync(d, False);
  XSetErrorHandler(before);
  std::optional<std::int32_t> ms;
  if (got == Success && data != nullptr && format == 8)
    ms = xsettings_integer(std::span<const std::uint8_t>(data, count), "Net/DoubleClickTime");
  if (data != nullptr) XFree(data);
  if (!ms || *ms <= 0 || *ms > 5000) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

}  // namespace loader::app::host
