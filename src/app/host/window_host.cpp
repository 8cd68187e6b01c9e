#include "app/host/window_host.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/host/byte_hash.hpp"
#include "app/host/gl_renderer.hpp"
#include "app/host/vulkan_renderer.hpp"
#include "app/host/x11_input.hpp"
#include "core/worker_pool.hpp"

namespace loader::app::host {

struct WindowHost::Drag {
  bool resize = false;
  ResizeEdge edge = ResizeEdge::East;
  double start_x = 0, start_y = 0;  // pointer on the screen
  int win_x = 0, win_y = 0, win_w = 0, win_h = 0;
  int min_w = 1, min_h = 1;
};

namespace {

std::mutex error_mutex;
std::string last_error;

void remember_error(int code, const char* text) {
  std::lock_guard lock(error_mutex);
  last_error = text != nullptr ? text : "unknown error";
  (void)code;
}

std::string take_error(std::string_view fallback) {
  std::lock_guard lock(error_mutex);
  std::string e = last_error.empty() ? std::string(fallback) : last_error;
  last_error.clear();
  return e;
}

// Frames laid out, beside the one drawn, to take the input still queued.
constexpr int MAX_INPUT_LAYOUTS = 32;

// Input and window events: any of them means the next frame should be drawn now.
bool input_seen = false;
// The window's pixels were lost or resized: the next frame must be drawn even if unchanged.
bool must_redraw = true;

// The desktop's double-click time where it sets one (the toolkit's own otherwise), read again
// for each frame that takes a press: the player may change it while the window is open.
void take_double_click_time(ImGuiIO& io) {
  constexpr float TOOLKIT_DOUBLE_CLICK = 0.30f;
  const auto double_click = desktop_double_click_time();
  io.MouseDoubleClickTime =
      double_click ? std::chrono::duration<float>(*double_click).count() : TOOLKIT_DOUBLE_CLICK;
}

// A held key repeats as in the desktop's other windows, not after the toolkit's own 0.275 s:
// also a key whose release a busy frame reads late is not taken for a held one so soon. Read
// again for each frame that takes a key's press and each frame a key is held: a change made
// while the window is open (`xset r rate`, `xset -r`) holds at once, also for a key held
// through it, as it does for the letters the display server repeats itself.
void take_key_repeat(ImGuiIO& io) {
  if (const auto repeat = desktop_key_repeat()) {
    using Seconds = std::chrono::duration<float>;
    io.KeyRepeatDelay = repeat->delay ? Seconds(*repeat->delay).count() : std::numeric_limits<float>::max();
    io.KeyRepeatRate = Seconds(repeat->interval).count();
  }
}

WindowHost* host_of(GLFWwindow* w) {
  return static_cast<WindowHost*>(glfwGetWindowUserPointer(w));
}

// A 24 x 24 cursor drawn from line segments: black strokes with a white rim.
struct Seg {
  float x0, y0, x1, y1;
};

float seg_distance(float px, float py, const Seg& s) {
  float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  float len2 = dx * dx + dy * dy;
  float t = len2 > 0 ? std::clamp(((px - s.x0) * dx + (py - s.y0) * dy) / len2, 0.0f, 1.0f) : 0.0f;
  float qx = s.x0 + t * dx - px, qy = s.y0 + t * dy - py;
  return std::sqrt(qx * qx + qy * qy);
}

GLFWcursor* drawn_cursor(std::initializer_list<Seg> segs, bool ring = false) {
  constexpr int S = 24;
  unsigned char px[S * S * 4];
  for (int y = 0; y < S; ++y)
    for (int x = 0; x < S; ++x) {
      float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
      float d = 1e9f;
      for (const Seg& s : segs) d = std::min(d, seg_distance(cx, cy, s));
      if (ring) d = std::min(d, std::fabs(std::hypot(cx - 12, cy - 12) - 7.5f));
      unsigned char* p = &px[(y * S + x) * 4];
      float core = std::clamp(1.6f - d, 0.0f, 1.0f), rim = std::clamp(2.9f - d, 0.0f, 1.0f);
      unsigned char v = static_cast<unsigned char>(255 * (1 - core));
      p[0] = p[1] = p[2] = v;
      p[3] = static_cast<unsigned char>(255 * rim);
    }
  GLFWimage image{S, S, px};
  return glfwCreateCursor(&image, S / 2, S / 2);
}

void make_cursors(std::array<GLFWcursor*, 9>& c) {
  c[size_t(CursorShape::Arrow)] = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
  c[size_t(CursorShape::Text)] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
  c[size_t(CursorShape::Hand)] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
  c[size_t(CursorShape::ResizeEW)] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
  c[size_t(CursorShape::ResizeNS)] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
  // Diagonal double arrows, the four-way move cross and the crossed circle.
  c[size_t(CursorShape::ResizeNWSE)] =
      drawn_cursor({{5, 5, 19, 19}, {5, 5, 11, 5}, {5, 5, 5, 11}, {19, 19, 13, 19}, {19, 19, 19, 13}});
  c[size_t(CursorShape::ResizeNESW)] =
      drawn_cursor({{19, 5, 5, 19}, {19, 5, 13, 5}, {19, 5, 19, 11}, {5, 19, 11, 19}, {5, 19, 5, 13}});
  c[size_t(CursorShape::Move)] = drawn_cursor({{12, 3, 12, 21},
                                               {3, 12, 21, 12},
                                               {12, 3, 9, 6},
                                               {12, 3, 15, 6},
                                               {12, 21, 9, 18},
                                               {12, 21, 15, 18},
                                               {3, 12, 6, 9},
                                               {3, 12, 6, 15},
                                               {21, 12, 18, 9},
                                               {21, 12, 18, 15}});
  c[size_t(CursorShape::NotAllowed)] = drawn_cursor({{7, 7, 17, 17}}, true);
}

// None when the frame cannot be compared (a draw callback runs code of its own).
std::optional<std::uint64_t> frame_signature(const ImDrawData* d, int fb_w, int fb_h,
                                             const std::array<float, 4>& clear, std::uint64_t generation) {
  // A digest of everything that decides the frame's pixels.
  ByteHasher s;
  s.value(fb_w);
  s.value(fb_h);
  s.add(clear.data(), sizeof(float) * 4);
  s.value(generation);
  s.value(d->DisplayPos);
  s.value(d->DisplaySize);
  s.value(d->FramebufferScale);
  for (int n = 0; n < d->CmdListsCount; ++n) {
    const ImDrawList* list = d->CmdLists[n];
    s.add(list->VtxBuffer.Data, std::size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    s.add(list->IdxBuffer.Data, std::size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) return std::nullopt;
      s.value(cmd.ClipRect);
      s.value(cmd.TextureId);
      s.value(cmd.VtxOffset);
      s.value(cmd.IdxOffset);
      s.value(cmd.ElemCount);
    }
  }
  return s.get();
}

CursorShape from_imgui(ImGuiMouseCursor c) {
  switch (c) {
    case ImGuiMouseCursor_TextInput:
      return CursorShape::Text;
    case ImGuiMouseCursor_ResizeAll:
      return CursorShape::Move;
    case ImGuiMouseCursor_ResizeNS:
      return CursorShape::ResizeNS;
    case ImGuiMouseCursor_ResizeEW:
      return CursorShape::ResizeEW;
    case ImGuiMouseCursor_ResizeNESW:
      return CursorShape::ResizeNESW;
    case ImGuiMouseCursor_ResizeNWSE:
      return CursorShape::ResizeNWSE;
    case ImGuiMouseCursor_Hand:
      return CursorShape::Hand;
    case ImGuiMouseCursor_NotAllowed:
      return CursorShape::NotAllowed;
    default:
      return CursorShape::Arrow;
  }
}

}  // namespace

struct HostCallbacks {
  static void cursor_pos(GLFWwindow* w, double x, double y) {
    input_seen = true;
    WindowHost* h = host_of(w);
    if (h == nullptr) return;
    h->pointer_ = {x, y};
    if (h->drag_) h->apply_drag();
  }
  static void mouse_button(GLFWwindow* w, int button, int action, int) {
    input_seen = true;
    WindowHost* h = host_of(w);
    if (h == nullptr) return;
    // GLFW tells the pointer's moves before the press they lead to, so this is where it was made.
    const float s = h->screen_per_point_;
    std::optional<double> pressed;
    if (button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_PRESS) {
      pressed = take_press_time();
      h->double_click_due_ = true;
    }
    h->reader_keys_.button(button, action, float(h->pointer_[0]) / s, float(h->pointer_[1]) / s, pressed,
                           h->keys_);
    if (button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_RELEASE) h->drag_.reset();
  }
  static void scroll(GLFWwindow* w, double dx, double dy) {
    input_seen = true;
    if (WindowHost* h = host_of(w)) h->reader_keys_.wheel(dx, dy, h->keys_);
  }
  static void key(GLFWwindow* w, int key, int scancode, int action, int mods) {
    input_seen = true;
    WindowHost* h = host_of(w);
    if (h == nullptr) return;
    // Describing a key asks the X server for its keyboard's state: not done when no reader listens.
    std::uint64_t serial = 0;
    if (AccessibilityBridge* bridge = h->accessibility(); bridge != nullptr && bridge->wants_keys())
      if (const std::optional<KeyStroke> stroke = key_stroke(key, scancode, action, mods))
        serial = bridge->hand_key(*stroke);
    const auto now = std::chrono::steady_clock::now();
    if (action == GLFW_PRESS) h->key_repeat_due_ = true;
    // The characters a press types come right after it: they came when it did.
    if (action != GLFW_RELEASE) {
      const auto pressed = key_press_time(scancode);
      h->typed_came_ = pressed ? std::chrono::steady_clock::time_point(*pressed) : now;
    }
    h->reader_keys_.key(key, action, serial, now, h->keys_);
  }
  static void character(GLFWwindow* w, unsigned code_point) {
    input_seen = true;
    if (WindowHost* h = host_of(w)) h->reader_keys_.character(code_point, h->typed_came_, h->keys_);
  }
  static void focus(GLFWwindow*, int) { input_seen = true; }
  static void enter(GLFWwindow*, int) { input_seen = true; }
  static void size(GLFWwindow*, int, int) { input_seen = must_redraw = true; }
  static void flag(GLFWwindow*, int) { input_seen = must_redraw = true; }
  static void refresh(GLFWwindow*) { input_seen = must_redraw = true; }
  // Kept as it comes, so that the frame never asks the display server where the window is.
  static void moved(GLFWwindow* w, int x, int y) {
    if (WindowHost* h = host_of(w)) h->position_ = {x, y};
  }
  static void content_scale(GLFWwindow* w, float x, float y) {
    input_seen = must_redraw = true;
    if (WindowHost* h = host_of(w)) h->change_content_scale(std::max(x, y));
  }

