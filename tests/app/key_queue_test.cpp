// The window's key queue: keys pressed and let go between two frames reach Dear ImGui one
// change per frame, in order, so none is lost.
#include "app/host/key_queue.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "headless_ui.hpp"

namespace loader::app {
namespace {

using testing::HeadlessUi;

// What one frame is handed: the keys down, then the characters typed, as "Ctrl A 'x'".
std::string handed(const ImGuiIO& io) {
  static constexpr std::pair<const char*, int> shown[] = {{"Ctrl", GLFW_KEY_LEFT_CONTROL},
                                                          {"Shift", GLFW_KEY_LEFT_SHIFT},
                                                          {"Tab", GLFW_KEY_TAB},
                                                          {"Enter", GLFW_KEY_ENTER},
                                                          {"BackSpace", GLFW_KEY_BACKSPACE},
                                                          {"Left", GLFW_KEY_LEFT},
                                                          {"A", GLFW_KEY_A},
                                                          {"B", GLFW_KEY_B},
                                                          {"X", GLFW_KEY_X}};
  std::string out;
  auto add = [&](const std::string& word) { out += (out.empty() ? "" : " ") + word; };
  for (auto [name, key] : shown)
    if (io.KeysDown[key]) add(name);
  for (ImWchar c : io.InputQueueCharacters) add(std::string("'") + char(c) + "'");
  if (io.KeyCtrl != io.KeysDown[GLFW_KEY_LEFT_CONTROL]) add("(Ctrl flag wrong)");
  return out;
}

TEST(KeyQueue, EachFrameSeesAtMostOneChangeOfAKeyInTheOrderTheyCame) {
  struct Case {
    const char* what;
    std::function<void(HeadlessUi&)> events;
    std::vector<std::string> frames;
  } cases[] = {
      {"a tap", [](HeadlessUi& ui) { ui.tap(GLFW_KEY_ENTER); }, {"Enter", ""}},
      {"two quick taps",
       [](HeadlessUi& ui) {
         ui.tap(GLFW_KEY_BACKSPACE);
         ui.tap(GLFW_KEY_BACKSPACE);
       },
       {"BackSpace", "", "BackSpace", ""}},
      {"a held key's repeats change nothing",
       [](HeadlessUi& ui) {
         ui.keys.key(GLFW_KEY_LEFT, GLFW_PRESS);
         ui.keys.key(GLFW_KEY_LEFT, GLFW_REPEAT);
         ui.keys.key(GLFW_KEY_LEFT, GLFW_REPEAT);
         ui.keys.key(GLFW_KEY_LEFT, GLFW_RELEASE);
       },
       {"Left", ""}},
      {"Ctrl+A, tapped",
       [](HeadlessUi& ui) {
         ui.keys.key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS);
         ui.tap(GLFW_KEY_A);
         ui.keys.key(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE);
       },
       {"Ctrl A", ""}},
      // Modifiers hold for a whole frame: one pressed after a key is not seen with it.
      {"A, then Ctrl",
       [](HeadlessUi& ui) {
         ui.keys.key(GLFW_KEY_A, GLFW_PRESS);
         ui.keys.key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS);
         ui.keys.key(GLFW_KEY_A, GLFW_RELEASE);
         ui.keys.key(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE);
       },
       {"A", "Ctrl", ""}},
      {"a character, then Ctrl",
       [](HeadlessUi& ui) {
         ui.keys.character('x');
         ui.keys.key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS);
       },
       {"'x'", "Ctrl"}},
      // A character typed with its own key goes with it; one behind Tab waits for Tab's frame.
      {"Tab, then typing",
       [](HeadlessUi& ui) {
         ui.tap(GLFW_KEY_TAB);
         ui.type("b");
       },
       {"Tab", "B", "'b'"}},
      {"typing two letters", [](HeadlessUi& ui) { ui.type("ab"); }, {"A 'a'", "B 'b'", ""}},
      {"typing while BackSpace is down",
       [](HeadlessUi& ui) {
         ui.keys.key(GLFW_KEY_BACKSPACE, GLFW_PRESS);
         ui.type("x");
         ui.keys.key(GLFW_KEY_BACKSPACE, GLFW_RELEASE);
       },
       {"BackSpace X", "BackSpace X", "'x'"}},
      {"Shift held over a typed capital",
       [](HeadlessUi& ui) {
         ui.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS);
         ui.keys.key(GLFW_KEY_B, GLFW_PRESS);
         ui.keys.character('B');
         ui.keys.key(GLFW_KEY_B, GLFW_RELEASE);
         ui.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE);
       },
       {"Shift B 'B'", ""}},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    ImGuiIO& io = ImGui::GetIO();
    c.events(ui);
    std::vector<std::string> frames;
    for (int i = 0; i < 10 && !ui.keys.empty(); ++i) {
      bool more = ui.keys.hand_over(io);
      EXPECT_EQ(more, !ui.keys.empty()) << c.what;
      frames.push_back(handed(io));
      io.InputQueueCharacters.resize(0);  // as the end of a frame does
    }
    EXPECT_EQ(frames, c.frames) << c.what;
  }
}

