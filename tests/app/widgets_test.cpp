#include "app/drawing/widgets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/drawing/accessibility.hpp"
#include "app/host/fonts.hpp"
#include "headless_ui.hpp"

namespace loader::app {
namespace {

using testing::HeadlessUi;

// A field bound to 16 characters counts characters, not bytes, and keeps what fits of what an
// edit adds, wherever it adds it.
TEST(TextFieldBound, KeepsWhatFitsOfWhatAnEditAdds) {
  struct Case {
    std::string_view before, after, kept;
  } cases[] = {
      {"Steve", "Steve", "Steve"},
      {"", "Settler_of_the_long_dark", "Settler_of_the_l"},  // a paste into an empty field
      {"Steve", "Steve_the_great_builder", "Steve_the_great_"},
      {"Steve", "St_the_great_builder_eve", "St_the_great_eve"},  // pasted in the middle
      // Sixteen two-byte letters fit; the seventeenth does not.
      {"",
       "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3"
       "\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
       "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3"
       "\xA4\xC3\xA4\xC3\xA4\xC3\xA4"},
      {"abcdefghijklmno\xC3\xA4", "abcdefghijklmno\xC3\xA4\xC3\xB6", "abcdefghijklmno\xC3\xA4"},
      // A new letter that shares its first byte with the one after the caret is cut whole.
      {"abcdefghijklmno\xC3\xA4", "abcdefghijklmno\xC3\xB6\xC3\xA4", "abcdefghijklmno\xC3\xA4"},
      // A text too long already keeps its first sixteen.
      {"abcdefghijklmnopqr", "abcdefghijklmnopqrs", "abcdefghijklmnop"},
  };
  for (const Case& c : cases) {
    std::string text(c.after);
    if (const auto over = edit_overflow(c.before, c.after, 16)) text.erase(over->at, over->bytes);
    EXPECT_EQ(text, c.kept) << c.after;
  }
  // A paste over the whole name, selected, ends at the caret: it keeps its own start, though the
  // old name and the paste happen to end alike.
  const std::string_view pasted = "Settler_of_the_long_dark_and_more";
  const auto over = edit_overflow("Steve", pasted, 16, pasted.size());
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(std::string(pasted).erase(over->at, over->bytes), "Settler_of_the_l");
}

TEST(Colours, PremultipliedArithmeticRoundsAsTheLookNeeds) {
  EXPECT_EQ(with_alpha(0x2A355E, 179), (Colour{29, 37, 66, 179}));
  EXPECT_EQ(with_alpha(0xF2B35A, 89), (Colour{84, 62, 31, 89}));
  EXPECT_EQ(at_alpha(0xF6E9CF, 0.5f), (Colour{123, 117, 104, 128}));
  EXPECT_EQ(at_alpha(0xF6E9CF, 1.7f), (Colour{246, 233, 207, 255}));
  EXPECT_EQ(at_alpha(0xF6E9CF, -1), TRANSPARENT);
  EXPECT_EQ(scaled(opaque(0xF28674), 0.42f), (Colour{102, 56, 49, 107}));
  EXPECT_EQ(scaled(opaque(0xFFFFFF), 3), (Colour{255, 255, 255, 255}));
  EXPECT_EQ(lerp(white(33), Colour{182, 134, 68, 191}, 0.5f), (Colour{108, 84, 51, 112}));
  EXPECT_EQ(lerp(white(0), white(255), 7), white(255)) << "t is clamped";
  // Straight alpha at the boundary to ImGui: the hue survives a low alpha.
  EXPECT_EQ(to_imgui(with_alpha(0x2A355E, 179)), IM_COL32(41, 53, 94, 179));
  EXPECT_EQ(to_imgui(white(26)), IM_COL32(255, 255, 255, 26));
  EXPECT_EQ(to_imgui(white(200), 0.5f), IM_COL32(255, 255, 255, 100));
  EXPECT_EQ(to_imgui(TRANSPARENT), 0u);
}

TEST(Widgets, ButtonColoursFollowHoverPressAndEnabled) {
  for (ButtonKind kind : {ButtonKind::Plain, ButtonKind::Primary, ButtonKind::Danger}) {
    SCOPED_TRACE(int(kind));
    const ButtonColours rest = button_colours(kind, 0, true, false);
    EXPECT_NE(button_colours(kind, 1, true, false).fill, rest.fill) << "hover shows";
    EXPECT_NE(button_colours(kind, 0, true, true).fill, rest.fill) << "a press shows";
    // Disabled: fainter, and a press shows nothing.
    const ButtonColours off = button_colours(kind, 0, false, false);
    EXPECT_LT(off.label.a, rest.label.a);
    EXPECT_EQ(button_colours(kind, 0, false, true), off);
  }
  // The label, and a glyph beside it, fit inside.
  const Vec2 plain = styled_button_size(80, std::nullopt), glyph = styled_button_size(80, 15.0f);
  EXPECT_GT(plain.x, 80);
  EXPECT_GT(glyph.x, plain.x + 15);
  EXPECT_EQ(glyph.y, plain.y);
}

TEST(Widgets, SwitchAndSegmentShowTheirState) {
  SwitchLook off = toggle_switch_look(0, 0), on = toggle_switch_look(1, 1);
  EXPECT_NE(off.track, on.track);
  // The knob slides from the left half to the right half of the 42 pt track.
  EXPECT_LT(off.knob_x, 21);
  EXPECT_GT(on.knob_x, 21);
  EXPECT_EQ(toggle_switch_look(0.5f, 0).knob_x, (off.knob_x + on.knob_x) / 2);

  // An idle segment has no fill; hovered or selected ones show, the label brightening too.
  EXPECT_EQ(segment_colours(0, 0).fill, TRANSPARENT);
  EXPECT_NE(segment_colours(0, 1).fill, TRANSPARENT);
  EXPECT_NE(segment_colours(1, 0).fill, segment_colours(0, 1).fill);
  EXPECT_NE(segment_colours(0, 0).label, segment_colours(0, 1).label);
}

TEST(Widgets, MeshHelpersPaintAGlowAndAGradient) {
  GlowMesh g = circle_fan(100, 50, 20, 10, white(200));
  EXPECT_EQ(g.vertices[0].pos, (Vec2{100, 50}));
  EXPECT_EQ(g.vertices[0].colour, white(200));
  EXPECT_NEAR(g.vertices[1].pos.x, 120, 1e-4);
  EXPECT_NEAR(g.vertices[8].pos.x, 100, 1e-4);  // a quarter turn: elliptical, ry below
  EXPECT_NEAR(g.vertices[8].pos.y, 60, 1e-4);
  EXPECT_NEAR(g.vertices[29].pos.x, g.vertices[1].pos.x, 1e-4);
  EXPECT_NEAR(g.vertices[29].pos.y, g.vertices[1].pos.y, 1e-3);
  for (std::size_t j = 1; j < 30; ++j) EXPECT_EQ(g.vertices[j].colour, TRANSPARENT);
  for (std::size_t j = 1; j <= 28; ++j) {
    EXPECT_EQ(g.indices[(j - 1) * 3], 0);
    EXPECT_EQ(g.indices[(j - 1) * 3 + 1], j);
    EXPECT_EQ(g.indices[(j - 1) * 3 + 2], j + 1);
  }
  Colour a = white(10), b = white(20);
  Rect r{{0, 0}, {10, 5}};
  GradientMesh v = gradient_rect(r, a, b, true), h = gradient_rect(r, a, b, false);
  EXPECT_EQ(v.vertices[1].colour, a);  // top right
  EXPECT_EQ(v.vertices[2].colour, b);  // bottom left
  EXPECT_EQ(h.vertices[1].colour, b);
  EXPECT_EQ(h.vertices[2].colour, a);
  EXPECT_EQ(v.vertices[3].pos, (Vec2{10, 5}));
  EXPECT_EQ(v.indices, (std::array<std::uint16_t, 6>{0, 1, 2, 1, 2, 3}));
}

TEST(Widgets, UpperCaseCoversLettersBeyondAscii) {
  EXPECT_EQ(upper_case("version"), "VERSION");
  EXPECT_EQ(upper_case("\xC3\xA9t\xC3\xA9 \xC5\x93uvre stra\xC3\x9F"
                       "e"),
            "\xC3\x89T\xC3\x89 \xC5\x92UVRE STRASSE");
  EXPECT_EQ(upper_first(U'\u00DF'), U'S');
  EXPECT_EQ(upper_first(U'\u00E5'), U'\u00C5');
  EXPECT_EQ(first_code_point("\xC5\x82ukasz"), U'\u0142');
  EXPECT_EQ(first_code_point(""), std::nullopt);
  EXPECT_EQ(first_code_point("\xFF"), U'\uFFFD');
}

TEST(WidgetsHeadless, ActionButtonsQueueInOrderAndDisabledNeverQueues) {
  HeadlessUi h;
  ActionList actions;
  Rect first, second, off;
  auto body = [&](Ui& ui) {
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    Response r = styled_button(ui, ButtonKind::Primary, 0, "Show About", true);
    first = r.rect;
    if (r.clicked) actions.push_back(action::ShowPage{Page::About});
    ImGui::SetCursorScreenPos(ImVec2(100, 200));
    action_button(ui, actions, ButtonKind::Plain, 0xE158, "Open settings", true,
                  action::ShowPage{Page::Settings});
    second = {{100, 200}, {100 + ImGui::GetItemRectSize().x, 234}};
    ImGui::SetCursorScreenPos(ImVec2(100, 300));
    action_button(ui, actions, ButtonKind::Danger, 0, "Disabled", false, action::OpenAccount{});
    off = {{100, 300}, {100 + ImGui::GetItemRectSize().x, 334}};
  };
  h.frame({0, 0}, false, body);
  h.click(first.centre(), body);
  h.click(second.centre(), body);
  h.click(off.centre(), body);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0], Action(action::ShowPage{Page::About}));
  EXPECT_EQ(actions[1], Action(action::ShowPage{Page::Settings}));
  // The buttons take the size their label and glyph need.
  float label = measure_spaced_text(h.fonts, {host::SEMIBOLD, 13.5f}, "Show About").x;
  EXPECT_FLOAT_EQ(first.width(), styled_button_size(label, std::nullopt).x);
  EXPECT_FLOAT_EQ(first.height(), styled_button_size(label, std::nullopt).y);
  float label2 = measure_spaced_text(h.fonts, {host::MEDIUM, 13.5f}, "Open settings").x;
  float glyph = measure_spaced_text(h.fonts, {host::ICONS, 15}, utf8(0xE158)).x;
  EXPECT_FLOAT_EQ(second.width(), styled_button_size(label2, glyph).x);
}

