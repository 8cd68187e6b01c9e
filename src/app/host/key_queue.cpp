#include "app/host/key_queue.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <bitset>
#include <type_traits>
#include <utility>

namespace loader::app::host {

namespace {

constexpr int KEY_SLOTS = int(std::extent_v<decltype(ImGuiIO::KeysDown)>);

bool is_modifier(int key) {
  return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER;
}

}  // namespace

void KeyQueue::key(int key, int action) {
  if (key < 0 || key >= KEY_SLOTS || action == GLFW_REPEAT) return;
  events_.push_back({action == GLFW_PRESS ? Event::Kind::Press : Event::Kind::Release, key});
}

void KeyQueue::character(unsigned code_point) {
  events_.push_back({Event::Kind::Character, 0, code_point});
}

bool KeyQueue::hand_over(ImGuiIO& io) {
  std::bitset<KEY_SLOTS> changed;
  bool key_pressed = false, typed = false, command_pressed = false, any_key = false;
  // A field reached with Tab takes the keyboard in the frame after the press, and a text
  // field drops what is typed in the frame it takes the keyboard.
  const bool command_just_pressed = std::exchange(command_pressed_last_frame_, false);
  while (!events_.empty()) {
    const Event e = events_.front();
    if (e.kind == Event::Kind::Character) {
      if (command_pressed || command_just_pressed) break;
      io.AddInputCharacter(e.code_point);
      typed = true;
      events_.pop_front();
      continue;
    }
    const bool down = e.kind == Event::Kind::Press;
    // Already so (Dear ImGui lets go of every key when the window loses the focus): no change.
    if (io.KeysDown[e.key] != down) {
      const bool modifier = is_modifier(e.key);
      if (changed[std::size_t(e.key)] || (modifier && (key_pressed || typed))) break;
      io.KeysDown[e.key] = down;
      changed[std::size_t(e.key)] = any_key = true;
      if (down && !modifier) {
        key_pressed = true;
        // A press that typed a character brings it right behind; any other press acts first.
        if (events_.size() < 2 || events_[1].kind != Event::Kind::Character) command_pressed = true;
      }
    }
    events_.pop_front();
  }
  command_pressed_last_frame_ = command_pressed;
  if (any_key) {
    const bool* k = io.KeysDown;
    io.KeyCtrl = k[GLFW_KEY_LEFT_CONTROL] || k[GLFW_KEY_RIGHT_CONTROL];
    io.KeyShift = k[GLFW_KEY_LEFT_SHIFT] || k[GLFW_KEY_RIGHT_SHIFT];
    io.KeyAlt = k[GLFW_KEY_LEFT_ALT] || k[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = k[GLFW_KEY_LEFT_SUPER] || k[GLFW_KEY_RIGHT_SUPER];
  }
  return !events_.empty();
}

}  // namespace loader::app::host
