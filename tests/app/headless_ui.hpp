// A Dear ImGui context without a window or GPU: frames are run by hand with a chosen
// pointer, so widgets can be clicked and what they queue checked.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "app/host/fonts.hpp"
#include "app/kept_region.hpp"
#include "app/widgets.hpp"

namespace loader::app::testing {

class HeadlessUi {
 public:
  HeadlessUi() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1120, 680);
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    fonts.apply_typeface(Typeface::Classic);
  }
  ~HeadlessUi() { ImGui::DestroyContext(); }
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  // One frame at time `now` with the pointer at `pointer` and the primary button down or up.
  // The body runs inside a full-screen window (or none when `in_window` is false).
  void frame(Vec2 pointer, bool down, const std::function<void(Ui&)>& body, bool in_window = true) {
    ImGuiIO& io = ImGui::GetIO();
    if (fonts.rebuild_if_needed(*io.Fonts)) {
      unsigned char* px = nullptr;
      int w = 0, h = 0;
      io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
      io.FontDefault = fonts.default_font();
    }
    io.DeltaTime = 1.0f / 60;
    now += io.DeltaTime;
    io.MousePos = ImVec2(pointer.x, pointer.y);
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    Ui ui{fonts, animations, now};
    if (in_window) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(io.DisplaySize);
      ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    }
    body(ui);
    if (in_window) ImGui::End();
    ImGui::Render();
  }
  // A click: the pointer moves there, then the button goes down and up; `body` runs in each frame.
  void click(Vec2 at, const std::function<void(Ui&)>& body, bool in_window = true) {
    frame(at, false, body, in_window);
    frame(at, true, body, in_window);
    frame(at, false, body, in_window);
  }

  host::FontBook fonts;
  Animations animations;
  double now = 0;
};

// One triangle corner as the renderer sees it: the vertex with its command's clipping and
// picture.
struct DrawnCorner {
  ImVec2 pos, uv;
  ImU32 col;
  ImVec4 clip;
  ImTextureID texture;
  bool operator==(const DrawnCorner& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

namespace detail {

inline DrawnCorner corner_of(const ImDrawList& list, const ImDrawCmd& cmd, unsigned i) {
  const ImDrawVert& v = list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(i)])];
  DrawnCorner c;
  std::memset(static_cast<void*>(&c), 0, sizeof c);
  c.pos = v.pos, c.uv = v.uv, c.col = v.col, c.clip = cmd.ClipRect, c.texture = cmd.TextureId;
  return c;
}

inline void add_corners(std::vector<DrawnCorner>& out, const ImDrawList& list) {
  for (const ImDrawCmd& cmd : list.CmdBuffer)
    for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i)
      out.push_back(corner_of(list, cmd, i));
}

}  // namespace detail

// Everything the last frame handed to the renderer, corner by corner, command boundaries aside:
// two frames that draw the same give equal lists however their commands were split.
inline std::vector<DrawnCorner> drawn_corners() {
  std::vector<DrawnCorner> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) detail::add_corners(out, *data->CmdLists[l]);
  return out;
}

// As drawn_corners(), but with each copied stretch back where it was made within its window's
// list rather than after (or before) it: what a frame drawn live gives in the same order.
inline std::vector<DrawnCorner> drawn_corners_in_place() {
  const std::vector<SplicedStretch> spliced = spliced_stretches();
  std::vector<DrawnCorner> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    if (std::any_of(spliced.begin(), spliced.end(),
                    [&](const SplicedStretch& s) { return s.stretch == list; }))
      continue;
    // This window's stretches, in the order they were made.
    std::vector<SplicedStretch> mine;
    for (const SplicedStretch& s : spliced)
      if (s.window == list) mine.push_back(s);
    auto next = mine.begin();
    auto put_made_by = [&](unsigned at) {
      for (; next != mine.end() && unsigned(next->indices) <= at; ++next)
        detail::add_corners(out, *next->stretch);
    };
    for (const ImDrawCmd& cmd : list->CmdBuffer)
      for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
        put_made_by(i);
        out.push_back(detail::corner_of(*list, cmd, i));
      }
    put_made_by(~0u);
  }
  return out;
}

// How many triangles a window drew that a copied stretch now hides or is hidden by, when they
// were the other way round as drawn live: drawn after a stretch on top of its window, or before
// one under it, and overlapping it. Boxes, clipped, are compared.
inline int drawn_over_copied_stretches() {
  auto box_of = [](const DrawnCorner* t) {
    ImRect b(t[0].pos, t[0].pos);
    for (int k = 1; k < 3; ++k) b.Add(t[k].pos);
    b.ClipWithFull(ImRect(t[0].clip.x, t[0].clip.y, t[0].clip.z, t[0].clip.w));
    return b;
  };
  auto boxes_of = [&](const ImDrawList& list) {
    std::vector<DrawnCorner> corners;
    detail::add_corners(corners, list);
    std::vector<ImRect> boxes;
    for (std::size_t t = 0; t + 2 < corners.size(); t += 3) boxes.push_back(box_of(&corners[t]));
    return boxes;
  };
  auto overlap = [](const std::vector<ImRect>& a, const ImRect& b) {
    return std::any_of(a.begin(), a.end(), [&](const ImRect& m) {
      return m.GetWidth() > 0 && m.GetHeight() > 0 && b.GetWidth() > 0 && b.GetHeight() > 0 && m.Overlaps(b);
    });
  };
  int over = 0;
  const std::vector<SplicedStretch> spliced = spliced_stretches();
  for (std::size_t k = 0; k < spliced.size(); ++k) {
    const SplicedStretch& s = spliced[k];
    const std::vector<ImRect> boxes = boxes_of(*s.stretch);
    // A stretch below its window made after one above it now lies under it.
    if (s.below)
      for (std::size_t j = 0; j < k; ++j)
        if (spliced[j].window == s.window && !spliced[j].below)
          for (const ImRect& b : boxes_of(*spliced[j].stretch)) over += overlap(boxes, b) ? 1 : 0;
    const ImDrawList& w = *s.window;
    for (const ImDrawCmd& cmd : w.CmdBuffer)
      for (unsigned i = cmd.IdxOffset; i + 2 < cmd.IdxOffset + cmd.ElemCount; i += 3) {
        if (s.below != (i < unsigned(s.indices))) continue;
        const DrawnCorner t[3] = {detail::corner_of(w, cmd, i), detail::corner_of(w, cmd, i + 1),
                                  detail::corner_of(w, cmd, i + 2)};
        over += overlap(boxes, box_of(t)) ? 1 : 0;
      }
  }
  return over;
}

}  // namespace loader::app::testing
