// The Wardrobe page's small turning figure: a dark panel with a floor glow, the figure in the
// skin and cape being tried on, its shadow, the badge and names, and the pose chooser. The
// player turns it by dragging, zooms with the wheel and resets it with a double click.
#pragma once

#include "app/drawing/paint.hpp"
#include "app/drawing/widgets.hpp"
#include "app/state/figure_view.hpp"

namespace loader::app {

// Draws everything inside `rect` and updates the view from the pointer.
void show_figure_preview(Ui& ui, Rect rect, FigureView& view, const FigureLook& look,
                         const FigureNames& names);

// The panel, its floor glow and the figure's shadow under the camera: what lies behind the figure.
void paint_figure_backdrop(Painter& painter, Rect rect, const FigureCamera& camera);

// A filled ellipse as a fan of triangles.
void filled_ellipse(Painter& painter, Vec2 centre, float rx, float ry, Colour colour);

// The turning area inside the panel.
Rect figure_turning_area(Rect rect);

// The camera on the turning area; `wave` (0 to 1, eased as the pose changes) lowers the figure
// to make room for a raised arm.
FigureCamera figure_camera(Rect area, const FigureView& view, float wave);

}  // namespace loader::app
