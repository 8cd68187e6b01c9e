/*
 * Picks the renderer from an optional selector string and builds the launcher window's options,
 * which are fixed apart from the renderer and whether opening takes focus.
 */
#include "app/host/window_options.hpp"

#include <string_view>

#include "app/host/pictures.hpp"

namespace loader::app {

host::RendererKind choose_renderer(const char* value) {
  if (value != nullptr && std::string_view(value) == host::VULKAN_SELECTOR) return host::RendererKind::Vulkan;
  return host::RendererKind::OpenGl;
}

host::WindowOptions launcher_window_options(host::RendererKind renderer, bool start_in_background) {
  host::WindowOptions o;
  o.title = "Tollen";
  o.app_id = "tollen-launcher";
  o.icon = host::program_icon_async();
  o.width = 1120;
  o.height = 680;
  // The minimum is below the opening size, so the 1120 x 680 window can shrink by 200 x 80 before
  // resizing stops.
  o.min_width = 920;
  o.min_height = 600;
  o.resizable = true;
  o.decorated = false;
  o.activate = !start_in_background;
  o.accessibility = true;
  o.renderer = renderer;
  return o;
}

}  // namespace loader::app
