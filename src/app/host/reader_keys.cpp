#include "app/host/reader_keys.hpp"

#include <GLFW/glfw3.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <chrono>
#include <string>

#include "core/text.hpp"

namespace loader::app::host {

namespace {

// The display GLFW talks to, when it talks to an X server: asked by name, so that a GLFW built
// for another display server still loads.
Display* x_display() {
  using GetDisplay = Display* (*)();
  static const auto get = reinterpret_cast<GetDisplay>(dlsym(RTLD_DEFAULT, "glfwGetX11Display"));
  return get != nullptr ? get() : nullptr;
}

// The character a key symbol types, where it is one that shows (not a space or a control).
std::optional<unsigned> shown_character(KeySym sym) {
  unsigned c = 0;
  if ((sym >= 0x21 && sym <= 0x7E) || (sym >= 0xA1 && sym <= 0xFF))
    c = unsigned(sym);
  else if (sym >= 0x1000100 && sym <= 0x110FFFF)
    c = unsigned(sym - 0x1000000);
  else
    return std::nullopt;
  return c;
}

bool is_modifier(int key) {
  return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER;
}

}  // namespace

std::optional<KeyStroke> key_stroke(int key, int scancode, int action, int mods) {
  Display* display = x_display();
  if (display == nullptr || scancode <= 0 || scancode > 255 || key == GLFW_KEY_UNKNOWN) return std::nullopt;
  unsigned state = 0;
  if (mods & GLFW_MOD_SHIFT) state |= ShiftMask;
  if (mods & GLFW_MOD_CONTROL) state |= ControlMask;
  if (mods & GLFW_MOD_ALT) state |= Mod1Mask;
  if (mods & GLFW_MOD_SUPER) state |= Mod4Mask;
  unsigned group = 0;
  if (XkbStateRec xkb{}; XkbGetState(display, XkbUseCoreKbd, &xkb) == Success) {
    state |= xkb.locked_mods & (LockMask | Mod2Mask);
    group = xkb.group;
  }
  KeySym sym = NoSymbol;
  unsigned consumed = 0;
  XkbLookupKeySym(display, KeyCode(scancode), XkbBuildCoreState(state, group), &consumed, &sym);
  if (sym == NoSymbol) return std::nullopt;
  KeyStroke k;
  k.press = action != GLFW_RELEASE;
  k.modifiers = state;
  k.keysym = unsigned(sym);
  k.keycode = static_cast<unsigned short>(scancode);
  k.time = unsigned(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  // As a desktop toolkit tells it: the character a key types, or the key's name ("Tab",
  // "space", "BackSpace").
  if (const auto c = shown_character(sym)) {
    k.text = core::utf8(char32_t(*c));
  } else {
    const char* name = XKeysymToString(sym);
    k.text = name != nullptr ? name : "";
  }
  return k;
}

bool ReaderKeys::waits_for_answer(const Event& e) const {
  if (e.kind != Event::Kind::Key || e.serial == 0) return false;
  // The release of a key the window holds down is the window's whatever the readers say: kept
  // for their answer, the key would stay down until the toolkit repeats it.
  return !(e.action == GLFW_RELEASE && window_down_.contains(e.key));
}

void ReaderKeys::key(int key, int action, std::uint64_t serial, Clock::time_point now, KeyQueue& out) {
  const Event e{.kind = Event::Kind::Key, .key = key, .action = action, .serial = serial, .came = now};
  // The release of a key the window holds waits for nothing: kept behind another key's answer,
  // the key would stay down and the toolkit repeat it meanwhile. Its repeats still waiting mean
  // nothing once it is up. A modifier keeps its place: the key waiting before its release was
  // pressed with it (Shift+Tab stays Shift+Tab).
  if (!kept_.empty() && action == GLFW_RELEASE && window_down_.contains(key) && !is_modifier(key)) {
    std::erase_if(kept_, [key](const Event& k) {
      return k.kind == Event::Kind::Key && k.key == key && k.action == GLFW_REPEAT;
    });
    window_down_.erase(key);
    out.key(key, action);
    return;
  }
  if (!kept_.empty() || waits_for_answer(e))
    kept_.push_back(e);
  else
    pass(e, false, out);
}

void ReaderKeys::character(unsigned code_point, Clock::time_point came, KeyQueue& out) {
  const Event e{.kind = Event::Kind::Character, .came = came, .code_point = code_point};
  if (!kept_.empty())
    kept_.push_back(e);
  else
    pass(e, false, out);
}

void ReaderKeys::button(int button, int action, float x, float y, std::optional<double> time, KeyQueue& out) {
  const Event e{.kind = Event::Kind::Button, .key = button, .action = action, .x = x, .y = y, .time = time};
  if (!kept_.empty())
    kept_.push_back(e);
  else
    pass(e, false, out);
}

void ReaderKeys::wheel(double dx, double dy, KeyQueue& out) {
  const Event e{.kind = Event::Kind::Wheel, .x = float(dx), .y = float(dy)};
  if (!kept_.empty())
    kept_.push_back(e);
  else
    pass(e, false, out);
}

std::uint64_t ReaderKeys::release(const Answer& answer, Clock::time_point now, KeyQueue& out) {
  std::uint64_t given_up = 0;
  while (!kept_.empty()) {
    const Event& e = kept_.front();
    bool taken = false;
    if (waits_for_answer(e)) {
      const std::optional<bool> answered = answer(e.serial);
      if (!answered && now < e.came + MOST_WAIT) break;
      if (!answered) given_up = e.serial;
      taken = answered.value_or(false);
    }
    pass(e, taken, out);
    kept_.pop_front();
  }
  return given_up;
}

std::optional<ReaderKeys::Waiting> ReaderKeys::waiting() const {
  std::optional<Waiting> w;
  for (const Event& e : kept_) {
    if (!waits_for_answer(e)) continue;
    if (!w) w = Waiting{e.serial, e.serial, e.came + MOST_WAIT};
    w->last = e.serial;
  }
  return w;
}

void ReaderKeys::pass(const Event& e, bool taken, KeyQueue& out) {
  switch (e.kind) {
    case Event::Kind::Key:
      if (!settle(e.key, e.action, taken)) out.key(e.key, e.action);
      break;
    case Event::Kind::Character:
      if (!characters_taken_) out.character(e.code_point, e.came);
      break;
    case Event::Kind::Button:
      out.button(e.key, e.action, e.x, e.y, e.time);
      break;
    case Event::Kind::Wheel:
      out.wheel(e.x, e.y);
      break;
  }
}

bool ReaderKeys::settle(int key, int action, bool taken) {
  characters_taken_ = false;
  if (action == GLFW_RELEASE) {
    if (window_down_.erase(key) > 0) return false;
    return taken_.erase(key) > 0 || taken;
  }
  if (taken) {
    if (!window_down_.contains(key)) taken_.insert(key);
    characters_taken_ = true;
    return true;
  }
  taken_.erase(key);
  window_down_.insert(key);
  return false;
}

}  // namespace loader::app::host
