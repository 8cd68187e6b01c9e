#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cfloat>
#include <cstdint>
#include <vector>

#include "app/host/fonts.hpp"
#include "app/pages/figure_preview.hpp"
#include "headless_ui.hpp"
#include "recording_painter.hpp"

namespace loader::app {
namespace {

using testing::HeadlessUi;
using testing::Painted;
using testing::RecordingPainter;

TEST(FigureBackdrop, PanelGlowAndShadowInOrder) {
  RecordingPainter painter;
  const Rect r{{100, 50}, {400, 550}};
  FigureView view;
  const Rect area = figure_turning_area(r);
  EXPECT_TRUE(r.contains(area.min) && r.contains(area.max)) << "the turning area lies inside the panel";
  const auto camera = FigureCamera::for_area(area.min.x, area.min.y, area.max.x, area.max.y, view);
  paint_figure_backdrop(painter, r, camera);
  ASSERT_EQ(painter.items.size(), 6u);
  EXPECT_EQ(painter.items[0].kind, Painted::FilledRect);
  EXPECT_EQ(painter.items[0].rect, r);
  EXPECT_EQ(painter.items[1].kind, Painted::StrokeRect);
  // Three glows about one point in the panel's middle, widest first.
  float last_radius = 1e9f;
  for (int i = 0; i < 3; ++i) {
    const Painted& glow = painter.items[2 + i];
    ASSERT_EQ(glow.kind, Painted::Mesh);
    EXPECT_EQ(glow.vertices[0].pos, painter.items[2].vertices[0].pos);
    const float radius = glow.vertices[1].pos.x - glow.vertices[0].pos.x;
    EXPECT_LT(radius, last_radius);
    last_radius = radius;
  }
  EXPECT_EQ(painter.items[2].vertices[0].pos.x, r.centre().x);
  // The shadow under the feet: 11 blocks wide, at the camera's scale.
  const Painted& shadow = painter.items[5];
  const auto feet = camera.project({0, 0, 0});
  EXPECT_EQ(shadow.vertices[0].pos, (Vec2{feet.x, feet.y}));
  EXPECT_NEAR(shadow.vertices[1].pos.x - feet.x, 11 * camera.scale, 1e-3);
}

TEST(FigurePreviewWidget, DragTurnsAndDoubleClickResetsButKeepsThePose) {
  HeadlessUi ui;
  FigureView view;
  view.pose = FigurePose::Wave;
  const FigureLook look{reinterpret_cast<void*>(std::uintptr_t{1}), 64, ArmModel::Classic, nullptr};
  const FigureNames names{};
  auto body = [&](Ui& u) { show_figure_preview(u, {{20, 20}, {420, 640}}, view, look, names); };
  const Vec2 centre{220, 300};
  ui.frame(centre, false, body);
  ui.frame(centre, true, body);
  ui.frame({centre.x + 50, centre.y + 10}, true, body);
  EXPECT_NEAR(view.yaw, 0.45f + 0.6f, 1e-4);
  EXPECT_NEAR(view.pitch, 0.1f + 0.06f, 1e-4);
  ui.frame({centre.x + 50, centre.y + 10}, false, body);
  EXPECT_NE(view.look.x, 0);  // the head follows the pointer
  EXPECT_GT(view.clock, 0);   // and the wave runs on the input clock

  const Vec2 aside{centre.x + 60, centre.y};
  ui.click(aside, body);
  ui.click(aside, body);
  EXPECT_FLOAT_EQ(view.yaw, 0.45f);
  EXPECT_FLOAT_EQ(view.pitch, 0.1f);
  EXPECT_EQ(view.pose, FigurePose::Wave);

  // Away from the figure the head eases back to the front.
  const float before = view.look.x;
  ASSERT_GT(before, 0);
  ui.frame({600, 660}, false, body);
  EXPECT_FLOAT_EQ(view.look.x, before * 0.85f);
}

// The figure's corners in the draw list, face by face in painting order, for one texture.
std::vector<std::array<ImVec2, 4>> painted_faces(void* texture) {
  std::vector<std::array<ImVec2, 4>> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.TextureId != texture) continue;
      for (unsigned i = cmd.IdxOffset; i + 5 < cmd.IdxOffset + cmd.ElemCount; i += 6) {
        auto at = [&](unsigned k) {
          return list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(k)])].pos;
        };
        out.push_back({at(i), at(i + 1), at(i + 2), at(i + 5)});
      }
    }
  }
  return out;
}

