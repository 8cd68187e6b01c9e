#include "app/host/key_queue.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace loader::app::host {

namespace {

constexpr int KEY_SLOTS = int(std::extent_v<decltype(ImGuiIO::KeysDown)>);

bool is_shift(int key) {
  return key == GLFW_KEY_LEFT_SHIFT || key == GLFW_KEY_RIGHT_SHIFT;
}
bool is_modifier(int key) {
  return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER;
}

}  // namespace

void KeyQueue::key(int key, int action) {
  if (key < 0 || key >= KEY_SLOTS || action == GLFW_REPEAT) return;
  events_.push_back({action == GLFW_PRESS ? Event::Kind::Press : Event::Kind::Release, key});
}

void KeyQueue::character(unsigned code_point, std::chrono::steady_clock::time_point came) {
  Event e{Event::Kind::Character, 0, code_point};
  e.came = came;
  events_.push_back(e);
}

void KeyQueue::button(int button, int action, float x, float y, std::optional<double> time) {
  if (button < 0 || button >= BUTTONS) return;
  events_.push_back(
      {action == GLFW_PRESS ? Event::Kind::ButtonPress : Event::Kind::ButtonRelease, button, 0, x, y, time});
}

void KeyQueue::wheel(double dx, double dy) {
  events_.push_back({Event::Kind::Wheel, 0, 0, float(dx), float(dy)});
}

bool KeyQueue::hand_over(ImGuiIO& io, bool keyboard_settled) {
  using Kind = Event::Kind;
  for (int b = 0; b < BUTTONS; ++b)
    if (buttons_seen_[std::size_t(b)]) io.MouseDown[b] = buttons_down_[std::size_t(b)];

  // Changed in this frame, and waiting (so what follows on the same key waits too).
  std::bitset<KEY_SLOTS> changed, waiting;
  std::bitset<BUTTONS> button_changed, button_waiting;
  // What waits holds back everything behind it but releases; a typing key's press (its key's
  // release still to come) holds back only Ctrl, Alt and Super, which would make it a shortcut.
  bool hold_rest = false, hold_ctrl = false;
  // A key press that typed nothing or a button press acted in this frame; a character was
  // typed or a key pressed in it.
  bool acted = false, typed = false, key_pressed = false;
  // A field reached with Tab or a click takes the keyboard in the frame after, and a text
  // field drops what is typed in the frame it takes the keyboard.
  const bool acted_before = std::exchange(acted_last_frame_, false);
  // The keyboard waits for what the last action opens or focuses (a dialog takes it a few
  // frames after the click that opened it), never longer than SETTLE_FRAMES frames.
  if (settle_frames_ > 0) settle_frames_ = keyboard_settled ? 0 : settle_frames_ - 1;
  // Where the pointer was at the button's change taken in this frame.
  std::optional<ImVec2> pointer;
  bool any_key = false;
  typed_came_.clear();

  std::deque<Event> kept;
  for (std::size_t i = 0; i < events_.size(); ++i) {
    const Event e = events_[i];
    auto keep = [&](bool holds_rest) {
      kept.push_back(e);
      hold_rest = hold_rest || holds_rest;
    };
    switch (e.kind) {
      case Kind::Character:
        if (hold_rest || acted || acted_before || settle_frames_ > 0) {
          keep(true);
          continue;
        }
        io.AddInputCharacter(e.code_point);
        if (e.code_point != 0) typed_came_.push_back(e.came);
        typed = true;
        continue;
      case Kind::Wheel:
        // The wheel scrolls before the frame's widgets: a press before it must come first.
        if (hold_rest || acted) {
          keep(true);
          continue;
        }
        io.MouseWheelH += e.dx;
        io.MouseWheel += e.dy;
        continue;
      case Kind::ButtonPress:
      case Kind::ButtonRelease: {
        const auto b = std::size_t(e.key);
        const bool down = e.kind == Kind::ButtonPress;
        // A frame has one pointer: a change made elsewhere than the one taken waits.
        const bool elsewhere = pointer && (pointer->x != e.dx || pointer->y != e.dy);
        // A press behind an action waits, as keys do, until what the action opens is in place,
        // so that it lands on what is there once the action has taken effect.
        if (button_waiting[b] || button_changed[b] || hold_rest || elsewhere ||
            (down && (acted || typed || settle_frames_ > 0))) {
          button_waiting[b] = true;
          keep(true);
          continue;
        }
        buttons_seen_[b] = true;
        if (buttons_down_[b] == down) continue;
        buttons_down_[b] = down;
        button_changed[b] = true;
        io.MouseDown[b] = down;
        io.MousePos = *(pointer = ImVec2(e.dx, e.dy));
        if (down && b == 0) pressed_at_ = e.time;
        settle_frames_ = SETTLE_FRAMES;
        if (down) acted = acted_last_frame_ = true;
        continue;
      }
      case Kind::Press:
      case Kind::Release:
        break;
    }
    const auto k = std::size_t(e.key);
    const bool down = e.kind == Kind::Press;
    if (down && settle_frames_ > 0) {
      waiting[k] = true;
      keep(true);
      continue;
    }
    if (is_modifier(e.key)) {
      // Shift may change twice in a frame of typing: nothing in it reads Shift.
      const bool wait = waiting[k] || hold_rest || acted ||
                        (!is_shift(e.key) && (changed[k] || hold_ctrl || typed || key_pressed));
      if (wait) {
        waiting[k] = true;
        keep(true);
        continue;
      }
    } else if (down) {
      const bool types = i + 1 < events_.size() && events_[i + 1].kind == Kind::Character;
      if (waiting[k] || changed[k] || hold_rest || (!types && (acted || typed))) {
        waiting[k] = true;
        keep(!types);
        hold_ctrl = hold_ctrl || types;
        continue;
      }
      if (io.KeysDown[k] != down) {
        key_pressed = true;
        if (!types) {
          acted = acted_last_frame_ = true;
          settle_frames_ = SETTLE_FRAMES;
        }
      }
    } else if (waiting[k] || changed[k]) {
      // A release waits for its key alone.
      waiting[k] = true;
      kept.push_back(e);
      continue;
    }
    // Already so (Dear ImGui lets go of every key when the window loses the focus): no change.
    if (io.KeysDown[k] == down) continue;
    io.KeysDown[k] = down;
    changed[k] = any_key = true;
  }
  events_ = std::move(kept);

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
