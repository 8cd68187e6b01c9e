#include "x_pointer.hpp"

#include <X11/Xlib.h>

#include <cstring>

namespace loader::app {

namespace {

Window find_titled(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) != 0 && name != nullptr) {
    bool same = std::strcmp(name, title) == 0;
    XFree(name);
    if (same) return w;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && found == 0; ++i) found = find_titled(d, children[i], title);
    if (children != nullptr) XFree(children);
  }
  return found;
}

}  // namespace

XPointer::XPointer(std::string title) : display_(XOpenDisplay(nullptr)), title_(std::move(title)) {}

XPointer::~XPointer() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool XPointer::find_window() {
  if (display_ == nullptr) return false;
  if (window_ == 0) window_ = find_titled(display_, DefaultRootWindow(display_), title_.c_str());
  return window_ != 0;
}

void XPointer::move(Point p) {
  if (!find_window()) return;
  XWarpPointer(display_, 0, window_, 0, 0, 0, 0, p.x, p.y);
  XFlush(display_);
}

void XPointer::park() {
  if (display_ == nullptr) return;
  const int screen = DefaultScreen(display_);
  XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, DisplayWidth(display_, screen) - 1,
               DisplayHeight(display_, screen) - 1);
  XFlush(display_);
}

void XPointer::button(Point p, bool down) {
  if (!find_window()) return;
  XEvent e{};
  e.xbutton.type = down ? ButtonPress : ButtonRelease;
  e.xbutton.display = display_;
  e.xbutton.window = window_;
  e.xbutton.root = DefaultRootWindow(display_);
  e.xbutton.x = p.x;
  e.xbutton.y = p.y;
  e.xbutton.button = Button1;
  e.xbutton.state = down ? 0 : Button1Mask;
  e.xbutton.same_screen = True;
  XSendEvent(display_, window_, True, down ? ButtonPressMask : ButtonReleaseMask, &e);
  XFlush(display_);
}

void XPointer::tap_key(const std::string& name) {
  if (!find_window()) return;
  for (int type : {KeyPress, KeyRelease}) {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.display = display_;
    e.xkey.window = window_;
    e.xkey.root = DefaultRootWindow(display_);
    e.xkey.keycode = XKeysymToKeycode(display_, XStringToKeysym(name.c_str()));
    e.xkey.same_screen = True;
    XSendEvent(display_, window_, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }
  XFlush(display_);
}

}  // namespace loader::app