// What the panel paints is the figure's faces under the view after this frame's input, also
// when a frame reuses the last one's faces and when the view or the look changes.
TEST(FigurePreviewWidget, PaintsTheFacesOfTheCurrentViewAndLook) {
  HeadlessUi ui;
  void* const skin = reinterpret_cast<void*>(std::uintptr_t{5});
  FigureView view;
  view.pose = FigurePose::Still;
  FigureLook look{skin, 64, ArmModel::Classic, nullptr};
  const Rect rect{{20, 20}, {420, 640}};
  auto body = [&](Ui& u) { show_figure_preview(u, rect, view, look, {}); };
  auto check = [&](const char* when) {
    const Rect area = figure_turning_area(rect);
    const auto camera = FigureCamera::for_area(area.min.x, area.min.y, area.max.x, area.max.y, view);
    const auto faces = figure_faces(camera, look, view);
    const auto painted = painted_faces(skin);
    ASSERT_EQ(painted.size(), faces.size()) << when;
    for (std::size_t f = 0; f < faces.size(); ++f)
      for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(painted[f][k].x, faces[f].corners[k].x) << when << " face " << f;
        ASSERT_EQ(painted[f][k].y, faces[f].corners[k].y) << when << " face " << f;
      }
  };
  const Vec2 away{1000, 660}, centre{220, 300};
  ui.frame(away, false, body);
  check("first frame");
  ui.frame(away, false, body);
  check("unchanged frame");
  view.yaw += 0.7f;  // the turn alone
  ui.frame(away, false, body);
  check("turned");
  ui.frame(centre, false, body);
  ui.frame(centre, true, body);
  ui.frame({centre.x + 40, centre.y}, true, body);
  ASSERT_NE(view.yaw, FIGURE_YAW);
  check("after a drag");
  look.arms = ArmModel::Slim;
  look.skin_height = 32;
  ui.frame({centre.x + 40, centre.y}, false, body);
  check("another look");
  view.pose = FigurePose::Walk;
  ui.frame(away, false, body);
  check("walking");
}

// Whatever the pose, the figure (cape included) stays under the badge and the names line at its
// opening view, in the panel sizes of the opening and the smallest window.
TEST(FigurePreviewWidget, EveryPoseStaysUnderTheNamesLine) {
  HeadlessUi ui;
  void* const skin = reinterpret_cast<void*>(std::uintptr_t{5});
  void* const cape = reinterpret_cast<void*>(std::uintptr_t{6});
  const FigureLook look{skin, 64, ArmModel::Classic, cape};
  const FigureNames names{};
  for (const Rect rect : {Rect{{264, 144}, {608, 574}}, Rect{{264, 144}, {524, 494}}}) {
    for (FigurePose pose : {FigurePose::Still, FigurePose::Idle, FigurePose::Walk, FigurePose::Wave}) {
      FigureView view;
      view.pose = pose;
      auto body = [&](Ui& u) { show_figure_preview(u, rect, view, look, names); };
      // Once the figure has settled into the pose (it steps aside within 0.2 s)...
      for (int settle = 0; settle < 20; ++settle) ui.frame({-100, -100}, false, body);
      // ...over a whole wave (7 radians a second) and a whole stride.
      for (int step = 0; step < 24; ++step) {
        ui.frame({-100, -100}, false, body);
        // The names line is the panel's only cream text.
        float names_bottom = rect.min.y;
        for (const auto& c : testing::drawn_corners())
          if (c.col == to_imgui(palette::CREAM) && c.pos.y < rect.min.y + 64)
            names_bottom = std::max(names_bottom, c.pos.y);
        ASSERT_GT(names_bottom, rect.min.y + 32);
        float top = rect.max.y;
        for (void* texture : {skin, cape})
          for (const auto& face : painted_faces(texture))
            for (const ImVec2& corner : face) top = std::min(top, corner.y);
        EXPECT_GT(top, names_bottom) << "pose " << int(pose) << " at " << ui.now << " s in a panel "
                                     << rect.height() << " high";
        ui.now += 0.9 / 24 - 1.0 / 60;
      }
    }
  }
}

