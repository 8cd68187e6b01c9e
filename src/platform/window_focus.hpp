// Bringing another program's window to the front on the desktop.
#pragma once

#include <string_view>

namespace loader::platform {

// Finds a top-level window with exactly this title on the X display named by DISPLAY,
// restores it when it is minimised and asks the window manager to activate it
// (_NET_ACTIVE_WINDOW). False when there is no display, no such window, or the request
// could not be sent.
bool focus_existing_window(std::string_view title);

}  // namespace loader::platform
