#include "app/launcher_app.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "app/accessibility_feed.hpp"
#include "app/drawing/theme.hpp"
#include "app/pages/characters_page.hpp"
#include "app/pages/pages.hpp"
#include "app/pages/wardrobe_page.hpp"
#include "app/state/dispatcher.hpp"
#include "app/state/system_desktop.hpp"

namespace loader::app {

namespace {

host::ResizeEdge resize_edge(EdgeZone z) {
  using E = host::ResizeEdge;
  switch (z) {
    case EdgeZone::West:
      return E::West;
    case EdgeZone::East:
      return E::East;
    case EdgeZone::North:
      return E::North;
    case EdgeZone::South:
      return E::South;
    case EdgeZone::NorthWest:
      return E::NorthWest;
    case EdgeZone::NorthEast:
      return E::NorthEast;
    case EdgeZone::SouthWest:
      return E::SouthWest;
    default:
      return E::SouthEast;
  }
}

host::CursorShape resize_cursor(EdgeZone z) {
  using C = host::CursorShape;
  switch (z) {
    case EdgeZone::West:
    case EdgeZone::East:
      return C::ResizeEW;
    case EdgeZone::North:
    case EdgeZone::South:
      return C::ResizeNS;
    case EdgeZone::NorthWest:
    case EdgeZone::SouthEast:
      return C::ResizeNWSE;
    default:
      return C::ResizeNESW;
  }
}

}  // namespace

bool scene_moves(const RepaintState& s) {
  return !s.minimised && !s.game_running && (s.job_running || s.play_starting || s.animating || s.focused);
}

std::chrono::milliseconds repaint_delay(const RepaintState& s) {
  using std::chrono::milliseconds;
  milliseconds delay(400);
  if (s.minimised)
    delay = milliseconds(2000);
  else if (s.game_running)
    delay = milliseconds(500);
  else if (scene_moves(s))
    delay = milliseconds(33);
  // Earlier frames that other parts of the window ask for on their own account.
  if (s.notice_shown) delay = std::min(delay, milliseconds(33));
  if (s.account_request) delay = std::min(delay, milliseconds(150));
  // An open dialog's minutes and spinners keep moving.
  if (s.dialog_open) delay = std::min(delay, milliseconds(200));
  return delay;
}

RepaintState repaint_state(const LauncherState& s, bool minimised, bool focused, bool animating) {
  return {.minimised = minimised,
          .game_running = s.game_running(),
          .job_running = s.job_progress.has_value(),
          .play_starting = s.play_flow.starting(),
          .animating = animating,
          .focused = focused,
          .notice_shown = !s.notices.empty(),
          .dialog_open = s.dialog_open(),
          .account_request = s.modal && std::holds_alternative<modal::Account>(*s.modal) &&
                             s.accounts.account_panel_state.reply_receiver.has_value()};
}

LauncherApp::LauncherApp(host::WindowHost& host, store::SettingsStore settings, BuiltinPictures pictures,
                         WindowConfig config) {
  effects_ =
      std::make_shared<HostWindowEffects>(host, std::move(pictures), [] { apply_theme(ImGui::GetStyle()); });
  state_ = std::make_unique<LauncherState>(WindowSetup{
      .store = std::move(settings),
      .effects = effects_,
      .config = std::move(config),
      .desktop =
          system_desktop([](std::string_view text) { ImGui::SetClipboardText(std::string(text).c_str()); }),
  });
  bodies = pages::page_bodies();
  // The statue's picture is the page's own drawing, uploaded as it is drawn.
  bodies.characters = [effects = effects_](Ui& ui, const LauncherState& s, PageFields& fields,
                                           ActionList& actions, Rect area) {
    show_characters_page(
        ui, s, fields, actions, area,
        [&effects](std::string_view name, std::uint32_t w, std::uint32_t h,
                   std::span<const std::uint8_t> rgba) { return effects->upload_picture(name, w, h, rgba); });
  };
  bodies.wardrobe = show_wardrobe_page;
}

void LauncherApp::update(host::WindowHost& host) {
  LauncherState& s = *state_;
  drawing_.repaint_soon = false;
  drawing_.page_animating = false;
  s.run_frame_steps();
  // What readers asked, done in the order asked by this frame and those after it.
  if (host::AccessibilityBridge* bridge = host.accessibility())
    for (host::ReaderAction& a : bridge->take_actions()) a11y::queue_reader_action(std::move(a));
  if (a11y::run_reader_actions()) drawing_.repaint_soon = true;
  a11y::take_escape();
  a11y::count_typing();
  note_typed_characters(host.typed_came());
  ImGuiIO& io = ImGui::GetIO();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  FrameInputs in;
  in.now = host.time();
  in.dt = io.DeltaTime;
  in.content = {{vp->Pos.x, vp->Pos.y}, {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}};
  if (ImGui::IsMousePosValid(&io.MousePos)) in.pointer = Vec2{io.MousePos.x, io.MousePos.y};
  in.scene_time = scene_clock_.at(in.now, scene_running_);
  Ui ui{host.fonts(), drawing_, in.now, s.effects().now(), in.scene_time, host.pointer_pressed_at()};

  WindowControls window{host.is_maximised(), [&host] { host.begin_move(); },
                        [&host] { host.toggle_maximise(); }, [&host] { host.minimise(); },
                        [&host] { host.close(); }};
  // The pages read the state and write only their own fields; what they ask for is queued.
  const LauncherState& shown = s;
  float veil = draw_window(ui, shown, s.fields, s.actions, window, in, bodies);
  // A reply shows in the dialog of the frame that applies it.
  apply_account_reply(s);
  if (bodies.modal) bodies.modal(ui, shown, s.fields, s.actions, in.content);
  draw_window_edge(host, in.content);
  draw_cursor_sparkle(ui, s, in);
  a11y::settle_keyboard();
  // Every text the window shows is in the record: the characters its fonts lack are looked
  // for in the system's fonts and drawn from the next frame on.
  for (const a11y::Node& n : a11y::frame_nodes()) {
    host.fonts().want_characters(n.name);
    host.fonts().want_characters(n.value);
  }
  if (host::AccessibilityBridge* bridge = host.accessibility())
    if (refresh_accessible_frame(accessible_, a11y::frame_nodes(), in.content, host.screen_placement(),
                                 host.has_focus()))
      bridge->publish(accessible_);
  // What the actions open (a dialog, a page) takes the keyboard, and is in place for the pointer,
  // in the frames after them.
  keyboard_settling_ = !s.actions.empty();
  run_actions(s, in.now);
  keyboard_settling_ =
      keyboard_settling_ || !s.actions.empty() || keyboard_move_pending() || window_appearing();

  bool fading = page_switch(in.now, s.page_switched_at).opacity < 1.0f;
  bool animating = fading || (veil > 0.0f && veil < 1.0f) || drawing_.page_animating;
  const RepaintState pace = repaint_state(s, host.is_minimised(), host.has_focus(), animating);
  auto delay = repaint_delay(pace);
  // The jobs' news waits for this frame: a download's progress, reported many times a second,
  // is drawn at the window's own pace.
  host.request_repaint_holding_jobs(delay);
  if (drawing_.repaint_soon) host.request_repaint_after(std::chrono::milliseconds(0));
  // A text cursor blinks on time however slowly the window repaints otherwise.
  if (auto blink = text_caret_change_in())
    host.request_repaint_after(
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(*blink)));
  // The scene moves only at the animation rate; at the slow rates it holds still.
  scene_running_ = scene_moves(pace);
}

