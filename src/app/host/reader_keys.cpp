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

bool ReaderKeys::takes_key(AccessibilityBridge* bridge, int key, int scancode, int action, int mods) {
  if (bridge == nullptr) {
    forget();
    return false;
  }
  // Describing a key asks the X server for its keyboard's state: not done when no reader listens.
  const std::optional<KeyStroke> stroke =
      bridge->wants_keys() ? key_stroke(key, scancode, action, mods) : std::nullopt;
  return settle(key, action, stroke && bridge->offer_key(*stroke));
}

void ReaderKeys::forget() {
  characters_taken_ = false;
  taken_.clear();
  window_down_.clear();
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