// A press answers what the player saw: on a button whose meaning at its place changed a moment
// ago (fewer than a few frames, or less than the double-click time), or that went down before
// the change, it does not act; a press on the button once it has stood a moment acts.
TEST(WidgetsHeadless, APressOnAButtonThatJustChangedItsActionDoesNotAct) {
  struct Case {
    const char* what;
    std::function<void(HeadlessUi&, Vec2, const std::function<void(Ui&)>&)> change_and_press;
    std::size_t acted;
  };
  std::string label = "Try again";
  auto frames = [](HeadlessUi& h, int n, Vec2 at, bool down, const std::function<void(Ui&)>& body) {
    for (int i = 0; i < n; ++i) h.frame(at, down, body);
  };
  const Case cases[] = {
      {"unchanged", [&](HeadlessUi& h, Vec2 at, auto& body) { h.click(at, body); }, 1},
      {"changed, pressed at once",
       [&](HeadlessUi& h, Vec2 at, auto& body) {
         label = "Play";
         h.click(at, body);
       },
       0},
      {"changed, pressed after a few frames within the double-click time",
       [&](HeadlessUi& h, Vec2 at, auto& body) {
         label = "Play";
         frames(h, 8, at, false, body);
         h.click(at, body);
       },
       0},
      {"changed, pressed once it has stood a moment",
       [&](HeadlessUi& h, Vec2 at, auto& body) {
         label = "Play";
         frames(h, 30, at, false, body);
         h.click(at, body);
       },
       1},
      {"changed under a press already down, let go long after",
       [&](HeadlessUi& h, Vec2 at, auto& body) {
         h.frame(at, false, body);
         h.frame(at, true, body);
         label = "Play";
         frames(h, 60, at, true, body);
         h.frame(at, false, body);
       },
       0},
  };
  for (const Case& c : cases) {
    HeadlessUi h;
    ActionList actions;
    label = "Try again";
    auto body = [&](Ui& ui) {
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      action_button(ui, actions, ButtonKind::Primary, 0, label, true, action::ShowPage{Page::About});
    };
    const Vec2 at{120, 117};
    frames(h, 5, {-100, -100}, false, body);
    c.change_and_press(h, at, body);
    EXPECT_EQ(actions.size(), c.acted) << c.what;
  }

  // A count in the words (a file chooser's "Open 2 files") changes no meaning the caller gave.
  HeadlessUi h;
  int picked = 1;
  int confirmed = 0;
  auto chooser = [&](Ui& ui) {
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    const std::string words = picked > 1 ? fmt::format("Open {} files", picked) : std::string("Open");
    if (styled_button(ui, ButtonKind::Primary, 0, words, true, "confirm").clicked) ++confirmed;
  };
  frames(h, 5, {-100, -100}, false, chooser);
  picked = 2;
  h.click({120, 117}, chooser);
  EXPECT_EQ(confirmed, 1);
}

