#include "app/kept_region.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/accessibility.hpp"
#include "app/host/fonts.hpp"
#include "headless_ui.hpp"

using namespace loader::app;

namespace {

using loader::app::testing::drawn_corners;
using loader::app::testing::drawn_corners_in_place;
using loader::app::testing::drawn_over_copied_stretches;

std::vector<a11y::Node> nodes() {
  const auto n = a11y::frame_nodes();
  return {n.begin(), n.end()};
}

// A window at the top left that draws nothing of its own: no background, no decoration.
void begin_bare_window(const char* name, ImVec2 size) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(size);
  ImGui::Begin(
      name, nullptr,
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
}

// The frame drawn again with every region live, the pointer away, gives `copied` back.
void expect_drawn_as_live(loader::app::testing::HeadlessUi& ui, const std::function<void(Ui&)>& body,
                          const std::vector<loader::app::testing::DrawnCorner>& copied) {
  keep_regions(false);
  ui.frame({1000, 600}, false, body, false);
  keep_regions(true);
  ASSERT_FALSE(copied.empty());
  EXPECT_TRUE(copied == drawn_corners());
}

// A stretch with a button, wrapped text, a picture under its own clipping and a label,
// followed by a button laid out after it.
struct Stretch {
  loader::app::testing::HeadlessUi ui;
  int runs = 0;
  int word = 1;
  float alpha = 1;  // pushed around the stretch, as a fading page does
  ImVec2 after;
  ImRect last_item;
  Rect button;

  void frame(Vec2 pointer = {1000, 600}, bool down = false) {
    ui.frame(pointer, down, [&](Ui& u) {
      ImGui::SetCursorScreenPos(ImVec2(40, 40));
      ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha);
      RegionKey key;
      key.add(word);
      if (const KeptRegion region(u, region_id("stretch"), key); region.live()) {
        ++runs;
        button = styled_button(u, ButtonKind::Plain, 0, word == 1 ? "Wear" : "Wear it", true).rect;
        ImGui::SameLine(0, 8);
        muted_text(u, "Click to try things on; nothing changes until you wear it.");
        ImGui::PushClipRect(ImVec2(40, 120), ImVec2(80, 150), true);
        ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(7), ImVec2(30, 110),
                                             ImVec2(90, 160));
        ImGui::PopClipRect();
        ImGui::Dummy(ImVec2(60, 100));  // room for the picture: nothing after it overlaps it
        a11y::record(a11y::Role::Image, "A picture");
      }
      ImGui::PopStyleVar();
      last_item = GImGui->LastItemData.Rect;
      after = ImGui::GetCursorScreenPos();
      styled_button(u, ButtonKind::Primary, 0, "After", true);
    });
  }
};

}  // namespace

TEST(KeptRegion, ACopiedStretchMatchesTheLiveOne) {
  Stretch s;
  // A window's first frame lays it out afresh; from the second on the stretch stays the same.
  s.frame();
  s.frame();
  const int settled = s.runs;
  s.frame();
  EXPECT_EQ(s.runs, settled);  // copied
  const auto copied = drawn_corners_in_place();
  const auto copied_nodes = nodes();
  const ImVec2 copied_after = s.after;
  const ImRect copied_item = s.last_item;
  // Handed over as a list of its own, after the window's, and clear of what the window drew
  // after it.
  ASSERT_EQ(spliced_stretches().size(), 1u);
  EXPECT_EQ(drawn_over_copied_stretches(), 0);
  const ImDrawData* data = ImGui::GetDrawData();
  int vertices = 0, indices = 0;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    vertices += data->CmdLists[l]->VtxBuffer.Size;
    indices += data->CmdLists[l]->IdxBuffer.Size;
    if (data->CmdLists[l] == spliced_stretches()[0].window) {
      EXPECT_EQ(data->CmdLists[l + 1], spliced_stretches()[0].stretch);
    }
  }
  EXPECT_EQ(data->TotalVtxCount, vertices);
  EXPECT_EQ(data->TotalIdxCount, indices);

  keep_regions(false);
  s.frame();
  keep_regions(true);
  EXPECT_EQ(s.runs, settled + 1);
  EXPECT_TRUE(spliced_stretches().empty());
  ASSERT_FALSE(copied.empty());
  EXPECT_TRUE(copied == drawn_corners());
  EXPECT_EQ(copied_nodes, nodes());
  EXPECT_EQ(copied_after.x, s.after.x);
  EXPECT_EQ(copied_after.y, s.after.y);
  EXPECT_EQ(copied_item.Min.x, s.last_item.Min.x);
  EXPECT_EQ(copied_item.Max.y, s.last_item.Max.y);
  // Both a copy and a live pass reach the next frame the same.
  s.frame();
  EXPECT_EQ(s.runs, settled + 1);
  EXPECT_TRUE(copied == drawn_corners_in_place());
}

