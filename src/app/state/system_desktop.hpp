// The desktop of the user's session: the desktop's own file chooser (portal, zenity or
// kdialog) and xdg-open. The clipboard belongs to the window toolkit and is handed in.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/state/desktop.hpp"

namespace loader::app {

// Without a portal, zenity or kdialog its file dialogs give no answer, and the window shows
// its own chooser instead.
std::shared_ptr<Desktop> system_desktop(std::function<void(std::string_view)> set_clipboard_text);

}  // namespace loader::app
