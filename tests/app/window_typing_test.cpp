// The launcher's window and its keyboard, through real X input on the display server named by
// DISPLAY (scripts/test.sh starts Xvfb): what a quick typist, a keyboard user and a screen
// reader's user do, in bursts as the server delivers them. The window takes its own size, so the
// tests hold on a small display as on a large one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "launcher_driver.hpp"
#include "support/temp_dir.hpp"
#include "two_characters.hpp"
#include "wardrobe/png_maker.hpp"
#include "wardrobe/skins.hpp"
#include "x11_windows.hpp"

namespace loader::app {
namespace {

using namespace std::chrono_literals;
using loader::testing::TempDir;
using testing::LauncherDriver;
using R = a11y::Role;

void require_display() {
  const char* d = std::getenv("DISPLAY");
  ASSERT_TRUE(d != nullptr && *d != '\0') << "the window tests need a display; scripts/test.sh starts Xvfb";
}

// The characters of the local player, saved for the Characters page, in this order.
// Letters typed right after a click reach what the click opens or focuses, as a desktop
// toolkit's event order gives them, with a slow software renderer: the click, the pointer's
// move away and the letters all come before the next frame, the hardest order for the window.
TEST(WindowTyping, LettersTypedRightAfterAClickReachWhatItOpens) {
  require_display();
  loader::testing::ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", "1");
  loader::testing::ScopedEnv one_thread("LP_NUM_THREADS", "1");
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  struct Case {
    const char* what;
    Page page;
    bool account_dialog;  // opened before the click
    a11y::Role role;
    std::string_view clicked;
    std::string typed;
    std::function<std::optional<std::string>(const LauncherState&)> field;
    bool save;  // then a click on Save
  } cases[] = {
      {"the name dialog opened by Change name...", Page::Settings, false, R::Button, "Change name...",
       "Zed_quick_typer1", [](const LauncherState& s) { return s.fields.player_name; }, true},
      {"the account dialog's user name field", Page::Home, true, R::TextField, "Username or email",
       "Quick_Typed_Name",
       [](const LauncherState& s) { return std::optional(s.fields.account_form.username); }, false},
  };
  for (const Case& c : cases) {
    TempDir home;
    std::optional<std::string> field, saved;
    LauncherDriver d(x.d);
    std::vector<LauncherDriver::Step> steps;
    if (c.account_dialog)
      steps.push_back([](LauncherDriver& d) {
        d.state().modal = modal::Account{};
        return true;
      });
    steps.push_back([&](LauncherDriver& d) {
      // The click, the pointer gone on to an empty spot of the sidebar, then the typing.
      if (!d.click(c.role, c.clicked)) return false;
      d.move_to({100, 450});
      d.type(c.typed);
      return true;
    });
    steps.push_back([&](LauncherDriver& d) {
      field = c.field(d.state());
      return !c.save || d.click(R::Button, "Save");
    });
    steps.push_back([&](LauncherDriver& d) {
      saved = d.state().store.settings.player_name;
      return true;
    });
    auto run = d.run(home.path(), c.page, steps);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(d.steps_done(), steps.size()) << c.what << ": the window never showed its target";
    EXPECT_EQ(field, std::optional(c.typed)) << c.what;
    if (c.save) {
      EXPECT_EQ(saved, std::optional(c.typed)) << c.what;
    }
  }
}

// A text field that holds the keyboard; each round a fresh, empty one.
class RoundsApp final : public host::Application {
 public:
  void update(host::WindowHost&) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 90));
    ImGui::Begin("##rounds", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PushID(round);
    if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##field", &text);
    holds_keyboard = ImGui::IsItemActive();
    ImGui::PopID();
    ImGui::End();
  }
  void next_round() {
    ++round;
    text.clear();
  }
  int round = 0;
  std::string text;
  bool holds_keyboard = false;
};

