// A Dear ImGui context without a window or GPU: frames are run by hand with a chosen
// pointer, so widgets can be clicked and what they queue checked.
#pragma once

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/drawing/widgets.hpp"
#include "app/host/fonts.hpp"
#include "app/host/key_queue.hpp"

namespace loader::app::testing {

class HeadlessUi {
 public:
  HeadlessUi() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1120, 680);
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    fonts.apply_typeface(Typeface::Classic);
  }
  ~HeadlessUi() { ImGui::DestroyContext(); }
  // Keys numbered as GLFW numbers them, as the window's back end maps them, for input fed
  // through `keys` as the window feeds it.
  void map_keys_as_glfw() {
    static constexpr std::pair<ImGuiKey, int> map[] = {{ImGuiKey_Tab, GLFW_KEY_TAB},
                                                       {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
                                                       {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
                                                       {ImGuiKey_UpArrow, GLFW_KEY_UP},
                                                       {ImGuiKey_DownArrow, GLFW_KEY_DOWN},
                                                       {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
                                                       {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN},
                                                       {ImGuiKey_Home, GLFW_KEY_HOME},
                                                       {ImGuiKey_End, GLFW_KEY_END},
                                                       {ImGuiKey_Insert, GLFW_KEY_INSERT},
                                                       {ImGuiKey_Delete, GLFW_KEY_DELETE},
                                                       {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
                                                       {ImGuiKey_Space, GLFW_KEY_SPACE},
                                                       {ImGuiKey_Enter, GLFW_KEY_ENTER},
                                                       {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
                                                       {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
                                                       {ImGuiKey_A, GLFW_KEY_A},
                                                       {ImGuiKey_C, GLFW_KEY_C},
                                                       {ImGuiKey_V, GLFW_KEY_V},
                                                       {ImGuiKey_X, GLFW_KEY_X},
                                                       {ImGuiKey_Y, GLFW_KEY_Y},
                                                       {ImGuiKey_Z, GLFW_KEY_Z}};
    for (auto [key, glfw] : map) ImGui::GetIO().KeyMap[key] = glfw;
  }
  // Events as GLFW reports them between two frames: a tap is a press and its release; typing
  // a letter, digit or underscore presses its key (with Shift for a capital or an underscore),
  // types it and lets go.
  void tap(int glfw_key) {
    keys.key(glfw_key, GLFW_PRESS);
    keys.key(glfw_key, GLFW_RELEASE);
  }
  void type(std::string_view text) {
    for (char c : text) {
      const bool shifted = (c >= 'A' && c <= 'Z') || c == '_';
      int key = c >= 'a' && c <= 'z'   ? GLFW_KEY_A + (c - 'a')
                : c >= 'A' && c <= 'Z' ? GLFW_KEY_A + (c - 'A')
                : c >= '0' && c <= '9' ? GLFW_KEY_0 + (c - '0')
                : c == '_'             ? GLFW_KEY_MINUS
                                       : -1;
      if (shifted) keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS);
      keys.key(key, GLFW_PRESS);
      keys.character(static_cast<unsigned char>(c));
      keys.key(key, GLFW_RELEASE);
      if (shifted) keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE);
    }
  }
  // A click of the primary button at `at`, queued as the window queues it.
  void click_queued(Vec2 at = {-100, -100}) {
    keys.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, at.x, at.y);
    keys.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, at.x, at.y);
  }
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  // One frame at time `now` with the pointer at `pointer` and the primary button down or up.
  // The body runs inside a full-screen window (or none when `in_window` is false).
  void frame(Vec2 pointer, bool down, const std::function<void(Ui&)>& body, bool in_window = true) {
    ImGuiIO& io = ImGui::GetIO();
    if (fonts.rebuild_if_needed(*io.Fonts)) {
      unsigned char* px = nullptr;
      int w = 0, h = 0;
      io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
      io.FontDefault = fonts.default_font();
    }
    io.DeltaTime = 1.0f / 60;
    now += io.DeltaTime;
    io.MousePos = ImVec2(pointer.x, pointer.y);
    io.MouseDown[0] = down;
    keys.hand_over(io, keyboard_settled);
    ImGui::NewFrame();
    Ui ui{fonts, drawing, now, instant, std::nullopt, keys.pressed_at()};
    if (in_window) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(io.DisplaySize);
      ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    }
    body(ui);
    if (in_window) ImGui::End();
    ImGui::Render();
    // As the window tells its queue: the keyboard moves on in a later frame after actions ran.
    keyboard_settled = !keyboard_move_pending() && !std::exchange(actions_ran, false);
  }
  // Frames, with the pointer away, until the queued keys are all handed over; how many.
  int drain_keys(const std::function<void(Ui&)>& body, bool in_window = true) {
    int frames = 0;
    for (; !keys.empty(); ++frames) frame({-100, -100}, false, body, in_window);
    return frames;
  }
  // A click: the pointer moves there, then the button goes down and up; `body` runs in each frame.
  void click(Vec2 at, const std::function<void(Ui&)>& body, bool in_window = true) {
    frame(at, false, body, in_window);
    frame(at, true, body, in_window);
    frame(at, false, body, in_window);
  }

  host::FontBook fonts;
  host::KeyQueue keys;
  // Set by a body that ran actions in its frame, as the window runs them after the frame.
  bool actions_ran = false;
  bool keyboard_settled = true;
  DrawingState drawing;
  double now = 0;
  // The window's clock the frames are drawn at.
  std::chrono::steady_clock::time_point instant = std::chrono::steady_clock::now();
};

// One triangle corner as the renderer sees it: the vertex with its command's clipping and
// picture.
struct DrawnCorner {
  ImVec2 pos, uv;
  ImU32 col;
  ImVec4 clip;
  ImTextureID texture;
  bool operator==(const DrawnCorner& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

namespace detail {

inline DrawnCorner corner_of(const ImDrawList& list, const ImDrawCmd& cmd, unsigned i) {
  const ImDrawVert& v = list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(i)])];
  DrawnCorner c;
  std::memset(static_cast<void*>(&c), 0, sizeof c);
  c.pos = v.pos, c.uv = v.uv, c.col = v.col, c.clip = cmd.ClipRect, c.texture = cmd.TextureId;
  return c;
}

inline void add_corners(std::vector<DrawnCorner>& out, const ImDrawList& list) {
  for (const ImDrawCmd& cmd : list.CmdBuffer)
    for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i)
      out.push_back(corner_of(list, cmd, i));
}

}  // namespace detail

// Everything the last frame handed to the renderer, corner by corner, command boundaries aside:
// two frames that draw the same give equal lists however their commands were split.
inline std::vector<DrawnCorner> drawn_corners() {
  std::vector<DrawnCorner> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) detail::add_corners(out, *data->CmdLists[l]);
  return out;
}

}  // namespace loader::app::testing
