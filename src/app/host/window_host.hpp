// The window host: one GLFW window with Dear ImGui on a renderer, the frame loop that
// sleeps until a repaint is due, and the window commands the application's window frame needs.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/host/accessibility_bridge.hpp"
#include "app/host/fonts.hpp"
#include "app/host/key_queue.hpp"
#include "app/host/reader_keys.hpp"
#include "app/host/renderer.hpp"
#include "app/host/repaint.hpp"

struct GLFWwindow;
struct GLFWcursor;
struct ImFontAtlas;
struct ImDrawData;

namespace loader::app::host {

// Sizes are in points; the host turns them into device pixels with the window's content scale.
struct WindowOptions {
  std::string title = "Tollen";
  std::string app_id = "tollen-launcher";  // the X11 class
  std::shared_future<RgbaImage> icon;      // may still be in the making; set before the window shows
  int width = 1120;
  int height = 680;
  int min_width = 920;
  int min_height = 600;
  bool resizable = true;
  bool decorated = false;
  bool activate = true;  // take the focus when the window opens
  RendererKind renderer = RendererKind::OpenGl;
  // Join the desktop's accessibility bus, when the session has one.
  bool accessibility = false;
  // The typeface whose glyphs are baked on a thread of their own while the window and its
  // graphics device start; none: the application installs its fonts itself.
  std::optional<Typeface> typeface;
  // Told the desktop's scale once, as soon as GLFW has started (1 when it cannot), for the
  // work that makes the first frame's pictures beside the window's start.
  std::function<void(float)> desktop_scale_found;
};

enum class ResizeEdge { West, East, North, South, NorthWest, NorthEast, SouthWest, SouthEast };

struct WindowRect {
  int x, y, w, h;
  bool operator==(const WindowRect&) const = default;
};
// The window's place and size after its edge was dragged by (dx, dy), kept at least the
// minimum size.
WindowRect dragged_rect(WindowRect start, ResizeEdge edge, int dx, int dy, int min_w, int min_h);

// At a scale that is not a whole number, the toolkit's whole points fall between device
// pixels, and a glyph drawn there is sampled across two of them and blurs: each glyph's
// quad (an upright rectangle mapping the glyph atlas's texels one to one onto device pixels)
// is moved to the nearest device pixel. Nothing else moves.
void snap_glyphs_to_pixels(ImDrawData& data, float pixels_per_point);

// Pointer shapes; the diagonal resizes, moving and "not allowed" have no standard GLFW 3.3
// cursor and are drawn by the host.
enum class CursorShape { Arrow, Text, Hand, ResizeEW, ResizeNS, ResizeNWSE, ResizeNESW, Move, NotAllowed };

class WindowHost;

// The application object as the host sees it.
class Application {
 public:
  virtual ~Application() = default;
  // One frame, between ImGui's NewFrame and Render, on the GUI thread.
  virtual void update(WindowHost& host) = 0;
  virtual std::array<float, 4> clear_colour() const { return {0, 0, 0, 1}; }
  // True after an update whose layout still moves in the next frame (areas sized by their
  // content). Before anything is shown, such frames are laid out again and not drawn.
  virtual bool layout_settling() const { return false; }
  // True after an update that moves the keyboard in a later frame: it ran actions (which may
  // open a dialog) or a widget asked for the keyboard. Keys typed behind a click wait for
  // such frames to pass.
  virtual bool keyboard_settling() const { return false; }
  // Once, right after the first frame is on screen.
  virtual void first_frame_shown() {}
};

using AppCreator = std::function<std::unique_ptr<Application>(WindowHost&)>;

// Hooks for tests and benchmarks: after_draw runs after each frame is drawn and before it
// is shown (the host's read_frame sees it); on_presented after it is shown. While an
// after_draw hook is set every frame is drawn; otherwise a frame whose draw commands and
// textures equal the frame on screen is not drawn again.
struct RunHooks {
  std::function<void(WindowHost&, long frame)> after_draw;
  std::function<void(WindowHost&, long frame)> on_presented;
  // After every frame, whether it was drawn or found unchanged.
  std::function<void(WindowHost&)> after_frame;
};

class WindowHost {
 public:
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;
  ~WindowHost();

  Renderer& renderer() { return *renderer_; }
  FontBook& fonts() { return fonts_; }
  // A handle that background threads keep to ask for repaints.
  std::shared_ptr<RepaintSignal> repaint_signal() const { return repaint_; }
  void request_repaint_after(std::chrono::milliseconds delay) { repaint_->request_after(delay); }
  // The window's own next frame, which the jobs' repaint requests wait for until it is due.
  void request_repaint_holding_jobs(std::chrono::milliseconds delay) {
    repaint_->request_after_holding_jobs(delay);
  }