// Words wrap between words, at any width: a version, a file name or a name is never broken at
// a stop inside it, only a word wider than the whole line is; every line fits, and the lines
// hold the text's words in order. Two lines cut the rest of a long name.
TEST(WidgetsHeadless, TextWrapsBetweenWordsOnly) {
  HeadlessUi h;
  const TextStyle style{host::PROPORTIONAL, 13};
  // The sizes asked for are built for the frames after.
  for (int i = 0; i < 2; ++i)
    h.frame({-100, -100}, false, [&](Ui& ui) {
      (void)ui.fonts.font(style.family, style.size);
      (void)ui.fonts.font(host::MEDIUM, 12.5f);
    });
  ASSERT_NE(h.fonts.font(style.family, style.size), nullptr);
  ImGuiPainter painter(nullptr, &h.fonts);
  const std::string texts[] = {
      "press Try again once what stopped it is put right, roll back to 1.9.0, or install the bundle",
      "A game file does not match its checksum (research-lock.json).",
      "Sir.Knight.Of.The.North the Wanderer",
  };
  auto words = [](std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
      if (c == ' ') {
        if (!word.empty()) out.push_back(std::exchange(word, {}));
      } else {
        word += c;
      }
    }
    if (!word.empty()) out.push_back(word);
    return out;
  };
  for (const std::string& text : texts)
    for (float width = 60; width < 420; width += 7) {
      const auto lines = wrap_lines(h.fonts, style, text, width);
      std::string joined;
      for (std::string_view line : lines) {
        const bool one_word = line.find(' ') == std::string_view::npos;
        EXPECT_TRUE(one_word || painter.measure_text(style, line).x <= width + 0.01f)
            << line << " at " << width;
        if (!joined.empty() && !joined.ends_with('-')) joined += ' ';
        joined += line;
      }
      for (const std::string& w : words(text)) {
        if (painter.measure_text(style, w).x <= width) {
          EXPECT_NE(joined.find(w), std::string::npos) << w << " broken at " << width;
        }
      }
      // Nothing lost or said twice.
      auto letters = [](std::string_view t) {
        std::string out;
        for (char c : t)
          if (c != ' ') out += c;
        return out;
      };
      std::string all;
      for (std::string_view line : lines) all += letters(line);
      EXPECT_EQ(all, letters(text)) << width;
    }
  // A path breaks after its slashes, never after a hyphen inside one of its names, nor a file's
  // name after its hyphen, unless the name alone is wider than the line.
  const std::string path =
      "Could not read /home/player/.local/share/tollen-data/libraries/lib-b.jar here, nor research-lock.json";
  for (float width = 60; width < 420; width += 7)
    for (const std::string_view name : {"lib-b.jar", "tollen-data/", "research-lock.json"}) {
      if (painter.measure_text(style, name).x > width) continue;
      bool whole = false;
      for (std::string_view line : wrap_lines(h.fonts, style, path, width))
        whole = whole || line.find(name) != std::string_view::npos;
      EXPECT_TRUE(whole) << name << " broken at " << width;
    }
  const TwoLines name = two_lines(h.fonts, style, "The Wandering Knight of the Northern Marches", 98);
  ASSERT_EQ(name.count, 2u);
  EXPECT_EQ(name.line(0), "The Wandering");
  EXPECT_TRUE(name.was_cut());
  EXPECT_TRUE(name.line(1).starts_with("Knight of")) << name.line(1);
}

