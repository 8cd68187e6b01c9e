/*
 * Looks through the top-level windows of the X display named by DISPLAY for one whose title equals
 * the given text, restores it when minimised, and asks the window manager to activate it.
 * focus_existing_window sets an error handler that does nothing, lists windows with
 * top_level_windows, skips those neither mapped nor minimised, and compares titles from
 * window_title. window_property is the one reader the helpers share to fetch a property's raw
 * bytes. The earlier error handler is put back on every return.
 */
#include "platform/window_focus.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace loader::platform {

namespace {

// A missing or dead display must never end the program: Xlib's default handlers exit.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

// The empty vector stands for a missing property, a type other than `type`, or a failed read.
std::vector<unsigned char> window_property(Display* d, Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> out;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    // Xlib hands back format-32 items as longs, so three atoms on a 64-bit host take 3 × 8 = 24
    // bytes; format 8 takes one byte each.
    std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    out.assign(data, data + count * unit);
  }
  // Freed whenever Xlib set it, even when the call did not succeed.
  if (data != nullptr) XFree(data);
  return out;
}

std::string window_title(Display* d, Window w) {
  auto utf8 =
      window_property(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False));
  if (!utf8.empty()) return std::string(utf8.begin(), utf8.end());
  auto plain = window_property(d, w, XA_WM_NAME, XA_STRING);
  return std::string(plain.begin(), plain.end());
}

// The window manager's list of client windows, or (without one) the children of the root.
std::vector<Window> top_level_windows(Display* d, Window root) {
  std::vector<Window> out;
  auto list = window_property(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW);
  if (!list.empty()) {
    // The bytes are longs (format 32), so their count over sizeof(unsigned long) gives the number
    // of windows.
    const auto* ids = reinterpret_cast<const unsigned long*>(list.data());
    out.assign(ids, ids + list.size() / sizeof(unsigned long));
    return out;
  }
  Window root_ret = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, root, &root_ret, &parent, &children, &n) && children != nullptr) {
    out.assign(children, children + n);
    XFree(children);
  }
  return out;
}

bool is_minimised(Display* d, Window w) {
  Atom wm_state = XInternAtom(d, "WM_STATE", False);
  auto state = window_property(d, w, wm_state, wm_state);
  // The first long of WM_STATE is the ICCCM state; IconicState marks a minimised window.
  if (state.size() >= sizeof(long) && *reinterpret_cast<const long*>(state.data()) == IconicState)
    return true;
  Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  auto net = window_property(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM);
  const auto* atoms = reinterpret_cast<const unsigned long*>(net.data());
  for (std::size_t i = 0; i < net.size() / sizeof(unsigned long); ++i)
    if (atoms[i] == hidden) return true;
  return false;
}

}  // namespace

bool focus_existing_window(std::string_view title) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  // Installed before the display opens so that errors from every call below are ignored, not
  // fatal.
  auto previous = XSetErrorHandler(ignore_x_error);
  Display* d = XOpenDisplay(name);
  if (d == nullptr) {
    XSetErrorHandler(previous);
    return false;
  }
  Window root = DefaultRootWindow(d);
  Window found = 0;
  for (Window w : top_level_windows(d, root)) {
    // A window taken off the screen (one that is closing) is not there to show; a minimised
    // one is.
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, w, &attributes)) continue;
    // An unmapped window still counts when WM_STATE or _NET_WM_STATE says it is minimised.
    if (attributes.map_state == IsUnmapped && !is_minimised(d, w)) continue;
    if (window_title(d, w) == title) {
      found = w;
      break;
    }
  }
  bool sent = false;
  if (found != 0) {
    // Mapped and raised before the activation request, so the window manager has a visible window
    // to activate.
    if (is_minimised(d, found)) XMapRaised(d, found);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = found;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // the request comes from a pager-like tool: honoured without a timestamp
    ev.xclient.data.l[1] = CurrentTime;
    // Sent to the root with these masks, as the window manager listens there; `sent` tells only
    // that the event went out, not that the window manager acted on it.
    sent = XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev) != 0;
    XRaiseWindow(d, found);
    // The server takes the requests, and any error goes to the ignoring handler, before the
    // display is closed.
    XSync(d, False);
  }
  XCloseDisplay(d);
  XSetErrorHandler(previous);
  return sent;
}

}  // namespace loader::platform
