/*
 * Draws a character's preview picture in software: the body as skinned cuboids, then a pleated
 * chest piece, hair and face cubes, and the species' mascot, all through one camera into a shared
 * depth buffer, then outlined. The mascot bone trees and the depth buffer live in one process-wide
 * `Shared` whose lock is held for a whole render. The trees are built on the first render that
 * succeeds, and the depth buffer is moved into each canvas and back afterwards so its storage is
 * reused. The other helpers turn a yaw into a step, build the comparison key and crop a finished
 * picture around what was drawn.
 */
#include "app/state/figure_renderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>

#include "character-core/bedrock.hpp"
#include "character-core/look.hpp"
#include "character-core/mascots.hpp"

namespace loader::app {

namespace cc = character_core;

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
// Per-build x (width) and z (depth) factors, indexed by the build clamped to 0–3 in
// preview_camera; entry 0 leaves the figure unscaled.
constexpr float BUILD_WIDTH[4] = {1.00f, 0.91f, 1.12f, 1.09f};
constexpr float BUILD_DEPTH[4] = {1.00f, 0.92f, 1.03f, 1.15f};
constexpr float STATURE_HEIGHT[3] = {1.00f, 0.93f, 1.07f};
// Base colour of the chest piece before the skin's body-front and jacket texels are blended over
// it by their alpha.
constexpr std::uint32_t CHEST_CLOTH = 0x249EA0;
// Colour of every HairCube whose `hair` is false.
constexpr std::uint32_t HAIR_TIE = 0xA98A55;
// RGBA written on the ring of pixels around the figure; its alpha is below 255.
constexpr std::uint8_t OUTLINE[4] = {0x0B, 0x0A, 0x1F, 200};

// The mascot stands beside the figure at a little over half its size.
constexpr float MASCOT_SCALE = 0.55f;
// Offset in the figure's (x, 24 - y, z) space, taken through the figure's camera so the mascot
// turns with the figure.
constexpr cc::Vec3 MASCOT_PLACE{13.0f, 0.0f, 1.0f};

// `lock` serialises renders; `mascots` stays empty until every species' tree has built; `depth`
// holds the depth buffer between renders.
struct Shared {
  std::mutex lock;
  std::optional<std::array<cc::BoneTree, cc::SPECIES_COUNT>> mascots;
  std::vector<float> depth;
};
// Function-local static, so it is constructed on the first call.
Shared& shared() {
  static Shared s;
  return s;
}

// One body cuboid in model units (y up, feet at y 0), with the skin texel cells of its base layer
// and of its overlay; only the overlay is grown by `inflate`.
struct Part {
  cc::Vec3 origin, size;
  int u, v, overlay_u, overlay_v;
  float inflate;
};

// Hair pieces of the haircuts that stand out from the head; `hair` false is the tie.
struct HairCube {
  cc::Vec3 min, max;
  bool hair;
};
// Two braids down the back of the head, each tied near its end.
constexpr HairCube TWIN_BRAIDS[] = {
    {{-3.4f, 16.0f, 4.0f}, {-2.0f, 25.0f, 5.4f}, true}, {{-3.6f, 15.2f, 3.8f}, {-1.8f, 16.0f, 5.6f}, false},
    {{-3.2f, 13.6f, 4.2f}, {-2.2f, 15.2f, 5.2f}, true}, {{2.0f, 16.0f, 4.0f}, {3.4f, 25.0f, 5.4f}, true},
    {{1.8f, 15.2f, 3.8f}, {3.6f, 16.0f, 5.6f}, false},  {{2.2f, 13.6f, 4.2f}, {3.2f, 15.2f, 5.2f}, true},
};
constexpr HairCube TOPKNOT[] = {
    {{-1.1f, 32.0f, 0.4f}, {1.1f, 32.7f, 2.6f}, false},
    {{-1.6f, 32.7f, -0.1f}, {1.6f, 35.2f, 3.1f}, true},
};
// A full beard on the chin, in front of the face.
constexpr HairCube BEARD[] = {{{-4.0f, 23.2f, -4.6f}, {4.0f, 25.6f, -3.95f}, true}};

// Small pieces standing out from the face for the other face details. The face is the head's
// front at z = -4, its texel (i, t) covering x -4 + i and y 32 - t downwards. A piece takes
// the hair colour, or the colour of the face texel the painted skin gives that detail.
struct FaceCube {
  cc::Vec3 min, max;
  int i = -1, t = -1;  // the face texel; -1: the hair
};
// Three flecks on each cheek.
constexpr FaceCube FRECKLES[] = {
    {{-3.55f, 26.35f, -4.08f}, {-3.15f, 26.75f, -3.95f}, 1, 5},
    {{-2.65f, 26.45f, -4.08f}, {-2.25f, 26.85f, -3.95f}, 1, 5},
    {{-3.1f, 25.7f, -4.08f}, {-2.7f, 26.1f, -3.95f}, 1, 5},
    {{3.15f, 26.35f, -4.08f}, {3.55f, 26.75f, -3.95f}, 6, 5},
    {{2.25f, 26.45f, -4.08f}, {2.65f, 26.85f, -3.95f}, 6, 5},
    {{2.7f, 25.7f, -4.08f}, {3.1f, 26.1f, -3.95f}, 6, 5},
};
// A raised welt down through the left eye's column, crossed by two stitches.
constexpr FaceCube SCAR[] = {
    {{2.3f, 25.4f, -4.16f}, {2.7f, 29.6f, -3.95f}, 6, 5},
    {{1.9f, 26.3f, -4.2f}, {3.1f, 26.6f, -3.95f}, 6, 5},
    {{1.9f, 28.2f, -4.2f}, {3.1f, 28.5f, -3.95f}, 6, 5},
};
// Two heavy ridges over the eyes.
constexpr FaceCube STRONG_BROWS[] = {
    {{-3.3f, 28.25f, -4.55f}, {-0.8f, 29.25f, -3.95f}},
    {{0.8f, 28.25f, -4.55f}, {3.3f, 29.25f, -3.95f}},
};
// A bar over the mouth with ends that droop past its corners.
constexpr FaceCube MOUSTACHE[] = {
    {{-2.2f, 25.1f, -4.5f}, {2.2f, 26.0f, -3.95f}},
    {{-2.7f, 24.2f, -4.45f}, {-1.8f, 25.4f, -3.95f}},
    {{1.8f, 24.2f, -4.45f}, {2.7f, 25.4f, -3.95f}},
};
// A short point of beard on the middle of the chin, hanging below it.
constexpr FaceCube GOATEE[] = {{{-1.1f, 22.7f, -4.55f}, {1.1f, 25.0f, -3.95f}}};
// A flush patch on each cheek.
constexpr FaceCube ROSY_CHEEKS[] = {
    {{-3.6f, 25.6f, -4.1f}, {-1.5f, 26.9f, -3.95f}, 1, 5},
    {{1.5f, 25.6f, -4.1f}, {3.6f, 26.9f, -3.95f}, 6, 5},
};

// Only the listed details have cubes; every other value, Beard included (drawn as hair instead),
// gives an empty span.
std::span<const FaceCube> face_cubes(std::uint8_t face) {
  switch (static_cast<cc::FaceDetail>(face)) {
    case cc::FaceDetail::Freckles:
      return FRECKLES;
    case cc::FaceDetail::Scar:
      return SCAR;
    case cc::FaceDetail::StrongBrows:
      return STRONG_BROWS;
    case cc::FaceDetail::Moustache:
      return MOUSTACHE;
    case cc::FaceDetail::Goatee:
      return GOATEE;
    case cc::FaceDetail::RosyCheeks:
      return ROSY_CHEEKS;
    default:
      return {};
  }
}

// Straight-alpha blend of `top` over `base`, rounded; e.g. base 0, top 255, alpha 128 gives 128.0,
// so 128.
std::uint8_t over(std::uint8_t base, std::uint8_t top, std::uint8_t alpha) {
  const double v = base + (static_cast<double>(top) - base) * alpha / 255.0;
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

// The pleated chest piece: 6 rows of 8 unit quads over the top of the body's front, bulging
// into two pleats by `pleat` (1 to 3), coloured from the skin's body front and jacket.
void draw_chest_piece(cc::FigureCanvas& canvas, const cc::FigureCamera& camera,
                      std::span<const std::uint8_t> skin, int pleat) {
  // Grid point (row k 0–6, column m 0–8) mapped to x -4..4 and y 24 down to 18, just in front of
  // the body's front at z -2. The bulge is zero on the rows k 0 and 6 and on the columns m 0, 4
  // and 8, and peaks at m 2 and 6, which makes the two pleats; e.g. pleat 2 at k 3, m 2 gives out
  // 1.5 and z -3.515.
  auto corner = [&](int k, int m) {
    const float out = 0.75f * static_cast<float>(pleat) *
                      std::max(0.0f, std::sin(std::numbers::pi_v<float> * static_cast<float>(k) / 6)) *
                      std::max(0.0f, std::sin(std::numbers::pi_v<float> * static_cast<float>(m % 4) / 4));
    return cc::Vec3{static_cast<float>(m - 4), static_cast<float>(24 - k), -2.015f - out};
  };
  // A shorter skin is not indexed at all and leaves every quad in the plain cloth colour.
  const bool full_skin = skin.size() >= cc::SKIN_BYTES;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 8; ++c) {
      std::uint8_t rgb[3] = {CHEST_CLOTH >> 16 & 0xFF, CHEST_CLOTH >> 8 & 0xFF, CHEST_CLOTH & 0xFF};
      if (full_skin) {
        // Body-front texels (row 20 + r) and then the jacket overlay (row 36 + r), both at column
        // 20 + c of a 64-texel-wide skin, so the overlay is blended last.
        for (int row : {20 + r, 36 + r}) {
          const std::uint8_t* t = &skin[(static_cast<std::size_t>(row) * 64 + 20 + c) * 4];
          for (int i = 0; i < 3; ++i) rgb[i] = over(rgb[i], t[i], t[3]);
        }
      }
      const std::uint32_t colour =
          0xFF000000u | std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
      // Corners go round the cell so that the quad's two triangles (0, 1, 2) and (0, 2, 3) cover
      // it.
      draw_preview_quad(canvas, camera,
                        {{corner(r, c), corner(r, c + 1), corner(r + 1, c + 1), corner(r + 1, c)}, colour});
    }
}

void draw_hair(cc::FigureCanvas& canvas, const cc::FigureCamera& camera, std::span<const HairCube> cubes,
               std::uint32_t hair) {
  for (const HairCube& c : cubes) cc::push_model_cube(canvas, camera, c.min, c.max, c.hair ? hair : HAIR_TIE);
}

void draw_face(cc::FigureCanvas& canvas, const cc::FigureCamera& camera, std::span<const FaceCube> cubes,
               std::span<const std::uint8_t> skin, std::uint32_t hair) {
  for (const FaceCube& c : cubes) {
    std::uint32_t colour = hair;
    // The painted skin's texel is used only when the cube names one and the skin is full size;
    // otherwise the hair colour is kept.
    if (c.i >= 0 && skin.size() >= cc::SKIN_BYTES) {
      // The head's front face starts at texel (8, 8) of the skin.
      const std::uint8_t* t = &skin[(static_cast<std::size_t>(8 + c.t) * 64 + 8 + c.i) * 4];
      colour = std::uint32_t{t[0]} << 16 | std::uint32_t{t[1]} << 8 | t[2];
    }
    cc::push_model_cube(canvas, camera, c.min, c.max, colour);
  }
}

void draw_mascot(cc::FigureCanvas& canvas, const cc::FigureCamera& camera, const cc::CharacterRecord& record,
                 const cc::BoneTree& tree) {
  // The tree's points are (x, 24 - y, z) around the ground centre; scaled about the ground and
  // set beside the figure.
  cc::FigureCamera placed;
  // Scaling the figure's matrix by MASCOT_SCALE shrinks the mascot about the same origin, the
  // neck.
  const auto& m = camera.m;
  for (int i = 0; i < 9; ++i) placed.m[i] = m[i] * MASCOT_SCALE;
  // The y shift puts the mascot's feet back on the ground: a foot at 24 in that space lands at 24
  // · 0.55 = 13.2, and 24 · 0.45 = 10.8 added brings it back to 24.
  const cc::Vec3 shift{MASCOT_PLACE.x, 24 * (1 - MASCOT_SCALE) - MASCOT_PLACE.y, MASCOT_PLACE.z};
  for (int r = 0; r < 3; ++r) {
    // The shift goes through the unscaled matrix and onto the figure's translation, so the offset
    // is the full 13 units sideways at every yaw.
    const float moved = m[3 * r] * shift.x + m[3 * r + 1] * shift.y + m[3 * r + 2] * shift.z;
    (r == 0   ? placed.t.x
     : r == 1 ? placed.t.y
              : placed.t.z) = moved + (r == 0   ? camera.t.x
                                       : r == 1 ? camera.t.y
                                                : camera.t.z);
  }
  const cc::Species species = record.origin;
  auto palette = cc::mascot_palette(species, record.look.colour);
  const auto flags = cc::mascot_pattern_flags(species);
  // Only entries flagged 1 take the finish's shade; the loop stops at the shorter of the two
  // lists.
  for (std::size_t i = 0; i < palette.size() && i < flags.size(); ++i)
    if (flags[i] == 1) palette[i] = cc::shade_colour(palette[i], record.finish.shade);
  // The pattern centre is given in the space of the transformed vertices: the mascot's middle.
  const cc::Vec3 middle{0, 14, 0};
  // (0, 14, 0) carried through the placed camera, the same transform the mascot's vertices go
  // through.
  cc::Vec3 centre;
  centre.x = placed.m[0] * middle.x + placed.m[1] * middle.y + placed.m[2] * middle.z + placed.t.x;
  centre.y = placed.m[3] * middle.x + placed.m[4] * middle.y + placed.m[5] * middle.z + placed.t.y;
  centre.z = placed.m[6] * middle.x + placed.m[7] * middle.y + placed.m[8] * middle.z + placed.t.z;
  // The pattern is kept to 0–3 by the mask, and the radius 8 is scaled with the mascot to 4.4.
  const cc::MascotPaint paint{palette,
                              flags,
                              palette.size(),
                              static_cast<std::uint8_t>(record.finish.pattern & 3),
                              centre,
                              8 * MASCOT_SCALE,
                              record.finish.tone,
                              cc::mascot_texture(species),
                              cc::mascot_model(species).texture_width,
                              cc::mascot_model(species).texture_height};
  const auto bones = cc::mascot_bones_to_draw(species, record.look, false);
  // The children of the tree's root are meshed; the root node itself adds nothing.
  for (const cc::BoneNode& root : tree.root.children)
    cc::mesh_bone_tree(canvas, paint, bones, root, placed, false);
}

}  // namespace

