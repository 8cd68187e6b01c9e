#include "x11_windows.hpp"

#include <poll.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace loader::app {

namespace {
// Other tests open and close windows at the same time: a window that vanished between
// listing and asking is an expected error, not a reason for Xlib to end the test.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}
}  // namespace

XConnection::XConnection() : d(XOpenDisplay(nullptr)) {
  XSetErrorHandler(ignore_x_error);
}
XConnection::~XConnection() {
  if (d != nullptr) XCloseDisplay(d);
}

namespace {

// The top-level window that process `pid` shows with this title, or 0.
Window find_window(Display* d, std::string_view title, pid_t pid) {
  Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) return 0;
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  for (unsigned i = 0; i < n && found == 0; ++i) {
    char* name = nullptr;
    if (!XFetchName(d, children[i], &name) || name == nullptr) continue;
    bool same = title == name;
    XFree(name);
    if (!same) continue;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && count == 1 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid)
      found = children[i];
    if (data != nullptr) XFree(data);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

void watch_minimise_requests(XDisplay* d) {
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
}

bool wait_for_minimise_request(XDisplay* d, std::string_view title, pid_t pid,
                               std::chrono::milliseconds timeout) {
  const Atom change_state = XInternAtom(d, "WM_CHANGE_STATE", False);
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == ClientMessage && event.xclient.message_type == change_state &&
          event.xclient.data.l[0] == IconicState && event.xclient.window == find_window(d, title, pid))
        return true;
    }
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, 100);
  }
  return false;
}

bool has_window(XDisplay* d, std::string_view title, pid_t pid) {
  return find_window(d, title, pid) != 0;
}

bool has_focus(XDisplay* d, std::string_view title, pid_t pid) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  Window w = find_window(d, title, pid);
  return w != 0 && focus == w;
}

std::optional<WindowFacts> window_facts(XDisplay* d, std::string_view title, pid_t pid) {
  Window w = find_window(d, title, pid);
  if (w == 0) return std::nullopt;
  WindowFacts f;
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_class != nullptr) f.class_name = hint.res_class;
    if (hint.res_name != nullptr) f.instance_name = hint.res_name;
    XFree(hint.res_class);
    XFree(hint.res_name);
  }
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(d, w, &attrs)) {
    f.width = attrs.width;
    f.height = attrs.height;
    f.shown = attrs.map_state == IsViewable;
  }
  XSizeHints sizes{};
  long supplied = 0;
  if (XGetWMNormalHints(d, w, &sizes, &supplied) && (sizes.flags & PMinSize)) {
    f.min_width = sizes.min_width;
    f.min_height = sizes.min_height;
  }
  auto property = [&](const char* name, long longs, auto&& use) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, longs, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32)
      use(reinterpret_cast<const unsigned long*>(data), count);
    if (data != nullptr) XFree(data);
  };
  property("_NET_WM_ICON", 2, [&](const unsigned long* v, unsigned long n) {
    if (n == 2) {
      f.icon_width = int(v[0]);
      f.icon_height = int(v[1]);
    }
  });
  // Motif hints: flags, functions, decorations, ...; decorations count when flag 2 is set.
  property("_MOTIF_WM_HINTS", 5, [&](const unsigned long* v, unsigned long n) {
    if (n >= 3 && (v[0] & 2)) f.decorated = v[2] != 0;
  });
  return f;
}

void send_key_taps(XDisplay* d, std::string_view title, pid_t pid, const std::vector<std::string>& keys) {
  Window w = find_window(d, title, pid);
  if (w == 0) return;
  // Apart enough in time that neither a repeat nor a duplicate from an input method is read
  // into them, also across calls.
  static Time time = 1000;
  for (const std::string& name : keys) {
    for (int type : {KeyPress, KeyRelease}) {
      XEvent ev{};
      XKeyEvent& key = ev.xkey;
      key.type = type;
      key.display = d;
      key.window = w;
      key.root = DefaultRootWindow(d);
      key.time = time += 50;
      key.x = key.y = key.x_root = key.y_root = 10;
      const KeySym sym = XStringToKeysym(name.c_str());
      key.keycode = XKeysymToKeycode(d, sym);
      // A symbol on its key's second level ("Z", "underscore") is typed with Shift.
      if (XkbKeycodeToKeysym(d, KeyCode(key.keycode), 0, 0) != sym) key.state = ShiftMask;
      key.same_screen = True;
      XSendEvent(d, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
    }
  }
  XSync(d, False);
}

void move_pointer_to(XDisplay* d, std::string_view title, pid_t pid, int x, int y) {
  Window w = find_window(d, title, pid);
  if (w == 0) return;
  XWarpPointer(d, None, w, 0, 0, 0, 0, x, y);
  XSync(d, False);
}

void send_click(XDisplay* d, std::string_view title, pid_t pid, int x, int y) {
  Window w = find_window(d, title, pid);
  if (w == 0) return;
  XWarpPointer(d, None, w, 0, 0, 0, 0, x, y);
  Time time = 100000;
  for (int type : {ButtonPress, ButtonRelease}) {
    XEvent ev{};
    XButtonEvent& button = ev.xbutton;
    button.type = type;
    button.display = d;
    button.window = w;
    button.root = DefaultRootWindow(d);
    button.time = time += 50;
    button.x = x;
    button.y = y;
    button.button = Button1;
    button.state = type == ButtonRelease ? Button1Mask : 0;
    button.same_screen = True;
    XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
  }
  XSync(d, False);
}

void fake_pointer_move(XDisplay* d, std::string_view title, pid_t pid, int x, int y) {
  Window w = find_window(d, title, pid);
  if (w == 0) return;
  int root_x = 0, root_y = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(d, DefaultScreen(d), root_x, root_y, CurrentTime);
  XSync(d, False);
}

void fake_click(XDisplay* d, unsigned long delay_ms) {
  XTestFakeButtonEvent(d, Button1, True, delay_ms);
  XTestFakeButtonEvent(d, Button1, False, CurrentTime);
  XSync(d, False);
}

void fake_button(XDisplay* d, bool down) {
  XTestFakeButtonEvent(d, Button1, down ? True : False, CurrentTime);
  XSync(d, False);
}

namespace {

// A press and a release of the key of `sym`, with Shift around it for a symbol on its key's
// second level.
void tap_key(Display* d, KeySym sym) {
  const KeyCode key = XKeysymToKeycode(d, sym);
  if (key == 0) return;
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  const bool shifted = XkbKeycodeToKeysym(d, key, 0, 0) != sym;
  if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
  XTestFakeKeyEvent(d, key, True, CurrentTime);
  XTestFakeKeyEvent(d, key, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
}

}  // namespace

void fake_typing(XDisplay* d, std::string_view text) {
  for (char c : text) tap_key(d, c == '_' ? XK_underscore : KeySym(static_cast<unsigned char>(c)));
  XSync(d, False);
}

void fake_key_taps(XDisplay* d, const std::vector<std::string>& keys) {
  for (const std::string& name : keys) tap_key(d, XStringToKeysym(name.c_str()));
  XSync(d, False);
}

void fake_key(XDisplay* d, const std::string& key, bool down) {
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key.c_str()));
  if (code == 0) return;
  XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
  XSync(d, False);
}