  // Dear ImGui's GLFW back end writes each key into the toolkit's state as it comes (and each
  // character into its queue), so a key pressed and let go between two frames is never seen
  // down, and its latch hands a click over at once, ahead of the typing still queued. For
  // keys, characters, buttons and the wheel the host's callbacks take the back end's place
  // and queue them instead, in one order.
  static void take_keys_from_backend(GLFWwindow* w) {
    glfwSetKeyCallback(w, key);
    glfwSetCharCallback(w, character);
    glfwSetMouseButtonCallback(w, mouse_button);
    glfwSetScrollCallback(w, scroll);
  }

  static void install(GLFWwindow* w) {
    glfwSetWindowPosCallback(w, moved);
    glfwSetCursorPosCallback(w, cursor_pos);
    glfwSetMouseButtonCallback(w, mouse_button);
    glfwSetScrollCallback(w, scroll);
    glfwSetKeyCallback(w, key);
    glfwSetCharCallback(w, character);
    glfwSetWindowFocusCallback(w, focus);
    glfwSetCursorEnterCallback(w, enter);
    glfwSetFramebufferSizeCallback(w, size);
    glfwSetWindowIconifyCallback(w, flag);
    glfwSetWindowMaximizeCallback(w, flag);
    glfwSetWindowRefreshCallback(w, refresh);
    glfwSetWindowContentScaleCallback(w, content_scale);
  }
};

void snap_glyphs_to_pixels(ImDrawData& data, float pixels_per_point) {
  const float s = pixels_per_point;
  if (!(s > 0) || s == std::round(s)) return;
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const float tex_w = float(atlas->TexWidth), tex_h = float(atlas->TexHeight);
  auto snap = [s](float v) { return std::round(v * s) / s - v; };
  for (int n = 0; n < data.CmdListsCount; ++n) {
    ImDrawList* list = data.CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr || cmd.TextureId != atlas->TexID) continue;
      const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
      ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
      for (unsigned i = 0; i + 6 <= cmd.ElemCount; i += 6) {
        // As the toolkit writes a glyph: corners a, b, c, d clockwise, drawn as a-b-c and a-c-d.
        const ImDrawIdx a = idx[i];
        if (idx[i + 1] != a + 1 || idx[i + 2] != a + 2 || idx[i + 3] != a || idx[i + 4] != a + 2 ||
            idx[i + 5] != a + 3)
          continue;
        ImDrawVert* q = vtx + a;
        const bool upright = q[0].pos.y == q[1].pos.y && q[1].pos.x == q[2].pos.x &&
                             q[2].pos.y == q[3].pos.y && q[3].pos.x == q[0].pos.x;
        // One texel to one device pixel: a glyph at its own size, not a stretched picture of
        // the atlas (a shadow's slices, which must keep meeting) nor a plain shape.
        const float w = q[1].pos.x - q[0].pos.x, h = q[3].pos.y - q[0].pos.y;
        if (!upright || w <= 0 || h <= 0 || std::fabs((q[1].uv.x - q[0].uv.x) * tex_w - w * s) > 0.01f ||
            std::fabs((q[3].uv.y - q[0].uv.y) * tex_h - h * s) > 0.01f)
          continue;
        const float dx = snap(q[0].pos.x), dy = snap(q[0].pos.y);
        for (int k = 0; k < 4; ++k) {
          q[k].pos.x += dx;
          q[k].pos.y += dy;
        }
      }
    }
  }
}