cc::FigureCamera preview_camera(int build, int stature, float yaw) {
  const float bx = BUILD_WIDTH[std::clamp(build, 0, 3)], bz = BUILD_DEPTH[std::clamp(build, 0, 3)];
  const float s = STATURE_HEIGHT[std::clamp(stature, 0, 2)];
  // Degrees to radians.
  const double turn = yaw * 0.0174533;
  // cp and sp are the cosine and sine of the fixed tilt.
  const double cy = std::cos(turn), sy = std::sin(turn), cp = 0.970296, sp = 0.241922;
  // Tilt · turn · scale, on (x, 24 - y, z): the neck is the origin of both.
  const double r[9] = {cy, 0, sy, sp * sy, cp, -sp * cy, -cp * sy, sp, cp * cy};
  const double scale[3] = {bx, s, bz};
  cc::FigureCamera c;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) c.m[3 * row + col] = static_cast<float>(r[3 * row + col] * scale[col]);
  // The feet (0, 24, 0 in that space) stand on the base row.
  c.t = {-c.m[1] * 24, -c.m[4] * 24, -c.m[7] * 24};
  return c;
}

// Orthographic: each corner is flipped to 24 - y, transformed, and placed at centre_x and
// baseline_y plus scale times the result, with z kept for the depth test. Smaller z is nearer.
void draw_preview_quad(cc::FigureCanvas& canvas, const cc::FigureCamera& camera, const PreviewQuad& quad) {
  struct P {
    double x, y, z;
  };
  P p[4];
  for (int k = 0; k < 4; ++k) {
    const cc::Vec3 v = quad.corners[k];
    const double in[3] = {v.x, 24.0 - v.y, v.z};
    double q[3];
    for (int r = 0; r < 3; ++r)
      q[r] = camera.m[3 * r] * in[0] + camera.m[3 * r + 1] * in[1] + camera.m[3 * r + 2] * in[2] +
             (r == 0   ? camera.t.x
              : r == 1 ? camera.t.y
                       : camera.t.z);
    p[k] = {canvas.centre_x + canvas.scale * q[0], canvas.baseline_y + canvas.scale * q[1], q[2]};
  }
  const int width = canvas.width, height = canvas.height();
  // A canvas with no area draws nothing.
  if (width <= 0 || height <= 0) return;
  const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(quad.colour >> 16),
                                static_cast<std::uint8_t>(quad.colour >> 8),
                                static_cast<std::uint8_t>(quad.colour), 255};
  auto triangle = [&](const P& a, const P& b, const P& c) {
    const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    // Degenerate triangles are skipped, and the negated test also rejects a NaN area.
    if (!(std::abs(area) >= 0.000001)) return;
    // Bounding box of the pixel centres that can be covered, clipped to the canvas; it is empty
    // when the triangle is off-screen.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
    const int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
    const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
    if (x0 > x1 || y0 > y1) return;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        // The weights of a and b from the edges facing them; c's makes the sum 1.
        const double wa = ((c.x - b.x) * (py - b.y) - (c.y - b.y) * (px - b.x)) / area;
        const double wb = ((a.x - c.x) * (py - c.y) - (a.y - c.y) * (px - c.x)) / area;
        const double wc = 1 - wa - wb;
        // Pixel centre outside the triangle.
        if (wa < 0 || wb < 0 || wc < 0) continue;
        const double z = wa * a.z + wb * b.z + wc * c.z;
        const std::size_t i =
            static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
        // Strictly nearer only: a later draw at the same depth loses, so a pixel on the shared
        // diagonal keeps the first triangle's write.
        if (!(z < canvas.depth[i])) continue;
        canvas.depth[i] = static_cast<float>(z);
        std::copy(rgba, rgba + 4, &canvas.pixels[i * 4]);
      }
  };
  triangle(p[0], p[1], p[2]);
  triangle(p[0], p[2], p[3]);
}

