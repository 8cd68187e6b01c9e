// The keyboard as the window reports it, handed to Dear ImGui a frame at a time.
//
// Dear ImGui 1.86 reads keys as states: a key pressed and let go between two frames would
// never be seen down. The host keeps every key change and typed character in arrival order
// and gives each frame at most one change per key, so a tap shows as down for one frame and
// up at the next, and quick presses of the same key each count.
#pragma once

#include <deque>

struct ImGuiIO;

namespace loader::app::host {

class KeyQueue {
 public:
  // A key event as GLFW reports it (its key code and GLFW_PRESS, GLFW_RELEASE or GLFW_REPEAT).
  // Repeats change nothing: Dear ImGui repeats a held key by itself.
  void key(int key, int action);
  // A typed character (a Unicode code point).
  void character(unsigned code_point);

  // Called before each frame: puts into `io` the key states and characters this frame may
  // see, and keeps the rest for the frames after. True while input is left for later.
  //
  // The frame takes events in order and stops before one that would change a key already
  // changed in it; before a character that follows a key press that typed nothing (Tab,
  // Enter, BackSpace, the arrows), in that frame or the next, so the key's effect comes
  // first (a field reached with Tab is ready for text a frame later); and before a change of
  // Ctrl, Shift, Alt or Super once a key was pressed or a character typed in it, since those
  // hold for the whole frame. Every frame or the next takes at least one event.
  bool hand_over(ImGuiIO& io);

  bool empty() const { return events_.empty(); }

 private:
  struct Event {
    enum class Kind { Press, Release, Character } kind;
    int key = 0;
    unsigned code_point = 0;
  };
  std::deque<Event> events_;
  bool command_pressed_last_frame_ = false;
};

}  // namespace loader::app::host
