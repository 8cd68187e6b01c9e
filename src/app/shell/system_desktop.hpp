// The desktop of the user's session: the desktop's own file chooser (portal, zenity or
// kdialog) and xdg-open. The clipboard belongs to the window toolkit and is handed in.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/shell/desktop.hpp"

namespace loader::app::shell {

// `no_chooser` hears why a dialog could not be shown at all (no portal, zenity or kdialog);
// the dialog then counts as cancelled.
std::shared_ptr<Desktop> system_desktop(std::function<void(std::string_view)> set_clipboard_text,
                                        std::function<void(std::string_view reason)> no_chooser = {});

}  // namespace loader::app::shell