WindowHost::~WindowHost() = default;

void WindowHost::begin_move() {
  if (glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS || is_maximised()) return;
  auto d = std::make_unique<Drag>();
  double cx = 0, cy = 0;
  glfwGetCursorPos(window_, &cx, &cy);
  glfwGetWindowPos(window_, &d->win_x, &d->win_y);
  glfwGetWindowSize(window_, &d->win_w, &d->win_h);
  d->start_x = d->win_x + cx;
  d->start_y = d->win_y + cy;
  drag_ = std::move(d);
}

void WindowHost::begin_resize(ResizeEdge edge) {
  begin_move();
  if (!drag_) return;
  drag_->resize = true;
  drag_->edge = edge;
  const float s = screen_per_point();
  drag_->min_w = int(std::lround(float(min_points_[0]) * s));
  drag_->min_h = int(std::lround(float(min_points_[1]) * s));
}

WindowRect dragged_rect(WindowRect start, ResizeEdge edge, int dx, int dy, int min_w, int min_h) {
  using E = ResizeEdge;
  bool west = edge == E::West || edge == E::NorthWest || edge == E::SouthWest;
  bool east = edge == E::East || edge == E::NorthEast || edge == E::SouthEast;
  bool north = edge == E::North || edge == E::NorthWest || edge == E::NorthEast;
  bool south = edge == E::South || edge == E::SouthWest || edge == E::SouthEast;
  WindowRect r = start;
  if (east) r.w = std::max(min_w, start.w + dx);
  // The opposite edge stays put, also when the minimum size stops the drag.
  if (west) {
    r.w = std::max(min_w, start.w - dx);
    r.x = start.x + start.w - r.w;
  }
  if (south) r.h = std::max(min_h, start.h + dy);
  if (north) {
    r.h = std::max(min_h, start.h - dy);
    r.y = start.y + start.h - r.h;
  }
  return r;
}

