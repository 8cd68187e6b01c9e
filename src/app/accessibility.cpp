#include "app/accessibility.hpp"

#include <imgui.h>

namespace loader::app::a11y {

namespace {

struct Record {
  int frame = -1;
  std::vector<Node> nodes;
};

// Only the GUI thread draws; each thread that has a context keeps a record of its own.
Record& current() {
  thread_local Record r;
  return r;
}

}  // namespace

void record(Role role, std::string_view name, std::string_view value, bool selected, bool enabled) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  Record& r = current();
  int frame = ImGui::GetFrameCount();
  if (frame != r.frame) {
    r.frame = frame;
    r.nodes.clear();
  }
  ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  r.nodes.push_back(
      {role, std::string(name), std::string(value), selected, enabled, {{a.x, a.y}, {b.x, b.y}}});
}

const std::vector<Node>& frame_nodes() {
  static const std::vector<Node> none;
  if (ImGui::GetCurrentContext() == nullptr) return none;
  const Record& r = current();
  return r.frame == ImGui::GetFrameCount() ? r.nodes : none;
}

const Node* find(Role role, std::string_view name) {
  for (const Node& n : frame_nodes())
    if (n.role == role && n.name == name) return &n;
  return nullptr;
}

}  // namespace loader::app::a11y