TEST(WidgetsHeadless, KeyboardActivationQueuesWhatAClickQueues) {
  // A widget with the keyboard focus, shown, takes Space and Enter as a click, the toolkit's own
  // buttons as the window's; a disabled button takes neither, nor one in a part drawn disabled.
  struct Case {
    ImGuiKey key;
    const char* focused;
    std::size_t queued;
    bool flipped;
    int pressed = 0;  // the toolkit's buttons
  } cases[] = {
      {ImGuiKey_Space, "Open settings", 1, false},
      {ImGuiKey_Enter, "Open settings", 1, false},
      {ImGuiKey_KeyPadEnter, "Open settings", 1, false},
      {ImGuiKey_Enter, "Disabled", 0, false},
      {ImGuiKey_Space, "Start in the background", 0, true},
      {ImGuiKey_Enter, "Start in the background", 0, true},
      {ImGuiKey_Space, "Use character", 0, false, 1},
      {ImGuiKey_Enter, "Use character", 0, false, 1},
      {ImGuiKey_KeyPadEnter, "Use character", 0, false, 1},
      {ImGuiKey_Enter, "Greyed", 0, false},
      {ImGuiKey_Enter, "Waiting for a reply", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focused) + " " + std::to_string(int(c.key)));
    HeadlessUi h;
    ActionList actions;
    bool value = false;
    bool focus = false;
    int pressed = 0;
    auto body = [&](Ui& ui) {
      if (focus) {
        ImGui::SetFocusID(ImGui::GetID(c.focused), ImGui::GetCurrentWindow());
        GImGui->NavDisableHighlight = false;
        focus = false;
      }
      ImGui::SetCursorScreenPos(ImVec2(100, 200));
      action_button(ui, actions, ButtonKind::Plain, 0xE158, "Open settings", true,
                    action::ShowPage{Page::Settings});
      ImGui::SetCursorScreenPos(ImVec2(100, 300));
      action_button(ui, actions, ButtonKind::Danger, 0, "Disabled", false, action::OpenAccount{});
      ImGui::SetCursorScreenPos(ImVec2(100, 400));
      toggle_switch(ui, value, "Start in the background");
      ImGui::SetCursorScreenPos(ImVec2(100, 450));
      pressed += toolkit_button("Use character");
      pressed += toolkit_button("Greyed", false);
      ImGui::BeginDisabled();
      pressed += toolkit_button("Waiting for a reply");
      ImGui::EndDisabled();
    };
    h.frame({0, 0}, false, body);
    focus = true;
    h.frame({0, 0}, false, body);
    ImGui::GetIO().KeysDown[c.key] = true;
    h.frame({0, 0}, false, body);
    ImGui::GetIO().KeysDown[c.key] = false;
    h.frame({0, 0}, false, body);
    h.frame({0, 0}, false, body);
    ASSERT_EQ(actions.size(), c.queued);
    if (c.queued == 1) {
      EXPECT_EQ(actions[0], Action(action::ShowPage{Page::Settings}));
    }
    EXPECT_EQ(value, c.flipped);
    EXPECT_EQ(pressed, c.pressed);
  }
}