void WindowHost::apply_drag() {
  const Drag& d = *drag_;
  int wx = 0, wy = 0;
  double cx = 0, cy = 0;
  glfwGetWindowPos(window_, &wx, &wy);
  glfwGetCursorPos(window_, &cx, &cy);
  int dx = int(std::lround(wx + cx - d.start_x)), dy = int(std::lround(wy + cy - d.start_y));
  if (!d.resize) {
    glfwSetWindowPos(window_, d.win_x + dx, d.win_y + dy);
    return;
  }
  WindowRect r = dragged_rect({d.win_x, d.win_y, d.win_w, d.win_h}, d.edge, dx, dy, d.min_w, d.min_h);
  if (r.x != d.win_x || r.y != d.win_y) glfwSetWindowPos(window_, r.x, r.y);
  glfwSetWindowSize(window_, r.w, r.h);
}

void WindowHost::minimise() {
  glfwIconifyWindow(window_);
}
void WindowHost::toggle_maximise() {
  if (is_maximised())
    glfwRestoreWindow(window_);
  else
    glfwMaximizeWindow(window_);
}
void WindowHost::restore() {
  // GLFW's restore also ends a maximised state; a window brought back from the taskbar
  // keeps the size it had.
  if (is_minimised()) glfwRestoreWindow(window_);
}
void WindowHost::close() {
  glfwSetWindowShouldClose(window_, GLFW_TRUE);
}
void WindowHost::focus() {
  glfwShowWindow(window_);
  glfwFocusWindow(window_);
}
void WindowHost::set_cursor(CursorShape shape) {
  cursor_override_ = shape;
}
bool WindowHost::is_minimised() const {
  return glfwGetWindowAttrib(window_, GLFW_ICONIFIED) != 0;
}
bool WindowHost::is_maximised() const {
  return glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) != 0;
}
float WindowHost::screen_per_point() const {
  int w = 0, h = 0, fb_w = 0, fb_h = 0;
  glfwGetWindowSize(window_, &w, &h);
  glfwGetFramebufferSize(window_, &fb_w, &fb_h);
  const float pixels_per_screen = w > 0 && fb_w > 0 ? float(fb_w) / float(w) : 1.0f;
  return scale_ / pixels_per_screen;
}

