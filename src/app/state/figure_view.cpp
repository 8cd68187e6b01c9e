#include "app/state/figure_view.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <span>

#include <fmt/format.h>

namespace loader::app {

namespace {

constexpr float EYE_DISTANCE = 90;
constexpr FigureVec LIGHT{-0.34871212f, 0.6476082f, 0.67749786f};
constexpr std::size_t FACE_ROOM = 220;

}  // namespace

FigureMatrix FigureMatrix::operator*(const FigureMatrix& b) const {
  FigureMatrix c;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k)
      c.m[3 * r + k] = m[3 * r] * b.m[k] + m[3 * r + 1] * b.m[3 + k] + m[3 * r + 2] * b.m[6 + k];
  return c;
}

FigureMatrix rotate_x(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {{1, 0, 0, 0, c, -s, 0, s, c}};
}
FigureMatrix rotate_y(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {{c, 0, s, 0, 1, 0, -s, 0, c}};
}
FigureMatrix rotate_z(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {{c, -s, 0, s, c, 0, 0, 0, 1}};
}

PoseValues pose_values(FigurePose pose, float t) {
  switch (pose) {
    case FigurePose::Still:
      return {0, 0, 0, std::nullopt, 0, 0.08f};
    case FigurePose::Idle:
      return {0, 0.04f * std::sin(0.9f * t),        0.05f + 0.03f * std::sin(1.3f * t), std::nullopt,
              0, 0.10f + 0.04f * std::sin(1.1f * t)};
    case FigurePose::Walk: {
      const float swing = std::sin(6 * t), bounce = std::abs(std::sin(12 * t));
      return {0.55f * swing, -0.55f * swing, 0.04f, std::nullopt, 0.6f * bounce, 0.35f + 0.10f * bounce};
    }
    case FigurePose::Wave:
      return {.spread = 0.06f,
              .wave = -2.6f + 0.35f * std::sin(7 * t),
              .cape = 0.12f + 0.04f * std::sin(1.1f * t)};
  }
  return {};
}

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

FigureVec FigureCamera::view(FigureVec p) const {
  const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  const float x = cy * p.x + sy * p.z;
  const float z1 = -sy * p.x + cy * p.z;
  return {x, cp * p.y - sp * z1, sp * p.y + cp * z1};
}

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
  return {{cy, 0, sy, sp * sy, cp, -sp * cy, -cp * sy, sp, cp * cy}};
}

// A box's eight corners around its pivot, numbered x * 4 + y * 2 + z with 0 for the low and 1
// for the high side.
std::array<FigureVec, 8> box_corners(const FigureVec& size, float inflate) {
  const float w = size.x, h = size.y, d = size.z, g = inflate;
  const float x0 = -w / 2 - g, x1 = w / 2 + g, y0 = -h - g, y1 = g, z0 = -d / 2 - g, z1 = d / 2 + g;
  return {{{x0, y0, z0},
           {x0, y0, z1},
           {x0, y1, z0},
           {x0, y1, z1},
           {x1, y0, z0},
           {x1, y0, z1},
           {x1, y1, z0},
           {x1, y1, z1}}};
}