// A field that takes the keyboard otherwise than by a click has its text selected, so that
// typing replaces it, as a desktop toolkit's entry has it: as it shows anew (a dialog opened
// again, its field taking the keyboard), and reached with Tab. The field the typing left that
// stayed in sight takes it back with its caret (a name refused at Enter).
TEST(WidgetsHeadless, AFieldTakingTheKeyboardHasItsTextSelected) {
  HeadlessUi h;
  h.map_keys_as_glfw();
  std::string name = "Old_name", other = "Bee";
  bool shown = true, name_takes_keyboard = true;
  auto body = [&](Ui&) {
    if (shown) {
      if (name_takes_keyboard && !ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      text_input("##name", name, {.name = "Name", .max_bytes = 16});
      text_input("##other", other, {.name = "Other", .max_bytes = 16});
    }
    a11y::settle_keyboard();
  };
  auto type = [&](std::string_view text) {
    h.type(text);
    h.drain_keys(body);
    for (int i = 0; i < 3; ++i) h.frame({-100, -100}, false, body);
  };
  for (int i = 0; i < 3; ++i) h.frame({-100, -100}, false, body);
  type("New");
  EXPECT_EQ(name, "New") << "the first opening";
  // Enter lets the field go; it takes the keyboard back as it left it.
  h.tap(GLFW_KEY_ENTER);
  h.drain_keys(body);
  for (int i = 0; i < 3; ++i) h.frame({-100, -100}, false, body);
  type("er");
  EXPECT_EQ(name, "Newer") << "taken back";
  // Gone for a frame, as a dialog that closed, then shown again.
  shown = false;
  for (int i = 0; i < 2; ++i) h.frame({-100, -100}, false, body);
  shown = true;
  for (int i = 0; i < 3; ++i) h.frame({-100, -100}, false, body);
  type("Again");
  EXPECT_EQ(name, "Again") << "a second opening";
  // Tab to the other field, and back.
  name_takes_keyboard = false;
  h.tap(GLFW_KEY_TAB);
  type("Wasp");
  EXPECT_EQ(other, "Wasp") << "reached with Tab";
  h.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS);
  h.tap(GLFW_KEY_TAB);
  h.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE);
  type("Back");
  EXPECT_EQ(name, "Back") << "reached with Shift+Tab after another field had the typing";
}

