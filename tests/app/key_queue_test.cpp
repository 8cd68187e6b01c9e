// The window's input queue: keys, characters and clicks that come between two frames reach
// Dear ImGui in order, one change of a key per frame, so none is lost and none overtakes another.
#include "app/host/key_queue.hpp"
#include "app/host/reader_keys.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "headless_ui.hpp"

namespace loader::app {
namespace {

using testing::HeadlessUi;

// Where the back end puts the pointer in the table's frames: it has moved on from every click.
const ImVec2 LIVE_POINTER(-1, -1);

// What one frame is handed: the keys down, then the characters typed, as "Ctrl A 'x'", and
// where the pointer is when the queue put it somewhere else than the live pointer.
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
  if (io.MouseDown[0]) add("Button");
  if (io.MouseWheel != 0) add("Wheel");
  for (ImWchar c : io.InputQueueCharacters) add(std::string("'") + char(c) + "'");
  if (io.KeyCtrl != io.KeysDown[GLFW_KEY_LEFT_CONTROL]) add("(Ctrl flag wrong)");
  if (io.MousePos.x != LIVE_POINTER.x || io.MousePos.y != LIVE_POINTER.y)
    add(fmt::format("at {},{}", io.MousePos.x, io.MousePos.y));
  return out;
}

// Frames that end with the keyboard moving on in a later one, as after a click that opens a
// dialog: the frame of the click's release (its action runs), then the dialog's first (its
// field asks for the keyboard).
const std::vector<bool> DIALOG_OPENS{false, true, true};

TEST(KeyQueue, EachFrameSeesAtMostOneChangeOfAKeyInTheOrderTheyCame) {
  struct Case {
    const char* what;
    std::function<void(HeadlessUi&)> events;
    std::vector<std::string> frames;
    // Per frame, whether it ends with the keyboard moving on (past the list: settled).
    std::vector<bool> keyboard_moving = {};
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
      // Keys behind Tab wait for the frame after Tab's, and a character for the one after that;
      // a release waits for nothing else.
      {"Tab, then typing",
       [](HeadlessUi& ui) {
         ui.tap(GLFW_KEY_TAB);
         ui.type("b");
       },
       {"Tab", "B", "'b'"}},
      // Typing goes on while each key's release waits a frame.
      {"typing two letters", [](HeadlessUi& ui) { ui.type("ab"); }, {"A B 'a' 'b'", ""}},
      {"typing a letter twice", [](HeadlessUi& ui) { ui.type("aab"); }, {"A B 'a' 'a' 'b'", "", "A", ""}},
      {"typing while BackSpace is down",
       [](HeadlessUi& ui) {
         ui.keys.key(GLFW_KEY_BACKSPACE, GLFW_PRESS);
         ui.type("x");
         ui.keys.key(GLFW_KEY_BACKSPACE, GLFW_RELEASE);
       },
       {"BackSpace", "X", "'x'"}},
      // Shift changes nothing of a typed character: it may come and go within the typing.
      {"Shift held over typed capitals",
       [](HeadlessUi& ui) {
         ui.type("Ab");
         ui.type("A");
       },
       {"A B 'A' 'b' 'A'", "", "A", ""}},
      {"Shift held over Tab",
       [](HeadlessUi& ui) {
         ui.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS);
         ui.tap(GLFW_KEY_TAB);
         ui.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE);
       },
       {"Shift Tab", ""}},
      // A click waits for the typing before it, and lands where it was made, wherever the
      // pointer is when a frame takes it.
      {"a click behind typing",
       [](HeadlessUi& ui) {
         ui.type("ab");
         ui.click_queued({10, 20});
       },
       {"A B 'a' 'b'", "Button at 10,20", "at 10,20"}},
      {"two clicks in two places behind typing",
       [](HeadlessUi& ui) {
         ui.type("a");
         ui.click_queued({10, 20});
         ui.click_queued({300, 40});
       },
       {"A 'a'", "Button at 10,20", "at 10,20", "Button at 300,40", "at 300,40"}},
      {"a press and a release in two places",
       [](HeadlessUi& ui) {
         ui.keys.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 10, 20);
         ui.keys.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 30, 20);
       },
       {"Button at 10,20", "at 30,20"}},
      {"a click behind BackSpace",
       [](HeadlessUi& ui) {
         ui.tap(GLFW_KEY_BACKSPACE);
         ui.click_queued({10, 20});
       },
       {"BackSpace", "Button at 10,20", "at 10,20"}},
      {"the wheel behind a press",
       [](HeadlessUi& ui) {
         ui.keys.wheel(0, 1);
         ui.keys.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 10, 20);
         ui.keys.wheel(0, -1);
         ui.keys.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 10, 20);
       },
       {"Button Wheel at 10,20", "Wheel at 10,20"}},
      // Typing behind a click waits until what the click opens has taken the keyboard, and
      // not past SETTLE_FRAMES frames when nothing settles.
      {"typing behind a click",
       [](HeadlessUi& ui) {
         ui.click_queued({10, 20});
         ui.type("a");
       },
       {"Button at 10,20", "at 10,20", "A 'a'", ""}},
      {"typing behind a click that opens a dialog",
       [](HeadlessUi& ui) {
         ui.click_queued({10, 20});
         ui.type("a");
       },
       {"Button at 10,20", "at 10,20", "", "", "A 'a'", ""},
       DIALOG_OPENS},
      {"typing behind a click after which nothing settles",
       [](HeadlessUi& ui) {
         ui.click_queued({10, 20});
         ui.type("a");
       },
       [] {
         std::vector<std::string> frames{"Button at 10,20", "at 10,20"};
         frames.resize(frames.size() + host::KeyQueue::SETTLE_FRAMES - 1);
         frames.insert(frames.end(), {"A 'a'", ""});
         return frames;
       }(),
       std::vector<bool>(20, true)},
      {"Enter behind a click that opens a dialog",
       [](HeadlessUi& ui) {
         ui.click_queued({10, 20});
         ui.tap(GLFW_KEY_ENTER);
       },
       {"Button at 10,20", "at 10,20", "", "", "Enter", ""},
       DIALOG_OPENS},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    ImGuiIO& io = ImGui::GetIO();
    c.events(ui);
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < 20 && !ui.keys.empty(); ++i) {
      io.MousePos = LIVE_POINTER;
      const bool settled = i == 0 || i > c.keyboard_moving.size() || !c.keyboard_moving[i - 1];
      bool more = ui.keys.hand_over(io, settled);
      EXPECT_EQ(more, !ui.keys.empty()) << c.what;
      frames.push_back(handed(io));
      io.InputQueueCharacters.resize(0);  // as the end of a frame does
      io.MouseWheel = 0;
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

// A password manager's auto-type or a fast typist: letters 2 ms apart, then a click on Save
// 60 to 150 ms later, while frames come every 16 ms or, on a slow machine, every 50 ms. The
// letters keep up with the frames, and the click waits for them.
TEST(KeyQueue, QuickTypingThenAClickOnSaveKeepsEveryLetter) {
  struct Case {
    std::string typed;
    int frame_ms, click_after_ms;
  } cases[] = {{"Zed_quick_typer1", 16, 60},
               {"Zed_quick_typer1", 50, 60},
               {"Quick_Typed_Name", 16, 150},
               {"Quick_Typed_Name", 50, 150},
               {"aabbaa", 50, 60}};
  for (const Case& c : cases) {
    HeadlessUi ui;
    ui.map_keys_as_glfw();
    std::string text, saved;
    bool focus = true;
    Vec2 save_at{-100, -100};
    auto body = [&](Ui&) {
      if (focus) ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##name", &text);
      if (ImGui::Button("Save")) saved = text;
      ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
      save_at = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2};
    };
    // The field holds the keyboard and the pointer rests on Save.
    for (int i = 0; i < 3; ++i) ui.frame(save_at, false, body);
    focus = false;
    ASSERT_TRUE(ImGui::IsAnyItemActive());

    const int typed_until = 2 * int(c.typed.size()), click_at = typed_until + c.click_after_ms;
    std::size_t letters_fed = 0;
    bool clicked = false;
    std::string what = c.typed + " at " + std::to_string(c.frame_ms) + " ms";
    for (int now = 0; now <= click_at + 20 * c.frame_ms; now += c.frame_ms) {
      const std::size_t letters_before = letters_fed;
      for (; letters_fed < c.typed.size() && 2 * int(letters_fed) <= now; ++letters_fed)
        ui.type(c.typed.substr(letters_fed, 1));
      if (!clicked && click_at <= now) {
        ui.click_queued(save_at);
        clicked = true;
      }
      ui.frame(save_at, false, body);
      if (saved.empty()) {
        EXPECT_GE(text.size(), letters_before) << what << ": typing fell more than a frame behind";
      }
    }
    EXPECT_EQ(saved, c.typed) << what;
    EXPECT_TRUE(ui.keys.empty()) << what;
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

// The window's input through the readers' key listeners, as the window hands it: each key is
// numbered for the listeners, whose answers come when the test lets them.
struct Listened {
  HeadlessUi& ui;
  host::ReaderKeys readers{};
  std::vector<std::pair<std::uint64_t, std::string>> handed{};  // to the listeners, by number
  std::set<std::string> takes{};                                // the listeners' own keys
  std::uint64_t answered = 0;                                   // their answers so far
  host::ReaderKeys::Clock::time_point now{};

  void key(int key, int action, std::string name) {
    handed.emplace_back(handed.size() + 1, name);
    readers.key(key, action, handed.size(), now, ui.keys);
  }
  void tap(int k, const std::string& name) {
    key(k, GLFW_PRESS, name);
    key(k, GLFW_RELEASE, name + " up");
  }
  void type(char c) {
    const int k = GLFW_KEY_A + (c - 'a');
    key(k, GLFW_PRESS, std::string(1, c));
    readers.character(static_cast<unsigned char>(c), now, ui.keys);
    key(k, GLFW_RELEASE, std::string(1, c) + " up");
  }
  // Frames as the window draws them, each taking the answers come so far.
  void frames(int n, const std::function<void(Ui&)>& body) {
    for (int i = 0; i < n; ++i) {
      readers.release(
          [&](std::uint64_t serial) -> std::optional<bool> {
            if (serial > answered) return std::nullopt;
            return takes.contains(handed[serial - 1].second);
          },
          now, ui.keys);
      ui.frame({-100, -100}, false, body);
    }
  }
};

// A key a reader takes is never acted on, however slowly the readers answer: the window keeps
// every key, and what was typed after it, until they have answered, and goes on in order. A key
// they never answer goes to the window once it has waited long enough, and none is lost.
TEST(ReaderKeys, AKeyWaitsForTheReadersAnswerAndOneTheyTakeIsNeverActedOn) {
  HeadlessUi ui;
  ui.map_keys_as_glfw();
  std::string name;
  int sent = 0;
  bool field_has_keyboard = false;
  auto body = [&](Ui&) {
    if (ImGui::GetFrameCount() < 3) ImGui::SetKeyboardFocusHere();
    if (ImGui::InputText("##name", &name, ImGuiInputTextFlags_EnterReturnsTrue)) ++sent;
    field_has_keyboard = ImGui::IsItemActive();
    if (ImGui::Button("Send")) ++sent;
  };
  Listened keys{ui};
  keys.frames(3, body);
  ASSERT_TRUE(field_has_keyboard);

  // The reader's commands (its Where Am I key, keypad Enter, and Tab) amid typing, in one burst.
  keys.takes = {"KP_Enter", "KP_Enter up", "Tab", "Tab up"};
  keys.type('a');
  keys.tap(GLFW_KEY_KP_ENTER, "KP_Enter");
  keys.type('b');
  keys.tap(GLFW_KEY_TAB, "Tab");
  keys.type('c');
  keys.frames(4, body);
  EXPECT_EQ(name, "") << "nothing is acted on before its answer";
  // A slow answer for the first keys, then the rest.
  keys.answered = 4;
  keys.frames(4, body);
  EXPECT_EQ(name, "a");
  keys.answered = keys.handed.size();
  keys.frames(6, body);
  EXPECT_EQ(name, "abc");
  EXPECT_EQ(sent, 0) << "keypad Enter was the reader's";
  EXPECT_TRUE(field_has_keyboard) << "Tab was the reader's";
  EXPECT_FALSE(keys.readers.waiting());

  // Listeners that never answer: the keys wait, then go to the window in order.
  keys.type('d');
  keys.type('e');
  keys.frames(3, body);
  EXPECT_EQ(name, "abc");
  ASSERT_TRUE(keys.readers.waiting());
  keys.now += host::ReaderKeys::MOST_WAIT;
  keys.frames(4, body);
  EXPECT_EQ(name, "abcde");
  EXPECT_FALSE(keys.readers.waiting());
}

// The window lets go of a key it acts on as soon as the key is let go: that release is the
// window's whatever the readers answer, so a slow answer never holds the key down until the
// toolkit repeats it (a Tab that moves the keyboard twice).
TEST(ReaderKeys, AKeyTheWindowActsOnIsLetGoWithoutWaitingForTheReaders) {
  HeadlessUi ui;
  ui.map_keys_as_glfw();
  auto body = [](Ui&) { ImGui::Button("One"); };
  Listened keys{ui};
  keys.frames(2, body);
  keys.tap(GLFW_KEY_TAB, "Tab");
  keys.answered = 1;  // the press left to the window; the release's answer never comes
  keys.frames(3, body);
  EXPECT_FALSE(ImGui::GetIO().KeysDown[GLFW_KEY_TAB]);
  EXPECT_FALSE(keys.readers.waiting());
}

// Nor does that release wait behind another key waiting for a slow answer: Tab pressed and
// answered, "a" pressed (its answer slow), Tab let go: the toolkit sees Tab go up at once and
// never repeats it. A modifier's release keeps its place: Shift let go while the Tab pressed
// with it waits still leaves that Tab a Shift+Tab.
TEST(ReaderKeys, AReleaseNeverWaitsBehindAKeyWaitingForTheReaders) {
  int tab_presses = 0;
  std::optional<bool> shift_with_tab;
  auto body = [&](Ui&) {
    ImGui::Button("One");
    if (ImGui::IsKeyPressed(GLFW_KEY_TAB)) {
      ++tab_presses;
      shift_with_tab = ImGui::GetIO().KeyShift;
    }
  };
  {
    HeadlessUi ui;
    ui.map_keys_as_glfw();
    Listened keys{ui};
    keys.frames(2, body);
    keys.key(GLFW_KEY_TAB, GLFW_PRESS, "Tab");
    keys.answered = 1;
    keys.frames(2, body);
    keys.key(GLFW_KEY_TAB, GLFW_REPEAT, "Tab");
    keys.type('a');
    keys.key(GLFW_KEY_TAB, GLFW_RELEASE, "Tab up");
    keys.frames(2, body);
    EXPECT_FALSE(ImGui::GetIO().KeysDown[GLFW_KEY_TAB]);
    keys.frames(40, body);  // longer than the toolkit's repeat delay
    EXPECT_EQ(tab_presses, 1);
    EXPECT_TRUE(keys.readers.waiting()) << "the slow answer is still awaited";
    keys.answered = keys.handed.size();
    keys.frames(3, body);
    EXPECT_FALSE(keys.readers.waiting());
    EXPECT_EQ(tab_presses, 1);
    EXPECT_FALSE(ImGui::GetIO().KeysDown[GLFW_KEY_TAB]);
  }
  {
    HeadlessUi ui;
    ui.map_keys_as_glfw();
    Listened keys{ui};
    tab_presses = 0;
    keys.frames(2, body);
    keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, "Shift_L");
    keys.answered = 1;
    keys.frames(2, body);
    keys.key(GLFW_KEY_TAB, GLFW_PRESS, "Tab");
    keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, "Shift_L up");
    keys.key(GLFW_KEY_TAB, GLFW_RELEASE, "Tab up");
    keys.frames(3, body);
    EXPECT_EQ(tab_presses, 0);
    keys.answered = keys.handed.size();
    keys.frames(4, body);
    EXPECT_EQ(tab_presses, 1);
    EXPECT_EQ(shift_with_tab, std::optional(true));
    EXPECT_FALSE(ImGui::GetIO().KeysDown[GLFW_KEY_LEFT_SHIFT]);
  }
}

}  // namespace
}  // namespace loader::app
