// The keys a screen reader hears: every key the window takes goes first to the readers' key
// listeners, as a desktop toolkit hands them over, and a key one of them takes (a reader's own
// command) is kept from the window, with the characters it types. The window acts on a key
// only once the readers have answered that they leave it: until then the key, and everything
// the window was told after it (keys, characters, clicks, the wheel), waits in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>

#include "app/host/accessibility_bridge.hpp"
#include "app/host/key_queue.hpp"

namespace loader::app::host {

// A key event as GLFW reports it (key, scancode, action, modifiers), as the desktop names it:
// its symbol and text from the display server's keyboard map, with the lock keys' state. None
// where the display server cannot tell (not X11).
std::optional<KeyStroke> key_stroke(int key, int scancode, int action, int mods);

class ReaderKeys {
 public:
  using Clock = std::chrono::steady_clock;
  // The longest a key waits for the readers' answer: far longer than the desktop's own bridge
  // waits for them (it counts a key not answered within half a second as not taken), so that
  // only a bridge that never answers meets it. The key then goes to the window, and none is lost.
  static constexpr std::chrono::milliseconds MOST_WAIT{10000};

  // The window's input, in the order it came, each handed on to `out` at once or kept behind a
  // key that waits. A key event as GLFW reports it (GLFW_PRESS, GLFW_REPEAT, GLFW_RELEASE),
  // with its number among the keys handed to the readers' listeners (AccessibilityBridge's
  // hand_key), 0 when none hears it. The release of a key the window holds down (but Shift,
  // Ctrl, Alt and Super) goes on at once, ahead of what waits.
  void key(int key, int action, std::uint64_t serial, Clock::time_point now, KeyQueue& out);
  // A typed character, and when its key was pressed: it belongs to the key before it, and is
  // kept from the window with it.
  void character(unsigned code_point, Clock::time_point came, KeyQueue& out);
  void button(int button, int action, float x, float y, std::optional<double> time, KeyQueue& out);
  void wheel(double dx, double dy, KeyQueue& out);

  // The readers' answer for a key by its number: true when one of them took it, none while
  // they have not answered.
  using Answer = std::function<std::optional<bool>(std::uint64_t)>;
  // Hands on to `out`, in order, what waited for answers that came; a key whose answer has not
  // come by MOST_WAIT after it goes to the window. The number of the last key so given up on
  // (0: none), whose answer is no longer wanted.
  std::uint64_t release(const Answer& answer, Clock::time_point now, KeyQueue& out);

  // The first key still waiting for the readers, the last one handed to them, and when the
  // first one's wait ends; none when nothing waits.
  struct Waiting {
    std::uint64_t first = 0, last = 0;
    Clock::time_point until;
  };
  std::optional<Waiting> waiting() const;

 private:
  struct Event {
    enum class Kind { Key, Character, Button, Wheel } kind;
    int key = 0, action = 0;  // or the button
    std::uint64_t serial = 0;
    // When a key came (its wait starts then), or when a character's key was pressed.
    Clock::time_point came = {};
    unsigned code_point = 0;
    float x = 0, y = 0;  // the pointer at a button's change, or the wheel's turn
    std::optional<double> time = std::nullopt;
  };
  bool waits_for_answer(const Event& e) const;
  void pass(const Event& e, bool taken, KeyQueue& out);
  // What takes_key did once the readers answered: `taken` whether one of them took this press,
  // repeat or release of `key`; true when the window leaves it.
  bool settle(int key, int action, bool taken);

  std::deque<Event> kept_;
  std::set<int> taken_, window_down_;
  bool characters_taken_ = false;
};

}  // namespace loader::app::host