void build_box_faces(std::vector<FigureFace>& faces, const FigureCamera& camera, const FigureMatrix& view,
                     void* texture, float texture_width, float texture_height, const FigureBox& box) {
  const float w = box.size.x, h = box.size.y, d = box.size.z;
  const float u = box.u, v = box.v;
  // Each corner is projected once, when a face that turns to the viewer first needs it.
  const std::array<FigureVec, 8> corner = box_corners(box.size, box.inflate);
  struct Side {
    float tu, tv, tw, th;                // texture rectangle, texels
    std::array<std::uint8_t, 4> corner;  // top-left, top-right, bottom-right, bottom-left
    FigureVec normal;
  };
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
  const FigureVec pivot = view * box.pivot;
  std::array<FigureVec, 8> projected;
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
    if (!(n.z > 0)) continue;
    const float length = std::max(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 0.000001f);
    const float lit = (n.x * LIGHT.x + n.y * LIGHT.y + n.z * LIGHT.z) / length;
    FigureFace face;
    face.texture = texture;
    face.shade = std::min(1.0f, 0.55f + 0.45f * std::max(0.0f, lit));
    face.grey = static_cast<std::uint8_t>(255 * face.shade);
    float depth = 0;
    for (int k = 0; k < 4; ++k) {
      const FigureVec& p = project(side.corner[k]);
      face.corners[k] = {p.x, p.y};
      depth += p.z;
    }
    face.depth = depth / 4 + 0.01f * box.inflate;
    float left = side.tu / texture_width, right = (side.tu + side.tw) / texture_width;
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

// What stays put of one box from frame to frame: its corners about its pivot, its texture
// rectangles and the joint that moves it.
struct RigBox {
  std::array<FigureVec, 8> corner;  // numbered x * 4 + y * 2 + z, 0 the low and 1 the high side
  std::array<std::array<FigurePoint, 4>, 6> uv;
  void* texture = nullptr;
  float inflate = 0;
  std::uint8_t joint = 0;
  std::array<FigureVec, 8> projected;  // the corners on screen as its joint last put them
};

// The joints that move the boxes: each gives its boxes one turn and one pivot.
enum Joint : std::uint8_t { HEAD, BODY, RIGHT_ARM, LEFT_ARM, RIGHT_LEG, LEFT_LEG, CAPE, JOINTS };

// The faces in the order of the texture layout, with their corners (top-left, top-right,
// bottom-right, bottom-left of the texture rectangle) and the axis and sense of their normal.
struct SideShape {
  std::array<std::uint8_t, 4> corner;
  std::uint8_t axis;
  bool negative;
};
constexpr SideShape SIDES[6] = {
    {{2, 6, 7, 3}, 1, false},  // top
    {{1, 5, 4, 0}, 1, true},   // bottom
    {{2, 3, 1, 0}, 0, true},   // right
    {{3, 7, 5, 1}, 2, false},  // front
    {{7, 6, 4, 5}, 0, false},  // left
    {{6, 2, 0, 4}, 2, true},   // back
};

// One box of the figure as the look decides it; the pose moves it only through its joint.
struct BoxShape {
  FigureVec size;
  float u = 0, v = 0, inflate = 0;
  bool mirror = false;
  Joint joint = BODY;
  bool cape = false;  // textured from the cape picture
};

// The figure's boxes in drawing-list order.
std::span<const BoxShape> figure_boxes(const FigureLook& look) {
  thread_local std::array<BoxShape, 15> boxes;
  std::size_t n = 0;
  const float arm = look.arms == ArmModel::Slim ? 3 : 4;
  const bool modern = look.skin_height != 32;
  auto add = [&](FigureVec size, float u, float v, float g, bool mirror, Joint joint) {
    boxes[n++] = {size, u, v, g, mirror, joint, false};
  };
  add({8, 8, 8}, 0, 0, 0, false, HEAD);
  add({8, 8, 8}, 32, 0, 0.5f, false, HEAD);
  add({8, 12, 4}, 16, 16, 0, false, BODY);
  if (modern) add({8, 12, 4}, 16, 32, 0.25f, false, BODY);
  add({arm, 12, 4}, 40, 16, 0, false, RIGHT_ARM);
  if (modern) {
    add({arm, 12, 4}, 40, 32, 0.25f, false, RIGHT_ARM);
    add({arm, 12, 4}, 32, 48, 0, false, LEFT_ARM);
    add({arm, 12, 4}, 48, 48, 0.25f, false, LEFT_ARM);
  } else {
    add({arm, 12, 4}, 40, 16, 0, true, LEFT_ARM);
  }
  add({4, 12, 4}, 0, 16, 0, false, RIGHT_LEG);
  if (modern) {
    add({4, 12, 4}, 0, 32, 0.25f, false, RIGHT_LEG);
    add({4, 12, 4}, 16, 48, 0, false, LEFT_LEG);
    add({4, 12, 4}, 0, 48, 0.25f, false, LEFT_LEG);
  } else {
    add({4, 12, 4}, 0, 16, 0, true, LEFT_LEG);
  }
  if (look.cape != nullptr) boxes[n++] = {{10, 16, 1}, 0, 0, 0, false, CAPE, true};
  return {boxes.data(), n};
}

// One joint this frame, in view space: its turn, its pivot, and which of the six faces of its
// boxes turn to the viewer with what grey.
struct JointFrame {
  FigureMatrix turn;
  FigureVec pivot;
  std::array<bool, 6> shown{};
  std::array<float, 6> shade{};
  std::array<std::uint8_t, 6> grey{};
};

// The figure's boxes for one look. Only the pose and the view change them frame by frame,
// and those only through the joints.
struct Rig {
  void* skin = nullptr;
  void* cape = nullptr;
  int skin_height = 0;
  ArmModel arms = ArmModel::Classic;
  bool valid = false;
  std::array<RigBox, 15> boxes;
  std::size_t count = 0;
  // Each joint as it was last worked out, and the camera its boxes were projected with: a
  // joint that has not moved keeps its facing, its shades and its boxes' corners.
  std::array<JointFrame, JOINTS> joints;
  std::array<bool, JOINTS> placed{};
  float centre_x = 0, ground_y = 0, scale = 0;
  // The faces shown last, farthest first, each as box * 6 + side: from one frame to the next
  // the order hardly changes, so sorting starts from it.
  std::array<std::uint8_t, FigureFrame::ROOM> last_order{};
  std::size_t last_count = 0;

  void build(const FigureLook& look) {
    skin = look.skin;
    cape = look.cape;
    skin_height = look.skin_height;
    arms = look.arms;
    valid = true;
    count = 0;
    placed.fill(false);
    last_count = 0;
    const float height = look.skin_height == 32 ? 32.0f : 64.0f;
    for (const BoxShape& shape : figure_boxes(look)) {
      RigBox& b = boxes[count++];
      const float w = shape.size.x, h = shape.size.y, d = shape.size.z, g = shape.inflate;
      const float u = shape.u, v = shape.v;
      b.corner = box_corners(shape.size, g);
      const float tw = 64, th = shape.cape ? 32 : height;
      const float rects[6][4] = {
          {u + d, v, w, d},     {u + d + w, v, w, d},     {u, v + d, d, h},
          {u + d, v + d, w, h}, {u + d + w, v + d, d, h}, {u + 2 * d + w, v + d, w, h},
      };
      for (int i = 0; i < 6; ++i) {
        float left = rects[i][0] / tw, right = (rects[i][0] + rects[i][2]) / tw;
        if (shape.mirror) std::swap(left, right);
        const float top = rects[i][1] / th, bottom = (rects[i][1] + rects[i][3]) / th;
        b.uv[i] = {{{left, top}, {right, top}, {right, bottom}, {left, bottom}}};
      }
      b.texture = shape.cape ? look.cape : look.skin;
      b.inflate = g;
      b.joint = shape.joint;
    }
  }
  bool fits(const FigureLook& look) const {
    return valid && skin == look.skin && cape == look.cape && skin_height == look.skin_height &&
           arms == look.arms;
  }
};

// The joints' rotations and pivots for the pose, as in the parts list.
void pose_joints(std::array<FigureMatrix, JOINTS>& turn, std::array<FigureVec, JOINTS>& pivot,
                 const FigureLook& look, const FigureView& view) {
  const PoseValues p = pose_values(view.pose, view.clock);
  const float arm = look.arms == ArmModel::Slim ? 3 : 4;
  const float b = p.bob;
  const FigureMatrix head_turn = rotate_y(0.6f * view.look.x) * rotate_x(-0.35f * view.look.y);
  const FigureVec top = head_turn * FigureVec{0, 8, 0};
  turn[HEAD] = head_turn;
  pivot[HEAD] = {top.x, 24 + b + top.y, top.z};
  turn[BODY] = FigureMatrix{};
  pivot[BODY] = {0, 24 + b, 0};
  turn[RIGHT_ARM] = p.wave ? rotate_z(*p.wave) : rotate_z(-p.spread) * rotate_x(p.arm);
  pivot[RIGHT_ARM] = {-4 - arm / 2, 24 + b, 0};
  turn[LEFT_ARM] = rotate_z(p.spread) * rotate_x(-p.arm);
  pivot[LEFT_ARM] = {4 + arm / 2, 24 + b, 0};
  turn[RIGHT_LEG] = rotate_x(-p.leg);
  pivot[RIGHT_LEG] = {-2, 12 + b, 0};
  turn[LEFT_LEG] = rotate_x(p.leg);
  pivot[LEFT_LEG] = {2, 12 + b, 0};
  turn[CAPE] = rotate_x(p.cape) * rotate_y(std::numbers::pi_v<float>);
  pivot[CAPE] = {0, 24 + b, -2.6f};
}

// Orders faces by depth in the total order of floats: the key's bits as an unsigned number.
std::uint32_t depth_order(float depth) {
  const auto bits = std::bit_cast<std::uint32_t>(depth);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

}  // namespace

std::vector<FigurePart> figure_parts(const FigureLook& look, const FigureView& view) {
  std::array<FigureMatrix, JOINTS> rotation;
  std::array<FigureVec, JOINTS> pivot;
  pose_joints(rotation, pivot, look, view);
  std::vector<FigurePart> parts;
  for (const BoxShape& b : figure_boxes(look))
    parts.push_back({{b.size, b.u, b.v, b.inflate, b.mirror, pivot[b.joint], rotation[b.joint]}, b.cape});
  return parts;
}

void build_figure_frame(FigureFrame& frame, const FigureCamera& camera, const FigureLook& look,
                        const FigureView& view) {
  thread_local Rig rig;
  if (!rig.fits(look)) rig.build(look);
  const FigureMatrix to_view = view_matrix(camera);
  std::array<FigureMatrix, JOINTS> rotation;
  std::array<FigureVec, JOINTS> pivot;
  pose_joints(rotation, pivot, look, view);
  const bool same_camera =
      rig.centre_x == camera.centre_x && rig.ground_y == camera.ground_y && rig.scale == camera.scale;
  rig.centre_x = camera.centre_x, rig.ground_y = camera.ground_y, rig.scale = camera.scale;
  // Each joint's faces share one turn, so their facing and shade are worked out once. A face's
  // normal is a column of the turn, or its negative.
  std::array<bool, JOINTS> moved;
  for (std::size_t j = 0; j < JOINTS; ++j) {
    const FigureMatrix turn = to_view * rotation[j];
    const FigureVec at = to_view * pivot[j];
    JointFrame& jf = rig.joints[j];
    moved[j] = !(same_camera && rig.placed[j] && jf.turn.m == turn.m && jf.pivot == at);
    if (!moved[j]) continue;
    rig.placed[j] = true;
    jf.turn = turn;
    jf.pivot = at;
    for (int s = 0; s < 6; ++s) {
      const float sign = SIDES[s].negative ? -1.0f : 1.0f;
      const std::uint8_t a = SIDES[s].axis;
      const FigureVec n{sign * jf.turn.m[a], sign * jf.turn.m[3 + a], sign * jf.turn.m[6 + a]};
      jf.shown[s] = n.z > 0;
      if (!jf.shown[s]) continue;
      const float length = std::max(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 0.000001f);
      const float lit = (n.x * LIGHT.x + n.y * LIGHT.y + n.z * LIGHT.z) / length;
      jf.shade[s] = std::min(1.0f, 0.55f + 0.45f * std::max(0.0f, lit));
      jf.grey[s] = static_cast<std::uint8_t>(255 * jf.shade[s]);
    }
  }
  frame.count = 0;
  std::array<std::int16_t, FigureFrame::ROOM> slot_of;
  slot_of.fill(-1);
  std::array<std::uint8_t, FigureFrame::ROOM> identity;
  for (std::size_t i = 0; i < rig.count; ++i) {
    RigBox& box = rig.boxes[i];
    const JointFrame& jf = rig.joints[box.joint];
    if (moved[box.joint]) {
      // A corner takes one of two values on each axis, so the turn's products with them are
      // worked out once and summed per corner in the order the turn itself sums them.
      const auto& m = jf.turn.m;
      const FigureVec& low = box.corner[0];
      const FigureVec& high = box.corner[7];
      std::array<std::array<float, 3>, 2> along_x, along_y, along_z;  // [side][row]
      for (int row = 0; row < 3; ++row) {
        along_x[0][row] = m[3 * row] * low.x, along_x[1][row] = m[3 * row] * high.x;
        along_y[0][row] = m[3 * row + 1] * low.y, along_y[1][row] = m[3 * row + 1] * high.y;
        along_z[0][row] = m[3 * row + 2] * low.z, along_z[1][row] = m[3 * row + 2] * high.z;
      }
      std::array<float, 8> xs, ys, zs, fs;
      for (int k = 0; k < 8; ++k) {
        const int a = k >> 2, b = (k >> 1) & 1, c = k & 1;
        xs[k] = along_x[a][0] + along_y[b][0] + along_z[c][0] + jf.pivot.x;
        ys[k] = along_x[a][1] + along_y[b][1] + along_z[c][1] + jf.pivot.y;
        zs[k] = along_x[a][2] + along_y[b][2] + along_z[c][2] + jf.pivot.z;
      }
      for (int k = 0; k < 8; ++k) fs[k] = EYE_DISTANCE / (EYE_DISTANCE - zs[k]);
      for (int k = 0; k < 8; ++k)
        box.projected[k] = {camera.centre_x + fs[k] * camera.scale * xs[k],
                            camera.ground_y - fs[k] * camera.scale * ys[k], zs[k]};
    }
    for (int s = 0; s < 6; ++s) {
      if (!jf.shown[s]) continue;
      slot_of[i * 6 + std::size_t(s)] = static_cast<std::int16_t>(frame.count);
      identity[frame.count] = static_cast<std::uint8_t>(i * 6 + std::size_t(s));
      FigureFace& face = frame.faces[frame.count++];
      face.texture = box.texture;
      face.shade = jf.shade[s];
      face.grey = jf.grey[s];
      float depth = 0;
      for (int k = 0; k < 4; ++k) {
        const FigureVec& p = box.projected[SIDES[s].corner[k]];
        face.corners[k] = {p.x, p.y};
        depth += p.z;
      }
      face.depth = depth / 4 + 0.01f * box.inflate;
      face.uv = box.uv[s];
    }
  }
  // The face's index in the low half keeps faces of equal depth in drawing-list order, so
  // every key differs and any sort gives the stable order.
  // Laid out in last frame's order (faces new to this frame after it), then sorted by insertion:
  // a few steps for an order that hardly changed.
  std::array<std::uint64_t, FigureFrame::ROOM> keys;
  const std::size_t n = frame.count;
  auto key_of = [&](std::size_t i) { return std::uint64_t{depth_order(frame.faces[i].depth)} << 32 | i; };
  std::array<bool, FigureFrame::ROOM> laid{};
  std::size_t k = 0;
  for (std::size_t j = 0; j < rig.last_count; ++j)
    if (const std::int16_t i = slot_of[rig.last_order[j]]; i >= 0) {
      keys[k++] = key_of(std::size_t(i));
      laid[std::size_t(i)] = true;
    }
  for (std::size_t i = 0; i < n; ++i)
    if (!laid[i]) keys[k++] = key_of(i);
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint64_t key = keys[i];
    std::size_t j = i;
    for (; j > 0 && keys[j - 1] > key; --j) keys[j] = keys[j - 1];
    keys[j] = key;
  }
  for (std::size_t i = 0; i < n; ++i) {
    frame.order[i] = static_cast<std::uint16_t>(keys[i]);
    rig.last_order[i] = identity[frame.order[i]];
  }
  rig.last_count = n;
}

