// Small X11 helpers for the window tests, kept apart because Xlib's macros clash with C++.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;
using XDisplay = _XDisplay;

namespace loader::app {

struct XConnection {
  XConnection();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  XDisplay* d = nullptr;
};

// True when process `pid` shows a top-level window with this title.
bool has_window(XDisplay* d, std::string_view title, pid_t pid);
// True when that window holds the keyboard focus.
bool has_focus(XDisplay* d, std::string_view title, pid_t pid);
// What the window shows the window manager.
struct WindowFacts {
  std::string class_name, instance_name;  // WM_CLASS
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;    // WM_NORMAL_HINTS
  int icon_width = 0, icon_height = 0;  // the first picture of _NET_WM_ICON
  bool decorated = true;                // _MOTIF_WM_HINTS
  bool shown = false;                   // mapped: the program has set everything it sets before showing it
};
std::optional<WindowFacts> window_facts(XDisplay* d, std::string_view title, pid_t pid);
// Starts watching for the requests a window sends the window manager when it minimises
// itself (WM_CHANGE_STATE to the root window). Call it before the window shows.
void watch_minimise_requests(XDisplay* d);
// Waits up to `timeout` for such a request from that window. Once it has come, the server has
// also carried out every request the program made before it.
bool wait_for_minimise_request(XDisplay* d, std::string_view title, pid_t pid,
                               std::chrono::milliseconds timeout);
// Sends that window, all at once, a press and a release of each key named (X key symbol
// names: "a", "BackSpace", "Z" and "underscore" with Shift), as the server delivers typing: nothing between
// them lets a frame of the window's run.
void send_key_taps(XDisplay* d, std::string_view title, pid_t pid, const std::vector<std::string>& keys);
// Moves the pointer to (x, y) in that window's pixels.
void move_pointer_to(XDisplay* d, std::string_view title, pid_t pid, int x, int y);
// Moves the pointer to (x, y) in that window and sends it a click of the primary button
// there, as the server delivers one (use after send_key_taps: the click comes behind the keys).
void send_click(XDisplay* d, std::string_view title, pid_t pid, int x, int y);
// Real input through the server's test extension (XTest), as a person's pointer and keyboard
// make it: each call queues its events at once, delivered in order to the window under the
// pointer and the one holding the keyboard. A move of the pointer to (x, y) in that window's
// pixels, a click of the primary button where the pointer is (the server makes it `delay_ms`
// after it has made what came before, and the caller waits that long), and the typing of a text
// of ASCII letters, digits and "_" (Shift pressed for a capital and "_").
void fake_pointer_move(XDisplay* d, std::string_view title, pid_t pid, int x, int y);
void fake_click(XDisplay* d, unsigned long delay_ms = 0);
// The primary button going down (`down`) or up where the pointer is: a button held between the two.
void fake_button(XDisplay* d, bool down);
void fake_typing(XDisplay* d, std::string_view text);
// A press and a release of each key named (X key symbol names: "BackSpace", "Left", "Tab",
// "Return", "KP_Enter", "Escape", "a"), one after another, through the test extension.
void fake_key_taps(XDisplay* d, const std::vector<std::string>& keys);
// A press (`down`) or a release of the key named, through the test extension: a key held
// between the two.
void fake_key(XDisplay* d, const std::string& key, bool down);
// A turn of the wheel by `notches` where the pointer is: down when positive, up when negative.
void fake_wheel(XDisplay* d, int notches);
// The desktop's scale as X11 desktops set it (Xft.dpi in the root window's resources, 96
// for scale 1), for the windows opened while it lives; the resources before are put back.
class DesktopScale {
 public:
  DesktopScale(XDisplay* d, int dpi);
  ~DesktopScale();
  DesktopScale(const DesktopScale&) = delete;
  DesktopScale& operator=(const DesktopScale&) = delete;

 private:
  XDisplay* d_;
  std::optional<std::string> before_;
};
// A desktop's settings manager (XSETTINGS) for the windows on the display while it lives,
// setting one value, Net/DoubleClickTime, which it may change as a desktop's does.
class SettingsManager {
 public:
  SettingsManager(XDisplay* d, int double_click_ms);
  ~SettingsManager();
  SettingsManager(const SettingsManager&) = delete;
  SettingsManager& operator=(const SettingsManager&) = delete;
  void set_double_click_time(int ms);

 private:
  XDisplay* d_;
  unsigned long window_ = 0;
  unsigned serial_ = 0;
};
// Sends that window WM_DELETE_WINDOW, as a window manager's close button would.
void ask_window_to_close(XDisplay* d, std::string_view title, pid_t pid);

// The display server's key repeat: a held key repeats after `delay_ms`, once each
// `interval_ms`, where `on`.
struct KeyRepeatSetting {
  unsigned delay_ms = 0, interval_ms = 0;
  bool on = true;
};
KeyRepeatSetting key_repeat(XDisplay* d);
void set_key_repeat(XDisplay* d, const KeyRepeatSetting& setting);

}  // namespace loader::app
