#include "app/message_window.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/accessibility_feed.hpp"
#include "app/drawing/accessibility.hpp"
#include "app/drawing/theme.hpp"
#include "app/drawing/widgets.hpp"
#include "app/host/icons.hpp"
#include "app/host/window_options.hpp"
#include "core/text.hpp"
#include "platform/process_init.hpp"

namespace loader::app {

namespace {

class MessageApp final : public host::Application {
 public:
  explicit MessageApp(WindowMessage message) : message_(std::move(message)) {
    apply_theme(ImGui::GetStyle());
  }

  void update(host::WindowHost& host) override {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const Rect content{{vp->Pos.x, vp->Pos.y}, {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}};
    Ui ui{host.fonts(), drawing_, host.time()};
    // A reader's press of Close (or its focus) is done as the launcher's window does it: the
    // press in the frame after it is asked.
    bool asked = false;
    if (host::AccessibilityBridge* bridge = host.accessibility())
      for (host::ReaderAction& a : bridge->take_actions()) {
        a11y::queue_reader_action(std::move(a));
        asked = true;
      }
    if (a11y::run_reader_actions() || asked) host.request_repaint_after(std::chrono::milliseconds(0));
    constexpr float MARGIN = 28;
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + MARGIN, vp->Pos.y + MARGIN));
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x - 2 * MARGIN, vp->Size.y - 2 * MARGIN));
    ImGui::Begin("##message", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground);
    keyboard_starts_here();
    dialog_title(ui, host::icon::TRIANGLE_ALERT, message_.heading);
    muted_text(ui, message_.text);
    ImGui::Dummy(ImVec2(0, 14));
    const bool close = styled_button(ui, ButtonKind::Primary, 0, "Close", true).clicked;
    ImGui::End();
    a11y::settle_keyboard();
    if (host::AccessibilityBridge* bridge = host.accessibility())
      if (refresh_accessible_frame(accessible_, a11y::frame_nodes(), content, host.screen_placement(),
                                   host.has_focus()))
        bridge->publish(accessible_);
    // The one thing to do: Enter does it, as Escape does.
    const bool key = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) ||
                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
    if (close || key) host.close();
  }
  std::array<float, 4> clear_colour() const override { return {0.03f, 0.027f, 0.094f, 1.0f}; }

 private:
  WindowMessage message_;
  DrawingState drawing_;
  host::AccessibleFrame accessible_;
};

}  // namespace

std::unique_ptr<host::Application> make_message_app(host::WindowHost&, WindowMessage message) {
  return std::make_unique<MessageApp>(std::move(message));
}

std::expected<void, std::string> show_message_window(host::RendererKind renderer, WindowMessage message,
                                                     const host::RunHooks& hooks) {
  host::WindowOptions options = launcher_window_options(renderer, false);
  options.width = 620;
  options.height = 300;
  options.min_width = 420;
  options.min_height = 240;
  // No frame of its own to move or close it by: the desktop's.
  options.decorated = true;
  options.typeface = Typeface::Classic;
  return host::run_window(
      options, [&](host::WindowHost& h) { return make_message_app(h, std::move(message)); }, hooks);
}

int tell_in_window(const std::string& text) {
  // As the commands tell a failure: a name another user chose cannot reach the terminal raw.
  fmt::print(stderr, "{}\n", core::terminal_safe(text));
  std::fflush(stderr);
  auto shown = show_message_window(choose_renderer(std::getenv("REVOVAVOVIV_RENDERER")),
                                   WindowMessage{"Revovavoviv cannot start", text});
  if (!shown) {
    fmt::print(stderr, "The window could not open: {}\n", shown.error());
    return 1;
  }
  // As the launcher's own window ends: without exit handlers racing the graphics driver's threads.
  platform::end_process(1);
}

}  // namespace loader::app