// The same key tapped several times in one burst, as a remote desktop, an input method or a
// macro tool sends it through the display server (each tap at the same server time): every
// tap counts, in order, however many come before the next frame.
TEST(WindowTyping, TheSameKeyTappedSeveralTimesInOneBurstCountsEachTime) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  struct Case {
    const char* what;
    std::vector<std::string> keys;  // after "abcdef"
    std::string typed;
  } cases[] = {
      {"three BackSpaces", {"BackSpace", "BackSpace", "BackSpace"}, "abc"},
      {"three Lefts, then letters", {"Left", "Left", "Left", "X", "Y"}, "abcXYdef"},
  };
  constexpr int BURSTS = 10;
  for (const Case& c : cases) {
    RoundsApp* app = nullptr;
    int burst = 0, since_burst = 0, right = 0;
    std::vector<std::string> seen;
    host::RunHooks hooks;
    hooks.after_frame = [&](host::WindowHost& h) {
      h.request_repaint_after(0ms);
      ++since_burst;
      if (!h.has_focus()) {
        h.focus();
        return;
      }
      // Frames, not time: the burst has long been taken in when these have been drawn.
      constexpr int SETTLE = 12;
      if (burst > 0 && since_burst == SETTLE) {
        seen.push_back(app->text);
        if (app->text == c.typed) ++right;
      }
      if (since_burst < SETTLE) return;
      if (burst == BURSTS) {
        h.close();
        return;
      }
      if (since_burst == SETTLE) {
        app->next_round();
        return;
      }
      if (!app->holds_keyboard) return;
      fake_typing(x.d, "abcdef");
      fake_key_taps(x.d, c.keys);
      ++burst;
      since_burst = 0;
    };
    host::WindowOptions options = launcher_window_options(host::RendererKind::OpenGl, false);
    options.typeface = store::Typeface::Classic;
    auto run = host::run_window(
        options,
        [&](host::WindowHost&) -> std::unique_ptr<host::Application> {
          auto made = std::make_unique<RoundsApp>();
          app = made.get();
          return made;
        },
        hooks);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(burst, BURSTS) << c.what;
    EXPECT_EQ(right, BURSTS) << c.what << ": " << ::testing::PrintToString(seen);
  }
}

// Every opening of "Your name" is as the first: the name it holds selected and the keyboard in
// it, so that what is typed replaces it, after Save, Escape or Cancel alike.
TEST(WindowTyping, EveryOpeningOfTheNameDialogTakesTheTypingAsTheFirst) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  TempDir home;
  struct Round {
    std::vector<std::string> closing;  // keys after the typing, or a click on "Cancel" when empty
    std::string typed;
    std::optional<std::string> saved;  // the name then saved
  } rounds[] = {
      {{"Return"}, "abcdeXYf", "abcdeXYf"},
      {{"Return"}, "Second1", "Second1"},
      {{"Escape"}, "", "Second1"},
      {{"Return"}, "Third_3", "Third_3"},
      {{}, "", "Third_3"},
      {{"Return"}, "Fourth44", "Fourth44"},
  };
  std::vector<std::optional<std::string>> saved;
  std::vector<LauncherDriver::Step> steps;
  for (const Round& r : rounds) {
    steps.push_back([](LauncherDriver& d) { return d.click(R::Button, "Change name..."); });
    steps.push_back([&r](LauncherDriver& d) {
      if (r.closing.empty()) return d.click(R::Button, "Cancel");
      d.type(r.typed);
      d.keys(r.closing);
      return true;
    });
    steps.push_back([&saved](LauncherDriver& d) {
      saved.push_back(d.state().modal ? std::optional<std::string>("(still open)")
                                      : d.state().store.settings.player_name);
      return true;
    });
  }
  LauncherDriver d(x.d);
  auto run = d.run(home.path(), Page::Settings, steps, 900);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(d.steps_done(), steps.size());
  std::vector<std::optional<std::string>> wanted;
  for (const Round& r : rounds) wanted.push_back(r.saved);
  EXPECT_EQ(saved, wanted);
}