void WindowHost::apply_size_limits() {
  const float s = screen_per_point();
  glfwSetWindowSizeLimits(window_, int(std::lround(float(min_points_[0]) * s)),
                          int(std::lround(float(min_points_[1]) * s)), GLFW_DONT_CARE, GLFW_DONT_CARE);
}

void WindowHost::change_content_scale(float scale) {
  if (!std::isfinite(scale) || scale <= 0 || scale == scale_) return;
  scale_ = scale;
  fonts_.set_pixel_scale(scale);
  apply_size_limits();
  // Where the system scales windows itself (Wayland) or GLFW already resized it, this is
  // the size the window has; on X11 the window grows or shrinks with the scale.
  if (size_points_[0] > 0 && size_points_[1] > 0 && !is_maximised()) {
    const float s = screen_per_point();
    int w = 0, h = 0;
    glfwGetWindowSize(window_, &w, &h);
    int want_w = int(std::lround(size_points_[0] * s)), want_h = int(std::lround(size_points_[1] * s));
    if (std::abs(want_w - w) > 1 || std::abs(want_h - h) > 1) glfwSetWindowSize(window_, want_w, want_h);
  }
  must_redraw = true;
  if (repaint_) repaint_->request_now();
}

void WindowHost::hand_points_to_imgui() {
  // The back end has just read the window's size in screen coordinates and the framebuffer's
  // pixels per screen coordinate (a minimised window is 0 points large whatever the scale).
  ImGuiIO& io = ImGui::GetIO();
  const float pixels_per_screen = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0f;
  const float s = scale_ / pixels_per_screen;
  io.DisplaySize = ImVec2(io.DisplaySize.x / s, io.DisplaySize.y / s);
  io.DisplayFramebufferScale = ImVec2(scale_, scale_);
  screen_per_point_ = s;
  if (io.DisplaySize.x > 0 && io.DisplaySize.y > 0) {
    size_points_[0] = io.DisplaySize.x;
    size_points_[1] = io.DisplaySize.y;
  }
  if (ImGui::IsMousePosValid(&io.MousePos)) io.MousePos = ImVec2(io.MousePos.x / s, io.MousePos.y / s);
}
bool WindowHost::has_focus() const {
  return glfwGetWindowAttrib(window_, GLFW_FOCUSED) != 0;
}
ScreenPlacement WindowHost::screen_placement() const {
  // X11 places windows in the framebuffer's pixels.
  return {position_[0], position_[1], ImGui::GetIO().DisplayFramebufferScale.x};
}
double WindowHost::time() const {
  return glfwGetTime();
}