TEST(KeyQueue, TapsQuickerThanAFrameEachTakeEffectInATextField) {
  struct Case {
    const char* what;
    std::string start;
    std::function<void(HeadlessUi&)> events;
    std::string after;
  } cases[] = {
      {"three quick BackSpaces", "abcdefgh",
       [](HeadlessUi& ui) {
         for (int i = 0; i < 3; ++i) ui.tap(GLFW_KEY_BACKSPACE);
       },
       "abcde"},
      {"typing around a BackSpace", "",
       [](HeadlessUi& ui) {
         ui.type("ab");
         ui.tap(GLFW_KEY_BACKSPACE);
         ui.type("c");
       },
       "ac"},
      {"typing after moving left", "ab",
       [](HeadlessUi& ui) {
         ui.tap(GLFW_KEY_LEFT);
         ui.type("x");
       },
       "axb"},
      {"Ctrl+A, then typing", "abc",
       [](HeadlessUi& ui) {
         ui.keys.key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS);
         ui.tap(GLFW_KEY_A);
         ui.keys.key(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE);
         ui.type("x");
       },
       "x"},
      {"Ctrl+V twice", "",
       [](HeadlessUi& ui) {
         ImGui::SetClipboardText("paste");
         ui.keys.key(GLFW_KEY_RIGHT_CONTROL, GLFW_PRESS);
         ui.tap(GLFW_KEY_V);
         ui.tap(GLFW_KEY_V);
         ui.keys.key(GLFW_KEY_RIGHT_CONTROL, GLFW_RELEASE);
       },
       "pastepaste"},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    ui.map_keys_as_glfw();
    std::string text = c.start;
    auto body = [&](Ui&) {
      if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##field", &text);
    };
    // The field takes the keyboard, and its cursor goes to the end of its text.
    ui.frame({-100, -100}, false, body);
    ui.frame({-100, -100}, false, body);
    ui.tap(GLFW_KEY_END);
    ui.drain_keys(body);
    c.events(ui);
    ui.drain_keys(body);
    EXPECT_EQ(text, c.after) << c.what;
  }
}

TEST(KeyQueue, TabThenEnterMovesToTheNextFieldThenSubmitsIt) {
  // A password manager types the name, Tab, the password and Enter, all between two frames.
  HeadlessUi ui;
  ui.map_keys_as_glfw();
  std::string name, password;
  int submitted = 0;
  auto body = [&](Ui&) {
    if (!ImGui::IsAnyItemActive() && name.empty()) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##name", &name);
    if (ImGui::InputText("##password", &password, ImGuiInputTextFlags_EnterReturnsTrue)) ++submitted;
  };
  ui.frame({-100, -100}, false, body);
  ui.frame({-100, -100}, false, body);
  ui.type("me");
  ui.tap(GLFW_KEY_TAB);
  ui.type("pw");
  ui.tap(GLFW_KEY_ENTER);
  ui.drain_keys(body);
  EXPECT_EQ(name, "me");
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(submitted, 1);
}

}  // namespace
}  // namespace loader::app
