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
  }
  return R::Label;
}

}  // namespace

host::ScreenRect on_screen(Rect r, host::ScreenPlacement place) {
  const int x0 = int(std::lround(r.min.x * place.scale)), y0 = int(std::lround(r.min.y * place.scale));
  const int x1 = int(std::lround(r.max.x * place.scale)), y1 = int(std::lround(r.max.y * place.scale));
  return {place.x + x0, place.y + y0, x1 - x0, y1 - y0};
}

host::AccessibleFrame accessible_frame(std::span<const a11y::Node> nodes, Rect window,
                                       host::ScreenPlacement place, bool active) {
  host::AccessibleFrame f;
  f.title = "Tollen";
  f.extents = on_screen(window, place);
  f.active = active;
  f.nodes.reserve(nodes.size());
  for (const a11y::Node& n : nodes)
    f.nodes.push_back({.role = role_of(n.role),
                       .name = n.name,
                       .value = n.value,
                       .selected = n.selected,
                       .enabled = n.enabled,
                       .focused = n.focused,
                       .showing = n.shown,
                       .extents = on_screen(n.rect, place),
                       .item = n.role == a11y::Role::Dialog ? 0u : n.id,
                       .window = n.window});
  return f;
}

}  // namespace loader::app