std::optional<RgbaImage> WindowHost::read_frame() {
  int w = 0, h = 0;
  glfwGetFramebufferSize(window_, &w, &h);
  return renderer_->read_frame(w, h);
}

void WindowHost::update_cursor() {
  CursorShape shape = cursor_override_.value_or(from_imgui(ImGui::GetMouseCursor()));
  if (drag_ && drag_->resize) shape = cursor_shown_;
  if (shape == cursor_shown_) return;
  cursor_shown_ = shape;
  glfwSetCursor(window_, cursors_[size_t(shape)]);
}

void WindowHost::build_frame(Application& app) {
  repaint_->begin_frame();
  input_seen = false;
  if (drag_ && glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS) drag_.reset();
  ImGuiIO& io = ImGui::GetIO();
  bool rebuilt = fonts_.rebuild_if_needed(*io.Fonts);
  if (rebuilt || std::exchange(atlas_fresh_, false)) {
    renderer_->reload_font_atlas();
    io.FontDefault = fonts_.default_font();
  }
  renderer_->new_frame();
  ImGui_ImplGlfw_NewFrame();
  hand_points_to_imgui();
  take_reader_answers();
  // The desktop's settings as they are now: the double-click time once a frame that takes a
  // press, the key repeat also each frame a key is held.
  if (std::exchange(key_repeat_due_, false) || std::ranges::any_of(io.KeysDown, std::identity{}))
    take_key_repeat(io);
  if (std::exchange(double_click_due_, false)) take_double_click_time(io);
  // Input still queued is drawn at once, also by a window that would otherwise sleep.
  if (keys_.hand_over(io, keyboard_settled_)) repaint_->request_now();
  ImGui::NewFrame();
  cursor_override_.reset();
  app.update(*this);
  keyboard_settled_ = !app.keyboard_settling();
  ImGui::Render();
  snap_glyphs_to_pixels(*ImGui::GetDrawData(), scale_);
}

void WindowHost::take_reader_answers() {
  const auto now = std::chrono::steady_clock::now();
  AccessibilityBridge* bridge = accessibility();
  const std::uint64_t given_up = reader_keys_.release(
      [bridge](std::uint64_t serial) {
        return bridge != nullptr ? bridge->key_answer(serial) : std::optional(false);
      },
      now, keys_);
  if (given_up != 0 && bridge != nullptr) bridge->drop_keys(given_up);
  // The bridge wakes the window with each answer; this, when none comes.
  if (const auto waiting = reader_keys_.waiting())
    repaint_->request_after(std::max(waiting->until - now, std::chrono::steady_clock::duration::zero()));
}

