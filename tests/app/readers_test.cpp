// What a screen reader is told of the widgets and what it asks of them, headless: the record's
// groups and states, and readers' clicks, numbers and edits done as the frames draw.
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/accessibility_feed.hpp"
#include "app/drawing/accessibility.hpp"
#include "app/drawing/widgets.hpp"
#include "app/host/accessible_changes.hpp"
#include "headless_ui.hpp"

namespace loader::app {
namespace {

using a11y::Role;
using a11y::TextEdit;
using testing::HeadlessUi;

TEST(ReaderEdits, ChangeTheTextInCharacters) {
  using K = TextEdit::Kind;
  // Plain views and numbers: GCC 12 at -O2 takes a table of aggregates holding strings for
  // uninitialised.
  struct Case {
    std::string_view text;
    K kind;
    int start, end;
    std::string_view insert, result;
  };
  constexpr Case cases[] = {
      {"abc", K::Replace, 0, 0, "xyz", "xyz"},
      {"abc", K::Insert, 3, 0, "d", "abcd"},
      {"abc", K::Insert, -1, 0, "d", "abcd"},
      {"abc", K::Insert, 0, 0, "_", "_abc"},
      {"abc", K::Insert, 99, 0, "d", "abcd"},
      {"n\xC3\xA4me", K::Insert, 2, 0, "!", "n\xC3\xA4!me"},  // after the two-byte letter
      {"n\xC3\xA4me", K::Delete, 1, 2, "", "nme"},
      {"abc", K::Delete, 1, -1, "", "a"},
      {"abc", K::Delete, 2, 1, "", "abc"},
  };
  for (const Case& c : cases) {
    std::string text(c.text);
    a11y::apply_text_edit(text, TextEdit{c.kind, c.start, c.end, std::string(c.insert)});
    EXPECT_EQ(text, c.result) << c.text << " " << int(c.kind) << " " << c.start;
  }
}

// A row of choices is a group named by its row, each choice telling whether it is the one
// chosen; out of sight the row is still there for readers and the keyboard.
TEST(ReadersHeadless, ARowOfChoicesIsAGroupNamedByItsRow) {
  enum class After { Keep, Minimise, Close };
  const std::array<std::pair<After, std::string_view>, 3> options{
      {{After::Keep, "Stay open"}, {After::Minimise, "Minimise"}, {After::Close, "Close"}}};
  HeadlessUi h;
  After bound = After::Minimise;
  for (const float top : {40.0f, 2000.0f}) {
    SCOPED_TRACE(top);
    h.frame({0, 0}, false, [&](Ui& ui) {
      ImGui::SetCursorScreenPos(ImVec2(40, top));
      segmented_control(ui, "When the game starts", bound, options);
    });
    const auto nodes = a11y::frame_nodes();
    const a11y::Node* group = a11y::find(Role::Group, "When the game starts");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->shown, top < 680);
    std::vector<std::pair<std::string, bool>> choices;
    for (const a11y::Node& n : nodes)
      if (n.parent == int(group - nodes.data())) {
        EXPECT_EQ(n.role, Role::Choice);
        EXPECT_NE(n.id, 0u) << "the keyboard and readers reach " << n.name;
        choices.emplace_back(n.name, n.selected);
      }
    EXPECT_EQ(choices, (std::vector<std::pair<std::string, bool>>{
                           {"Stay open", false}, {"Minimise", true}, {"Close", false}}));
  }
}

// Text is no control: it never has the keyboard and takes no action, whatever the toolkit laid
// out before it.
TEST(ReadersHeadless, TextIsNeitherFocusedNorActedOn) {
  HeadlessUi h;
  h.map_keys_as_glfw();
  auto body = [&](Ui& ui) {
    styled_button(ui, ButtonKind::Plain, 0, "Play", true);
    a11y::record(Role::Label, "Ready when you are");  // the toolkit's last item is still the button
    muted_text(ui, "A hint");
    a11y::settle_keyboard();
  };
  h.frame({-100, -100}, false, body);
  h.tap(GLFW_KEY_TAB);
  h.drain_keys(body);
  h.frame({-100, -100}, false, body);
  std::vector<std::string> focused;
  for (const a11y::Node& n : a11y::frame_nodes()) {
    if (n.focused) focused.push_back(n.name);
    if (n.role != Role::Button) {
      EXPECT_EQ(n.id, 0u) << n.name;
    }
  }
  EXPECT_EQ(focused, std::vector<std::string>{"Play"});
}

// The keyboard on a control that leaves the record goes to the control that took its place, and
// stays put when none did: never on to a neighbour the player did not ask for.
TEST(ReadersHeadless, TheKeyboardGoesToTheControlThatTookItsPlace) {
  struct Case {
    const char* replacement;  // none: Play turns into a progress indicator
    std::string focused;
  } cases[] = {{"Remove for good", "Remove for good"}, {nullptr, ""}};
  for (const Case& c : cases) {
    HeadlessUi h;
    h.map_keys_as_glfw();
    bool replaced = false;
    auto body = [&](Ui& ui) {
      styled_button(ui, ButtonKind::Plain, 0, "First", true);
      if (!replaced)
        styled_button(ui, ButtonKind::Plain, 0, "Play", true);
      else if (c.replacement != nullptr)
        styled_button(ui, ButtonKind::Plain, 0, c.replacement, true);
      else
        a11y::record(Role::ProgressIndicator, "Play 40%", "40");
      styled_button(ui, ButtonKind::Danger, 0, "Close window", true);
      a11y::settle_keyboard();
    };
    h.frame({-100, -100}, false, body);  // the window's first control has the keyboard, unringed
    h.tap(GLFW_KEY_TAB);
    h.drain_keys(body);
    h.frame({-100, -100}, false, body);
    ASSERT_NE(a11y::find(Role::Button, "Play"), nullptr);
    ASSERT_TRUE(a11y::find(Role::Button, "Play")->focused);
    replaced = true;
    for (int i = 0; i < 3; ++i) h.frame({-100, -100}, false, body);
    std::string focused;
    for (const a11y::Node& n : a11y::frame_nodes())
      if (n.focused) focused = n.name;
    EXPECT_EQ(focused, c.focused) << (c.replacement != nullptr ? c.replacement : "none");
  }
}

// Each frame runs the readers' actions before it draws, as the window does.
struct ReaderRig {
  HeadlessUi h;
  std::function<void(Ui&)> widgets;
  void frames(int n) {
    for (int i = 0; i < n; ++i)
      h.frame({-100, -100}, false, [&](Ui& ui) {
        a11y::run_reader_actions();
        widgets(ui);
        a11y::settle_keyboard();
      });
  }
  const a11y::Node& node(Role role, std::string_view name) {
    const a11y::Node* n = a11y::find(role, name);
    EXPECT_NE(n, nullptr) << name;
    static const a11y::Node none{};
    return n != nullptr ? *n : none;
  }
  void ask(a11y::ReaderAction::Kind kind, const a11y::Node& n, TextEdit edit = {}) {
    a11y::queue_reader_action({kind, n.id, n.window, std::move(edit)});
  }
};

// Two clicks asked before a frame are both done, one a frame, on the control each was asked of.
TEST(ReadersHeadless, EachClickIsDoneInTurn) {
  ReaderRig rig;
  bool fullscreen = false, updates = false;
  int flips = 0;
  rig.widgets = [&](Ui& ui) {
    const bool was = fullscreen;
    toggle_switch(ui, fullscreen, "Fullscreen");
    flips += was != fullscreen;
    toggle_switch(ui, updates, "Update automatically");
  };
  rig.frames(1);
  const a11y::Node switch_node = rig.node(Role::Switch, "Fullscreen");
  rig.ask(a11y::ReaderAction::Kind::Click, switch_node);
  rig.ask(a11y::ReaderAction::Kind::Click, switch_node);
  rig.ask(a11y::ReaderAction::Kind::Click, rig.node(Role::Switch, "Update automatically"));
  rig.frames(6);
  EXPECT_EQ(flips, 2);
  EXPECT_FALSE(fullscreen);
  EXPECT_TRUE(updates);
  EXPECT_TRUE(rig.node(Role::Switch, "Update automatically").focused) << "the keyboard went with the click";
}

// A reader's number for a slider is brought within the slider's range before it is rounded.
TEST(ReadersHeadless, AReadersNumberIsKeptInRangeBeforeItIsRounded) {
  struct Case {
    std::string asked;
    int value;
  } cases[] = {{"12", 12}, {"12.4", 12}, {"1e+300", 32}, {"-1e+300", 2}, {"inf", 32}, {"0", 2}, {"ten", 8}};
  for (const Case& c : cases) {
    ReaderRig rig;
    int value = 8;
    rig.widgets = [&](Ui&) {
      number_control({.id = "##render-distance", .name = "Render distance", .low = 2, .high = 32}, value);
    };
    rig.frames(1);
    rig.ask(a11y::ReaderAction::Kind::Edit, rig.node(Role::Slider, "Render distance"),
            {TextEdit::Kind::Replace, 0, 0, c.asked});
    rig.frames(2);
    EXPECT_EQ(value, c.value) << c.asked;
    EXPECT_EQ(rig.node(Role::Slider, "Render distance").value, std::to_string(c.value));
  }
}

// A reader's edit of a field goes into the text as it is, also while the keyboard types into
// it; a password field tells its length, never its text; the caret is where it is.
TEST(ReadersHeadless, AReadersEditGoesIntoTheLiveText) {
  for (const bool password : {false, true}) {
    SCOPED_TRACE(password);
    ReaderRig rig;
    rig.h.map_keys_as_glfw();
    std::string text;
    rig.widgets = [&](Ui&) {
      if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      text_input("##field", text, {.name = "Name", .password = password});
    };
    const Role role = password ? Role::PasswordField : Role::TextField;
    rig.frames(3);
    rig.h.type("abc");
    rig.h.drain_keys([&](Ui& ui) { rig.widgets(ui); });
    rig.frames(1);
    ASSERT_EQ(text, "abc");
    // Asked of the frame handed over before the typing of "de": the edit still lands in the
    // text that has it.
    const a11y::Node field = rig.node(role, "Name");
    EXPECT_EQ(field.value, password ? "***" : "abc");
    rig.h.type("de");
    rig.h.drain_keys([&](Ui& ui) { rig.widgets(ui); });
    rig.ask(a11y::ReaderAction::Kind::Edit, field, {TextEdit::Kind::Insert, 5, 0, "!"});
    rig.frames(2);
    EXPECT_EQ(text, "abcde!");
    EXPECT_EQ(rig.node(role, "Name").value, password ? "******" : "abcde!");
    EXPECT_EQ(rig.node(role, "Name").caret, 6);
    rig.h.tap(GLFW_KEY_LEFT);
    rig.h.tap(GLFW_KEY_LEFT);
    rig.h.drain_keys([&](Ui& ui) { rig.widgets(ui); });
    rig.frames(1);
    EXPECT_EQ(rig.node(role, "Name").caret, 4) << "the caret moved";
  }
}

// A field left with Escape keeps the keyboard, and readers hear its caret and selection as they
// were, as a desktop toolkit's field keeps them: not its text unselected. Once the keyboard goes
// on, the field tells no selection.
TEST(ReadersHeadless, EscapeInAFieldLeavesItsSelectionAsReadersHadIt) {
  ReaderRig rig;
  rig.h.map_keys_as_glfw();
  std::string text = "Steve";
  rig.widgets = [&](Ui&) {
    a11y::take_escape();
    text_input("##name", text, {.name = "Name"});
    ImGui::Button("Save");
    a11y::record(Role::Button, "Save");
  };
  rig.frames(1);
  rig.ask(a11y::ReaderAction::Kind::Focus, rig.node(Role::TextField, "Name"));
  rig.frames(3);
  const a11y::Node typing = rig.node(Role::TextField, "Name");
  ASSERT_TRUE(typing.focused);
  ASSERT_EQ(std::pair(typing.selection_start, typing.selection_end), std::pair(0, 5)) << "reached whole";
  rig.h.tap(GLFW_KEY_ESCAPE);
  rig.h.drain_keys([&](Ui& ui) { rig.widgets(ui); });
  rig.frames(2);
  const a11y::Node left = rig.node(Role::TextField, "Name");
  EXPECT_TRUE(left.focused);
  EXPECT_EQ(std::pair(left.selection_start, left.selection_end), std::pair(0, 5));
  EXPECT_EQ(left.caret, typing.caret);
  rig.ask(a11y::ReaderAction::Kind::Focus, rig.node(Role::Button, "Save"));
  rig.frames(2);
  EXPECT_EQ(rig.node(Role::TextField, "Name").selection_start, -1);
}

// The record as the bridge has it, and what readers are told when it replaces `was`.
host::AccessibleFrame handed_over() {
  host::AccessibleFrame f;
  refresh_accessible_frame(f, a11y::frame_nodes(), {{0, 0}, {1120, 680}}, {}, true);
  return f;
}
std::vector<std::string> inserts_told(const host::AccessibleFrame& was, const host::AccessibleFrame& is) {
  std::vector<std::string> out;
  for (const host::Told& t : host::compare_frames(was, host::keys_of(was.nodes), is).told)
    if (t.kind == host::Told::Kind::TextInserted) out.push_back(t.text);
  return out;
}

// Letters typed within one frame reach readers as an insert each, which they echo as typed
// keys; a reader's own insert of several letters stays one.
TEST(ReadersHeadless, EachLetterTypedInAFrameIsAnInsertOfItsOwn) {
  ReaderRig rig;
  rig.h.map_keys_as_glfw();
  std::string text;
  rig.widgets = [&](Ui&) {
    a11y::count_typing();
    if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    text_input("##location", text, {.name = "Location"});
  };
  rig.frames(3);
  const host::AccessibleFrame before = handed_over();
  rig.h.type("ab");
  rig.h.frame({-100, -100}, false, [&](Ui& ui) { rig.widgets(ui); });
  ASSERT_EQ(text, "ab") << "both letters came in one frame";
  const host::AccessibleFrame typed = handed_over();
  EXPECT_EQ(inserts_told(before, typed), (std::vector<std::string>{"a", "b"}));

  rig.ask(a11y::ReaderAction::Kind::Edit, rig.node(Role::TextField, "Location"),
          {TextEdit::Kind::Insert, 2, 0, "cd"});
  rig.frames(2);
  ASSERT_EQ(text, "abcd");
  EXPECT_EQ(inserts_told(typed, handed_over()), std::vector<std::string>{"cd"});
}

// A notification shown in a dialog is the window's own for readers, who otherwise say the
// window's and the dialog's names before it every time.
TEST(ReadersHeadless, ANotificationIsTheWindowsOwnWhereverItShows) {
  HeadlessUi h;
  h.frame({-100, -100}, false, [&](Ui& ui) {
    a11y::begin_group(Role::Dialog, "Tollen account");
    styled_button(ui, ButtonKind::Primary, 0, "Sign in", true);
    a11y::record(Role::Notice, "Wrong name or password.");
    a11y::end_group();
  });
  const host::AccessibleFrame f = handed_over();
  ASSERT_EQ(f.nodes.size(), 3u);
  EXPECT_EQ(f.nodes[1].parent, 0) << "the button stays in the dialog";
  EXPECT_EQ(f.nodes[2].role, host::AccessibleRole::Notification);
  EXPECT_EQ(f.nodes[2].parent, -1);
}

// What one context told is its own: a context made after it (perhaps at the same address) hears
// nothing of it, so what a test hears never hangs on the tests before it.
TEST(ReadersHeadless, ANewContextHearsNothingOfTheOneBefore) {
  auto notices = [] {
    std::vector<std::string> out;
    for (const a11y::Node& n : a11y::frame_nodes())
      if (n.role == Role::Notice) out.push_back(n.name);
    return out;
  };
  auto job = [](std::optional<std::string_view> stage) {
    return [stage](Ui&) { a11y::record_news("job", stage, "Done", Rect{{0, 0}, {100, 20}}, false); };
  };
  {
    HeadlessUi first;
    first.frame({-100, -100}, false, job("Downloading"));
    EXPECT_EQ(notices(), std::vector<std::string>{"Downloading"});
    first.frame({-100, -100}, false, job(std::nullopt));
    EXPECT_EQ(notices(), std::vector<std::string>{"Done"});
  }
  HeadlessUi second;
  second.frame({-100, -100}, false, job(std::nullopt));
  EXPECT_EQ(notices(), std::vector<std::string>{}) << "no job ran in this one";
}

// The sidebar's tabs of two pages, the Characters page's shown.
void characters_tab_shown() {
  a11y::begin_group(Role::PageTabs, "Pages");
  for (const char* tab : {"Home", "Characters"}) {
    ImGui::PushID(tab);
    ImGui::Button(tab);
    a11y::record(Role::PageTab, tab, {}, std::string_view(tab) == "Characters");
    ImGui::PopID();
  }
  a11y::describe_last("Characters");
  a11y::end_group();
}

// A page switch is told by the shown page's tab, described by the page's name; a page without
// a control, where Tab could take the player nowhere to hear the rest, is told whole there,
// after its name.
TEST(ReadersHeadless, APageWithoutControlsIsToldByItsTab) {
  struct Case {
    bool with_button, with_heading;
    std::string told;
  } cases[] = {{true, true, "Characters"},
               {false, true, "Characters. No characters yet."},
               {false, false, "Characters. No characters yet."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    HeadlessUi h;
    h.frame({-100, -100}, false, [&](Ui& ui) {
      characters_tab_shown();
      a11y::begin_group(Role::Page, "Characters", Rect{{0, 0}, {800, 600}});
      if (c.with_heading) page_heading(ui, "Characters");
      muted_text(ui, "No characters yet.");
      if (c.with_button) styled_button(ui, ButtonKind::Primary, 0, "Create character", true);
      a11y::end_group();
    });
    const a11y::Node* tab = a11y::find(Role::PageTab, "Characters");
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->description, c.told);
    EXPECT_EQ(a11y::find(Role::PageTab, "Home")->description, "");
  }
}

// While the keyboard rests on the shown page's tab, a text of the page that changes by the clock
// alone ("last played 3 minutes ago") does not tell the page again: it is read as the keyboard
// comes back to the tab.
TEST(ReadersHeadless, APagesWordsAreNotToldAgainWhileTheKeyboardRestsOnItsTab) {
  HeadlessUi h;
  std::string played = "Last played 3 minutes ago.";
  auto body = [&](Ui& ui) {
    a11y::run_reader_actions();
    characters_tab_shown();
    a11y::begin_group(Role::Page, "Characters", Rect{{0, 0}, {800, 600}});
    muted_text(ui, played);
    a11y::end_group();
  };
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) h.frame({-100, -100}, false, body);
  };
  auto keyboard_to = [&](const char* tab) {
    const a11y::Node* n = a11y::find(Role::PageTab, tab);
    ASSERT_NE(n, nullptr);
    a11y::queue_reader_action({a11y::ReaderAction::Kind::Focus, n->id, n->window});
    frames(2);
    ASSERT_TRUE(a11y::find(Role::PageTab, tab)->focused) << tab;
  };
  frames(1);
  keyboard_to("Characters");
  EXPECT_EQ(a11y::find(Role::PageTab, "Characters")->description, "Characters. Last played 3 minutes ago.");
  played = "Last played 4 minutes ago.";
  frames(3);
  EXPECT_EQ(a11y::find(Role::PageTab, "Characters")->description, "Characters. Last played 3 minutes ago.")
      << "told again under the keyboard";
  keyboard_to("Home");
  keyboard_to("Characters");
  EXPECT_EQ(a11y::find(Role::PageTab, "Characters")->description, "Characters. Last played 4 minutes ago.");
}

}  // namespace
}  // namespace loader::app
