// The Wardrobe page's turning figure without any drawing: its view state, the poses, the
// camera, the textured faces of its boxes in painting order, and what its badge says.
// The drawing code turns the faces into meshes and paints them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/effects.hpp"

namespace loader::app {

enum class FigurePose : std::uint8_t { Still = 0, Idle = 1, Walk = 2, Wave = 3 };

inline constexpr float FIGURE_YAW = 0.45f;
inline constexpr float FIGURE_PITCH = 0.1f;
inline constexpr float FIGURE_PITCH_MIN = -0.5f, FIGURE_PITCH_MAX = 0.6f;
inline constexpr float FIGURE_ZOOM_MIN = 0.6f, FIGURE_ZOOM_MAX = 1.8f;

struct FigurePoint {
  float x = 0, y = 0;
  friend bool operator==(const FigurePoint&, const FigurePoint&) = default;
};

struct FigureVec {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const FigureVec&, const FigureVec&) = default;
};

// Lives as long as the window; the chosen pose survives page changes and view resets.
struct FigureView {
  float yaw = FIGURE_YAW;      // radians, about the vertical axis
  float pitch = FIGURE_PITCH;  // radians, kept within the pitch limits
  float zoom = 1.0f;           // kept within the zoom limits
  float clock = 0;             // seconds; follows the input clock while the pose is not Still
  FigurePoint look{};          // where the head looks, each component -1..1
  FigurePose pose = FigurePose::Idle;
  // The Wardrobe page's plain figure, painted pixel by pixel, and what it was painted from.
  std::shared_ptr<WindowTexture> plain_texture;
  std::string plain_key;
};

enum class ArmModel : std::uint8_t { Classic, Slim };

// What the figure wears this frame: draw ids of the uploaded pictures.
struct FigureLook {
  void* skin = nullptr;
  int skin_height = 64;  // 64, or 32 for a legacy skin
  ArmModel arms = ArmModel::Classic;
  void* cape = nullptr;  // none: no cape
};

// A 3 x 3 rotation, row-major.
struct FigureMatrix {
  std::array<float, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
  FigureVec operator*(FigureVec v) const {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
  }
  FigureMatrix operator*(const FigureMatrix& b) const;
};
// Right-handed turns about the model axes: Rx turns +y towards +z, Ry +z towards +x, Rz +x towards +y.
FigureMatrix rotate_x(float angle);
FigureMatrix rotate_y(float angle);
FigureMatrix rotate_z(float angle);

// The animation's values at clock t: leg swing, arm swing, arm spread, wave (Wave only), bob, cape swing.
struct PoseValues {
  float leg = 0, arm = 0, spread = 0;
  std::optional<float> wave;
  float bob = 0, cape = 0;
};
PoseValues pose_values(FigurePose pose, float t);

// Perspective through the turning area: model units (texels) to points.
struct FigureCamera {
  float yaw = FIGURE_YAW, pitch = FIGURE_PITCH;
  float scale = 1;  // points per texel
  float centre_x = 0;
  float ground_y = 0;  // where the model's y = 0 line sits, before perspective
  static FigureCamera for_area(float left, float top, float right, float bottom, const FigureView& view);
  // The view rotation: turned by yaw about y, then tilted by pitch about x.
  FigureVec view(FigureVec p) const;
  // Screen position and the view depth (larger is nearer).
  FigureVec project(FigureVec p) const;
};

// One box of the figure, in model texels (x to the figure's left, y up, z to its front). It
// hangs down from its pivot (its top centre).
struct FigureBox {
  FigureVec size;
  float u = 0, v = 0;  // texture origin, texels
  float inflate = 0;
  bool mirror = false;
  FigureVec pivot;
  FigureMatrix rotation;
};

// One visible face: corners on screen in the order top-left, top-right, bottom-right,
// bottom-left of its texture rectangle, with their texture coordinates.
struct FigureFace {
  void* texture = nullptr;
  std::array<FigurePoint, 4> corners;
  std::array<FigurePoint, 4> uv;
  float shade = 1;
  std::uint8_t grey = 255;
  float depth = 0;
};

// Appends the box's faces that turn towards the viewer (top, bottom, right, front, left, back).
void build_figure_mesh(std::vector<FigureFace>& faces, const FigureCamera& camera, void* texture,
                       float texture_width, float texture_height, const FigureBox& box);

// The boxes of the whole figure in drawing order, for this look and the view's pose.
struct FigurePart {
  FigureBox box;
  bool cape = false;  // textured from the cape picture
};
std::vector<FigurePart> figure_parts(const FigureLook& look, const FigureView& view);

// Every visible face of the figure, farthest first (stable for equal depths).
std::vector<FigureFace> figure_faces(const FigureCamera& camera, const FigureLook& look,
                                     const FigureView& view);
// The same into a list the caller keeps, so that a frame allocates nothing.
void figure_faces(std::vector<FigureFace>& out, const FigureCamera& camera, const FigureLook& look,
                  const FigureView& view);

// The visible faces of one frame in drawing-list order, with the order to paint them in
// (farthest first, stable for equal depths) beside them, so that no face is moved.
struct FigureFrame {
  static constexpr std::size_t ROOM = 15 * 6;  // every face of the most boxes a figure has
  std::array<FigureFace, ROOM> faces;
  std::array<std::uint16_t, ROOM> order;
  std::size_t count = 0;
};
void build_figure_frame(FigureFrame& frame, const FigureCamera& camera, const FigureLook& look,
                        const FigureView& view);

// The faces as textured meshes: one per run of faces on the same texture, two triangles a face.
struct FigureMeshVertex {
  FigurePoint pos, uv;
  std::uint8_t grey = 255;
};
struct FigureMesh {
  void* texture = nullptr;
  std::vector<FigureMeshVertex> vertices;
  std::vector<std::uint16_t> indices;
};
std::vector<FigureMesh> figure_meshes(const std::vector<FigureFace>& faces);

// The pointer's doings over the turning area this frame.
struct FigureInput {
  bool dragged = false;
  FigurePoint drag_delta{};  // points, already divided by the layer's scale
  bool double_clicked = false;
  bool hovered = false;
  float scroll_y = 0;  // points, positive when scrolling up
  std::optional<FigurePoint> pointer;
  FigurePoint area_min{}, area_max{};
  double time = 0;  // the input clock, seconds
};
void apply_figure_input(FigureView& view, const FigureInput& input);

// The badge: worn when the picked skin and cape are the worn ones (none equals none) and the
// cape does not come from the catalogue.
struct FigureNames {
  std::optional<std::string> picked_skin, worn_skin;
  std::string skin_name;  // the name field
  std::optional<std::string> picked_cape, worn_cape;
  std::string cape_name;  // the name field
  bool cape_from_catalogue = false;
  friend bool operator==(const FigureNames&, const FigureNames&) = default;
};
bool figure_is_worn(const FigureNames& names);
std::string_view figure_badge(const FigureNames& names);  // "WEARING" or "TRYING ON"
std::string figure_names_line(const FigureNames& names);
std::string figure_badge_description(const FigureNames& names);

}  // namespace loader::app
