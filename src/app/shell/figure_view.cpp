/*
 * Draws a blocky player figure in software. collect_figure_parts turns a look and a view (pose,
 * clock, head look) into posed boxes. build_box_faces turns each box into shaded, textured screen
 * quads seen from a FigureCamera, and figure_faces sorts the quads far to near so that later ones
 * paint over earlier ones. figure_meshes packs the sorted quads into indexed triangle lists, one
 * for each run of faces that share a texture. apply_figure_input moves the FigureView from
 * pointer, drag, scroll and double-click input before the faces are built.
 */
#include "app/shell/figure_view.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numbers>

#include <fmt/format.h>

namespace loader::app::shell {

namespace {

// Perspective constant: a view-space point at depth z is scaled by 90 / (90 − z). So z = 0 keeps
// its size, z = 10 (toward the viewer) grows by 90/80 = 1.125, and z = −10 shrinks to 0.9.
constexpr float EYE_DISTANCE = 90;
// Light direction in view space; each visible side's turned normal is dotted with it to choose the
// side's shade.
constexpr FigureVec LIGHT{-0.34871212f, 0.6476082f, 0.67749786f};
// Room reserved in the per-thread face list. A figure has at most 13 boxes of 6 sides each, so no
// more than 78 faces.
constexpr std::size_t FACE_ROOM = 220;

}  // namespace

// Row-major 3×3 product: entry (r, k) of the result is row r of this matrix dotted with column k
// of b, so identity * b gives b back.
FigureMatrix FigureMatrix::operator*(const FigureMatrix& b) const {
  FigureMatrix c;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k)
      c.m[3 * r + k] = m[3 * r] * b.m[k] + m[3 * r + 1] * b.m[3 + k] + m[3 * r + 2] * b.m[6 + k];
  return c;
}

// Turn by a radians about x, stored row after row; at a = π/2 the y axis goes onto z.
FigureMatrix rotate_x(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {{1, 0, 0, 0, c, -s, 0, s, c}};
}
// Turn about y; at a = π/2 the z axis goes onto x.
FigureMatrix rotate_y(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {{c, 0, s, 0, 1, 0, -s, 0, c}};
}
// Turn about z; at a = π/2 the x axis goes onto y.
FigureMatrix rotate_z(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {{c, -s, 0, s, c, 0, 0, 0, 1}};
}

// Angles and offsets for a pose at clock t. Still ignores t, and the other poses are sine waves of
// it. Only Wave sets the wave angle, which collect_figure_parts then uses alone for the right arm
// in place of swing and spread.
PoseValues pose_values(FigurePose pose, float t) {
  switch (pose) {
    case FigurePose::Still:
      return {0, 0, 0, std::nullopt, 0, 0.08f};
    case FigurePose::Idle:
      return {0, 0.04f * std::sin(0.9f * t),        0.05f + 0.03f * std::sin(1.3f * t), std::nullopt,
              0, 0.10f + 0.04f * std::sin(1.1f * t)};
    case FigurePose::Walk: {
      // swing runs over −1..1, and bounce is |sin 12t| in 0..1; at t = π/24, swing = sin(π/4) ≈
      // 0.71 and bounce = |sin(π/2)| = 1.
      const float swing = std::sin(6 * t), bounce = std::abs(std::sin(12 * t));
      return {0.55f * swing, -0.55f * swing, 0.04f, std::nullopt, 0.6f * bounce, 0.35f + 0.10f * bounce};
    }
    case FigurePose::Wave:
      // Fields not named here keep their PoseValues defaults.
      return {.spread = 0.06f,
              .wave = -2.6f + 0.35f * std::sin(7 * t),
              .cape = 0.12f + 0.04f * std::sin(1.1f * t)};
  }
  return {};
}

// Fits the figure into the area. scale is the smaller of height/40 and width/26, times zoom, so a
// 260 × 400 area at zoom 1 gets min(10, 10) = 10 pixels per unit. The ground line sits 14 units
// below the area's middle, so a figure 32 units tall spans from 14 units below the middle to 18
// units above it.
FigureCamera FigureCamera::for_area(float left, float top, float right, float bottom,
                                    const FigureView& view) {
  const float w = right - left, h = bottom - top;
  FigureCamera c;
  c.yaw = view.yaw;
  c.pitch = view.pitch;
  c.scale = std::min(h / 40, w / 26) * view.zoom;
  c.centre_x = (left + right) / 2;
  c.ground_y = (top + bottom) / 2 + 14 * c.scale;
  return c;
}