// The account dialog opens with the keyboard in its first field: letters typed right behind the
// click on the account key are the user name, and at each opening they replace the one it holds.
TEST(WindowTyping, TheAccountDialogOpensWithTheKeyboardInItsFirstField) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  TempDir home;
  const std::vector<std::string> names{"Quick_Typed_Name", "Other_name", "Third_one"};
  std::vector<std::string> seen;
  std::vector<LauncherDriver::Step> steps;
  for (const std::string& name : names) {
    steps.push_back([&name](LauncherDriver& d) {
      if (!d.click(R::Button, "Tollen account")) return false;
      d.type(name);
      return true;
    });
    steps.push_back([&seen](LauncherDriver& d) {
      seen.push_back(d.state().fields.account_form.username);
      const a11y::Node* field = LauncherDriver::node(R::TextField, "Username or email");
      if (!LauncherDriver::is_focused(field)) seen.back() += " (the keyboard is elsewhere)";
      d.keys({"Escape"});
      return true;
    });
  }
  LauncherDriver d(x.d);
  auto run = d.run(home.path(), Page::Home, steps);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(d.steps_done(), steps.size());
  EXPECT_EQ(seen, names);
}

// A click right behind the click that opens a dialog, in one burst, lands on what the dialog
// shows there once it is open (the account dialog's password field), and the typing after it
// goes there: it neither falls through to what lay there before nor closes the dialog.
TEST(WindowTyping, AClickRightBehindAClickThatOpensADialogLandsOnIt) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  TempDir home;
  constexpr int BURSTS = 4;
  std::optional<Vec2> key_at, password_at;
  std::vector<std::string> passwords, names;
  std::vector<LauncherDriver::Step> steps;
  // Where the key and the dialog's password field lie, from one opening.
  steps.push_back([&](LauncherDriver& d) {
    const a11y::Node* key = LauncherDriver::node(R::Button, "Tollen account");
    if (key == nullptr || !d.click(key)) return false;
    key_at = key->rect.centre();
    return true;
  });
  steps.push_back([&](LauncherDriver& d) {
    const a11y::Node* field = LauncherDriver::node(R::PasswordField, "Password");
    if (field == nullptr) return false;
    password_at = field->rect.centre();
    d.keys({"Escape"});
    return true;
  });
  for (int i = 0; i < BURSTS; ++i) {
    steps.push_back([&, i](LauncherDriver& d) {
      if (d.state().modal) return false;
      d.state().fields.account_form.password.clear();
      d.state().fields.account_form.username.clear();
      d.move_to(*key_at);
      fake_click(d.display());
      d.move_to(*password_at);
      fake_click(d.display());
      d.type("secret_" + std::to_string(i));
      return true;
    });
    steps.push_back([&](LauncherDriver& d) {
      passwords.push_back(d.state().fields.account_form.password);
      names.push_back(d.state().fields.account_form.username);
      d.keys({"Escape"});
      return true;
    });
  }
  LauncherDriver d(x.d);
  auto run = d.run(home.path(), Page::Home, steps);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(d.steps_done(), steps.size());
  std::vector<std::string> wanted;
  for (int i = 0; i < BURSTS; ++i) wanted.push_back("secret_" + std::to_string(i));
  EXPECT_EQ(passwords, wanted);
  EXPECT_EQ(names, std::vector<std::string>(BURSTS, "")) << "the typing went to the first field";
}

// Players double-click buttons: a double-click on a button that opens a dialog leaves the dialog
// open (its second click lands on the dialog's backdrop), whether the window reads its clicks in
// one burst or as a person makes them, 150 ms apart; a click on the backdrop well after the
// double-click time still closes it.
TEST(WindowTyping, ADoubleClickOnADialogsOpenerLeavesTheDialogOpen) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  struct Case {
    const char* what;
    Page page;
    std::string_view opener;
    unsigned long second_after_ms;
  } cases[] = {
      {"Change name..., in one burst", Page::Settings, "Change name...", 0},
      {"Change name..., 150 ms apart", Page::Settings, "Change name...", 150},
      {"the account key, in one burst", Page::Home, "Tollen account", 0},
      {"the account key, 150 ms apart", Page::Home, "Tollen account", 150},
  };
  for (const Case& c : cases) {
    TempDir home;
    std::optional<bool> open_after_double_click, open_after_late_click;
    std::vector<LauncherDriver::Step> steps;
    steps.push_back([&](LauncherDriver& d) {
      const a11y::Node* opener = LauncherDriver::node(R::Button, c.opener);
      if (!d.in_sight(opener) || d.state().modal) return false;
      d.move_to(opener->rect.centre());
      fake_click(d.display());
      fake_click(d.display(), c.second_after_ms);
      return true;
    });
    steps.push_back([&](LauncherDriver& d) {
      open_after_double_click = d.state().modal.has_value();
      fake_click(d.display(), 700);
      return true;
    });
    steps.push_back([&](LauncherDriver& d) {
      open_after_late_click = d.state().modal.has_value();
      return true;
    });
    LauncherDriver d(x.d);
    auto run = d.run(home.path(), c.page, steps);
    ASSERT_TRUE(run.has_value()) << run.error();
    ASSERT_EQ(d.steps_done(), steps.size()) << c.what;
    EXPECT_EQ(open_after_double_click, std::optional(true)) << c.what;
    EXPECT_EQ(open_after_late_click, std::optional(false)) << c.what << ": a later click closes it";
  }
}