  // Window commands; they take effect at once or with the next events.
  void begin_move();
  void begin_resize(ResizeEdge edge);
  void minimise();
  void toggle_maximise();
  void restore();  // clears the minimised state; a maximised window stays maximised
  void close();
  void focus();
  void set_cursor(CursorShape shape);  // for this frame

  bool is_minimised() const;
  bool is_maximised() const;
  bool has_focus() const;
  // Device pixels per point the desktop asks of the window (1 on an ordinary display).
  float content_scale() const { return scale_; }
  // What the desktop's content-scale callback does when the window reaches a screen of
  // another scale: the fonts are built again for it and the window keeps its size in points.
  void change_content_scale(float scale);
  // Seconds since the window opened.
  double time() const;
  // When the last press of the primary button the toolkit has taken came, in seconds on a clock
  // of its own (the display server's where it tells); none where it cannot tell. Two presses
  // within the toolkit's double-click time of each other are one double-click.
  std::optional<double> pointer_pressed_at() const { return keys_.pressed_at(); }
  // When each character the toolkit took in this frame came, in order (on the clock of
  // typed_came_).
  const std::vector<std::chrono::steady_clock::time_point>& typed_came() const { return keys_.typed_came(); }
  std::optional<RgbaImage> read_frame();
  // The bridge to the desktop's screen readers; null when the window is not on their bus.
  AccessibilityBridge* accessibility() const { return accessibility_.get(); }
  // Where the window lies on the screen, for readers that point at its widgets.
  ScreenPlacement screen_placement() const;

 private:
  friend std::expected<void, std::string> run_window(const WindowOptions&, const AppCreator&,
                                                     const RunHooks&);
  struct Drag;
  WindowHost() = default;
  void apply_drag();
  void draw_frame(Application& app, const RunHooks& hooks);
  void build_frame(Application& app);
  // Hands the window the input the readers' answers let go, and asks for a frame when the
  // keys still waiting give up on them.
  void take_reader_answers();
  // The longest a frame waits for the readers' answers before it is drawn without their keys.
  static constexpr std::chrono::milliseconds READER_ANSWER_WAIT{40};
  void update_cursor();
  // GLFW's screen coordinates (window sizes, limits, the pointer) per point: the content
  // scale where a screen coordinate is a device pixel (X11), less where the system scales
  // the window itself (Wayland).
  float screen_per_point() const;
  void apply_size_limits();
  // The window's size and the pointer, which the toolkit's back end read in screen
  // coordinates, handed over in points with the framebuffer's pixels per point.
  void hand_points_to_imgui();

  GLFWwindow* window_ = nullptr;
  // The glyph atlas ImGui draws with; it is filled before the toolkit's context exists.
  std::unique_ptr<ImFontAtlas> atlas_;
  bool atlas_fresh_ = false;  // baked before the window opened, not uploaded yet
  std::unique_ptr<Renderer> renderer_;
  FontBook fonts_;
  std::shared_ptr<RepaintSignal> repaint_;
  std::array<GLFWcursor*, 9> cursors_{};
  std::optional<CursorShape> cursor_override_;
  CursorShape cursor_shown_ = CursorShape::Arrow;
  std::unique_ptr<Drag> drag_;
  KeyQueue keys_;
  ReaderKeys reader_keys_;  // readers hear each key before the window takes it, which waits
  // When the key whose characters come now was pressed: by the display server's clock where it
  // tells, else the window's.
  std::chrono::steady_clock::time_point typed_came_{};
  bool keyboard_settled_ = true;  // as the last frame left it
  // A key or the primary button was pressed: the next frame reads the desktop's key repeat or
  // double-click time as they are now.
  bool key_repeat_due_ = false, double_click_due_ = false;
  // The pointer as the window's events last placed it, in screen coordinates, and the screen
  // coordinates per point at the last frame: a button's change is queued with its place.
  std::array<double, 2> pointer_{};
  float screen_per_point_ = 1.0f;
  std::unique_ptr<AccessibilityBridge> accessibility_;
  std::array<int, 2> position_{};  // on the screen
  float scale_ = 1.0f;             // device pixels per point
  int min_points_[2] = {1, 1};     // the smallest window, in points
  float size_points_[2] = {0, 0};  // the window's size in points at the last frame
  long frame_ = 0;
  std::optional<std::uint64_t> shown_signature_;  // of the frame on screen; none: draw anyway
  friend struct HostCallbacks;
};

// Opens the window, builds the application with `create` and runs frames until the window
// is closed. An error (with GLFW's or the renderer's text) when the window cannot open.
std::expected<void, std::string> run_window(const WindowOptions& options, const AppCreator& create,
                                            const RunHooks& hooks = {});

}  // namespace loader::app::host