// A control greyed out under the keyboard hands it to the control that carries on its work (a
// card's Play once the game starts hands it to the big Play button); where none does, Tab goes
// on from the greyed control's place, not from the window's first control.
TEST(WidgetsHeadless, AControlGreyedUnderTheKeyboardHandsItOn) {
  HeadlessUi h;
  h.map_keys_as_glfw();
  bool play_enabled = true, view_enabled = true;
  auto body = [&](Ui&) {
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    toolkit_button("First");
    toolkit_button("Play character", play_enabled);
    a11y::hands_work_to("play");
    toolkit_button("View character", view_enabled);
    toolkit_button("Next");
    toolkit_button("Play");
    a11y::carries_work("play");
    a11y::settle_keyboard();
  };
  auto frames = [&] {
    h.drain_keys(body);
    for (int i = 0; i < 3; ++i) h.frame({-100, -100}, false, body);
  };
  auto focused = [] {
    for (const a11y::Node& n : a11y::frame_nodes())
      if (n.focused) return n.name;
    return std::string("(none)");
  };
  auto tab = [&](bool back = false) {
    if (back) h.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS);
    h.tap(GLFW_KEY_TAB);
    if (back) h.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE);
    frames();
  };
  auto tab_to = [&](std::string_view name, bool back = false) {
    for (int i = 0; i < 8 && focused() != name; ++i) tab(back);
  };
  frames();
  tab_to("Play character");
  ASSERT_EQ(focused(), "Play character");
  play_enabled = false;
  frames();
  EXPECT_EQ(focused(), "Play") << "the start's carrier takes the keyboard";

  play_enabled = true;
  frames();
  tab_to("View character", true);
  ASSERT_EQ(focused(), "View character");
  view_enabled = false;
  frames();
  EXPECT_EQ(focused(), "View character") << "no carrier: the keyboard stays";
  tab();
  EXPECT_EQ(focused(), "Next") << "Tab goes on from the greyed control";
  tab(true);
  EXPECT_EQ(focused(), "Play character") << "Shift+Tab passes the greyed control";
}

