#include "app/drawing/accessibility.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace loader::app::a11y {

namespace {

// The nodes are kept from frame to frame and written over, so that a frame like the one
// before it allocates nothing for their texts.
struct Record {
  int frame = -1;
  std::size_t count = 0;
  std::vector<Node> nodes;

  Node& next() {
    if (count == nodes.size()) nodes.emplace_back();
    return nodes[count++];
  }
  std::span<const Node> view() const { return {nodes.data(), count}; }
};

// Only the GUI thread draws; each thread that has a context keeps a record of its own.
Record& current() {
  thread_local Record r;
  return r;
}

// This frame's record, started afresh when a new frame began.
Record& this_frame() {
  Record& r = current();
  const int frame = ImGui::GetFrameCount();
  if (frame != r.frame) {
    r.frame = frame;
    r.count = 0;
  }
  return r;
}

}  // namespace

void record(Role role, std::string_view name, std::string_view value, bool selected, bool enabled) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  Node& n = this_frame().next();
  n.role = role;
  n.name.assign(name);
  n.value.assign(value);
  n.selected = selected;
  n.enabled = enabled;
  n.rect = {{a.x, a.y}, {b.x, b.y}};
  const ImGuiContext& g = *GImGui;
  n.id = ImGui::GetItemID();
  n.focused = n.id != 0 && g.NavId == n.id && g.NavWindow == g.CurrentWindow;
  n.window = g.CurrentWindow != nullptr ? g.CurrentWindow->ID : 0;
  n.shown = g.CurrentWindow == nullptr || g.CurrentWindow->ClipRect.Overlaps(ImRect(a, b));
}

std::size_t mark() {
  if (ImGui::GetCurrentContext() == nullptr) return 0;
  return this_frame().count;
}

void add(const Node& node) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  this_frame().next() = node;
}

std::span<const Node> frame_nodes() {
  if (ImGui::GetCurrentContext() == nullptr) return {};
  const Record& r = current();
  if (r.frame != ImGui::GetFrameCount()) return {};
  return r.view();
}

const Node* find(Role role, std::string_view name) {
  for (const Node& n : frame_nodes())
    if (n.role == role && n.name == name) return &n;
  return nullptr;
}

}  // namespace loader::app::a11y
