// The window's opening choices: which renderer and which window options.
#pragma once

#include "app/host/window_host.hpp"

namespace loader::app {

// The Vulkan renderer only when the variable holds exactly its selector value (no case
// folding, no trimming); OpenGL in every other case, also when it is not set.
host::RendererKind choose_renderer(const char* value);

// Title "Tollen", class "tollen-launcher", the icon reduced to 256 x 256, 1120 x 680 with
// a minimum of 920 x 600, resizable, no system frame, no focus when started in the
// background, and on the desktop's accessibility bus.
host::WindowOptions launcher_window_options(host::RendererKind renderer, bool start_in_background);

}  // namespace loader::app