// The names line takes at most two lines under the badge: a line too long for them is cut
// with an ellipsis and read whole in the hover text over the names.
TEST(FigurePreviewWidget, ALongNamesLineIsCutToTwoLines) {
  HeadlessUi ui;
  const FigureLook look{reinterpret_cast<void*>(std::uintptr_t{5}), 64, ArmModel::Classic, nullptr};
  FigureNames names;
  names.picked_skin = "a";
  names.skin_name = "The Wandering Knight of the Northern Marches and the Long Dark S";
  ASSERT_EQ(names.skin_name.size(), 64u);
  names.picked_cape = "c";
  names.cape_name = "Ember cloak";
  // The figure panels of the opening window, where the line takes two lines, and of the
  // smallest, where it needs three.
  for (const auto& [rect, cut] :
       {std::pair{Rect{{264, 144}, {608, 574}}, false}, std::pair{Rect{{264, 144}, {524, 494}}, true}}) {
    SCOPED_TRACE(rect.width());
    FigureView view;
    view.pose = FigurePose::Still;
    auto body = [&](Ui& u) { show_figure_preview(u, rect, view, look, names); };
    for (int i = 0; i < 2; ++i) ui.frame({-100, -100}, false, body);
    ImFont* font = ui.fonts.font(host::MEDIUM, 13.5f);
    ASSERT_TRUE(font);
    const ImFontGlyph* ellipsis = font->FindGlyph(0x2026);
    ASSERT_TRUE(ellipsis);
    int ellipses = 0;
    float names_bottom = 0;
    for (const auto& c : testing::drawn_corners()) {
      if (c.col != to_imgui(palette::CREAM) || c.pos.y > rect.min.y + 120) continue;
      if (c.uv.x == ellipsis->U0 && c.uv.y == ellipsis->V0) ++ellipses;
      names_bottom = std::max(names_bottom, c.pos.y);
    }
    EXPECT_EQ(ellipses > 0, cut);
    EXPECT_LE(names_bottom, rect.min.y + 32 + 2 * font->FontSize + 1) << "more than two lines";
    for (int i = 0; i < 3; ++i) ui.frame({rect.min.x + 40, rect.min.y + 40}, false, body);
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_EQ(tip != nullptr && tip->Active, cut) << "the hover text";
    ui.frame({-100, -100}, false, body);
  }
}

// The hint under the pose chooser fits the strip at every desktop scale: where it is longer
// than its room it is cut with an ellipsis, never by the strip's edge in the middle of a letter.
TEST(FigurePreviewWidget, TheHintIsCutWithAnEllipsisToItsRoomAtEveryScale) {
  const FigureLook look{reinterpret_cast<void*>(std::uintptr_t{5}), 64, ArmModel::Classic, nullptr};
  for (float scale : {1.0f, 1.5f, 2.0f}) {
    // The figure panels of the opening window, of the smallest one and of a narrower one.
    for (float width : {344.0f, 260.0f, 200.0f}) {
      SCOPED_TRACE(::testing::Message() << "scale " << scale << ", panel " << width);
      HeadlessUi ui;
      ui.fonts.set_pixel_scale(scale);
      const Rect rect{{264, 144}, {264 + width, 574}};
      const float room = width - 32;
      FigureView view;
      view.pose = FigurePose::Still;
      auto body = [&](Ui& u) { show_figure_preview(u, rect, view, look, {}); };
      for (int i = 0; i < 3; ++i) ui.frame({-100, -100}, false, body);
      ImFont* font = ui.fonts.font(host::PROPORTIONAL, 11.5f);
      ASSERT_TRUE(font);
      const ImFontGlyph* ellipsis = font->FindGlyph(0x2026);
      ASSERT_TRUE(ellipsis);
      const float whole =
          font->CalcTextSizeA(font->FontSize, FLT_MAX, 0,
                              "Drag to turn  \u00b7  Scroll to zoom  \u00b7  Double-click to reset")
              .x;
      int ellipses = 0, corners = 0;
      float right = 0;
      // The hint's letters: the dim ones under the pose chooser.
      for (const auto& c : testing::drawn_corners()) {
        if (c.col != to_imgui(palette::DIM) || c.pos.y < rect.max.y - 40 || c.pos.y > rect.max.y) continue;
        ++corners;
        if (c.uv.x == ellipsis->U0 && c.uv.y == ellipsis->V0) ++ellipses;
        right = std::max(right, c.pos.x);
      }
      ASSERT_GT(corners, 0) << "the hint is drawn";
      EXPECT_EQ(ellipses > 0, whole > room);
      EXPECT_LE(right, rect.max.x - 16) << "a letter runs past the strip's edge";
    }
  }
}

}  // namespace
}  // namespace loader::app
