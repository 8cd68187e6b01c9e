// The dialogs' keys as the window feeds them: a press let go before the next frame takes
// effect once, two quick presses twice, and the Escape that closes a dialog stops there.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/accessibility_feed.hpp"
#include "app/drawing/accessibility.hpp"
#include "app/host/accessible_changes.hpp"
#include "app/pages/pages.hpp"
#include "app/state/dispatcher.hpp"
#include "headless_ui.hpp"
#include "state/state_fixture.hpp"

namespace loader::app::pages {
namespace {

using loader::app::testing::StateFixture;
using testing::HeadlessUi;
namespace act = action;

const Rect WINDOW{{0, 0}, {1120, 680}};

// `key` tapped while `modifier` is held.
void chord(HeadlessUi& ui, int modifier, int key) {
  ui.keys.key(modifier, GLFW_PRESS);
  ui.tap(key);
  ui.keys.key(modifier, GLFW_RELEASE);
}

struct DialogKeys : ::testing::Test {
  StateFixture state;
  LauncherState& s = *state;
  // Each case starts afresh: a field that has the keyboard keeps its own copy of its text.
  std::unique_ptr<HeadlessUi> ui;
  void start() {
    ui.reset();
    ui = std::make_unique<HeadlessUi>();
    ui->map_keys_as_glfw();
    s.actions.clear();
    s.fields = {};  // the text being typed is the dialog's own
  }
  void frames(int n, const std::function<void(Ui&)>& body) {
    for (int i = 0; i < n; ++i) ui->frame({-100, -100}, false, body);
  }
  // The keys given so far reach the frames, then `n` frames more are drawn.
  void after_keys(int n, const std::function<void(Ui&)>& body) {
    ui->drain_keys(body);
    frames(n, body);
  }
  // The dialog alone, as the window draws it.
  const std::function<void(Ui&)> dialog = [this](Ui& u) { modal_host(u, s, s.fields, s.actions, WINDOW); };
  // Starts afresh with the name dialog open on `name`, drawn until its field takes the keyboard.
  void open_name_dialog(std::string name, const std::function<void(Ui&)>& body) {
    start();
    s.modal = modal::PlayerName{std::move(name)};
    frames(3, body);
  }
  void open_name_dialog(std::string name) { open_name_dialog(std::move(name), dialog); }
  // The last frame as the bridge takes it.
  static host::AccessibleFrame told_frame() {
    host::AccessibleFrame f;
    refresh_accessible_frame(f, a11y::frame_nodes(), WINDOW, {}, true);
    return f;
  }
};

TEST_F(DialogKeys, EnterTappedInTheNameFieldSavesOnce) {
  struct Case {
    const char* what;
    std::string name;
    std::function<void(HeadlessUi&)> keys;
    ActionList actions;
  } cases[] = {
      {"Enter", "Settler", [](HeadlessUi& ui) { ui.tap(GLFW_KEY_ENTER); }, {act::SaveName{"Settler"}}},
      {"two quick BackSpaces, then Enter",
       "Settler_12",
       [](HeadlessUi& ui) {
         ui.tap(GLFW_KEY_END);  // the field opens with its text selected
         ui.tap(GLFW_KEY_BACKSPACE);
         ui.tap(GLFW_KEY_BACKSPACE);
         ui.tap(GLFW_KEY_ENTER);
       },
       {act::SaveName{"Settler_"}}},
      {"Enter with a name too short", "a", [](HeadlessUi& ui) { ui.tap(GLFW_KEY_ENTER); }, {}},
  };
  for (const Case& c : cases) {
    open_name_dialog(c.name);
    c.keys(*ui);
    after_keys(3, dialog);
    EXPECT_EQ(s.actions, c.actions) << c.what;
  }
}

// Return in the account dialog's password field signs in as the Sign in button does; the form's
// other fields take it as a move on, not a request.
TEST_F(DialogKeys, ReturnInThePasswordFieldSignsIn) {
  start();
  s.modal = modal::Account{};
  frames(3, dialog);
  ui->type("ada");
  ui->tap(GLFW_KEY_TAB);
  after_keys(2, dialog);
  EXPECT_TRUE(s.actions.empty());
  ui->type("secret");
  ui->tap(GLFW_KEY_ENTER);
  after_keys(3, dialog);
  const nlohmann::json body = {{"password", "secret"}, {"username", "ada"}};
  const ActionList signed_in = {act::AccountRequest{auth::ServiceMethod::PostJson, "login", body}};
  EXPECT_EQ(s.actions, signed_in);
}

// Enter on a name the dialog refuses leaves the field taking the typing, its caret where it was,
// and the refusal is a notice a reader is told at once.
TEST_F(DialogKeys, AfterARefusedNameTheFieldTakesTypingAgain) {
  auto body = [&](Ui& u) {
    dialog(u);
    a11y::settle_keyboard();
  };
  open_name_dialog("", body);
  ui->type("A");
  ui->tap(GLFW_KEY_ENTER);
  after_keys(3, body);
  EXPECT_TRUE(s.actions.empty());
  EXPECT_NE(a11y::find(a11y::Role::Notice, "That will not work: use 2 to 16 letters, digits or underscores."),
            nullptr);
  ui->type("da");
  ui->tap(GLFW_KEY_ENTER);
  after_keys(3, body);
  EXPECT_EQ(s.actions, (ActionList{act::SaveName{"Ada"}}));
}

// The name dialog, opened for the first time in a window, is told with its explanation: in the
// frame the toolkit sizes the new dialog (and draws none of it) no dialog shows yet.
TEST_F(DialogKeys, TheNameDialogIsToldWithItsExplanationAsItFirstShows) {
  const std::string explanation =
      "The name other settlers see. For now this is an offline account: a name and nothing else.";
  start();
  s.modal = modal::PlayerName{"Ada"};
  host::AccessibleFrame was;
  int told = 0;
  for (int frame = 0; frame < 4; ++frame) {
    ui->frame({-100, -100}, false, dialog);
    const host::AccessibleFrame is = told_frame();
    const host::FrameChanges changes = host::compare_frames(was, host::keys_of(was.nodes), is);
    for (const host::Told& t : changes.told) {
      const host::AccessibleNode& n = is.nodes[std::size_t(t.node)];
      if (t.kind != host::Told::Kind::State || t.state != host::ToldState::Showing || !t.on ||
          n.role != host::AccessibleRole::Dialog)
        continue;
      ++told;
      const auto words = std::ranges::find(is.nodes, explanation, &host::AccessibleNode::name);
      ASSERT_NE(words, is.nodes.end());
      EXPECT_TRUE(words->showing) << "frame " << frame << ": the dialog told without its explanation";
    }
    was = is;
  }
  EXPECT_EQ(told, 1);
}

// Each Return on a refused name says the refusal again: readers are told a new notification,
// not a change of nothing.
TEST_F(DialogKeys, EachRefusedReturnSaysTheRefusalAgain) {
  const std::string refusal = "That will not work: use 2 to 16 letters, digits or underscores.";
  auto body = [&](Ui& u) {
    dialog(u);
    a11y::settle_keyboard();
  };
  open_name_dialog("", body);
  ui->type("A");
  ui->tap(GLFW_KEY_ENTER);
  after_keys(3, body);
  for (int again = 0; again < 2; ++again) {
    const host::AccessibleFrame was = told_frame();
    ui->tap(GLFW_KEY_ENTER);
    after_keys(3, body);
    const host::AccessibleFrame is = told_frame();
    const host::FrameChanges changes = host::compare_frames(was, host::keys_of(was.nodes), is);
    const bool told = std::ranges::any_of(changes.told, [&](const host::Told& t) {
      return t.kind == host::Told::Kind::State && t.state == host::ToldState::Showing && t.on &&
             is.nodes[std::size_t(t.node)].name == refusal;
    });
    EXPECT_TRUE(told) << "Return " << again + 2;
  }
  EXPECT_TRUE(s.actions.empty());
}

// The name field holds 16 characters: a paste or typing past them keeps what fits of what it
// adds, never emptying the field, and Enter saves what it holds.
TEST_F(DialogKeys, TheNameFieldKeepsWhatFitsOfAPasteOrTyping) {
  struct Case {
    const char* what;
    std::string name;
    std::function<void(HeadlessUi&)> keys;
    std::string saved;
  } cases[] = {
      {"a long paste over the selected name", "Steve",
       [](HeadlessUi& ui) {
         ImGui::SetClipboardText("Settler_of_the_long_dark_and_more");
         chord(ui, GLFW_KEY_LEFT_CONTROL, GLFW_KEY_V);
       },
       "Settler_of_the_l"},
      {"a long paste after the name", "Steve",
       [](HeadlessUi& ui) {
         ImGui::SetClipboardText(std::string(3000, 'x').c_str());
         ui.tap(GLFW_KEY_END);
         chord(ui, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_INSERT);
       },
       "Stevexxxxxxxxxxx"},
      {"typing past the end", "Settler_of_the_",
       [](HeadlessUi& ui) {
         ui.tap(GLFW_KEY_END);
         ui.type("abc");
       },
       "Settler_of_the_a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_name_dialog(c.name);
    c.keys(*ui);
    after_keys(2, dialog);
    EXPECT_EQ(s.fields.player_name, std::optional<std::string>(c.saved));
    ui->tap(GLFW_KEY_ENTER);
    after_keys(2, dialog);
    EXPECT_EQ(s.actions, (ActionList{act::SaveName{c.saved}}));
  }
}

// The name's refusal is told as it shows once typing cannot mend it (a character the rule never
// takes) or Enter refused it; the first letter typed is no refusal yet.
TEST_F(DialogKeys, TheFirstLetterTypedIsNoRefusal) {
  constexpr std::string_view REFUSAL = "That will not work: use 2 to 16 letters, digits or underscores.";
  open_name_dialog("");
  ui->type("A");
  after_keys(2, dialog);
  EXPECT_EQ(a11y::find(a11y::Role::Notice, REFUSAL), nullptr);
  EXPECT_NE(a11y::find(a11y::Role::Label, REFUSAL), nullptr) << "the line shows it all the same";
  ui->keys.key(GLFW_KEY_MINUS, GLFW_PRESS);
  ui->keys.character('-');
  ui->keys.key(GLFW_KEY_MINUS, GLFW_RELEASE);
  after_keys(2, dialog);
  EXPECT_EQ(s.fields.player_name, std::optional<std::string>("A-"));
  EXPECT_NE(a11y::find(a11y::Role::Notice, REFUSAL), nullptr);
}

TEST_F(DialogKeys, EscapeTappedClosesTheDialogOnceAndGoesNoFurther) {
  // Under the dialog, a page's field the player was typing in when the dialog opened; after
  // the dialog, whatever else reads the keys in the frame.
  for (int taps : {1, 2}) {
    std::string search = "abc";
    int closed = 0, seen_after = 0;
    start();
    s.modal.reset();
    auto body = [&](Ui& u) {
      if (!s.modal && !ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##search", &search);
      modal_host(u, s, s.fields, s.actions, WINDOW);
      seen_after += ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
      // The frame's actions run after it, as the window runs them.
      for (const Action& a : s.actions) closed += a == Action(act::CloseModal{});
      if (!s.actions.empty()) s.modal.reset();
      s.actions.clear();
    };
    frames(3, body);
    ui->tap(GLFW_KEY_END);  // the field takes the keyboard with its text selected
    ui->type("de");
    ui->drain_keys(body);
    ASSERT_EQ(search, "abcde");
    s.modal = modal::GameLog{"the log"};
    frames(3, body);
    for (int i = 0; i < taps; ++i) ui->tap(GLFW_KEY_ESCAPE);
    after_keys(2, body);
    EXPECT_EQ(closed, 1) << taps;
    EXPECT_FALSE(s.modal.has_value());
    EXPECT_EQ(seen_after, taps - 1) << "only a second press goes on past the dialog";
    EXPECT_EQ(search, "abcde") << "the edit under the dialog was undone by " << taps;
  }
}

// Letters typed right after the click on "Change name..." reach the field of the dialog it opens,
// as a desktop toolkit's event order gives them, also when they all come before the next frame
// (a slow renderer, a busy machine): they wait until the dialog's field has the keyboard.
TEST_F(DialogKeys, TypingRightAfterTheClickThatOpensTheNameDialogReachesItsField) {
  start();
  ImGui::GetIO().DisplaySize = ImVec2(1120, 1000);  // the whole page in sight, unscrolled
  auto body = [&](Ui& u) {
    show_settings_page(u, s, s.fields, s.actions);
    modal_host(u, s, s.fields, s.actions, WINDOW);
    // The frame's actions run after it, as the window runs them.
    ui->actions_ran = !s.actions.empty();
    run_actions(s, u.now);
  };
  frames(3, body);
  const a11y::Node* change = a11y::find(a11y::Role::Button, "Change name...");
  ASSERT_TRUE(change != nullptr && change->shown);
  ui->click_queued(change->rect.centre());
  ui->type("Zed_quick_typer1");
  ui->tap(GLFW_KEY_ENTER);
  after_keys(3, body);
  EXPECT_EQ(s.store.settings.player_name, std::optional<std::string>("Zed_quick_typer1"));
  EXPECT_FALSE(s.modal.has_value()) << "Enter saved the name and closed the dialog";
}

}  // namespace
}  // namespace loader::app::pages