void figure_faces(std::vector<FigureFace>& out, const FigureCamera& camera, const FigureLook& look,
                  const FigureView& view) {
  thread_local FigureFrame frame;
  build_figure_frame(frame, camera, look, view);
  out.clear();
  out.reserve(frame.count);
  for (std::size_t i = 0; i < frame.count; ++i) out.push_back(frame.faces[frame.order[i]]);
}

std::vector<FigureFace> figure_faces(const FigureCamera& camera, const FigureLook& look,
                                     const FigureView& view) {
  std::vector<FigureFace> faces;
  figure_faces(faces, camera, look, view);
  return faces;
}

std::vector<FigureMesh> figure_meshes(const std::vector<FigureFace>& faces) {
  std::vector<FigureMesh> meshes;
  for (const FigureFace& face : faces) {
    if (meshes.empty() || meshes.back().texture != face.texture) meshes.push_back({face.texture, {}, {}});
    FigureMesh& mesh = meshes.back();
    const auto first = static_cast<std::uint16_t>(mesh.vertices.size());
    for (int k = 0; k < 4; ++k) mesh.vertices.push_back({face.corners[k], face.uv[k], face.grey});
    for (int k : {0, 1, 2, 0, 2, 3}) mesh.indices.push_back(static_cast<std::uint16_t>(first + k));
  }
  return meshes;
}