TEST(WidgetsHeadless, ToggleSwitchFlipsOnClickAndItsKnobSlides) {
  HeadlessUi h;
  bool value = false;
  auto body = [&](Ui& ui) {
    ImGui::SetCursorScreenPos(ImVec2(50, 50));
    toggle_switch(ui, value, "Start in the background");
  };
  h.frame({0, 0}, false, body);
  h.click({60, 60}, body);
  EXPECT_TRUE(value);
  h.click({60, 60}, body);
  EXPECT_FALSE(value);
  h.frame({500, 500}, false, body);
  EXPECT_FALSE(value) << "no click, no change";
}

TEST(WidgetsHeadless, SegmentedControlStoresTheClickedValue) {
  enum class Pose { Still, Idle, Walk, Wave, Other };
  const std::array<std::pair<Pose, std::string_view>, 4> options{
      {{Pose::Still, "Still"}, {Pose::Idle, "Idle"}, {Pose::Walk, "Walk"}, {Pose::Wave, "Wave"}}};
  HeadlessUi h;
  Pose bound = Pose::Other;  // equals no option: nothing is selected
  auto body = [&](Ui& ui) {
    ImGui::SetCursorScreenPos(ImVec2(40, 40));
    segmented_control(ui, "Pose", bound, options);
  };
  h.frame({0, 0}, false, body);
  auto width = [&](std::string_view l) { return measure_spaced_text(h.fonts, {host::MEDIUM, 13}, l).x + 26; };
  float walk_x = 40 + 3 + width("Still") + width("Idle") + width("Walk") / 2;
  h.click({walk_x, 57}, body);
  EXPECT_EQ(bound, Pose::Walk);
  h.click({walk_x, 57}, body);
  EXPECT_EQ(bound, Pose::Walk);
  h.click({43 + width("Still") / 2, 57}, body);
  EXPECT_EQ(bound, Pose::Still);
  // No segment is narrower than its padding.
  EXPECT_GE(width(""), 26);
}