void outline_preview(std::span<std::uint8_t> pixels, int width, int height) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * height * 4) return;
  std::vector<std::uint8_t> solid(static_cast<std::size_t>(width) * height);
  // Snapshot of the fully opaque pixels, so outline pixels written below never spread the ring; it
  // stays one pixel wide.
  for (std::size_t i = 0; i < solid.size(); ++i) solid[i] = pixels[i * 4 + 3] == 255;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      if (solid[i]) continue;
      // Four-neighbour test; a pixel that touches the figure only diagonally stays as it was.
      const bool touches = (x > 0 && solid[i - 1]) || (x + 1 < width && solid[i + 1]) ||
                           (y > 0 && solid[i - width]) || (y + 1 < height && solid[i + width]);
      if (touches) std::copy(OUTLINE, OUTLINE + 4, &pixels[i * 4]);
    }
}

std::expected<PreviewPicture, std::string> render_figure_preview(const cc::CharacterRecord& record,
                                                                 int yaw_step) {
  Shared& s = shared();
  // Held for the whole render, because it guards both the mascot trees and the depth buffer.
  std::lock_guard guard(s.lock);
  // A failing tree returns its error before `mascots` is set, so the next render tries every
  // species again.
  if (!s.mascots) {
    std::array<cc::BoneTree, cc::SPECIES_COUNT> trees;
    for (std::size_t i = 0; i < cc::SPECIES_COUNT; ++i) {
      auto tree = cc::build_bone_tree(cc::mascot_model(static_cast<cc::Species>(i)));
      if (!tree) return std::unexpected(tree.error());
      trees[i] = std::move(*tree);
    }
    s.mascots = std::move(trees);
  }
  cc::FigureCanvas canvas;
  canvas.width = PREVIEW_SIDE;
  // Starts fully transparent, which is what outline_preview and crop_preview test against.
  canvas.pixels.assign(static_cast<std::size_t>(PREVIEW_SIDE) * PREVIEW_SIDE * 4, 0);
  // Moves the kept buffer in (empty on the first render); assign gives it the right size filled
  // with infinity, so every first write passes.
  canvas.depth = std::move(s.depth);
  canvas.depth.assign(static_cast<std::size_t>(PREVIEW_SIDE) * PREVIEW_SIDE, INF);

  const cc::LookCode code = cc::record_look_code(record);
  const cc::LookFields look = cc::unpack_look(code);
  const cc::FigureCamera camera = preview_camera(look.build, look.stature, static_cast<float>(yaw_step));
  // Arm width 3 when `arms` is 1, otherwise 4.
  const float arm = look.arms == 1 ? 3.0f : 4.0f;
  // Head, body, then the right arm, left arm, right leg and left leg. The head's overlay is
  // inflated 0.5 and the others 0.25.
  const Part parts[6] = {
      {{-4, 24, -4}, {8, 8, 8}, 0, 0, 32, 0, 0.5f},
      {{-4, 12, -2}, {8, 12, 4}, 16, 16, 16, 32, 0.25f},
      {{-4 - arm, 12, -2}, {arm, 12, 4}, 40, 16, 40, 32, 0.25f},
      {{4, 12, -2}, {arm, 12, 4}, 32, 48, 48, 48, 0.25f},
      {{-4, 0, -2}, {4, 12, 4}, 0, 16, 0, 32, 0.25f},
      {{0, 0, -2}, {4, 12, 4}, 16, 48, 0, 48, 0.25f},
  };
  // When no skin is painted, no cuboid is drawn, and the chest, hair and face below fall back to
  // their plain colours through the empty span.
  const auto skin = cc::render_portrait(code, false);
  const std::span<const std::uint8_t> texels =
      skin ? std::span<const std::uint8_t>(*skin) : std::span<const std::uint8_t>();
  if (skin) {
    for (const Part& p : parts) {
      const cc::Vec3 max{p.origin.x + p.size.x, p.origin.y + p.size.y, p.origin.z + p.size.z};
      const std::array<int, 3> size{static_cast<int>(p.size.x), static_cast<int>(p.size.y),
                                    static_cast<int>(p.size.z)};
      cc::push_cuboid(canvas, camera, texels, p.origin, max, {p.u, p.v}, size, 0);
      cc::push_cuboid(canvas, camera, texels, p.origin, max, {p.overlay_u, p.overlay_v}, size, p.inflate);
    }
  }

  // A chest value outside 1–3 draws no chest piece.
  if (record.finish.chest >= 1 && record.finish.chest <= 3)
    draw_chest_piece(canvas, camera, texels, record.finish.chest);
  const std::uint32_t hair = cc::hair_colour_rgb(look.hair_colour);
  if (look.haircut == static_cast<std::uint8_t>(cc::Haircut::TwinBraids))
    draw_hair(canvas, camera, TWIN_BRAIDS, hair);
  if (look.haircut == static_cast<std::uint8_t>(cc::Haircut::Topknot))
    draw_hair(canvas, camera, TOPKNOT, hair);
  if (look.face == static_cast<std::uint8_t>(cc::FaceDetail::Beard)) draw_hair(canvas, camera, BEARD, hair);
  draw_face(canvas, camera, face_cubes(look.face), texels, hair);

  // The modulo keeps the tree index in range for any origin value.
  draw_mascot(canvas, camera, record,
              (*s.mascots)[static_cast<std::size_t>(record.origin) % cc::SPECIES_COUNT]);

  // Outlined after everything is drawn, so the mascot gets its ring too.
  outline_preview(canvas.pixels, PREVIEW_SIDE, PREVIEW_SIDE);
  // The buffer goes back to `Shared` for the next render.
  s.depth = std::move(canvas.depth);
  return PreviewPicture{PREVIEW_SIDE, PREVIEW_SIDE, std::move(canvas.pixels)};
}

