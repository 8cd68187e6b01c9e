// The window's look: colours, corner radii and spacing on ImGui's style.
#pragma once

struct ImGuiStyle;

namespace loader::app {

void apply_theme(ImGuiStyle& style);

}  // namespace loader::app
