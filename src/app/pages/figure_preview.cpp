#include "app/pages/figure_preview.hpp"

#include <imgui.h>

#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "app/drawing/accessibility.hpp"
#include "app/host/fonts.hpp"

namespace loader::app {

namespace {

constexpr std::string_view HINT = "Drag to turn  \u00b7  Scroll to zoom  \u00b7  Double-click to reset";
// ImGui counts the wheel in notches; the view's zoom speed is given per point of scrolling.
constexpr float POINTS_PER_NOTCH = 50;

// Paints the faces farthest first, one textured mesh per run of faces on the same picture,
// writing the vertices straight into the draw list.
void paint_faces(ImDrawList* list, const FigureFrame& frame) {
  const auto& faces = frame.faces;
  const auto& order = frame.order;
  for (std::size_t start = 0; start < frame.count;) {
    void* texture = faces[order[start]].texture;
    std::size_t end = start;
    while (end < frame.count && faces[order[end]].texture == texture) ++end;
    if (texture != nullptr) {
      const int count = static_cast<int>(end - start);
      list->PushTextureID(texture);
      list->PrimReserve(count * 6, count * 4);
      auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
      ImDrawVert* vtx = list->_VtxWritePtr;
      ImDrawIdx* idx = list->_IdxWritePtr;
      for (std::size_t f = start; f < end; ++f) {
        const FigureFace& face = faces[order[f]];
        const ImU32 grey = IM_COL32(face.grey, face.grey, face.grey, 255);
        for (int k = 0; k < 4; ++k)
          *vtx++ = ImDrawVert{ImVec2(face.corners[k].x, face.corners[k].y),
                              ImVec2(face.uv[k].x, face.uv[k].y), grey};
        for (int k : {0, 1, 2, 0, 2, 3}) *idx++ = static_cast<ImDrawIdx>(base + k);
        base = static_cast<ImDrawIdx>(base + 4);
      }
      list->_VtxWritePtr = vtx;
      list->_IdxWritePtr = idx;
      list->_VtxCurrentIdx = base;
      list->PopTextureID();
    }
    start = end;
  }
}

// The faces of the last frame with what they were built from: a still figure under an
// unchanged view is not worked out again.
struct KeptFaces {
  struct Key {
    FigureCamera camera;
    FigureLook look;
    FigurePose pose = FigurePose::Still;
    float clock = 0;
    FigurePoint head;
    bool operator==(const Key& o) const {
      return camera.yaw == o.camera.yaw && camera.pitch == o.camera.pitch && camera.scale == o.camera.scale &&
             camera.centre_x == o.camera.centre_x && camera.ground_y == o.camera.ground_y &&
             look.skin == o.look.skin && look.skin_height == o.look.skin_height && look.arms == o.look.arms &&
             look.cape == o.look.cape && pose == o.pose && clock == o.clock && head == o.head;
    }
  };
  std::optional<Key> key;
  FigureFrame frame;

