// The keyboard and the pointer's buttons and wheel as the window reports them, handed to
// Dear ImGui a frame at a time, in the order they came.
//
// Dear ImGui 1.86 reads keys and buttons as states: a key pressed and let go between two
// frames would never be seen down, and a click handed over at once would overtake the typing
// still waiting (moving the focus before the last letters reach their field). The host keeps
// every change and typed character in one queue and gives each frame all it can take without
// changing the meaning of any: a tap shows as down for one frame and up at the next, quick
// presses of the same key each count, and characters go as fast as they come. What a click
// or a key acts on is settled before the keys and the clicks behind it, as a desktop toolkit's
// event order gives it: a dialog opened by a click takes the letters typed, and the click
// made, right after it.
#pragma once

#include <bitset>
#include <chrono>
#include <deque>
#include <optional>
#include <vector>

struct ImGuiIO;

namespace loader::app::host {

class KeyQueue {
 public:
  // A key event as GLFW reports it (its key code and GLFW_PRESS, GLFW_RELEASE or GLFW_REPEAT).
  // Repeats change nothing: Dear ImGui repeats a held key by itself.
  void key(int key, int action);
  // A typed character (a Unicode code point), and when it came.
  void character(unsigned code_point, std::chrono::steady_clock::time_point came = {});
  // A pointer button (GLFW_MOUSE_BUTTON_*) pressed or let go (GLFW_PRESS, GLFW_RELEASE) with
  // the pointer at (x, y) in points: the frame that takes it sees the pointer there, also when
  // the pointer has moved on since (the back end hands the live pointer). `time`: when the
  // press came, in seconds on a clock of the caller's, where it can tell.
  void button(int button, int action, float x, float y, std::optional<double> time = std::nullopt);
  // A turn of the wheel, across and down.
  void wheel(double dx, double dy);

  // Called before each frame: puts into `io` the key and button states, the pointer, the
  // wheel and the characters this frame may see, and keeps the rest for the frames after.
  // `keyboard_settled`: the frame before left nothing that moves the keyboard or the layout in
  // a later frame (no action to take effect, no widget asking for the keyboard, no window
  // showing for the first time). True while input is left for later.
  //
  // A frame takes the events in order, leaving for a later one:
  // - a second change of one key or button (and what follows on it), but not what follows
  //   on others: a tap's release waits a frame while the typing behind it goes on;
  // - a key press that typed nothing (Tab, Enter, BackSpace, the arrows, shortcuts) or a
  //   button's press after another such press or a typed character, so each acts alone and
  //   after what came before it; the characters after one wait for that frame and the next,
  //   so its effect comes first (a field reached with Tab or a click is ready for text a
  //   frame later);
  // - a change of Ctrl, Alt or Super once a key was pressed or a character typed, and of
  //   Shift once a key press that typed nothing or a button acted, since modifiers hold for
  //   the whole frame (Shift changes nothing of a typed character, so it goes with typing);
  // - a wheel turn after such an action, a button's change made elsewhere than one taken in
  //   the frame, and everything behind what waits, releases aside;
  // - after a button's change or a key press that typed nothing, every key press, character
  //   and button press behind it, until a frame has ended with the keyboard settled (at most
  //   SETTLE_FRAMES frames): what the action opens or focuses takes the keyboard first, and is
  //   in place for the pointer.
  // Every frame takes at least one event, but for the frames that wait for the keyboard.
  bool hand_over(ImGuiIO& io, bool keyboard_settled = true);

  // The most frames the keys behind an action wait for the keyboard to settle, so that
  // nothing holds the typing for long: a dialog opened by a click has the keyboard in four.
  static constexpr int SETTLE_FRAMES = 8;

  bool empty() const { return events_.empty(); }
  // When the last press of the primary button handed over came, as its caller told it.
  std::optional<double> pressed_at() const { return pressed_at_; }
  // When each character the last hand_over put into the toolkit's queue came, in order.
  const std::vector<std::chrono::steady_clock::time_point>& typed_came() const { return typed_came_; }

 private:
  struct Event {
    enum class Kind { Press, Release, Character, ButtonPress, ButtonRelease, Wheel } kind;
    int key = 0;  // or the button
    unsigned code_point = 0;
    float dx = 0, dy = 0;  // the wheel's turn, or where the pointer was at a button's change
    std::optional<double> time = std::nullopt;        // when a button's press came
    std::chrono::steady_clock::time_point came = {};  // when a character came
  };
  static constexpr int BUTTONS = 5;  // ImGuiIO::MouseDown
  std::deque<Event> events_;
  bool acted_last_frame_ = false;
  // Frames the keyboard may still take to settle after the last action; 0: settled.
  int settle_frames_ = 0;
  // The buttons as the queue has handed them over; those it has had events for are its own
  // (the back end writes the pointer's live state each frame).
  std::bitset<BUTTONS> buttons_down_, buttons_seen_;
  std::optional<double> pressed_at_;
  std::vector<std::chrono::steady_clock::time_point> typed_came_;
};

}  // namespace loader::app::host