// Enter and keypad Enter press the focused button of the character cards, as Space does.
TEST(WindowTyping, EnterPressesTheFocusedButtonOfACharacterCard) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  TempDir home;
  testing::save_two_characters(home.path());
  std::optional<std::string> selected, viewed;
  LauncherDriver d(x.d);
  auto run = d.run(home.path(), Page::Characters,
                   {
                       [](LauncherDriver& d) { return d.tab_to(R::Button, "Use character", "Bram"); },
                       [](LauncherDriver& d) {
                         d.keys({"Return"});
                         return true;
                       },
                       [&](LauncherDriver& d) {
                         if (d.state().roster_view.roster) selected = d.state().roster_view.roster->selected;
                         return d.tab_to(R::Button, "View character", "Ada");
                       },
                       [](LauncherDriver& d) {
                         d.keys({"KP_Enter"});
                         return true;
                       },
                       [&](LauncherDriver& d) {
                         viewed = d.state().fields.characters.viewed_id;
                         return true;
                       },
                   });
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(d.steps_done(), 5u);
  EXPECT_EQ(selected, std::optional(std::string(32, 'b')));
  EXPECT_EQ(viewed, std::optional(std::string(32, 'a')));
}

// A retirement opens with the keyboard on "Cancel retirement"; Escape cancels it, the keyboard
// back on the "Delete character" that asked for it, and Escape with nothing to cancel leaves the
// keyboard where it is, Enter still acting there.
TEST(WindowTyping, EscapeCancelsARetirementAndTheKeyboardGoesBackToItsButton) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  TempDir home;
  testing::save_two_characters(home.path());
  std::vector<std::string> seen;
  auto keyboard_on = [&seen](std::string_view what) {
    const a11y::Node* at = LauncherDriver::focused();
    const a11y::Node* panel = LauncherDriver::node(R::Button, "Permanently retire");
    seen.push_back(std::string(what) + ": " + (at != nullptr ? at->name : std::string("nothing")) +
                   (panel != nullptr ? " (retirement open)" : ""));
  };
  LauncherDriver d(x.d);
  auto run = d.run(home.path(), Page::Characters,
                   {
                       [](LauncherDriver& d) { return d.tab_to(R::Button, "Delete character", "Ada"); },
                       [](LauncherDriver& d) {
                         d.keys({"Return"});
                         return true;
                       },
                       [&](LauncherDriver& d) {
                         keyboard_on("opened");
                         d.keys({"Escape"});
                         return true;
                       },
                       [&](LauncherDriver& d) {
                         keyboard_on("Escape");
                         const a11y::Node* back = LauncherDriver::node(R::Button, "Delete character", "Ada");
                         if (!LauncherDriver::is_focused(back)) seen.back() += " (not Ada's)";
                         d.keys({"Escape"});
                         return true;
                       },
                       [&](LauncherDriver& d) {
                         keyboard_on("Escape again");
                         d.keys({"Return"});
                         return true;
                       },
                       // Enter acts where the keyboard lands: "Cancel retirement" cancels it too.
                       [&](LauncherDriver& d) {
                         keyboard_on("opened again");
                         d.keys({"Return"});
                         return true;
                       },
                       [&](LauncherDriver&) {
                         keyboard_on("Return");
                         return true;
                       },
                   });
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"opened: Cancel retirement (retirement open)",
                                            "Escape: Delete character", "Escape again: Delete character",
                                            "opened again: Cancel retirement (retirement open)",
                                            "Return: Delete character"}));
}