void WindowHost::draw_frame(Application& app, const RunHooks& hooks) {
  // Readers answer a key in a few milliseconds: a frame that waits that long for the keys still
  // waiting acts on them now rather than a frame later.
  if (const auto waiting = reader_keys_.waiting(); waiting && accessibility_)
    accessibility_->wait_for_keys(
        waiting->last, std::min(waiting->until, std::chrono::steady_clock::now() + READER_ANSWER_WAIT));
  build_frame(app);
  // Until a frame is on screen, one that would look different a frame later (a layout that
  // settles, a font size not baked yet) is built again instead of drawn: drawing it costs
  // a software renderer more than laying it out.
  for (int again = 0; frame_ == 0 && again < 4 && (app.layout_settling() || fonts_.needs_rebuild()); ++again)
    build_frame(app);
  // Input quicker than the frames are drawn (a slow renderer, typing a burst) is taken by
  // frames laid out and not drawn: Dear ImGui acts on one key press a frame, and laying a
  // frame out costs a fraction of drawing it.
  for (int again = 0; again < MAX_INPUT_LAYOUTS && !keys_.empty(); ++again) build_frame(app);
  int fb_w = 0, fb_h = 0;
  glfwGetFramebufferSize(window_, &fb_w, &fb_h);
  auto clear = app.clear_colour();
  update_cursor();
  // An idle window asks for frames that look exactly like the one on screen; drawing
  // them costs a software renderer real work for nothing.
  auto signature = frame_signature(ImGui::GetDrawData(), fb_w, fb_h, clear, renderer_->content_generation());
  bool unchanged = !must_redraw && !hooks.after_draw && signature && signature == shown_signature_;
  if (unchanged) {
    if (fonts_.needs_rebuild()) repaint_->request_now();
    if (hooks.after_frame) hooks.after_frame(*this);
    return;
  }
  must_redraw = false;
  renderer_->render(ImGui::GetDrawData(), clear.data(), fb_w, fb_h);
  if (hooks.after_draw) hooks.after_draw(*this, frame_);
  renderer_->present();
  shown_signature_ = signature;
  if (hooks.on_presented) hooks.on_presented(*this, frame_);
  if (frame_ == 0) {
    app.first_frame_shown();
    // The sizes the other pages share are baked now that the first frame is on screen.
    fonts_.add_later_sizes();
  }
  ++frame_;
  // A widget asked for a font size that is not baked yet: bake it and draw again at once.
  if (fonts_.needs_rebuild()) repaint_->request_now();
  if (hooks.after_frame) hooks.after_frame(*this);
}