  const FigureFrame& update(const FigureCamera& camera, const FigureLook& look, const FigureView& view) {
    const Key now{camera, look, view.pose, view.clock, view.look};
    if (key && *key == now) return frame;
    build_figure_frame(frame, camera, look, view);
    key = now;
    return frame;
  }
};

constexpr TextStyle NAMES_STYLE{host::MEDIUM, 13.5f};

// The names line in at most two lines under the badge, clear of the figure's head.
void paint_names(ImGuiPainter& painter, Vec2 pos, const TwoLines& lines, Colour colour) {
  for (std::size_t i = 0; i < lines.count; ++i) {
    painter.text(NAMES_STYLE, pos, lines.line(i), colour);
    pos.y += painter.measure_text(NAMES_STYLE, lines.line(i)).y;
  }
}

// What the badge and the names line say, worked out again only when the names change.
struct NamesText {
  FigureNames names;
  std::string line, description;
  bool valid = false;
  const NamesText& update(const FigureNames& now) {
    if (valid && names == now) return *this;
    names = now;
    line = figure_names_line(now);
    description = figure_badge_description(now);
    valid = true;
    return *this;
  }
};

constexpr TextStyle HINT_STYLE{host::PROPORTIONAL, 11.5f};

// The pose chooser's width and the hint as it fits the strip, worked out again only when the
// fonts or the strip's width change.
struct StripWidths {
  const host::FontBook* fonts = nullptr;
  std::uint64_t generation = 0;
  float room = -1;
  float tray = 0;
  std::string hint;  // cut with an ellipsis where the strip is narrower than the whole hint
  Vec2 hint_size;
};

}  // namespace

void filled_ellipse(Painter& painter, Vec2 centre, float rx, float ry, Colour colour) {
  constexpr int SEGMENTS = 48;
  // The unit circle and the fan's triangles are the same for every ellipse.
  struct Fan {
    std::array<Vec2, SEGMENTS> unit;
    std::array<std::uint16_t, SEGMENTS * 3> indices;
    Fan() {
      for (int i = 0; i < SEGMENTS; ++i) {
        const float a = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / SEGMENTS;
        unit[i] = {std::cos(a), std::sin(a)};
        indices[3 * i] = 0;
        indices[3 * i + 1] = static_cast<std::uint16_t>(i + 1);
        indices[3 * i + 2] = static_cast<std::uint16_t>(i + 1 == SEGMENTS ? 1 : i + 2);
      }
    }
  };
  static const Fan fan;
  std::array<MeshVertex, SEGMENTS + 1> vertices;
  vertices[0] = {centre, colour};
  for (int i = 0; i < SEGMENTS; ++i)
    vertices[i + 1] = {{centre.x + rx * fan.unit[i].x, centre.y + ry * fan.unit[i].y}, colour};
  painter.mesh(vertices, fan.indices);
}

Rect figure_turning_area(Rect r) {
  return {{r.min.x + 16, r.min.y + 64}, {r.max.x - 16, r.max.y - 92}};
}

FigureCamera figure_camera(Rect area, const FigureView& view, float wave) {
  auto camera = FigureCamera::for_area(area.min.x, area.min.y, area.max.x, area.max.y, view);
  // A raised arm reaches about a sixth of the area above the head: the figure steps down into
  // the room below its feet, so that the hand stays under the names line.
  camera.ground_y += std::max(0.0f, 0.15f * area.height() - 10) * wave;
  return camera;
}

void paint_figure_backdrop(Painter& painter, Rect r, const FigureCamera& camera) {
  painter.filled_rect(r, Colour{11, 13, 27, 214}, 16);
  painter.stroke_rect(r, white(20), 16, 1);
  const Vec2 floor{(r.min.x + r.max.x) / 2, r.max.y - 120};
  for (auto [radius, f] : {std::pair{150.0f, 0.05f}, {100.0f, 0.06f}, {60.0f, 0.07f}})
    filled_ellipse(painter, floor, radius, 0.22f * radius, scaled(opaque(0xF2B35A), f));
  const FigureVec origin = camera.project({0, 0, 0});
  filled_ellipse(painter, {origin.x, origin.y}, 11 * camera.scale,
                 3 * camera.scale * (0.35f + std::abs(camera.pitch)), Colour{0, 0, 0, 70});
}

void show_figure_preview(Ui& ui, Rect rect, FigureView& view, const FigureLook& look,
                         const FigureNames& names) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const Rect area = figure_turning_area(rect);

