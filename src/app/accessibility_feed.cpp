#include "app/accessibility_feed.hpp"

#include <cmath>

namespace loader::app {

namespace {

host::AccessibleRole role_of(a11y::Role r) {
  using R = host::AccessibleRole;
  switch (r) {
    case a11y::Role::Button:
      return R::PushButton;
    case a11y::Role::Link:
      return R::Link;
    case a11y::Role::Label:
      return R::Label;
    case a11y::Role::Heading:
      return R::Heading;
    case a11y::Role::ProgressIndicator:
      return R::ProgressBar;
    case a11y::Role::Selectable:
      return R::ListItem;
    case a11y::Role::Switch:
      return R::ToggleButton;
    case a11y::Role::Slider:
      return R::Slider;
    case a11y::Role::ComboBox:
      return R::ComboBox;
    case a11y::Role::TextField:
      return R::Entry;
    case a11y::Role::PasswordField:
      return R::PasswordEntry;
    case a11y::Role::Image:
      return R::Image;
    case a11y::Role::Dialog:
      return R::Dialog;
    case a11y::Role::Notice:
      return R::Notification;
    case a11y::Role::PageTab:
      return R::PageTab;
    case a11y::Role::PageTabs:
      return R::PageTabList;
    case a11y::Role::Page:
    case a11y::Role::Group:
      return R::Panel;
    case a11y::Role::Choice:
      return R::RadioButton;
    case a11y::Role::List:
      return R::List;
    case a11y::Role::Grid:
      return R::Table;
  }
  return R::Label;
}

// Writes `value` into `field` when they differ; true when they did.
template <typename T, typename V>
bool assign(T& field, const V& value) {
  if (field == value) return false;
  field = value;
  return true;
}

// A place down the window, in the screen's pixels.
int screen_y(float y, host::ScreenPlacement place) {
  return place.y + int(std::lround(y * place.scale));
}

// Where readers find a node. A notification is the window's own, wherever it is shown:
// readers tell one inside a dialog after the window's and the dialog's names, every time.
int parent_of(const a11y::Node& n) {
  return n.role == a11y::Role::Notice ? -1 : n.parent;
}

}  // namespace

host::ScreenRect on_screen(Rect r, host::ScreenPlacement place) {
  const int x0 = int(std::lround(r.min.x * place.scale)), y0 = int(std::lround(r.min.y * place.scale));
  const int x1 = int(std::lround(r.max.x * place.scale)), y1 = int(std::lround(r.max.y * place.scale));
  return {place.x + x0, place.y + y0, x1 - x0, y1 - y0};
}

bool refresh_accessible_frame(host::AccessibleFrame& f, std::span<const a11y::Node> nodes, Rect window,
                              host::ScreenPlacement place, bool active) {
  bool changed =
      assign(f.title, "Tollen") | assign(f.extents, on_screen(window, place)) | assign(f.active, active);
  if (f.nodes.size() != nodes.size()) {
    f.nodes.resize(nodes.size());
    changed = true;
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const a11y::Node& n = nodes[i];
    host::AccessibleNode& o = f.nodes[i];
    // A grid's items are its cells.
    const bool cell = n.role == a11y::Role::Selectable && n.parent >= 0 &&
                      nodes[std::size_t(n.parent)].role == a11y::Role::Grid;
    changed |= assign(o.role, cell ? host::AccessibleRole::TableCell : role_of(n.role)) |
               assign(o.name, n.name) | assign(o.value, n.value) | assign(o.description, n.description) |
               assign(o.selected, n.selected) | assign(o.enabled, n.enabled) | assign(o.focused, n.focused) |
               assign(o.showing, n.shown) | assign(o.expanded, n.expanded) | assign(o.busy, n.busy) |
               assign(o.caret, n.caret) | assign(o.selection_start, n.selection_start) |
               assign(o.selection_end, n.selection_end) | assign(o.level, n.level) |
               assign(o.told_times, n.told_times) | assign(o.labels, n.labels) |
               assign(o.described_by, n.described_by) | assign(o.extents, on_screen(n.rect, place)) |
               assign(o.item, n.id) | assign(o.window, n.window) | assign(o.parent, parent_of(n)) |
               assign(o.typed, n.typed) | assign(o.low, n.range.low) | assign(o.high, n.range.high) |
               assign(o.step, n.range.step);
    // A field's characters, on the screen as the rest.
    const int top = screen_y(n.text_top, place);
    changed |= assign(o.text_top, top) | assign(o.text_height, screen_y(n.text_bottom, place) - top);
    if (o.character_edges.size() != n.character_edges.size()) {
      o.character_edges.resize(n.character_edges.size());
      changed = true;
    }
    for (std::size_t k = 0; k < n.character_edges.size(); ++k)
      changed |= assign(o.character_edges[k], place.x + int(std::lround(n.character_edges[k] * place.scale)));
  }
  return changed;
}

}  // namespace loader::app