std::expected<void, std::string> run_window(const WindowOptions& options, const AppCreator& create,
                                            const RunHooks& hooks) {
  WindowHost host;
  host.atlas_ = std::make_unique<ImFontAtlas>();
  // Baking the glyphs needs no window: it runs on the process's pool while GLFW, the window
  // and the graphics device start. Nothing else touches the atlas or the font book until it
  // is joined, and the toolkit's context is made only after that (its allocations count into
  // the context). Joined by join_fonts(), or on any early return. The glyphs are rasterised
  // for the desktop's scale, which GLFW tells once it has started: the fonts are unpacked
  // meanwhile. A window that opens on a screen of another scale bakes them again before its
  // first frame.
  std::promise<float> desktop_scale;
  std::optional<core::BesideTask> fonts;
  bool scale_told = false;
  auto tell_scale = [&](float scale) {
    if (std::exchange(scale_told, true)) return;
    desktop_scale.set_value(scale);
    if (options.desktop_scale_found) options.desktop_scale_found(scale);
  };
  if (options.typeface) {
    auto bake = [&host, typeface = *options.typeface, scale = desktop_scale.get_future().share()] {
      host.fonts_.apply_typeface(typeface);
      host.fonts_.unpack_fonts();
      host.fonts_.set_pixel_scale(scale.get());
      host.fonts_.rebuild_if_needed(*host.atlas_);
    };
    fonts.emplace([bake](std::stop_token) { bake(); });
    if (!fonts->started()) {
      tell_scale(1);  // no thread to spare: baked here, before GLFW starts
      bake();
    }
  }
  // Told on every way out, so the bake never waits for a scale that will not come.
  struct TellOnExit {
    std::function<void()> tell;
    ~TellOnExit() { tell(); }
  } tell_on_exit{[&] { tell_scale(1); }};

  must_redraw = true;
  glfwSetErrorCallback(remember_error);
  take_error("");
  if (!glfwInit()) return std::unexpected(take_error("GLFW could not start"));
  watch_x11_input();
  {
    float x = 1, y = 1;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &x, &y);
    tell_scale(std::max(x, y));
  }
  auto join_fonts = [&] {
    if (fonts) fonts->join();
    // Uploaded with the first frame, as after any rebuild.
    host.atlas_fresh_ = options.typeface.has_value();
  };

  const bool vulkan = options.renderer == RendererKind::Vulkan;
  if (vulkan) {
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  } else {
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    // Everything is drawn in order with blending; a depth or stencil buffer would only
    // take memory (and keeps a software rasteriser off its faster paths).
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
  }
  glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, options.decorated ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUSED, options.activate ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, options.activate ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  // The size asked for is in points: where a screen coordinate is a device pixel (X11), GLFW
  // multiplies it by the content scale.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());

  GLFWwindow* window =
      glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (window == nullptr) {
    std::string e = take_error("the window could not be created");
    glfwTerminate();
    return std::unexpected(e);
  }
  host.window_ = window;
  {
    float x = 1, y = 1;
    glfwGetWindowContentScale(window, &x, &y);
    if (std::isfinite(x) && std::isfinite(y) && std::max(x, y) > 0) host.scale_ = std::max(x, y);
  }
  host.min_points_[0] = options.min_width;
  host.min_points_[1] = options.min_height;
  host.apply_size_limits();
  if (options.icon.valid()) {
    const RgbaImage& image = options.icon.get();
    if (image.width > 0) {
      GLFWimage icon{image.width, image.height, const_cast<unsigned char*>(image.pixels.data())};
      glfwSetWindowIcon(window, 1, &icon);
    }
  }
  glfwShowWindow(window);
  if (!vulkan) {
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
  }

  host.window_ = window;
  glfwGetWindowPos(window, &host.position_[0], &host.position_[1]);
  glfwGetCursorPos(window, &host.pointer_[0], &host.pointer_[1]);
  host.screen_per_point_ = host.screen_per_point();
  glfwSetWindowUserPointer(window, &host);
  // The Vulkan device starts before the wait for the glyphs: it needs no ImGui context.
  std::expected<std::unique_ptr<Renderer>, std::string> vulkan_device = nullptr;
  if (vulkan) vulkan_device = start_vulkan_device(window);
  join_fonts();
  host.fonts_.set_pixel_scale(host.scale_);
  IMGUI_CHECKVERSION();
  ImGui::CreateContext(host.atlas_.get());
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no imgui.ini in the player's working folder
  take_double_click_time(io);
  take_key_repeat(io);
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  HostCallbacks::install(window);  // before ImGui's, which chain to these
  if (vulkan)
    ImGui_ImplGlfw_InitForVulkan(window, true);
  else
    ImGui_ImplGlfw_InitForOpenGL(window, true);
  HostCallbacks::take_keys_from_backend(window);

  auto finish = [&]() {
    host.accessibility_.reset();
    host.repaint_->close();
    host.renderer_.reset();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    for (GLFWcursor* c : host.cursors_)
      if (c != nullptr) glfwDestroyCursor(c);
    glfwDestroyWindow(window);
    glfwTerminate();
  };
  host.repaint_ = std::make_shared<RepaintSignal>([] { glfwPostEmptyEvent(); });
  auto renderer = vulkan ? std::move(vulkan_device) : make_gl_renderer(window);
  if (vulkan && renderer)
    if (auto ok = finish_vulkan_renderer(**renderer); !ok) renderer = std::unexpected(ok.error());
  if (!renderer) {
    finish();
    return std::unexpected(renderer.error());
  }
  host.renderer_ = std::move(*renderer);
  make_cursors(host.cursors_);
  if (options.accessibility) host.accessibility_ = AccessibilityBridge::start(host.repaint_);

  {
    std::unique_ptr<Application> app = create(host);
    if (!app) {
      finish();
      return std::unexpected(std::string("the window's application could not be made"));
    }
    host.draw_frame(*app, hooks);
    while (!glfwWindowShouldClose(window)) {
      auto deadline = host.repaint_->deadline();
      auto now = RepaintSignal::Clock::now();
      if (!deadline)
        glfwWaitEvents();
      else if (*deadline > now)
        glfwWaitEventsTimeout(std::chrono::duration<double>(*deadline - now).count());
      else
        glfwPollEvents();
      if (glfwWindowShouldClose(window)) break;
      deadline = host.repaint_->deadline();
      bool due = deadline && *deadline <= RepaintSignal::Clock::now() + std::chrono::milliseconds(1);
      if (!due && !input_seen) continue;  // woken early for a later request
      host.draw_frame(*app, hooks);
    }
    // The window goes from the screen at once; the application's textures go while the
    // context still exists.
    glfwHideWindow(window);
  }
  finish();
  return {};
}

}  // namespace loader::app::host