void fake_wheel(XDisplay* d, int notches) {
  // The core protocol's wheel: buttons 4 (up) and 5 (down).
  const unsigned button = notches > 0 ? Button5 : Button4;
  for (int i = 0; i < std::abs(notches); ++i) {
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
  }
  XSync(d, False);
}

DesktopScale::DesktopScale(XDisplay* d, int dpi) : d_(d) {
  // Read by each new connection to the server: GLFW's, when a window opens.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr)
    before_ = std::string(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  std::string text = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
  XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  XSync(d, False);
}

DesktopScale::~DesktopScale() {
  if (before_)
    XChangeProperty(d_, DefaultRootWindow(d_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(before_->data()), int(before_->size()));
  else
    XDeleteProperty(d_, DefaultRootWindow(d_), XA_RESOURCE_MANAGER);
  XSync(d_, False);
}

SettingsManager::SettingsManager(XDisplay* d, int double_click_ms) : d_(d) {
  window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  set_double_click_time(double_click_ms);
  const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(d));
  XSetSelectionOwner(d, XInternAtom(d, selection.c_str(), False), window_, CurrentTime);
  XSync(d, False);
}

SettingsManager::~SettingsManager() {
  // The selection goes with its owner's window.
  XDestroyWindow(d_, window_);
  XSync(d_, False);
}

void SettingsManager::set_double_click_time(int ms) {
  // The property in the byte order of this machine (its first byte tells which), one integer.
  std::vector<unsigned char> p;
  auto card = [&](std::uint32_t v, int bytes) {
    const auto at = p.size();
    p.resize(at + std::size_t(bytes));
    std::memcpy(p.data() + at, &v, std::size_t(bytes));
  };
  const std::string name = "Net/DoubleClickTime";
  p.push_back(std::endian::native == std::endian::big ? 1 : 0);
  p.insert(p.end(), 3, 0);
  card(++serial_, 4);
  card(1, 4);      // one setting
  p.push_back(0);  // an integer
  p.push_back(0);
  card(std::uint32_t(name.size()), 2);
  p.insert(p.end(), name.begin(), name.end());
  while (p.size() % 4 != 0) p.push_back(0);
  card(serial_, 4);
  card(std::uint32_t(ms), 4);
  const Atom settings = XInternAtom(d_, "_XSETTINGS_SETTINGS", False);
  XChangeProperty(d_, Window(window_), settings, settings, 8, PropModeReplace, p.data(), int(p.size()));
  XSync(d_, False);
}

void ask_window_to_close(XDisplay* d, std::string_view title, pid_t pid) {
  Window w = find_window(d, title, pid);
  if (w == 0) return;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

KeyRepeatSetting key_repeat(XDisplay* d) {
  KeyRepeatSetting s;
  XkbGetAutoRepeatRate(d, XkbUseCoreKbd, &s.delay_ms, &s.interval_ms);
  XKeyboardState keyboard{};
  XGetKeyboardControl(d, &keyboard);
  s.on = keyboard.global_auto_repeat != AutoRepeatModeOff;
  return s;
}

void set_key_repeat(XDisplay* d, const KeyRepeatSetting& setting) {
  XkbSetAutoRepeatRate(d, XkbUseCoreKbd, setting.delay_ms, setting.interval_ms);
  if (setting.on)
    XAutoRepeatOn(d);
  else
    XAutoRepeatOff(d);
  XSync(d, False);
}

}  // namespace loader::app