// Turns by yaw about y, then tilts by pitch about x; the resulting z grows toward the viewer, as
// project's perspective expects.
FigureVec FigureCamera::view(FigureVec p) const {
  const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  const float x = cy * p.x + sy * p.z;
  const float z1 = -sy * p.x + cy * p.z;
  return {x, cp * p.y - sp * z1, sp * p.y + cp * z1};
}

// Scales x and y by f·scale about centre_x and ground_y, flips y because screen y grows downward,
// and keeps the view-space z for depth sorting.
FigureVec FigureCamera::project(FigureVec p) const {
  const FigureVec c = view(p);
  const float f = EYE_DISTANCE / (EYE_DISTANCE - c.z);
  return {centre_x + f * scale * c.x, ground_y - f * scale * c.y, c.z};
}

namespace {

// The view's turn as one matrix: turned by yaw about y, then tilted by pitch about x.
FigureMatrix view_matrix(const FigureCamera& camera) {
  const float cy = std::cos(camera.yaw), sy = std::sin(camera.yaw);
  const float cp = std::cos(camera.pitch), sp = std::sin(camera.pitch);
  // These are the same rows that FigureCamera::view writes out term by term, so box corners land
  // where view would put them.
  return {{cy, 0, sy, sp * sy, cp, -sp * cy, -cp * sy, sp, cp * cy}};
}

void build_box_faces(std::vector<FigureFace>& faces, const FigureCamera& camera, const FigureMatrix& view,
                     void* texture, float texture_width, float texture_height, const FigureBox& box) {
  const float w = box.size.x, h = box.size.y, d = box.size.z, g = box.inflate;
  // The box hangs below its pivot: y runs from −h to 0, while x and z are centred. Inflate g
  // pushes every side out by g, so an 8-unit box with g = 0.5 spans 9 units.
  const float x0 = -w / 2 - g, x1 = w / 2 + g, y0 = -h - g, y1 = g, z0 = -d / 2 - g, z1 = d / 2 + g;
  const float u = box.u, v = box.v;
  // The box's eight corners, numbered x * 4 + y * 2 + z with 0 for the low and 1 for the high
  // side; each is projected once, when a face that turns to the viewer first needs it.
  const std::array<FigureVec, 8> corner{{{x0, y0, z0},
                                         {x0, y0, z1},
                                         {x0, y1, z0},
                                         {x0, y1, z1},
                                         {x1, y0, z0},
                                         {x1, y0, z1},
                                         {x1, y1, z0},
                                         {x1, y1, z1}}};
  // One side of the box: its texel rectangle, its corner indices in drawing order, and its outward
  // normal before any turn.
  struct Side {
    float tu, tv, tw, th;                // texture rectangle, texels
    std::array<std::uint8_t, 4> corner;  // top-left, top-right, bottom-right, bottom-left
    FigureVec normal;
  };
  // For u = v = 0 and an 8 × 8 × 8 box, the front rectangle starts at (8, 8) and the back at (24,
  // 8), each 8 × 8 texels.
  const Side sides[6] = {
      {u + d, v, w, d, {2, 6, 7, 3}, {0, 1, 0}},               // top
      {u + d + w, v, w, d, {1, 5, 4, 0}, {0, -1, 0}},          // bottom
      {u, v + d, d, h, {2, 3, 1, 0}, {-1, 0, 0}},              // right
      {u + d, v + d, w, h, {3, 7, 5, 1}, {0, 0, 1}},           // front
      {u + d + w, v + d, d, h, {7, 6, 4, 5}, {1, 0, 0}},       // left
      {u + 2 * d + w, v + d, w, h, {6, 2, 0, 4}, {0, 0, -1}},  // back
  };
  // The box's turn and the view's turn as one matrix, and its pivot in view space, so that
  // each corner costs one product and no trigonometry.
  const FigureMatrix turn = view * box.rotation;
  // The pivot is turned by the view only, because the box turns about it; each corner is turned by
  // turn and then moved by the pivot.
  const FigureVec pivot = view * box.pivot;
  std::array<FigureVec, 8> projected;
  // Bit k is set once corner k has been projected into projected[k].
  unsigned seen = 0;
  auto project = [&](std::uint8_t k) -> const FigureVec& {
    if ((seen & (1u << k)) == 0) {
      seen |= 1u << k;
      const FigureVec c = turn * corner[k];
      const float x = c.x + pivot.x, y = c.y + pivot.y, z = c.z + pivot.z;
      const float f = EYE_DISTANCE / (EYE_DISTANCE - z);
      projected[k] = {camera.centre_x + f * camera.scale * x, camera.ground_y - f * camera.scale * y, z};
    }
    return projected[k];
  };
  for (const Side& side : sides) {
    const FigureVec n = turn * side.normal;
    // Keeps only sides whose turned normal points toward the viewer (positive z); the negated test
    // also skips a NaN normal.
    if (!(n.z > 0)) continue;
    // The length is floored so that a zero normal cannot divide by zero.
    const float length = std::max(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 0.000001f);
    const float lit = (n.x * LIGHT.x + n.y * LIGHT.y + n.z * LIGHT.z) / length;
    FigureFace face;
    face.texture = texture;
    // Shade runs from 0.55 for a side turned away from the light to 1.0 for one facing it. grey is
    // that value times 255, so 0.55 gives 140.
    face.shade = std::min(1.0f, 0.55f + 0.45f * std::max(0.0f, lit));
    face.grey = static_cast<std::uint8_t>(255 * face.shade);
    float depth = 0;
    for (int k = 0; k < 4; ++k) {
      const FigureVec& p = project(side.corner[k]);
      face.corners[k] = {p.x, p.y};
      depth += p.z;
    }
    // Depth is the mean view z of the four corners. The 0.01·g nudge puts an inflated layer
    // slightly nearer than the layer beneath it, so the sort draws it on top when the two are
    // level.
    face.depth = depth / 4 + 0.01f * g;
    // Texture coordinates are texels divided by the texture size: tu = 8, tw = 8 in a 64-wide
    // texture spans 0.125 to 0.25.
    float left = side.tu / texture_width, right = (side.tu + side.tw) / texture_width;
    // A mirrored box reads its picture right to left, so one limb's texture serves the opposite
    // limb.
    if (box.mirror) std::swap(left, right);
    const float top = side.tv / texture_height, bottom = (side.tv + side.th) / texture_height;
    face.uv = {{{left, top}, {right, top}, {right, bottom}, {left, bottom}}};
    faces.push_back(face);
  }
}

}  // namespace

