#include "app/launcher_app.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/host/icons.hpp"
#include "app/host/pictures.hpp"
#include "app/settings_source.hpp"
#include "app/theme.hpp"
#include "core/process_flags.hpp"
#include "store/data_home.hpp"

namespace loader::app {

namespace {

constexpr float TITLE_STRIP_HEIGHT = 40.0f;
constexpr float EDGE_MARGIN = 5.0f;

host::Texture upload_picture(host::WindowHost& host, const std::shared_future<host::RgbaImage>& decoded,
                             int max_side) {
  const host::RgbaImage& image = decoded.get();
  auto [w, h] = host::fit_within(image.width, image.height, max_side);
  // Uploaded straight from the decoded pixels when they fit: a copy of a picture this
  // size costs more than the upload itself.
  auto texture =
      w == image.width && h == image.height
          ? host.renderer().create_texture(image, host::TextureFilter::Linear)
          : host.renderer().create_texture(host::resize_lanczos3(image, w, h), host::TextureFilter::Linear);
  // A device that refuses a picture leaves that picture out; the window still works.
  return texture ? std::move(*texture) : host::Texture{};
}

// The picture scaled to cover the rectangle, centred, cropping what does not fit.
void draw_cover(ImDrawList* list, const host::Texture& t, ImVec2 min, ImVec2 max) {
  if (!t) return;
  float rw = max.x - min.x, rh = max.y - min.y;
  float scale = std::max(rw / float(t.width()), rh / float(t.height()));
  float u = rw / (float(t.width()) * scale), v = rh / (float(t.height()) * scale);
  ImVec2 uv0((1 - u) / 2, (1 - v) / 2), uv1((1 + u) / 2, (1 + v) / 2);
  list->AddImage(t.imgui_id(), min, max, uv0, uv1);
}

}  // namespace

std::chrono::milliseconds repaint_delay(const RepaintState& s) {
  using std::chrono::milliseconds;
  if (s.minimised) return milliseconds(2000);
  if (s.game_running) return milliseconds(500);
  if (s.busy || s.focused) return milliseconds(33);
  return milliseconds(400);
}

BuiltinPictures BuiltinPictures::start() {
  return {host::decode_builtin_picture_async("hero"), host::decode_builtin_picture_async("wordmark")};
}

LauncherApp::LauncherApp(host::WindowHost& host, std::filesystem::path data_home, Typeface typeface,
                         BuiltinPictures pictures)
    : data_home_(std::move(data_home)) {
  host.fonts().apply_typeface(typeface);
  apply_theme(ImGui::GetStyle());
  int max_side = std::max(1, host.renderer().max_texture_side());
  hero_ = upload_picture(host, pictures.hero, max_side);
  wordmark_ = upload_picture(host, pictures.wordmark, max_side);
  if (core::START_IN_BACKGROUND) host.minimise();
}

void LauncherApp::update(host::WindowHost& host) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImVec2 min = vp->Pos, max(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
  draw_cover(ImGui::GetBackgroundDrawList(), hero_, min, max);
  draw_title_strip(host);
  draw_window_edge(host);
  host.request_repaint_after(repaint_delay({.minimised = host.is_minimised(), .focused = host.has_focus()}));
}

void LauncherApp::draw_title_strip(host::WindowHost& host) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(ImVec2(vp->Size.x, TITLE_STRIP_HEIGHT));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (ImGui::Begin("##title-strip", nullptr, flags)) {
    if (wordmark_) {
      float h = 26.0f, w = h * float(wordmark_.width()) / float(wordmark_.height());
      ImGui::SetCursorPos(ImVec2(14, (TITLE_STRIP_HEIGHT - h) / 2));
      ImGui::Image(wordmark_.imgui_id(), ImVec2(w, h));
    }
    // Window buttons at the right: minimise, maximise or restore, close.
    ImFont* icons = host.fonts().font(host::ICONS, 15);
    const char32_t glyphs[3] = {
        host::icon::MINUS, host.is_maximised() ? host::icon::MINIMIZE_2 : host::icon::SQUARE, host::icon::X};
    const float button = 34.0f;
    ImGui::SetCursorPos(ImVec2(vp->Size.x - 3 * button - 10, (TITLE_STRIP_HEIGHT - 28) / 2));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    if (icons != nullptr) ImGui::PushFont(icons);
    for (int i = 0; i < 3; ++i) {
      if (i > 0) ImGui::SameLine(0, 0);
      ImGui::PushID(i);
      if (ImGui::Button(host::icon_text(glyphs[i]).c_str(), ImVec2(button, 28))) {
        if (i == 0) host.minimise();
        if (i == 1) host.toggle_maximise();
        if (i == 2) host.close();
      }
      ImGui::PopID();
    }
    if (icons != nullptr) ImGui::PopFont();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    // A press on the strip itself (not on a button) drags the window.
    if (ImGui::IsWindowHovered() && !ImGui::IsAnyItemHovered() &&
        ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
        host.toggle_maximise();
      else
        host.begin_move();
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
}

void LauncherApp::draw_window_edge(host::WindowHost& host) {
  if (host.is_maximised()) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  float l = vp->Pos.x, t = vp->Pos.y, r = l + vp->Size.x, b = t + vp->Size.y;
  ImGui::GetForegroundDrawList()->AddRect(ImVec2(l + 0.5f, t + 0.5f), ImVec2(r - 0.5f, b - 0.5f),
                                          IM_COL32(255, 255, 255, 26), 0.0f, 0, 1.0f);
  ImVec2 p = ImGui::GetIO().MousePos;
  if (!ImGui::IsMousePosValid(&p)) return;
  bool west = p.x<l + EDGE_MARGIN, east = p.x> r - EDGE_MARGIN;
  bool north = p.y<t + EDGE_MARGIN, south = p.y> b - EDGE_MARGIN;
  std::optional<host::ResizeEdge> edge;
  host::CursorShape shape = host::CursorShape::Arrow;
  using E = host::ResizeEdge;
  using C = host::CursorShape;
  if (west) {
    edge = north ? E::NorthWest : south ? E::SouthWest : E::West;
    shape = north ? C::ResizeNWSE : south ? C::ResizeNESW : C::ResizeEW;
  } else if (east) {
    edge = north ? E::NorthEast : south ? E::SouthEast : E::East;
    shape = north ? C::ResizeNESW : south ? C::ResizeNWSE : C::ResizeEW;
  } else if (north) {
    edge = E::North;
    shape = C::ResizeNS;
  } else if (south) {
    edge = E::South;
    shape = C::ResizeNS;
  }
  if (!edge) return;
  host.set_cursor(shape);
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) host.begin_resize(*edge);
}

host::AppCreator launcher_app_creator(BuiltinPictures pictures) {
  // The app takes the pictures over, so the decoded pixels are freed once uploaded.
  return
      [pictures = std::move(pictures)](host::WindowHost& host) mutable -> std::unique_ptr<host::Application> {
        std::filesystem::path home = store::data_home();
        return std::make_unique<LauncherApp>(host, home, stored_typeface(home), std::move(pictures));
      };
}

}  // namespace loader::app
