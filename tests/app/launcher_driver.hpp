// The launcher's real window driven frame by frame through real X input (the server's test
// extension), as a person's hands drive it: clicks where a control shows, the wheel to bring one
// into sight, Tab to move the keyboard onto one, typing and keys in bursts. Frames are counted,
// never time: a loaded machine or a slow renderer only makes a test slower.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/drawing/accessibility.hpp"
#include "app/host/window_host.hpp"
#include "app/host/window_options.hpp"
#include "app/launcher_app.hpp"
#include "x11_windows.hpp"

namespace loader::app::testing {

class LauncherDriver {
 public:
  // A step of a test: true once done; one not done runs again in the next frame.
  using Step = std::function<bool(LauncherDriver&)>;
  // Frames drawn after a step before the next one runs: a burst of input is long taken in by then
  // (each drawn frame lays out many more while input waits), and what it opened is in place.
  static constexpr int SETTLE = 10;
  // Frames a Tab takes to move the keyboard at most.
  static constexpr int TAB_FRAMES = 4;

  explicit LauncherDriver(XDisplay* display) : x_(display) {}

  // Opens the launcher's window on the data home `home` at `page` and runs `steps` one after
  // another, then closes it; it closes early after `max_frames` frames (a step never done).
  std::expected<void, std::string> run(const std::filesystem::path& home, Page page, std::vector<Step> steps,
                                       int max_frames = 600) {
    host::RunHooks hooks;
    std::size_t next = 0;
    int frames = 0, since = 0;
    hooks.after_frame = [&](host::WindowHost& h) {
      host_ = &h;
      h.request_repaint_after(std::chrono::milliseconds(0));
      ++since;
      if (++frames > max_frames || (next == steps.size() && since >= SETTLE)) {
        h.close();
        return;
      }
      if (next == steps.size() || since < SETTLE) return;
      if (pause_ > 0) {
        --pause_;
        return;
      }
      // The keyboard's events go to the window that has the focus.
      if (!h.has_focus()) {
        h.focus();
        return;
      }
      if (!steps[next](*this)) return;
      ++next;
      steps_done_ = next;
      since = 0;
    };
    WindowConfig config;
    config.environment.start_page = page;
    auto run = host::run_window(
        launcher_window_options(host::RendererKind::OpenGl, false),
        [&](host::WindowHost& h) -> std::unique_ptr<host::Application> {
          auto made = std::make_unique<LauncherApp>(h, store::SettingsStore{home, {}},
                                                    BuiltinPictures::start(), std::move(config));
          app_ = made.get();
          return made;
        },
        hooks);
    host_ = nullptr;
    app_ = nullptr;
    return run;
  }
  std::size_t steps_done() const { return steps_done_; }

  LauncherState& state() { return app_->state(); }
  host::WindowHost& host() { return *host_; }

  // The first control or text of that role and name, within the group (a card, a dialog) named
  // `within` when one is given; none when there is none.
  static const a11y::Node* node(a11y::Role role, std::string_view name, std::string_view within = {}) {
    const auto nodes = a11y::frame_nodes();
    for (const a11y::Node& n : nodes) {
      if (n.role != role || n.name != name) continue;
      if (within.empty()) return &n;
      for (int p = n.parent; p >= 0; p = nodes[std::size_t(p)].parent)
        if (nodes[std::size_t(p)].name == within) return &n;
    }
    return nullptr;
  }
  // The control the keyboard is on, if any.
  static const a11y::Node* focused() {
    for (const a11y::Node& n : a11y::frame_nodes())
      if (n.focused) return &n;
    return nullptr;
  }
  static bool is_focused(const a11y::Node* n) { return n != nullptr && n->focused; }

  // Brings the node into sight with the wheel over the page; true once it shows.
  bool in_sight(const a11y::Node* n) {
    if (n == nullptr) return false;
    if (n->shown) return true;
    const a11y::Node* page = nullptr;
    for (const a11y::Node& p : a11y::frame_nodes())
      if (p.role == a11y::Role::Page) page = &p;
    if (page == nullptr) return false;
    move_to(page->rect.centre());
    fake_wheel(x_, n->rect.min.y > page->rect.centre().y ? 2 : -2);
    return false;
  }
  // The pointer moves onto the node and clicks it, once it shows; true when it clicked.
  bool click(const a11y::Node* n) {
    if (!in_sight(n)) return false;
    move_to(n->rect.centre());
    fake_click(x_);
    return true;
  }
  bool click(a11y::Role role, std::string_view name, std::string_view within = {}) {
    return click(node(role, name, within));
  }
  // Moves the keyboard onto the node with Tab (Shift+Tab when `back`), a press every few frames;
  // true once it is there.
  bool tab_to(a11y::Role role, std::string_view name, std::string_view within = {}, bool back = false) {
    const a11y::Node* n = node(role, name, within);
    if (n == nullptr) return false;
    if (n->focused) return true;
    keys({back ? "ISO_Left_Tab" : "Tab"});
    pause(TAB_FRAMES);
    return false;
  }
  // The step runs again only after `frames` more frames.
  void pause(int frames) { pause_ = frames; }
  // The pointer moves to a point of the window, in points.
  void move_to(Vec2 at) {
    const float scale = host_->content_scale();
    fake_pointer_move(x_, "Tollen", getpid(), int(at.x * scale), int(at.y * scale));
  }
  void type(std::string_view text) { fake_typing(x_, text); }
  void keys(const std::vector<std::string>& names) { fake_key_taps(x_, names); }
  XDisplay* display() const { return x_; }

 private:
  XDisplay* x_;
  LauncherApp* app_ = nullptr;
  host::WindowHost* host_ = nullptr;
  std::size_t steps_done_ = 0;
  int pause_ = 0;
};

}  // namespace loader::app::testing
