#include "app/drawing/accessibility.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

namespace loader::app::a11y {

namespace {

// The nodes are kept from frame to frame and written over, so that a frame like the one
// before it allocates nothing for their texts.
struct Record {
  int frame = -1;
  std::size_t count = 0;
  std::vector<Node> nodes;
  std::vector<int> groups;  // the groups open, innermost last
  int edits_frame = -1;
  std::vector<std::pair<std::uint32_t, std::string>> edits;

  Node& next() {
    if (count == nodes.size()) nodes.emplace_back();
    Node& n = nodes[count++];
    n.parent = groups.empty() ? -1 : groups.back();
    n.range = {};
    return n;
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
    r.groups.clear();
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
  if (role == Role::Dialog) this_frame().groups.push_back(int(this_frame().count - 1));
}

void record_slider(std::string_view name, std::string_view value, Range range) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  record(Role::Slider, name, value);
  this_frame().nodes[this_frame().count - 1].range = range;
}

void begin_group(Role role, std::string_view name, Rect rect) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  Record& r = this_frame();
  Node& n = r.next();
  n.role = role;
  n.name.assign(name);
  n.value.clear();
  n.selected = false;
  n.enabled = true;
  n.focused = false;
  n.shown = true;
  n.rect = rect;
  n.id = 0;
  n.window = 0;
  r.groups.push_back(int(r.count - 1));
}

void end_group() {
  if (ImGui::GetCurrentContext() == nullptr) return;
  Record& r = this_frame();
  if (!r.groups.empty()) r.groups.pop_back();
}

void offer_edit(std::uint32_t id, std::string text) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  Record& r = current();
  if (r.edits_frame != ImGui::GetFrameCount()) r.edits.clear();
  r.edits_frame = ImGui::GetFrameCount();
  r.edits.emplace_back(id, std::move(text));
}

std::optional<std::string> take_edit() {
  if (ImGui::GetCurrentContext() == nullptr) return std::nullopt;
  Record& r = current();
  if (r.edits.empty() || r.edits_frame != ImGui::GetFrameCount()) return std::nullopt;
  const std::uint32_t id = ImGui::GetItemID();
  for (auto it = r.edits.begin(); it != r.edits.end(); ++it)
    if (it->first == id && id != 0) {
      std::string text = std::move(it->second);
      r.edits.erase(it);
      return text;
    }
  return std::nullopt;
}

std::optional<double> take_value() {
  const std::optional<std::string> text = take_edit();
  if (!text) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool is_control(Role r) {
  switch (r) {
    case Role::Button:
    case Role::Link:
    case Role::Selectable:
    case Role::Switch:
    case Role::Slider:
    case Role::ComboBox:
    case Role::TextField:
    case Role::PasswordField:
    case Role::PageTab:
      return true;
    default:
      return false;
  }
}

void move_focus_on_tab() {
  if (ImGui::GetCurrentContext() == nullptr) return;
  ImGuiContext& g = *GImGui;
  const ImGuiIO& io = g.IO;
  if (io.KeyCtrl || !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab))) return;
  if (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) ImGui::NavMoveRequestCancel();
  const std::span<const Node> nodes = frame_nodes();
  std::size_t from = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].role == Role::Dialog) from = i + 1;
  std::vector<std::size_t> controls;
  for (std::size_t i = from; i < nodes.size(); ++i)
    if (is_control(nodes[i].role) && nodes[i].enabled && nodes[i].id != 0 && nodes[i].window != 0)
      controls.push_back(i);
  if (controls.empty()) return;
  const ImGuiID at = g.ActiveId != 0 ? g.ActiveId : g.NavId;
  const auto here = std::ranges::find_if(controls, [&](std::size_t i) { return nodes[i].id == at; });
  const std::size_t n = controls.size();
  std::size_t k = 0;
  if (here == controls.end())
    k = io.KeyShift ? n - 1 : 0;
  else
    k = (std::size_t(here - controls.begin()) + (io.KeyShift ? n - 1 : 1)) % n;
  const Node& next = nodes[controls[k]];
  ImGuiWindow* window = ImGui::FindWindowByID(next.window);
  if (window == nullptr) return;
  if (g.ActiveId != 0) ImGui::ClearActiveID();
  ImGui::FocusWindow(window);
  ImGui::SetFocusID(next.id, window);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
  if (next.role == Role::TextField || next.role == Role::PasswordField) {
    g.NavNextActivateId = next.id;
    g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
  }
}

std::size_t mark() {
  if (ImGui::GetCurrentContext() == nullptr) return 0;
  return this_frame().count;
}

void add(const Node& node) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  Node& n = this_frame().next();
  const int parent = n.parent;
  n = node;
  n.parent = parent;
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