// E.g. yaw -7: -1.4 rounds to -1, fmod gives -1, wrapped to 71, so the step is 355; yaw 362 rounds
// to 72, which wraps to 0.
int preview_yaw_step(float yaw) {
  if (!std::isfinite(yaw)) return 0;
  const double steps = std::round(static_cast<double>(yaw) / 5);
  double wrapped = std::fmod(steps, 72.0);
  if (wrapped < 0) wrapped += 72;
  return static_cast<int>(wrapped) * 5;
}

PreviewKey preview_key(const cc::CharacterRecord& record, int yaw_step) {
  // Only these record fields go in, so a change to any other field of the record keeps the same
  // key.
  return {record.origin, record.kind, record.look, record.finish, yaw_step};
}

PreviewPicture crop_preview(const PreviewPicture& picture) {
  const int w = picture.width, h = picture.height;
  // Inverted box; x1 still -1 after the scan means no pixel has any alpha.
  int x0 = w, x1 = -1, y0 = h, y1 = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (picture.pixels[(static_cast<std::size_t>(y) * w + x) * 4 + 3] != 0) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  if (x1 < 0) return picture;
  const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
  // 32 wider than the longer side, so there is at least 16 pixels of margin around it; e.g. a 200
  // x 300 box gives side 332, ox 66 and oy 16.
  const int side = std::max(bw, bh) + 32;
  const int ox = (side - bw) / 2, oy = (side - bh) / 2;
  PreviewPicture out{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4, 0)};
  for (int y = 0; y < bh; ++y) {
    const auto* from = &picture.pixels[(static_cast<std::size_t>(y0 + y) * w + x0) * 4];
    // Whole rows of the box are copied, transparent pixels included.
    std::copy(from, from + static_cast<std::size_t>(bw) * 4,
              &out.pixels[(static_cast<std::size_t>(oy + y) * side + ox) * 4]);
  }
  return out;
}

}  // namespace loader::app