// A window whose only drawing is a copied stretch has no list of its own in the draw data for
// the stretch to follow: the stretch must still be drawn, and drawn where the window's would be.
TEST(KeptRegion, AStretchInAWindowThatDrawsNothingElseIsStillDrawn) {
  loader::app::testing::HeadlessUi ui;
  int runs = 0;
  auto body = [&](Ui& u) {
    begin_bare_window("##bare", ImVec2(400, 300));
    if (const KeptRegion region(u, region_id("alone"), RegionKey()); region.live()) {
      ++runs;
      muted_text(u, "Nothing else here.");
    }
    ImGui::End();
    // A window drawn over it afterwards.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(40, 40));
    ImGui::Begin("##over", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::End();
  };
  for (int i = 0; i < 3; ++i) ui.frame({1000, 600}, false, body, false);
  const int settled = runs;
  ui.frame({1000, 600}, false, body, false);
  EXPECT_EQ(runs, settled);
  expect_drawn_as_live(ui, body, drawn_corners());
}

TEST(KeptRegion, AStretchThatCouldComeOutDifferentlyIsDrawnLive) {
  struct Case {
    const char* what;
    std::function<void(Stretch&)> frame;
  } cases[] = {
      {"the pointer over it", [](Stretch& s) { s.frame(s.button.centre()); }},
      {"its values changed",
       [](Stretch& s) {
         s.word = 2;
         s.frame();
       }},
      {"a style pushed around it",
       [](Stretch& s) {
         s.alpha = 0.5f;
         s.frame();
       }},
      // Pressed, the window is taken to be moved from the end of that frame: held from then on.
      {"the window held elsewhere",
       [](Stretch& s) {
         s.frame({1000, 600}, true);
         s.frame({1000, 600}, true);
       }},
      {"the keyboard moving the focus",
       [](Stretch& s) {
         ImGui::GetIO().KeysDown[ImGuiKey_Tab] = true;
         s.frame();
         ImGui::GetIO().KeysDown[ImGuiKey_Tab] = false;
       }},
  };
  for (const Case& c : cases) {
    Stretch s;
    for (int i = 0; i < 3; ++i) s.frame();
    const int settled = s.runs;
    s.frame();
    ASSERT_EQ(s.runs, settled) << c.what;
    c.frame(s);
    EXPECT_EQ(s.runs, settled + 1) << c.what;
  }
}

TEST(KeptRegion, AFadeRunsToItsEndBeforeTheStretchIsCopiedAgain) {
  Stretch s;
  s.frame();
  s.frame();
  const int before = s.runs;
  for (int i = 0; i < 12; ++i) s.frame(s.button.centre());
  const int hovered_runs = s.runs;
  EXPECT_EQ(hovered_runs, before + 12);
  // The pointer leaves: the button fades back over several frames, each drawn live.
  s.frame();
  const auto fading = drawn_corners_in_place();
  for (int i = 0; i < 20; ++i) s.frame();
  const int after_fade = s.runs;
  EXPECT_GT(after_fade - hovered_runs, 3);
  EXPECT_FALSE(fading == drawn_corners_in_place());
  s.frame();
  s.frame();
  EXPECT_EQ(s.runs, after_fade);
}

// A backdrop kept below its window's drawing, with live drawing over it, and a label that only
// paints: the pointer over either changes nothing, and the backdrop is copied only while it is
// the first thing its window draws.
TEST(KeptRegion, ABackdropBelowAndAPaintingStayCopiedUnderThePointer) {
  loader::app::testing::HeadlessUi ui;
  int backdrop_runs = 0, label_runs = 0;
  bool drawn_first = false;  // something of the window's own drawn before the backdrop
  bool label_hovered = false;
  auto body = [&](Ui& u) {
    begin_bare_window("##panel", ImVec2(600, 400));
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (drawn_first) list->AddRectFilled(ImVec2(500, 300), ImVec2(520, 320), IM_COL32(0, 0, 255, 255));
    if (const KeptRegion kept(u, region_id("backdrop"), RegionKey(), {.below = true, .painting = true});
        kept.live()) {
      ++backdrop_runs;
      list->AddRectFilled(ImVec2(20, 20), ImVec2(300, 300), IM_COL32(20, 20, 40, 255), 12);
    }
    // Live drawing over the backdrop.
    list->AddRectFilled(ImVec2(60, 100), ImVec2(90, 130), IM_COL32(255, 200, 0, 255));
    RegionKey key;
    key.add_text("A name");
    if (const KeptRegion kept(u, region_id("label"), key, {.painting = true}); kept.live()) {
      ++label_runs;
      ImGui::SetCursorScreenPos(ImVec2(40, 40));
      muted_text(u, "A name");
    }
    label_hovered = (GImGui->LastItemData.StatusFlags & ImGuiItemStatusFlags_HoveredRect) != 0;
    ImGui::End();
  };
  for (int i = 0; i < 3; ++i) ui.frame({1000, 600}, false, body, false);
  const int backdrops = backdrop_runs, labels = label_runs;
  // The pointer over both: copied all the same, and the label's item knows the pointer is on it.
  ui.frame({45, 45}, false, body, false);
  EXPECT_EQ(backdrop_runs, backdrops);
  EXPECT_EQ(label_runs, labels);
  EXPECT_TRUE(label_hovered);
  const auto spliced = spliced_stretches();
  ASSERT_EQ(spliced.size(), 2u);
  EXPECT_TRUE(spliced[0].below);
  EXPECT_FALSE(spliced[1].below);
  EXPECT_EQ(drawn_over_copied_stretches(), 0);
  const auto copied = drawn_corners_in_place();
  // The backdrop goes to the renderer before its window's list, the label after it.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 1; l + 1 < data->CmdListsCount; ++l)
    if (data->CmdLists[l] == spliced[0].window) {
      EXPECT_EQ(data->CmdLists[l - 1], spliced[0].stretch);
      EXPECT_EQ(data->CmdLists[l + 1], spliced[1].stretch);
    }
  // Drawn live, the frame looks the same.
  keep_regions(false);
  ui.frame({45, 45}, false, body, false);
  keep_regions(true);
  EXPECT_TRUE(copied == drawn_corners());
  ui.frame({1000, 600}, false, body, false);
  EXPECT_FALSE(label_hovered);

  // With something of its own drawn first, the window keeps its backdrop in place: live.
  drawn_first = true;
  for (int i = 0; i < 3; ++i) ui.frame({1000, 600}, false, body, false);
  const int before = backdrop_runs;
  ui.frame({1000, 600}, false, body, false);
  EXPECT_EQ(backdrop_runs, before + 1);
  EXPECT_EQ(label_runs, labels + 1);  // only the frame drawn live on purpose
}

// A region inside another: when the outer one is drawn live and kept, the inner one's drawing
// must be in what the outer one keeps, however settled the inner one was.
TEST(KeptRegion, ARegionInsideAKeptOneIsKeptWithIt) {
  loader::app::testing::HeadlessUi ui;
  int outer_word = 1;
  auto body = [&](Ui& u) {
    begin_bare_window("##nest", ImVec2(500, 300));
    ImGui::SetCursorScreenPos(ImVec2(20, 20));
    RegionKey outer;
    outer.add(outer_word);
    if (const KeptRegion a(u, region_id("outer"), outer); a.live()) {
      muted_text(u, "Outer");
      if (const KeptRegion b(u, region_id("inner"), RegionKey()); b.live()) muted_text(u, "Inner, the same");
      muted_text(u, outer_word == 1 ? "Outer again" : "Outer again, changed");
    }
    ImGui::End();
  };
  for (int i = 0; i < 3; ++i) ui.frame({1000, 600}, false, body, false);
  outer_word = 2;  // the outer one drawn live and kept anew, the inner one unchanged
  for (int i = 0; i < 3; ++i) ui.frame({1000, 600}, false, body, false);
  expect_drawn_as_live(ui, body, drawn_corners_in_place());
}