// Escape cancels the Wardrobe's "Remove for good"/"Cancel", and the keyboard is back on "Remove".
TEST(WindowTyping, EscapeCancelsTheWardrobesRemovalAndTheKeyboardGoesBackToRemove) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  TempDir home;
  {
    // One skin, worn: the Wardrobe opens with it picked.
    TempDir files;
    const auto png = files / "Fern.png";
    std::ofstream(png, std::ios::binary) << loader::testing::solid_png(64, 64, 10, 20, 30, 255);
    wardrobe::SkinLibrary library = wardrobe::held_skin_library(home.path());
    auto id = wardrobe::import_skin_file(library, home.path(), png);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(wardrobe::select_skin(library, home.path(), *id));
  }
  std::vector<std::string> seen;
  auto look = [&seen](std::string_view what) {
    const a11y::Node* at = LauncherDriver::focused();
    seen.push_back(std::string(what) + ": " + (at != nullptr ? at->name : std::string("nothing")) +
                   (LauncherDriver::node(R::Button, "Remove for good") ? " (confirmation open)" : ""));
  };
  LauncherDriver d(x.d);
  auto run = d.run(home.path(), Page::Wardrobe,
                   {
                       [](LauncherDriver& d) { return d.click(R::Button, "Remove"); },
                       [&](LauncherDriver& d) {
                         look("Remove");
                         d.keys({"Escape"});
                         return true;
                       },
                       [&](LauncherDriver&) {
                         look("Escape");
                         return true;
                       },
                   });
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Remove: Remove for good (confirmation open)", "Escape: Remove"}));
}

// A retirement ends with its outcome told as a notice and the keyboard on the next card's first
// control, or on the first card's when the retired one was the last.
TEST(WindowTyping, AfterARetirementItsOutcomeIsToldAndTheKeyboardGoesOn) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  TempDir home;
  testing::save_two_characters(home.path());
  std::vector<std::string> seen;
  auto outcome = [&seen](std::string_view what, std::string_view within) {
    const a11y::Node* at = LauncherDriver::focused();
    const bool told = LauncherDriver::node(R::Notice, "Unplayed draft archived locally.") != nullptr;
    std::string line = std::string(what) + ": " + (told ? "told" : "not told") + ", keyboard on ";
    line += at != nullptr ? at->name : std::string("nothing");
    if (at != nullptr && LauncherDriver::node(at->role, at->name, within) == at)
      line += " of " + std::string(within);
    seen.push_back(line);
  };
  // The keyboard onto the character's "Delete character", Return, then Shift+Tab from "Cancel
  // retirement" to "Permanently retire", and Return.
  auto retire = [](std::string name) -> std::vector<LauncherDriver::Step> {
    return {
        [name](LauncherDriver& d) { return d.tab_to(R::Button, "Delete character", name); },
        [](LauncherDriver& d) {
          d.keys({"Return"});
          return true;
        },
        [](LauncherDriver& d) { return d.tab_to(R::Button, "Permanently retire", {}, true); },
        [](LauncherDriver& d) {
          d.keys({"Return"});
          return true;
        },
    };
  };
  std::vector<LauncherDriver::Step> steps = retire("Ada");
  steps.push_back([&](LauncherDriver&) {
    outcome("Ada retired", "Bram");
    return true;
  });
  for (auto& step : retire("Bram")) steps.push_back(std::move(step));
  steps.push_back([&](LauncherDriver&) {
    outcome("Bram retired", "Ada");
    return true;
  });
  LauncherDriver d(x.d);
  auto run = d.run(home.path(), Page::Characters, steps, 900);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"Ada retired: told, keyboard on Delete character of Bram",
                                            "Bram retired: told, keyboard on View character of Ada"}));
}

}  // namespace
}  // namespace loader::app