// The field that takes the typing shows its text cursor after the text, 2 points wide in
// #C0DEFF, on for half a second and off for half a second, and on again at once after a key;
// the toolkit's own thinner cursor never shows.
TEST(WidgetsHeadless, TheTextCursorIsTwoPointsWideAndBlinksEveryHalfSecond) {
  for (const bool password : {false, true}) {
    SCOPED_TRACE(password ? "password" : "text");
    HeadlessUi h;
    h.map_keys_as_glfw();
    std::string text;
    float text_end = 0;
    auto body = [&](Ui&) {
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      ImGui::SetNextItemWidth(200);
      if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      text_input("##field", text, {.name = "Name", .password = password});
      const std::string shown = password ? std::string(text.size(), '*') : text;
      text_end =
          std::floor(100 + ImGui::GetStyle().FramePadding.x +
                     ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0, shown.c_str()).x);
    };
    const ImU32 blue = IM_COL32(0xC0, 0xDE, 0xFF, 0xFF);
    // The cursor's rectangle in the last frame, if it was drawn, and how many corners were drawn
    // in the text's own colour (the text, and the toolkit's cursor if it showed).
    auto caret = [&]() -> std::optional<Rect> {
      std::optional<Rect> r;
      for (const auto& c : testing::drawn_corners()) {
        if (c.col != blue) continue;
        if (!r) r = Rect{{c.pos.x, c.pos.y}, {c.pos.x, c.pos.y}};
        r->min = {std::min(r->min.x, c.pos.x), std::min(r->min.y, c.pos.y)};
        r->max = {std::max(r->max.x, c.pos.x), std::max(r->max.y, c.pos.y)};
      }
      return r;
    };
    const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
    auto in_text_colour = [&] {
      return std::ranges::count_if(testing::drawn_corners(),
                                   [&](const auto& c) { return c.col == text_colour; });
    };
    for (int i = 0; i < 3; ++i) h.frame({-100, -100}, false, body);
    h.type("abc");
    h.drain_keys(body);
    ASSERT_EQ(text, "abc");
    // 1.5 s of frames from the key on: on, off, on, half a second each.
    std::vector<bool> shown;
    std::vector<long> glyph_corners;
    for (int i = 0; i < 90; ++i) {
      h.frame({-100, -100}, false, body);
      const auto r = caret();
      shown.push_back(r.has_value());
      glyph_corners.push_back(in_text_colour());
      if (!r) continue;
      EXPECT_FLOAT_EQ(r->width(), CARET_WIDTH);
      EXPECT_FLOAT_EQ(r->min.x, text_end);
      EXPECT_GT(r->height(), 10);
      const auto left = text_caret_change_in();
      ASSERT_TRUE(left);
      EXPECT_GT(*left, 0);
      EXPECT_LE(*left, CARET_BLINK_HALF);
    }
    // Runs of frames alike, at 60 frames a second: the first began with the key, a frame or two
    // before these.
    std::vector<int> runs{1};
    for (std::size_t i = 1; i < shown.size(); ++i) {
      if (shown[i] == shown[i - 1])
        ++runs.back();
      else
        runs.push_back(1);
    }
    EXPECT_TRUE(shown.front());
    ASSERT_GE(runs.size(), 3u);
    EXPECT_GE(runs[0], 25);
    EXPECT_LE(runs[0], 30);
    EXPECT_NEAR(runs[1], 30, 1);
    for (long n : glyph_corners) EXPECT_EQ(n, glyph_corners.front()) << "the toolkit's own cursor showed";
    // A key brings it back at once.
    while (caret()) h.frame({-100, -100}, false, body);
    h.type("d");
    h.drain_keys(body);
    EXPECT_TRUE(caret());
  }
}

TEST(Animations, BooleansRunLinearlyAndStartAtTheirTarget) {
  Animations a;
  EXPECT_EQ(a.animate_bool(7, true, 0.12f, 1.0), 1.0f) << "first ask takes the target at once";
  EXPECT_NEAR(a.animate_bool(7, false, 0.12f, 1.06), 0.5f, 1e-4);
  EXPECT_NEAR(a.animate_bool(7, false, 0.12f, 1.09), 0.25f, 1e-4);
  EXPECT_EQ(a.animate_bool(7, false, 0.12f, 2.0), 0.0f);
  EXPECT_NEAR(a.animate_bool(7, true, 0.12f, 2.03), 0.25f, 1e-4);
  EXPECT_EQ(a.animate_bool(8, false, 0.2f, 2.03), 0.0f);
}

TEST(Animations, ManyIdentitiesKeepTheirOwnValuesAsTheTableGrows) {
  Animations a;
  // Ids that collide in their low bits, zero among them, each started at its own target and
  // then half-way back while a thousand others join.
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < 1000; ++i) ids.push_back(i << 20);
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(a.animate_bool(ids[i], i % 2 == 0, 0.1f, 1.0), i % 2 == 0 ? 1.0f : 0.0f);
  for (std::size_t i = 0; i < ids.size(); ++i)
    ASSERT_NEAR(a.animate_bool(ids[i], i % 2 != 0, 0.1f, 1.05), 0.5f, 1e-4) << i;
}

}  // namespace
}  // namespace loader::app