void apply_figure_input(FigureView& view, const FigureInput& in) {
  if (in.dragged) {
    view.yaw += 0.012f * in.drag_delta.x;
    view.pitch = std::clamp(view.pitch + 0.006f * in.drag_delta.y, FIGURE_PITCH_MIN, FIGURE_PITCH_MAX);
  }
  if (in.double_clicked) {
    view.yaw = FIGURE_YAW;
    view.pitch = FIGURE_PITCH;
    view.zoom = 1;
    view.clock = 0;
    view.look = {};
  }
  if (!in.hovered) {
    view.look = {view.look.x * 0.85f, view.look.y * 0.85f};
  } else {
    if (in.scroll_y != 0)
      view.zoom = std::clamp(view.zoom * (1 + 0.002f * in.scroll_y), FIGURE_ZOOM_MIN, FIGURE_ZOOM_MAX);
    if (in.pointer) {
      const float cx = (in.area_min.x + in.area_max.x) / 2, cy = (in.area_min.y + in.area_max.y) / 2;
      const float hw = (in.area_max.x - in.area_min.x) / 2, hh = (in.area_max.y - in.area_min.y) / 2;
      auto part = [](float offset, float half) {
        return half > 0 ? std::clamp(offset / half, -1.0f, 1.0f) : 0.0f;
      };
      view.look = {part(in.pointer->x - cx, hw), part(in.pointer->y - cy, hh)};
    }
  }
  if (view.pose != FigurePose::Still) view.clock = static_cast<float>(in.time);
}

bool figure_is_worn(const FigureNames& n) {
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

std::string figure_names_line(const FigureNames& names) {
  return fmt::format("{}  \u00b7  {}", skin_label(names), cape_label(names));
}

std::string figure_badge_description(const FigureNames& names) {
  return fmt::format("{}: {} and {}", figure_is_worn(names) ? "Wearing" : "Trying on", skin_label(names),
                     cape_label(names));
}

}  // namespace loader::app
