/*
 * Tests the figure view. figure_parts builds the boxes for a look and pose, and pose_values gives
 * the limb swing. build_figure_mesh projects one box's visible faces through a FigureCamera.
 * figure_faces and figure_meshes assemble the whole figure and batch it by texture.
 * FigureCamera::for_area fits the camera to a screen rectangle, apply_figure_input moves the view
 * from pointer input, and the badge functions name what is shown. The whole-figure test ties these
 * together: the parts, meshed box by box and stably sorted by depth, must equal figure_faces bit
 * for bit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <numbers>
#include <tuple>

#include "app/state/figure_view.hpp"

namespace loader::app {
namespace {

// Two distinct non-null pointer values that act only as texture handles, so faces can be told
// apart by comparing their texture field.
void* const SKIN = reinterpret_cast<void*>(std::uintptr_t{1});
void* const CAPE = reinterpret_cast<void*>(std::uintptr_t{2});

// A camera looking straight at the figure's front: one point per texel, ground at y = 100.
FigureCamera head_on() {
  FigureCamera c;
  c.yaw = 0, c.pitch = 0, c.scale = 1, c.centre_x = 0, c.ground_y = 100;
  return c;
}

TEST(FigureParts, LegacySkinsMirrorTheRightLimbsAndDropTheOverlays) {
  FigureView still;
  still.pose = FigurePose::Still;
  auto modern = figure_parts({SKIN, 64, ArmModel::Classic, nullptr}, still);
  auto legacy = figure_parts({SKIN, 32, ArmModel::Classic, nullptr}, still);
  auto caped = figure_parts({SKIN, 64, ArmModel::Classic, CAPE}, still);
  // The 64-high layout gives 12 boxes and the 32-high one gives 7. A cape adds one box, always
  // appended last.
  ASSERT_EQ(modern.size(), 12u);
  ASSERT_EQ(legacy.size(), 7u);  // head, hat, body, right arm, left arm, right leg, left leg
  ASSERT_EQ(caped.size(), 13u);
  EXPECT_TRUE(caped.back().cape);
  // The cape hangs from shoulder height 24, set 2.6 behind the body's centre plane.
  EXPECT_EQ(caped.back().box.pivot, (FigureVec{0, 24, -2.6f}));

  // Legacy left arm and leg: the right ones' texture, mirrored, on the left pivots.
  const FigureBox& arm = legacy[4].box;
  EXPECT_EQ((std::pair{arm.u, arm.v}), (std::pair{40.0f, 16.0f}));
  EXPECT_TRUE(arm.mirror);
  EXPECT_EQ(arm.pivot, (FigureVec{6, 24, 0}));
  const FigureBox& leg = legacy[6].box;
  EXPECT_EQ((std::pair{leg.u, leg.v}), (std::pair{0.0f, 16.0f}));
  EXPECT_TRUE(leg.mirror);
  EXPECT_EQ(leg.pivot, (FigureVec{2, 12, 0}));
  for (const auto& p : legacy) {
    // In the legacy layout the hat is the only box at u = 32. The check holds both ways: an
    // inflated box must be at u = 32, and a box at u = 32 must be inflated.
    EXPECT_EQ(p.box.inflate == 0, p.box.u != 32) << p.box.u;  // only the hat grows
  }

  // Slim arms: 3 wide, shoulders 5.5 from the centre.
  auto slim = figure_parts({SKIN, 64, ArmModel::Slim, nullptr}, still);
  EXPECT_EQ(slim[4].box.size.x, 3);
  // Index 4 sits at negative x (the figure's right) and index 6 at positive x. The arms are 5.5
  // from the centre for slim and 6 for classic.
  EXPECT_EQ(slim[4].box.pivot.x, -5.5f);
  EXPECT_EQ(slim[6].box.pivot.x, 5.5f);
  EXPECT_EQ(modern[4].box.pivot.x, -6.0f);
}

TEST(FigurePoses, WalkSwingsOppositeLimbsAndTheWaveRaisesAnArm) {
  const float t = 0.3f;
  auto walk = pose_values(FigurePose::Walk, t);
  EXPECT_NE(walk.leg, 0);
  EXPECT_FLOAT_EQ(walk.arm, -walk.leg) << "the arm swings against the leg";
  EXPECT_FALSE(walk.wave);
  ASSERT_TRUE(pose_values(FigurePose::Wave, t).wave);

  // The waving arm points up and out to the figure's right (-x).
  FigureView view;
  view.pose = FigurePose::Wave;
  view.clock = 0;
  auto parts = figure_parts({SKIN, 64, ArmModel::Classic, nullptr}, view);
  // Rotates the arm's hanging vector, 12 down from the shoulder, by the box's rotation. A hand
  // with x below -5 and y above 8 is raised out to the right.
  const FigureVec hand = parts[4].box.rotation * FigureVec{0, -12, 0};
  EXPECT_LT(hand.x, -5);
  EXPECT_GT(hand.y, 8);
  // The head turns about the neck: its bottom stays there.
  view.look = {1, -1};
  parts = figure_parts({SKIN, 64, ArmModel::Classic, nullptr}, view);
  const FigureBox& head = parts[0].box;
  // The chin is 8 below the head's pivot. Pivot plus rotated chin is the chin's position, which
  // must stay at the neck (0, 24, 0) whatever the look.
  const FigureVec chin = head.rotation * FigureVec{0, -8, 0};
  EXPECT_NEAR(head.pivot.x + chin.x, 0, 1e-5);
  EXPECT_NEAR(head.pivot.y + chin.y, 24, 1e-5);
  EXPECT_NEAR(head.pivot.z + chin.z, 0, 1e-5);
}

TEST(FigureMesh, HeadOnOnlyTheFrontShowsUprightAndShaded) {
  std::vector<FigureFace> faces;
  // An 8 by 12 by 4 box with texture origin 16,16, no inflation and no mirror. Hung from y = 24,
  // it spans y 12 to 24, and its front plane is at z = 2.
  FigureBox box{{8, 12, 4}, 16, 16, 0, false, {0, 24, 0}, {}};
  build_figure_mesh(faces, head_on(), SKIN, 64, 64, box);
  ASSERT_EQ(faces.size(), 1u);  // edge-on faces (z_c = 0) are dropped as well
  const FigureFace& f = faces[0];
  // f = 90 / (90 - 2) at the front plane z = 2.
  const float k = 90.0f / 88.0f;
  EXPECT_NEAR(f.corners[0].x, -4 * k, 1e-4);  // top-left: the figure's right, at the top
  EXPECT_NEAR(f.corners[0].y, 100 - 24 * k, 1e-4);
  EXPECT_NEAR(f.corners[2].x, 4 * k, 1e-4);
  EXPECT_NEAR(f.corners[2].y, 100 - 12 * k, 1e-4);
  // The front face starts one depth in from the origin (16 + 4 = 20, 16 + 4 = 20). It ends 8
  // across and 12 down, at 28 and 32.
  EXPECT_EQ(f.uv[0], (FigurePoint{20 / 64.0f, 20 / 64.0f}));
  EXPECT_EQ(f.uv[2], (FigurePoint{28 / 64.0f, 32 / 64.0f}));
  EXPECT_EQ(f.grey, 217);  // 0.55 + 0.45 · 0.6775 = 0.8549 of 255, truncated
  // The depth is the front plane's z, so a larger depth means nearer to the camera.
  EXPECT_FLOAT_EQ(f.depth, 2);

  // Mirrored: left and right texture coordinates swap.
  faces.clear();
  box.mirror = true;
  build_figure_mesh(faces, head_on(), SKIN, 64, 64, box);
  // With mirroring, the first corner takes the right edge's u (28) instead of the left edge's
  // (20).
  EXPECT_EQ(faces[0].uv[0], (FigurePoint{28 / 64.0f, 20 / 64.0f}));

  // Turned half round, only the back shows; from above, the top as well.
  FigureCamera behind = head_on();
  behind.yaw = std::numbers::pi_v<float>;
  faces.clear();
  build_figure_mesh(faces, behind, SKIN, 64, 64, {{8, 12, 4}, 16, 16, 0, false, {0, 24, 0}, {}});
  std::vector<FigurePoint> corners;
  for (const auto& f : faces) corners.push_back(f.uv[0]);
  // The back face's u is 16 + 4 + 8 + 4 = 32.
  EXPECT_EQ(std::count(corners.begin(), corners.end(), FigurePoint{32 / 64.0f, 20 / 64.0f}), 1);  // the back
  EXPECT_EQ(std::count(corners.begin(), corners.end(), FigurePoint{20 / 64.0f, 20 / 64.0f}), 0);  // no front
  FigureCamera above = head_on();
  above.pitch = 0.5f;
  faces.clear();
  build_figure_mesh(faces, above, SKIN, 64, 64, {{8, 12, 4}, 16, 16, 0, false, {0, 24, 0}, {}});
  // Pitched from above, the front and the top both face the camera.
  EXPECT_EQ(faces.size(), 2u);
}

TEST(FigureMesh, FacesSortFarthestFirstWithOverlaysAheadOfTheirBase) {
  FigureView still;
  still.pose = FigurePose::Still;
  FigureCamera camera = FigureCamera::for_area(0, 0, 260, 400, still);
  auto faces = figure_faces(camera, {SKIN, 64, ArmModel::Classic, CAPE}, still);
  ASSERT_FALSE(faces.empty());
  // Only a generous upper bound on the face count.
  EXPECT_LE(faces.size(), 220u);
  // Faces come in ascending depth, so nearer faces paint later.
  for (std::size_t i = 1; i < faces.size(); ++i) EXPECT_LE(faces[i - 1].depth, faces[i].depth);

  // The hat's front paints after the head's front it covers.
  auto index_of = [&](FigurePoint uv) {
    // Yields faces.size() when no face has that uv, which is why the hat's index is checked
    // against the size.
    return std::find_if(faces.begin(), faces.end(), [&](const FigureFace& f) { return f.uv[0] == uv; }) -
           faces.begin();
  };
  // Front-face corners: the head's at u = 0 + 8 and the hat's at u = 32 + 8, both at v = 8.
  const auto head = index_of({8 / 64.0f, 8 / 64.0f}), hat = index_of({40 / 64.0f, 8 / 64.0f});
  ASSERT_LT(hat, static_cast<std::ptrdiff_t>(faces.size()));
  EXPECT_LT(head, hat);

  // Runs of one texture become one mesh of two triangles a face.
  auto meshes = figure_meshes(faces);
  std::size_t vertices = 0;
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    if (i > 0) {
      // Neighbouring meshes never share a texture, so every run of one texture has been merged
      // into one mesh.
      EXPECT_NE(meshes[i].texture, meshes[i - 1].texture);
    }
    // Each face gives 4 vertices and 6 indices (two triangles), so indices times 2 equals vertices
    // times 3.
    EXPECT_EQ(meshes[i].indices.size() * 2, meshes[i].vertices.size() * 3);
    vertices += meshes[i].vertices.size();
  }
  EXPECT_EQ(vertices, faces.size() * 4);
}

// The whole figure's faces are exactly those of its parts, each box put through
// build_figure_mesh, stably sorted farthest first: for every pose, look, time and view.
TEST(FigureMesh, WholeFigureMatchesItsPartsBoxByBox) {
  const FigureLook looks[] = {
      {SKIN, 64, ArmModel::Classic, CAPE},
      {SKIN, 64, ArmModel::Slim, nullptr},
      {SKIN, 32, ArmModel::Classic, CAPE},
  };
  struct ViewCase {
    float yaw, pitch, zoom;
    FigurePoint look;
  };
  const ViewCase views[] = {
      {0.45f, 0.1f, 1, {0, 0}},
      {3.3f, -0.5f, 1.8f, {1, -1}},
      {-1.2f, 0.6f, 0.6f, {-0.4f, 0.7f}},
      {std::numbers::pi_v<float>, 0, 1, {0, 0}},  // edge-on sides
      {0, 0, 1, {0, 0}},
      {0, 0, 1.4f, {0, 0}},  // the zoom alone
  };
  std::size_t compared = 0;
  for (const FigureLook& look : looks)
    for (FigurePose pose : {FigurePose::Still, FigurePose::Idle, FigurePose::Walk, FigurePose::Wave})
      for (const ViewCase& vc : views)
        for (float t : {0.0f, 0.37f, 2.9f, 41.25f}) {
          FigureView view;
          view.yaw = vc.yaw, view.pitch = vc.pitch, view.zoom = vc.zoom, view.look = vc.look;
          view.pose = pose;
          view.clock = t;
          const auto camera = FigureCamera::for_area(10, 20, 430, 560, view);
          std::vector<FigureFace> expected;
          for (const FigurePart& part : figure_parts(look, view)) {
            if (part.cape)
              build_figure_mesh(expected, camera, look.cape, 64, 32, part.box);
            else
              build_figure_mesh(expected, camera, look.skin, 64, float(look.skin_height), part.box);
          }
          // strong_order gives a total order even for NaN or signed zeros. The stable sort keeps
          // part order among equal depths, so an overlay stays after its base.
          std::stable_sort(expected.begin(), expected.end(), [](const FigureFace& a, const FigureFace& b) {
            return std::strong_order(a.depth, b.depth) < 0;
          });
          const auto got = figure_faces(camera, look, view);
          ASSERT_EQ(got.size(), expected.size());
          for (std::size_t i = 0; i < got.size(); ++i) {
            const FigureFace &g = got[i], &e = expected[i];
            ASSERT_EQ(g.texture, e.texture) << i;
            ASSERT_EQ(g.corners, e.corners) << i;
            ASSERT_EQ(g.uv, e.uv) << i;
            ASSERT_EQ(g.shade, e.shade) << i;
            ASSERT_EQ(g.grey, e.grey) << i;
            // Comparing the bits catches any difference, including -0 against 0, that == would let
            // through.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(g.depth), std::bit_cast<std::uint32_t>(e.depth)) << i;
          }
          compared += got.size();
        }
  EXPECT_GT(compared, 1000u);
}

TEST(FigureCameraTest, ScaleAndGroundFollowTheArea) {
  FigureView view;
  view.zoom = 1.5f;
  // The centre x is 100 + 260 / 2 = 230. The ground sits 14 scaled units below the area's middle y
  // of 250.
  auto c = FigureCamera::for_area(100, 50, 360, 450, view);  // 260 x 400: min(10, 10) x 1.5
  EXPECT_FLOAT_EQ(c.scale, 15);
  EXPECT_FLOAT_EQ(c.centre_x, 230);
  EXPECT_FLOAT_EQ(c.ground_y, 250 + 14 * 15);
}

TEST(FigureInputTest, DragScrollResetAndHeadFollow) {
  FigureView v;
  FigureInput in;
  in.area_min = {0, 0}, in.area_max = {200, 100};
  in.time = 4;

  in.dragged = true;
  in.drag_delta = {10, 1000};
  apply_figure_input(v, in);
  // A 10-point drag turns the yaw by 0.12 from its 0.45 default. The huge vertical drags show the
  // pitch clamped between -0.5 and 0.6.
  EXPECT_FLOAT_EQ(v.yaw, 0.45f + 0.12f);
  EXPECT_FLOAT_EQ(v.pitch, 0.6f);
  in.drag_delta = {0, -5000};
  apply_figure_input(v, in);
  EXPECT_FLOAT_EQ(v.pitch, -0.5f);
  in.dragged = false;

  in.hovered = true;
  in.scroll_y = 100000;
  apply_figure_input(v, in);
  // Scrolling clamps the zoom between 0.6 and 1.8.
  EXPECT_FLOAT_EQ(v.zoom, 1.8f);
  in.scroll_y = -100000;
  apply_figure_input(v, in);
  EXPECT_FLOAT_EQ(v.zoom, 0.6f);
  in.scroll_y = 0;

  in.pointer = FigurePoint{150, 500};
  apply_figure_input(v, in);
  // The look is the pointer's offset from the area's centre over the half-size, clamped. With
  // centre 100 and half-width 100, x = 150 gives 0.5, and y = 500 clamps to 1.
  EXPECT_EQ(v.look, (FigurePoint{0.5f, 1}));
  in.hovered = false;
  apply_figure_input(v, in);
  // Once the pointer leaves, each call shrinks the look by a factor of 0.85.
  EXPECT_FLOAT_EQ(v.look.x, 0.5f * 0.85f);

  v.pose = FigurePose::Walk;
  in.double_clicked = true;
  apply_figure_input(v, in);
  // A double-click restores the defaults of yaw 0.45, pitch 0.1 and zoom 1, and clears the look.
  // The pose stays as it was.
  EXPECT_EQ((std::tuple{v.yaw, v.pitch, v.zoom, v.pose}), (std::tuple{0.45f, 0.1f, 1.0f, FigurePose::Walk}));
  EXPECT_EQ(v.look, (FigurePoint{0, 0}));
  EXPECT_EQ(v.clock, 4);  // the clock runs on in a moving pose

  // Still stops the clock; switching back resumes from the input time.
  in.double_clicked = false;
  v.pose = FigurePose::Still;
  in.time = 9;
  apply_figure_input(v, in);
  EXPECT_EQ(v.clock, 4);
  v.pose = FigurePose::Idle;
  apply_figure_input(v, in);
  EXPECT_EQ(v.clock, 9);
}

TEST(FigureBadge, WornTryingOnAndNames) {
  struct Case {
    FigureNames names;
    std::string_view badge;
    std::string line;
  };
  // Each case gives the skin id pair, the skin name, the cape id pair, the cape name and a final
  // flag. The badge reads WEARING only where both pairs match and the flag is false. A missing
  // first id of a pair shows the default name, whatever name is given.
  const Case cases[] = {
      {{}, "WEARING", "Default skin  \u00b7  No cape"},
      {{"a", "a", "Mine", "c", "c", "Red", false}, "WEARING", "Mine  \u00b7  Red"},
      {{"a", "a", "Mine", "c", "c", "Red", true}, "TRYING ON", "Mine  \u00b7  Red"},  // catalogue cape
      {{"a", std::nullopt, "Mine", {}, {}, "", false}, "TRYING ON", "Mine  \u00b7  No cape"},
      {{{}, "a", "ignored", {}, "c", "ignored", false}, "TRYING ON", "Default skin  \u00b7  No cape"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(figure_badge(c.names), c.badge) << c.line;
    EXPECT_EQ(figure_names_line(c.names), c.line);
  }
  EXPECT_EQ(figure_badge_description(cases[2].names), "Trying on: Mine and Red");
  EXPECT_EQ(figure_badge_description(cases[0].names), "Wearing: Default skin and No cape");
}

}  // namespace
}  // namespace loader::app