void LauncherApp::note_typed_characters(const std::vector<std::chrono::steady_clock::time_point>& came) {
  if (came.empty()) return;
  // The newest few: a frame tells readers those typed since the one before it.
  constexpr std::size_t KEPT = 64;
  std::vector<host::TypedCharacter>& typed = accessible_.typed;
  std::uint32_t number = a11y::typed_count() - std::uint32_t(came.size());
  for (const auto& t : came) typed.push_back({++number, t});
  if (typed.size() > KEPT) typed.erase(typed.begin(), typed.end() - std::ptrdiff_t(KEPT));
}

void LauncherApp::draw_window_edge(host::WindowHost& host, Rect c) {
  if (host.is_maximised()) return;
  ImGuiPainter p(ImGui::GetForegroundDrawList(), &host.fonts());
  p.stroke_rect(c, white(26), 0, 1);
  ImVec2 m = ImGui::GetIO().MousePos;
  if (!ImGui::IsMousePosValid(&m)) return;
  EdgeZone zone = edge_zone(c, {m.x, m.y});
  if (zone == EdgeZone::None) return;
  host.set_cursor(resize_cursor(zone));
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) host.begin_resize(resize_edge(zone));
}

host::AppCreator launcher_app_creator(BuiltinPictures pictures, store::SettingsStore settings,
                                      WindowConfig config) {
  // The app takes the pictures over, so the decoded pixels are freed once uploaded.
  return [pictures = std::move(pictures), settings = std::move(settings),
          config = std::move(config)](host::WindowHost& host) mutable -> std::unique_ptr<host::Application> {
    return std::make_unique<LauncherApp>(host, std::move(settings), std::move(pictures), std::move(config));
  };
}

}  // namespace loader::app