void build_figure_mesh(std::vector<FigureFace>& faces, const FigureCamera& camera, void* texture,
                       float texture_width, float texture_height, const FigureBox& box) {
  build_box_faces(faces, camera, view_matrix(camera), texture, texture_width, texture_height, box);
}

namespace {

// Replaces the contents of parts with the posed boxes for this look and view.
void collect_figure_parts(std::vector<FigurePart>& parts, const FigureLook& look, const FigureView& view) {
  const PoseValues p = pose_values(view.pose, view.clock);
  // Slim arms are 3 units wide and others 4; the shoulders move inward to match, so each arm stays
  // against the body.
  const float arm = look.arms == ArmModel::Slim ? 3 : 4;
  const float b = p.bob;
  // A skin 32 texels tall gets no overlay boxes and mirrors the right limbs for the left ones. Any
  // other height takes the taller layout.
  const bool modern = look.skin_height != 32;
  // For look values in −1..1, as apply_figure_input sets them, the head turns up to 0.6 rad
  // sideways and 0.35 rad up or down.
  const FigureMatrix head_turn = rotate_y(0.6f * view.look.x) * rotate_x(-0.35f * view.look.y);
  // The head box hangs 8 units below its pivot, so the pivot is the neck plus the turned (0, 8,
  // 0). The head therefore turns about its base at the neck, 24 units up plus the bob.
  const FigureVec top = head_turn * FigureVec{0, 8, 0};
  const FigureVec head{top.x, 24 + b + top.y, top.z};
  // While waving, the right arm takes only the wave turn about z. Otherwise the arms swing in
  // opposite directions about x and spread outward about z.
  const FigureMatrix right_arm = p.wave ? rotate_z(*p.wave) : rotate_z(-p.spread) * rotate_x(p.arm);
  const FigureMatrix left_arm = rotate_z(p.spread) * rotate_x(-p.arm);
  // With 4-unit arms the shoulders sit at x = ±6, so each arm spans 4..8 units out from the 8-wide
  // body; the right side is negative x.
  const FigureVec right_shoulder{-4 - arm / 2, 24 + b, 0}, left_shoulder{4 + arm / 2, 24 + b, 0};
  // Legs hang from y = 12 at x = ±2, each 4 wide, so they meet at the middle.
  const FigureVec right_hip{-2, 12 + b, 0}, left_hip{2, 12 + b, 0};
  const FigureMatrix none{};

  parts.clear();
  // A figure has at most 13 parts: the short layout with a cape gives 8, the tall one 13.
  parts.reserve(15);
  auto add = [&](FigureVec size, float u, float v, float g, bool mirror, FigureVec pivot, FigureMatrix r) {
    parts.push_back({{size, u, v, g, mirror, pivot, r}, false});
  };
  // Each base box is followed by its overlay at the same pivot and turn, grown by 0.5 for the head
  // and 0.25 elsewhere.
  add({8, 8, 8}, 0, 0, 0, false, head, head_turn);
  add({8, 8, 8}, 32, 0, 0.5f, false, head, head_turn);
  add({8, 12, 4}, 16, 16, 0, false, {0, 24 + b, 0}, none);
  if (modern) add({8, 12, 4}, 16, 32, 0.25f, false, {0, 24 + b, 0}, none);
  add({arm, 12, 4}, 40, 16, 0, false, right_shoulder, right_arm);
  if (modern) {
    add({arm, 12, 4}, 40, 32, 0.25f, false, right_shoulder, right_arm);
    add({arm, 12, 4}, 32, 48, 0, false, left_shoulder, left_arm);
    add({arm, 12, 4}, 48, 48, 0.25f, false, left_shoulder, left_arm);
  } else {
    add({arm, 12, 4}, 40, 16, 0, true, left_shoulder, left_arm);
  }
  add({4, 12, 4}, 0, 16, 0, false, right_hip, rotate_x(-p.leg));
  if (modern) {
    add({4, 12, 4}, 0, 32, 0.25f, false, right_hip, rotate_x(-p.leg));
    add({4, 12, 4}, 16, 48, 0, false, left_hip, rotate_x(p.leg));
    add({4, 12, 4}, 0, 48, 0.25f, false, left_hip, rotate_x(p.leg));
  } else {
    add({4, 12, 4}, 0, 16, 0, true, left_hip, rotate_x(p.leg));
  }
  // The cape is 10 × 16 × 1 and sits behind the body at z = −2.6. It is turned half a circle about
  // y so its front faces backward, then tilted by the pose's cape angle, and it draws from the
  // cape texture.
  if (look.cape != nullptr)
    parts.push_back({{{10, 16, 1},
                      0,
                      0,
                      0,
                      false,
                      {0, 24 + b, -2.6f},
                      rotate_x(p.cape) * rotate_y(std::numbers::pi_v<float>)},
                     true});
}

}  // namespace