  // The turning area senses clicks and drags; the wheel zooms instead of scrolling the page.
  ImGui::SetCursorScreenPos(ImVec2(area.min.x, area.min.y));
  // Keeps the turning area's identity apart from the page's other items.
  ImGui::PushID("figure-turning-area");
  ImGui::InvisibleButton("##figure", ImVec2(std::max(area.width(), 1.0f), std::max(area.height(), 1.0f)));
  ImGui::PopID();
  a11y::record(a11y::Role::Image, "The figure: drag to turn it");
  const bool hovered = ImGui::IsItemHovered();
  const bool dragged = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  if (hovered) keep_mouse_wheel();
  const ImGuiIO& io = ImGui::GetIO();
  FigureInput input;
  input.dragged = dragged;
  const float layer_scale = window_font_scale();
  input.drag_delta = {io.MouseDelta.x / layer_scale, io.MouseDelta.y / layer_scale};
  input.double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  input.hovered = hovered;
  input.scroll_y = hovered ? io.MouseWheel * POINTS_PER_NOTCH : 0;
  if (ImGui::IsMousePosValid()) input.pointer = FigurePoint{io.MousePos.x, io.MousePos.y};
  input.area_min = {area.min.x, area.min.y};
  input.area_max = {area.max.x, area.max.y};
  input.time = ui.motion_time();  // holds still with the scene while the window idles
  apply_figure_input(view, input);
  // ImGui has no hand shapes of its own beyond the pointing one; moving shows the drag.
  if (dragged)
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  else if (hovered)
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  ImGuiPainter painter(list, &ui.fonts, ImGui::GetStyle().Alpha);
  const float wave = ui.drawing.animations.animate_bool(ImGui::GetID("figure-wave"),
                                                        view.pose == FigurePose::Wave, 0.2f, ui.now);
  const auto camera = figure_camera(area, view, wave);
  thread_local NamesText said;
  const NamesText& text = said.update(names);
  const bool worn = figure_is_worn(names);
  const std::string_view badge = figure_badge(names);
  list->PushClipRect(ImVec2(rect.min.x, rect.min.y), ImVec2(rect.max.x, rect.max.y), true);
  paint_figure_backdrop(painter, rect, camera);
  thread_local KeptFaces kept;
  paint_faces(list, kept.update(camera, look, view));
  painter.text({host::SEMIBOLD, 10}, {rect.min.x + 18, rect.min.y + 16}, badge,
               worn ? palette::DIM : palette::ACCENT);
  const TwoLines lines = two_lines(ui.fonts, NAMES_STYLE, text.line, rect.width() - 36);
  paint_names(painter, {rect.min.x + 18, rect.min.y + 32}, lines, palette::CREAM);
  list->PopClipRect();
  // Over the badge and the names, a screen reader hears what the figure shows; a cut line is
  // read whole in the hover text.
  ImGui::SetCursorScreenPos(ImVec2(rect.min.x + 16, rect.min.y + 14));
  ImGui::Dummy(ImVec2(std::max(rect.width() - 32, 1.0f), 40));
  a11y::record(a11y::Role::Label, text.description);
  if (lines.was_cut() && ImGui::IsItemHovered()) hover_text(text.line, ImGui::GetFontSize() * 35);

  // The pose chooser and the hint, centred in the bottom strip and clipped to it.
  const Rect strip{{rect.min.x + 16, rect.max.y - 84}, {rect.max.x - 16, rect.max.y - 12}};
  constexpr std::array<std::pair<FigurePose, std::string_view>, 4> POSES{{
      {FigurePose::Still, "Still"},
      {FigurePose::Idle, "Idle"},
      {FigurePose::Walk, "Walk"},
      {FigurePose::Wave, "Wave"},
  }};
  thread_local StripWidths widths;
  if (widths.fonts != &ui.fonts || widths.generation != ui.fonts.generation() ||
      widths.room != strip.width()) {
    widths.fonts = &ui.fonts;
    widths.generation = ui.fonts.generation();
    widths.room = strip.width();
    widths.tray = 6;
    for (const auto& [pose, label] : POSES)
      widths.tray += measure_spaced_text(ui.fonts, {host::MEDIUM, 13}, label).x + 26;
    widths.hint = fit_text(painter, HINT_STYLE, HINT, strip.width());
    widths.hint_size = painter.measure_text(HINT_STYLE, widths.hint);
  }
  {
    ImGui::PushClipRect(ImVec2(strip.min.x, strip.min.y), ImVec2(strip.max.x, strip.max.y), true);
    ImGui::PushID("figure-pose-strip");
    ImGui::SetCursorScreenPos(
        ImVec2(strip.min.x + std::max(0.0f, (strip.width() - widths.tray) / 2), strip.min.y));
    segmented_control(ui, "Pose", view.pose, POSES);
    ImGui::PopID();
    const Vec2 hint = widths.hint_size;
    const ImVec2 at(strip.min.x + std::max(0.0f, (strip.width() - hint.x) / 2),
                    ImGui::GetCursorScreenPos().y);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(hint.x, hint.y));
    a11y::record(a11y::Role::Label, HINT);
    painter.text(HINT_STYLE, {at.x, at.y}, widths.hint, palette::DIM);
    ImGui::PopClipRect();
  }
  // The caller lays out the rectangle; the cursor goes back to where it was.
  ImGui::SetCursorScreenPos(cursor);
}

}  // namespace loader::app
