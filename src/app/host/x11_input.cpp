#include "app/host/x11_input.hpp"

#include <GLFW/glfw3.h>

#include <array>
#include <deque>
#include <string>

// Last: Xlib's internal header defines min and max as macros.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

// GLFW's X11 connection (glfw3native.h declares it, but its X11 part also wants the RandR
// headers, which nothing here needs).
extern "C" Display* glfwGetX11Display(void);

namespace loader::app::host {

std::uint64_t ServerClock::at(std::uint32_t time) {
  if (!started_) {
    started_ = true;
    last_ = time;
    count_ = time;
    return count_;
  }
  // Within half the range ahead of the last time is after it; the rest is behind it.
  const std::uint32_t ahead = time - last_;
  if (ahead < 0x80000000u) {
    count_ += ahead;
    last_ = time;
    return count_;
  }
  const std::uint32_t behind = last_ - time;
  return count_ > behind ? count_ - behind : 0;
}

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// The display's events are turned from their wire form with the display locked, one at a time,
// ahead of GLFW taking them in the same order.
struct Input {
  Display* display = nullptr;
  WireToEvent key_core = nullptr, button_core = nullptr;
  ServerClock clock;
  // Per key code, the server time its last press was handed on with, and that press on the clock.
  std::array<std::uint32_t, 256> key_last{};
  std::array<std::uint64_t, 256> key_pressed{};
  // Each press of the primary button's time, waiting for GLFW's report of it.
  std::deque<double> presses;
};
Input input;

Bool key_press_from_wire(Display* d, XEvent* event, xEvent* wire) {
  const Bool ok = input.key_core(d, event, wire);
  if (!ok || d != input.display || event->type != KeyPress) return ok;
  std::uint32_t& last = input.key_last[event->xkey.keycode & 0xFFu];
  const std::uint32_t ahead = std::uint32_t(event->xkey.time) - last;
  if (last != 0 && (ahead == 0 || ahead >= 0x80000000u)) event->xkey.time = Time(last + 1u);
  last = std::uint32_t(event->xkey.time);
  input.key_pressed[event->xkey.keycode & 0xFFu] = input.clock.at(last);
  return ok;
}

Bool button_press_from_wire(Display* d, XEvent* event, xEvent* wire) {
  const Bool ok = input.button_core(d, event, wire);
  if (!ok || d != input.display || event->type != ButtonPress || event->xbutton.button != Button1) return ok;
  // Presses GLFW never reports (another window's) are not left to pile up.
  if (input.presses.size() >= 64) input.presses.pop_front();
  input.presses.push_back(double(input.clock.at(std::uint32_t(event->xbutton.time))) / 1000.0);
  return ok;
}

}  // namespace

void watch_x11_input() {
  Display* display = glfwGetX11Display();
  if (display == nullptr) return;
  input = Input{};
  input.display = display;
  input.key_core = XESetWireToEvent(display, KeyPress, key_press_from_wire);
  input.button_core = XESetWireToEvent(display, ButtonPress, button_press_from_wire);
}

std::optional<std::chrono::milliseconds> key_press_time(int scancode) {
  if (input.display == nullptr || scancode <= 0 || scancode > 255) return std::nullopt;
  const std::uint64_t at = input.key_pressed[std::size_t(scancode)];
  if (at == 0) return std::nullopt;
  return std::chrono::milliseconds(at);
}

std::optional<double> take_press_time() {
  if (input.display == nullptr) return glfwGetTime();
  if (input.presses.empty()) return std::nullopt;
  const double t = input.presses.front();
  input.presses.pop_front();
  return t;
}

std::optional<KeyRepeat> desktop_key_repeat() {
  Display* d = glfwGetX11Display();
  if (d == nullptr) return std::nullopt;
  XkbDescPtr keyboard = XkbAllocKeyboard();
  if (keyboard == nullptr) return std::nullopt;
  std::optional<KeyRepeat> repeat;
  // One request for both: whether keys repeat (the core protocol's auto-repeat mode is this
  // control), and how.
  if (XkbGetControls(d, XkbRepeatKeysMask | XkbControlsEnabledMask, keyboard) == Success &&
      keyboard->ctrls != nullptr) {
    const XkbControlsRec& c = *keyboard->ctrls;
    if ((c.enabled_ctrls & XkbRepeatKeysMask) == 0)
      repeat = KeyRepeat{};
    else if (c.repeat_delay > 0 && c.repeat_interval > 0)
      repeat =
          KeyRepeat{std::chrono::milliseconds(c.repeat_delay), std::chrono::milliseconds(c.repeat_interval)};
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return repeat;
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