std::vector<FigurePart> figure_parts(const FigureLook& look, const FigureView& view) {
  std::vector<FigurePart> parts;
  collect_figure_parts(parts, look, view);
  return parts;
}

// Builds every visible face of the figure and writes them to out in far-to-near order, ready to
// paint in sequence.
void figure_faces(std::vector<FigureFace>& out, const FigureCamera& camera, const FigureLook& look,
                  const FigureView& view) {
  // Built every frame: the working lists keep their room from one frame to the next.
  thread_local std::vector<FigurePart> parts;
  thread_local std::vector<FigureFace> faces;
  struct Key {
    float depth;
    std::uint16_t index;
  };
  thread_local std::vector<Key> order;
  faces.clear();
  faces.reserve(FACE_ROOM);
  // Skins are read as 64 wide and 32 or 64 tall; capes are always read as 64 × 32.
  const float skin_height = look.skin_height == 32 ? 32.0f : 64.0f;
  const FigureMatrix turn = view_matrix(camera);
  collect_figure_parts(parts, look, view);
  for (const FigurePart& part : parts) {
    if (part.cape)
      build_box_faces(faces, camera, turn, look.cape, 64, 32, part.box);
    else
      build_box_faces(faces, camera, turn, look.skin, 64, skin_height, part.box);
  }
  order.clear();
  // With at most 78 faces, each index fits in 16 bits.
  for (std::size_t i = 0; i < faces.size(); ++i)
    order.push_back({faces[i].depth, static_cast<std::uint16_t>(i)});
  // A few dozen faces that arrive nearly in order: an insertion sort, stable like any.
  auto before = [](const Key& a, const Key& b) { return std::strong_order(a.depth, b.depth) < 0; };
  // strong_order gives floats a total order, so a NaN depth sorts at a fixed place; the smaller
  // (farther) depth comes first.
  for (std::size_t i = 1; i < order.size(); ++i) {
    const Key k = order[i];
    std::size_t j = i;
    // Larger keys shift right until k's place is found. Equal depths never pass each other, so
    // build order is kept.
    for (; j > 0 && before(k, order[j - 1]); --j) order[j] = order[j - 1];
    order[j] = k;
  }
  out.clear();
  out.reserve(faces.size());
  for (const Key& k : order) out.push_back(faces[k.index]);
}

