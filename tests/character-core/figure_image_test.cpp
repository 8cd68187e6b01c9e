// Whole figures, compared by a hash of every pixel: the rasteriser's inner loops are tuned for
// speed, and any change in coverage, depth order, texel choice, pattern or rounding shows here.
// The hashes were taken from the straightforward rasteriser; a change that alters them changes
// what players see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "character-core/figure.hpp"
#include "character-core/look.hpp"
#include "character-core/mascots.hpp"

namespace loader::character_core {
namespace {

std::uint64_t pixel_hash(const FigureCanvas& canvas) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : canvas.pixels) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

struct MascotScene {
  Species species;
  float yaw, pitch;
  std::uint8_t dye, pattern_kind, mode;
  float radius;
  bool posed;
  std::uint64_t hash;
};

// The turntable camera scaled about the ground and moved aside, as the page places a mascot.
FigureCamera placed_camera(float yaw, float pitch, float scale, Vec3 shift) {
  FigureCamera c = turntable_camera(yaw, pitch);
  for (float& m : c.m) m *= scale;
  c.t.x += shift.x, c.t.y += shift.y, c.t.z += shift.z;
  return c;
}

// Bends every bone a little, differently, so limbs cross and overlap.
void pose(BoneTree& tree) {
  std::vector<BonePose> poses(tree.bones.size());
  for (std::size_t i = 0; i < poses.size(); ++i) {
    const float k = static_cast<float>(i);
    poses[i].rotation = {std::fmod(17 * k, 50.0f) - 25, std::fmod(29 * k, 70.0f) - 35,
                         std::fmod(11 * k, 40.0f) - 20};
    poses[i].translation = {0, i % 3 == 0 ? 0.5f : 0, 0};
  }
  pose_bone_tree(tree, poses);
}

std::uint64_t render_mascot(const MascotScene& s) {
  auto canvas = FigureCanvas::sized(768, 768);
  auto tree = build_bone_tree(mascot_model(s.species));
  EXPECT_TRUE(tree);
  if (!tree) return 0;
  if (s.posed) pose(*tree);
  const auto palette = mascot_palette(s.species, s.dye);
  const auto flags = mascot_pattern_flags(s.species);
  const FigureCamera camera =
      s.posed ? placed_camera(s.yaw, s.pitch, 0.55f, {3.7f, 10.8f, 1.0f}) : turntable_camera(s.yaw, s.pitch);
  const MascotPaint paint{palette,
                          flags,
                          palette.size(),
                          s.pattern_kind,
                          {camera.t.x, camera.t.y - 10 * camera.m[4], camera.t.z},
                          s.radius,
                          s.mode,
                          mascot_texture(s.species),
                          mascot_model(s.species).texture_width,
                          mascot_model(s.species).texture_height};
  const auto names = mascot_bones_to_draw(s.species, {{1, 0, 1}, 0}, s.posed);
  for (const BoneNode& root : tree->root.children) mesh_bone_tree(canvas, paint, names, root, camera, false);
  return pixel_hash(canvas);
}

TEST(FigureImage, MascotsFromManyAnglesPosesAndPatterns) {
  const MascotScene scenes[] = {
      {Species::Human, -30, 12, 1, 2, 0, 8, false, 0xf16e45c89450b885ull},
      {Species::Deer, -30, 12, 1, 2, 0, 8, false, 0xc879cc27d1569165ull},
      {Species::Sea, -30, 12, 1, 2, 0, 8, false, 0x71e28b56a265ceeeull},
      {Species::Bird, -30, 12, 1, 2, 0, 8, false, 0x2a2ccfa50ff6a911ull},
      {Species::Human, 0, 0, 0, 0, 0, 8, false, 0xc0c592146cbaa30bull},
      {Species::Deer, 90, 0, 2, 1, 1, 8, false, 0xa8579ff0d5554fd6ull},
      {Species::Sea, 180, -15, 3, 3, 0, 5, false, 0x99f307001b6b9b6eull},
      {Species::Bird, 135, 30, 4, 1, 0, 8, false, 0xb45462c1eef05c03ull},
      {Species::Human, 215, 8, 5, 3, 1, 3, true, 0x984bf88e62591a8bull},
      {Species::Deer, -75, 20, 0, 2, 1, 6, true, 0x9285a843ba772da8ull},
      {Species::Sea, 40, -5, 2, 2, 2, 8, true, 0xf8e4e0b72ab4dde4ull},
      {Species::Bird, 300, 10, 3, 3, 0, 4, true, 0x24b49c3fb0e89d53ull},
      {Species::Human, 12.5f, 45, 1, 1, 1, 8, true, 0xb8f7f3fdafe6e091ull},
      {Species::Deer, 261, -40, 5, 3, 0, 9, false, 0x7940b4990d71ccb1ull},
  };
  for (const MascotScene& s : scenes)
    EXPECT_EQ(fmt::format("{:016x}", render_mascot(s)), fmt::format("{:016x}", s.hash)) << fmt::format(
        "species {} yaw {} pitch {} posed {}", static_cast<int>(s.species), s.yaw, s.pitch, s.posed);
}

struct Box {
  Vec3 lo, hi;
  int u, v, w, h, d;
  int overlay_u, overlay_v;
  float inflate;
};

// The human figure's six parts, base layer then second layer, and solid boxes on top.
constexpr Box HUMAN[] = {
    {{-4, 24, -4}, {4, 32, 4}, 0, 0, 8, 8, 8, 32, 0, 0.5f},
    {{-4, 12, -2}, {4, 24, 2}, 16, 16, 8, 12, 4, 16, 32, 0.25f},
    {{4, 12, -2}, {8, 24, 2}, 40, 16, 4, 12, 4, 40, 32, 0.25f},
    {{-8, 12, -2}, {-4, 24, 2}, 32, 48, 4, 12, 4, 48, 48, 0.25f},
    {{0, 0, -2}, {4, 12, 2}, 0, 16, 4, 12, 4, 0, 32, 0.25f},
    {{-4, 0, -2}, {0, 12, 2}, 16, 48, 4, 12, 4, 0, 48, 0.25f},
};

TEST(FigureImage, SkinBoxFiguresAndSolidBoxes) {
  struct Scene {
    LookFields look;
    float yaw, pitch;
    std::uint64_t hash;
  };
  const Scene scenes[] = {
      {{.complexion = 3, .haircut = 3, .hair_colour = 6, .eyes = 2, .face = 1},
       -30,
       12,
       0x42e1f1c347cfb569ull},
      {{.complexion = 1, .markings = 2, .haircut = 1, .hair_colour = 2, .eyes = 4},
       0,
       0,
       0x8ccd97e36974a267ull},
      {{.complexion = 5, .haircut = 5, .hair_colour = 1, .eyes = 1, .face = 2, .arms = 1},
       160,
       -20,
       0xaa215e3c82dc4c29ull},
      {{.complexion = 0, .haircut = 2, .hair_colour = 4, .eyes = 3, .brows = 1},
       95,
       35,
       0xabfc23fb2b834af0ull},
  };
  for (const Scene& s : scenes) {
    auto canvas = FigureCanvas::sized(768, 768);
    const FigureCamera camera = turntable_camera(s.yaw, s.pitch);
    auto skin = render_portrait(pack_look(s.look), false);
    ASSERT_TRUE(skin);
    for (const Box& p : HUMAN) {
      push_cuboid(canvas, camera, *skin, p.lo, p.hi, {p.u, p.v}, {p.w, p.h, p.d}, 0);
      push_cuboid(canvas, camera, *skin, p.lo, p.hi, {p.overlay_u, p.overlay_v}, {p.w, p.h, p.d}, p.inflate);
    }
    push_model_cube(canvas, camera, {-1.6f, 32.7f, -0.1f}, {1.6f, 35.2f, 3.1f}, 0x8A5A2B);
    push_model_cube(canvas, camera, {-4.0f, 23.2f, -4.6f}, {4.0f, 25.6f, -3.95f}, 0x3A2A1B);
    EXPECT_EQ(fmt::format("{:016x}", pixel_hash(canvas)), fmt::format("{:016x}", s.hash))
        << fmt::format("yaw {} pitch {}", s.yaw, s.pitch);
  }
}

// Boxes whose faces use more texels than a face table holds (the skin's columns clamp at its
// edge), seen head-on so that edges fall on pixel centres, and solid boxes crossing each other.
TEST(FigureImage, WideTexturesHeadOnEdgesAndCrossingBoxes) {
  auto skin = render_portrait(pack_look({.complexion = 2, .haircut = 4, .hair_colour = 3, .eyes = 1}), false);
  ASSERT_TRUE(skin);
  struct Scene {
    float yaw, pitch;
    std::uint64_t hash;
  };
  const Scene scenes[] = {
      {0, 0, 0x2a14d6de80db47cdull}, {-30, 12, 0x4897c9e2ac124b36ull}, {90, -45, 0x98e4301f291c125dull}};
  for (const Scene& s : scenes) {
    auto canvas = FigureCanvas::sized(768, 768);
    const FigureCamera camera = turntable_camera(s.yaw, s.pitch);
    push_cuboid(canvas, camera, *skin, {-12, 4, -3}, {12, 20, 3}, {4, 2}, {100, 50, 3}, 0);
    push_cuboid(canvas, camera, *skin, {-6, 10, -6}, {6, 30, 6}, {0, 0}, {8, 8, 8}, 0.5f);
    push_model_cube(canvas, camera, {-15, 0, -1}, {15, 3, 1}, 0x4080C0);
    push_model_cube(canvas, camera, {-1, 0, -15}, {1, 34, 15}, 0xC08040);
    EXPECT_EQ(fmt::format("{:016x}", pixel_hash(canvas)), fmt::format("{:016x}", s.hash))
        << fmt::format("yaw {} pitch {}", s.yaw, s.pitch);
  }
}

}  // namespace
}  // namespace loader::character_core
