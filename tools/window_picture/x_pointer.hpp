// The pointer and keys of the picture tool's window, moved, clicked and tapped through the X
// server; kept apart because Xlib's macros clash with C++.
#pragma once

#include <string>

struct _XDisplay;

namespace loader::app {

struct Point {
  int x = 0, y = 0;
};

class XPointer {
 public:
  explicit XPointer(std::string title);
  ~XPointer();
  XPointer(const XPointer&) = delete;
  XPointer& operator=(const XPointer&) = delete;

  // In the window's coordinates; nothing happens before the window shows.
  void move(Point p);
  void button(Point p, bool down);
  // A press and release of the key of that X key name ("Tab", "Right", ...).
  void tap_key(const std::string& name);
  // Out of the way: the screen's bottom-right corner.
  void park();

 private:
  bool find_window();
  _XDisplay* display_;
  std::string title_;
  unsigned long window_ = 0;
};

}  // namespace loader::app