std::vector<FigureFace> figure_faces(const FigureCamera& camera, const FigureLook& look,
                                     const FigureView& view) {
  std::vector<FigureFace> faces;
  figure_faces(faces, camera, look, view);
  return faces;
}

// Starts a new mesh each time the texture changes, which keeps the sorted order between skin and
// cape faces. Each face adds 4 vertices and 6 indices.
std::vector<FigureMesh> figure_meshes(const std::vector<FigureFace>& faces) {
  std::vector<FigureMesh> meshes;
  for (const FigureFace& face : faces) {
    if (meshes.empty() || meshes.back().texture != face.texture) meshes.push_back({face.texture, {}, {}});
    FigureMesh& mesh = meshes.back();
    const auto first = static_cast<std::uint16_t>(mesh.vertices.size());
    for (int k = 0; k < 4; ++k) mesh.vertices.push_back({face.corners[k], face.uv[k], face.grey});
    // Two triangles per quad, corners 0-1-2 and 0-2-3, offset by where this face's vertices begin
    // in the mesh.
    for (int k : {0, 1, 2, 0, 2, 3}) mesh.indices.push_back(static_cast<std::uint16_t>(first + k));
  }
  return meshes;
}

void apply_figure_input(FigureView& view, const FigureInput& in) {
  if (in.dragged) {
    // Dragging 100 pixels across turns the view by 1.2 rad, and 100 pixels down tilts it by 0.6
    // rad, kept within the pitch limits.
    view.yaw += 0.012f * in.drag_delta.x;
    view.pitch = std::clamp(view.pitch + 0.006f * in.drag_delta.y, FIGURE_PITCH_MIN, FIGURE_PITCH_MAX);
  }
  // A double-click returns the view to its start; the clock is set again below unless the pose is
  // Still.
  if (in.double_clicked) {
    view.yaw = FIGURE_YAW;
    view.pitch = FIGURE_PITCH;
    view.zoom = 1;
    view.clock = 0;
    view.look = {};
  }
  if (!in.hovered) {
    // Away from the figure, the head eases back by 15% per call: 1 → 0.85 → 0.72.
    view.look = {view.look.x * 0.85f, view.look.y * 0.85f};
  } else {
    // Each scroll unit changes zoom by 0.2%, so 50 units multiply it by 1.1, kept within the zoom
    // limits.
    if (in.scroll_y != 0)
      view.zoom = std::clamp(view.zoom * (1 + 0.002f * in.scroll_y), FIGURE_ZOOM_MIN, FIGURE_ZOOM_MAX);
    if (in.pointer) {
      // look is the pointer's offset from the area's centre divided by half the area's size,
      // clamped to −1..1. An axis with no size gives 0.
      const float cx = (in.area_min.x + in.area_max.x) / 2, cy = (in.area_min.y + in.area_max.y) / 2;
      const float hw = (in.area_max.x - in.area_min.x) / 2, hh = (in.area_max.y - in.area_min.y) / 2;
      auto part = [](float offset, float half) {
        return half > 0 ? std::clamp(offset / half, -1.0f, 1.0f) : 0.0f;
      };
      view.look = {part(in.pointer->x - cx, hw), part(in.pointer->y - cy, hh)};
    }
  }
  // A Still pose keeps its clock where it was.
  if (view.pose != FigurePose::Still) view.clock = static_cast<float>(in.time);
}

bool figure_is_worn(const FigureNames& n) {
  // Counts as worn only when both picks match what is worn and the cape did not come from the
  // catalogue.
  return n.picked_skin == n.worn_skin && n.picked_cape == n.worn_cape && !n.cape_from_catalogue;
}

std::string_view figure_badge(const FigureNames& names) {
  return figure_is_worn(names) ? "WEARING" : "TRYING ON";
}

namespace {
std::string_view skin_label(const FigureNames& n) {
  return n.picked_skin ? std::string_view(n.skin_name) : std::string_view("Default skin");
}
std::string_view cape_label(const FigureNames& n) {
  return n.picked_cape ? std::string_view(n.cape_name) : std::string_view("No cape");
}
}  // namespace

// Joins the skin and cape labels with a middle dot and two spaces on each side.
std::string figure_names_line(const FigureNames& names) {
  return fmt::format("{}  \u00b7  {}", skin_label(names), cape_label(names));
}

std::string figure_badge_description(const FigureNames& names) {
  return fmt::format("{}: {} and {}", figure_is_worn(names) ? "Wearing" : "Trying on", skin_label(names),
                     cape_label(names));
}

}  // namespace loader::app::shell
