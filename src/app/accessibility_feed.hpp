// The frame's accessibility record as the host's bridge hands it to screen readers.
#pragma once

#include <span>

#include "app/drawing/accessibility.hpp"
#include "app/host/accessibility_bridge.hpp"

namespace loader::app {

// A widget's rectangle in the toolkit's coordinates, on the screen.
host::ScreenRect on_screen(Rect r, host::ScreenPlacement place);

// Brings `frame` up to the window "Tollen" with the recorded widgets, each in the role readers
// know it by, writing only what differs; true when anything did. A frame like the last one so
// costs a comparison and allocates nothing.
bool refresh_accessible_frame(host::AccessibleFrame& frame, std::span<const a11y::Node> nodes, Rect window,
                              host::ScreenPlacement place, bool active);

}  // namespace loader::app
