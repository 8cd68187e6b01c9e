// What readers are told when a frame of the accessibility record replaces the last one, the
// pieces of a one-line text they read it by, what they may hand a field, and the keys they take:
// headless, without the desktop's bus.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include "app/host/accessible_changes.hpp"
#include "app/host/accessible_text.hpp"
#include "app/host/reader_keys.hpp"

namespace loader::app::host {
namespace {

using R = AccessibleRole;

AccessibleNode node(R role, std::string name, int parent = -1, std::uint32_t item = 0) {
  AccessibleNode n;
  n.role = role;
  n.name = std::move(name);
  n.parent = parent;
  n.item = item;
  return n;
}

std::string state_name(ToldState s) {
  switch (s) {
    case ToldState::Enabled:
      return "enabled";
    case ToldState::Selected:
      return "selected";
    case ToldState::Checked:
      return "checked";
    case ToldState::Expanded:
      return "expanded";
    case ToldState::Focused:
      return "focused";
    case ToldState::Showing:
      return "showing";
    case ToldState::Busy:
      return "busy";
    case ToldState::Defunct:
      return "defunct";
  }
  return "?";
}

// Each thing told as a line, naming the nodes of the frame it speaks of.
std::vector<std::string> told_lines(const AccessibleFrame& was, const AccessibleFrame& is,
                                    const FrameChanges& changes) {
  auto name = [&](const AccessibleFrame& f, int i) {
    return i < 0 ? std::string("window") : f.nodes[std::size_t(i)].name;
  };
  std::vector<std::string> out;
  using K = Told::Kind;
  for (const Told& t : changes.told) {
    switch (t.kind) {
      case K::WindowName:
        out.push_back("window named " + t.text);
        break;
      case K::WindowActive:
        out.push_back(t.on ? "window active" : "window inactive");
        break;
      case K::Gone:
        out.push_back("gone " + name(was, t.node));
        break;
      case K::ChildRemoved:
        out.push_back(fmt::format("removed {} from {} at {}", name(was, t.node), name(is, t.parent), t.at));
        break;
      case K::ChildAdded:
        out.push_back(fmt::format("added {} to {} at {}", name(is, t.node), name(is, t.parent), t.at));
        break;
      case K::Name:
        out.push_back("named " + t.text);
        break;
      case K::Description:
        out.push_back(fmt::format("{} described {}", name(is, t.node), t.text));
        break;
      case K::State:
        out.push_back(fmt::format("{} {}{}", name(is, t.node), t.on ? "" : "not ", state_name(t.state)));
        break;
      case K::SelectionChanged:
        out.push_back(fmt::format("{} selection changed", name(is, t.node)));
        break;
      case K::ValueChanged:
        out.push_back(fmt::format("{} value changed", name(is, t.node)));
        break;
      case K::TextRemoved:
        out.push_back(fmt::format("{} lost {} at {}: {}", name(is, t.node), t.count, t.at, t.text));
        break;
      case K::TextInserted:
        out.push_back(fmt::format("{} got {} at {}: {}", name(is, t.node), t.count, t.at, t.text));
        break;
      case K::CaretMoved:
        out.push_back(fmt::format("{} caret at {}", name(is, t.node), t.at));
        break;
      case K::TextSelectionChanged:
        out.push_back(fmt::format("{} text selection changed", name(is, t.node)));
        break;
      case K::BoundsChanged:
        out.push_back(fmt::format("{} moved", name(is, t.node)));
        break;
    }
  }
  return out;
}

struct Step {
  std::vector<std::string> told;
  std::vector<bool> kept;  // per node of the new frame
};

Step step(const AccessibleFrame& was, const AccessibleFrame& is) {
  const FrameChanges changes = compare_frames(was, keys_of(was.nodes), is);
  Step s;
  s.told = told_lines(was, is, changes);
  for (const auto& k : changes.kept_from) s.kept.push_back(k.has_value());
  return s;
}

// The window's frame with the list of pages and the page shown.
AccessibleFrame window_on(std::string_view page) {
  AccessibleFrame f;
  f.title = "Tollen";
  f.active = true;
  f.nodes.push_back(node(R::PageTabList, "Pages"));
  for (const auto& [name, item] : {std::pair{"Home", 11u}, {"Characters", 12u}, {"Settings", 13u}}) {
    f.nodes.push_back(node(R::PageTab, name, 0, item));
    f.nodes.back().selected = f.nodes.back().focused = name == page;
  }
  f.nodes.push_back(node(R::Panel, std::string(page)));
  f.nodes.push_back(node(R::Heading, std::string(page), 4));
  f.nodes.push_back(node(R::PushButton, "Close window", -1, 99));
  return f;
}

// A page switch: the tabs and the window's button keep their accessibles, the old page goes
// (told once, where the window holds it) and the new one comes; the tabs tell their selection
// and the list of pages that its choice changed, once.
TEST(AccessibleChanges, APageSwitchKeepsTheTabsAndReplacesThePage) {
  const Step s = step(window_on("Home"), window_on("Characters"));
  EXPECT_EQ(s.kept, (std::vector<bool>{true, true, true, true, false, false, true}));
  EXPECT_EQ(s.told, (std::vector<std::string>{
                        "gone Home",
                        "gone Home",
                        "removed Home from window at 1",
                        "added Characters to window at 1",
                        "Home not selected",
                        "Home not focused",
                        "Characters selected",
                        "Characters focused",
                        "Pages selection changed",
                    }));
}

// Each change of a kept widget is told as what it is; the same frame again tells nothing.
TEST(AccessibleChanges, EachChangeOfAKeptWidgetIsTold) {
  AccessibleFrame was;
  was.title = "Tollen";
  was.nodes = {node(R::Slider, "Render distance", -1, 1), node(R::ToggleButton, "Fullscreen", -1, 2),
               node(R::ProgressBar, "Getting ready"),     node(R::Dialog, "Tollen account"),
               node(R::PushButton, "Sign in", 3, 4),      node(R::ComboBox, "Window size", -1, 5)};
  was.nodes[0].value = "12 chunks";
  was.nodes[2].value = "40%";
  was.nodes[5].value = "1280 \u00D7 720";
  EXPECT_TRUE(step(was, was).told.empty());

  AccessibleFrame is = was;
  is.active = true;
  is.nodes[0].value = "13 chunks";
  is.nodes[0].focused = true;
  is.nodes[1].selected = true;
  is.nodes[2].value = "41%";
  is.nodes[2].description = "Checking downloaded game files";
  is.nodes[3].busy = true;
  is.nodes[4].enabled = false;
  is.nodes[5].expanded = true;
  is.nodes[5].value = "1600 \u00D7 900";
  is.nodes[5].extents = {10, 20, 150, 30};
  EXPECT_EQ(step(was, is).told, (std::vector<std::string>{
                                    "window active",
                                    "Render distance focused",
                                    "Render distance value changed",
                                    "Fullscreen checked",
                                    "Getting ready value changed",
                                    "Tollen account busy",
                                    "Sign in not enabled",
                                    "Window size expanded",
                                    "Window size lost 8 at 1: 280 \u00D7 72",
                                    "Window size got 8 at 1: 600 \u00D7 90",
                                    "Window size moved",
                                    "Getting ready described Checking downloaded game files",
                                }));
}

// A description that changed on the control the keyboard leaves (the free space under "Open",
// which went on changing under the keyboard) is told after the keyboard's move, so that readers
// do not read it as the control's they take to hold the keyboard still; the control the keyboard
// comes to tells its new description before it says it has the keyboard.
TEST(AccessibleChanges, ADescriptionIsToldAfterTheKeyboardLeavesItsControl) {
  AccessibleFrame was;
  was.title = "Tollen";
  was.nodes = {node(R::PushButton, "Open", -1, 1), node(R::Slider, "Render distance", -1, 2)};
  was.nodes[0].focused = true;
  was.nodes[0].description = "5 GB free";
  AccessibleFrame is = was;
  is.nodes[0].focused = false;
  is.nodes[0].description = "4 GB free";
  is.nodes[1].focused = true;
  is.nodes[1].description = "12 chunks";
  EXPECT_EQ(step(was, is).told, (std::vector<std::string>{
                                    "Open not focused",
                                    "Render distance described 12 chunks",
                                    "Render distance focused",
                                    "Open described 4 GB free",
                                }));
}

// A field's edit is told as the characters removed and inserted between what stayed, whole
// characters however many bytes they take; the caret and the selection are told as they move.
TEST(AccessibleChanges, AFieldTellsItsEditCaretAndSelection) {
  struct Case {
    std::string was, is;
    int caret;
    std::vector<std::string> told;
  } cases[] = {
      {"Ada", "Adam", 4, {"Name got 1 at 3: m", "Name caret at 4"}},
      {"Adam", "Ada", 3, {"Name lost 1 at 3: m", "Name caret at 3"}},
      {"n\u00E4me",
       "n\u00E9me",
       2,
       {"Name lost 1 at 1: \u00E4", "Name got 1 at 1: \u00E9", "Name caret at 2"}},
      {"", "\U0001F600", 1, {"Name got 1 at 0: \U0001F600", "Name caret at 1"}},
  };
  for (const Case& c : cases) {
    AccessibleFrame was, is;
    was.nodes = {node(R::Entry, "Name", -1, 7)};
    was.nodes[0].value = c.was;
    was.nodes[0].caret = 0;
    is = was;
    is.nodes[0].value = c.is;
    is.nodes[0].caret = c.caret;
    EXPECT_EQ(step(was, is).told, c.told) << c.was << " to " << c.is;
  }
  // Keys typed between two frames are told one insert a key, as readers echo a typed key; text
  // that came otherwise (a paste, a reader's edit, more than was typed) is told as one insert.
  struct Typed {
    std::string was, is;
    std::uint32_t typed_was, typed_is;
    std::vector<std::string> told;
  } typed[] = {
      {"Ad", "Adam", 5, 7, {"Name got 1 at 2: a", "Name got 1 at 3: m", "Name caret at 4"}},
      {"",
       "äö!",
       1,
       4,
       {"Name got 1 at 0: ä", "Name got 1 at 1: ö", "Name got 1 at 2: !", "Name caret at 3"}},
      {"Ada", "Ada Lovelace", 5, 5, {"Name got 9 at 3:  Lovelace", "Name caret at 12"}},
      {"Ada", "Ada Lovelace", 5, 6, {"Name got 9 at 3:  Lovelace", "Name caret at 12"}},
      {"Ad", "Adam", 0, 7, {"Name got 2 at 2: am", "Name caret at 4"}},  // the field took no typing
      {"Adx",
       "Adam",
       5,
       7,
       {"Name lost 1 at 2: x", "Name got 1 at 2: a", "Name got 1 at 3: m", "Name caret at 4"}},
      // A key typed over a selection is told after the selection's removal, even where it is
      // the removed text's first or last character.
      {"12", "2", 5, 6, {"Name lost 2 at 0: 12", "Name got 1 at 0: 2", "Name caret at 1"}},
      {"Ada", "a", 5, 6, {"Name lost 3 at 0: Ada", "Name got 1 at 0: a", "Name caret at 1"}},
  };
  for (const Typed& c : typed) {
    AccessibleFrame was;
    was.nodes = {node(R::Entry, "Name", -1, 7)};
    was.nodes[0].value = c.was;
    was.nodes[0].caret = int(character_count(c.was));
    was.nodes[0].typed = c.typed_was;
    AccessibleFrame is = was;
    is.nodes[0].value = c.is;
    is.nodes[0].caret = int(character_count(c.is));
    is.nodes[0].typed = c.typed_is;
    EXPECT_EQ(step(was, is).told, c.told)
        << c.was << " to " << c.is << " typed " << c.typed_was << " to " << c.typed_is;
  }
  AccessibleFrame was;
  was.nodes = {node(R::Entry, "Name", -1, 7)};
  was.nodes[0].value = "Ada Lovelace";
  was.nodes[0].caret = 12;
  was.nodes[0].focused = true;
  AccessibleFrame is = was;
  is.nodes[0].selection_start = 4;
  is.nodes[0].selection_end = 12;
  EXPECT_EQ(step(was, is).told, std::vector<std::string>{"Name text selection changed"});
  EXPECT_EQ(step(is, was).told, std::vector<std::string>{"Name text selection changed"});
  // Leaving a field with its text selected is told as the keyboard's move alone: the field
  // keeps its selection as readers hear it ("Text unselected" is nothing the player did).
  AccessibleFrame left = was;
  left.nodes[0].focused = false;
  EXPECT_EQ(step(is, left).told, std::vector<std::string>{"Name not focused"});
}

// A slow frame takes in several typed characters at once: each one's insert is told as its
// character came after the one before (readers speak only the newest of the inserts they find
// waiting), the caret after the last; a later frame's text waits for them, what is no text is
// told at once, and a character typed after a pause is told at once.
TEST(AccessibleChanges, TypedInsertsAreToldAsTheirCharactersCame) {
  using namespace std::chrono_literals;
  using Clock = TypingPace::Clock;
  using K = Told::Kind;
  const Clock::time_point t0 = Clock::time_point{} + 1h;
  auto insert = [](std::uint32_t typed) {
    return Told{.kind = K::TextInserted, .node = 0, .count = 1, .text = "x", .typed = typed};
  };
  const Told caret{.kind = K::CaretMoved, .node = 0}, name{.kind = K::Name, .node = 1},
      removed{.kind = K::TextRemoved, .node = 0, .count = 1, .text = "x"}, pasted = insert(0);
  TypingPace pace;
  std::vector<TypedCharacter> typed;
  // Milliseconds after the frame's moment at which each change is told.
  auto told_after = [&](std::vector<Told> told, Clock::time_point now) {
    std::vector<long> out;
    for (const Clock::time_point at : pace.moments(told, typed, now))
      out.push_back(long(std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count()));
    return out;
  };
  // Three letters 120 ms apart, taken in by one frame 300 ms after the first.
  typed = {{7, t0}, {8, t0 + 120ms}, {9, t0 + 240ms}};
  EXPECT_EQ(told_after({insert(7), insert(8), insert(9), caret, name}, t0 + 300ms),
            (std::vector<long>{0, 120, 240, 240, 0}));
  // The next letter, typed 120 ms after the last, in the next frame: 120 ms after its insert.
  typed.push_back({10, t0 + 360ms});
  EXPECT_EQ(told_after({insert(10), caret}, t0 + 400ms), (std::vector<long>{260, 260}));
  // A letter after a pause, then a removal and a paste: at once.
  typed.push_back({11, t0 + 5s});
  EXPECT_EQ(told_after({insert(11), removed, pasted, caret}, t0 + 5100ms), (std::vector<long>{0, 0, 0, 0}));
}

// A notification is another one when its words differ, and each new one is told as it shows; a
// new dialog too, and a new widget that has the keyboard. A widget's text is kept by its place.
TEST(AccessibleChanges, NewNotificationsDialogsAndFocusAreTold) {
  AccessibleFrame was;
  was.nodes = {node(R::Notification, "You play as Ada."), node(R::Label, "Ready")};
  AccessibleFrame is;
  is.nodes = {node(R::Notification, "Could not reach Tollen. Please try again."), node(R::Label, "Not ready"),
              node(R::Dialog, "Your name"), node(R::Entry, "Your name", 2, 8),
              node(R::Notification, "You play as Ada.")};
  is.nodes[3].focused = true;
  is.nodes[4].showing = false;  // still sliding in: told once it is in sight
  const Step s = step(was, is);
  EXPECT_EQ(s.kept, (std::vector<bool>{false, true, false, false, true}));
  EXPECT_EQ(s.told, (std::vector<std::string>{
                        "added Could not reach Tollen. Please try again. to window at 0",
                        "added Your name to window at 2",
                        "named Not ready",
                        "You play as Ada. not showing",
                        "Could not reach Tollen. Please try again. showing",
                        "Your name showing",
                        "Your name focused",
                    }));
  AccessibleFrame later = is;
  later.nodes[4].showing = true;
  EXPECT_EQ(step(is, later).told, std::vector<std::string>{"You play as Ada. showing"});
}

// A choice among a list's items is told on the list; a row of radio buttons, which holds no
// selection, is told only as the buttons' checked states. The list's choice is told only where
// the keyboard is in it: readers take it for the keyboard's move otherwise (a skin picked by an
// import while the keyboard stays on "Add skins...").
TEST(AccessibleChanges, ASelectionChangeIsToldOnlyWhereThereIsASelectionAndTheKeyboard) {
  AccessibleFrame was;
  was.nodes = {node(R::List, "Skins"),
               node(R::ListItem, "Red Ranger", 0, 1),
               node(R::ListItem, "Moss", 0, 2),
               node(R::Panel, "Arms"),
               node(R::RadioButton, "Classic", 3, 3),
               node(R::RadioButton, "Slim", 3, 4),
               node(R::PushButton, "Add skins...", -1, 5)};
  was.nodes[1].selected = was.nodes[4].selected = true;
  struct Case {
    int focused;  // the node the keyboard is on in both frames
    bool told;
  } cases[] = {{1, true}, {2, true}, {0, true}, {4, false}, {6, false}, {-1, false}};
  for (const Case& c : cases) {
    AccessibleFrame before = was;
    if (c.focused >= 0) before.nodes[std::size_t(c.focused)].focused = true;
    AccessibleFrame is = before;
    is.nodes[1].selected = is.nodes[4].selected = false;
    is.nodes[2].selected = is.nodes[5].selected = true;
    std::vector<std::string> expected{"Red Ranger not selected", "Moss selected", "Classic not checked",
                                      "Slim checked"};
    if (c.told) expected.push_back("Skins selection changed");
    EXPECT_EQ(step(before, is).told, expected) << "the keyboard on node " << c.focused;
  }
}

// A window that becomes active tells the control the keyboard is on again, after itself, as a
// desktop toolkit's window does; a window that stays active, or leaves, tells no focus.
TEST(AccessibleChanges, AWindowThatBecomesActiveTellsTheFocusAgain) {
  AccessibleFrame inactive;
  inactive.title = "Tollen";
  inactive.nodes = {node(R::Panel, "Settings"), node(R::PushButton, "Check files", 0, 5),
                    node(R::Slider, "Render distance", 0, 6)};
  inactive.nodes[2].focused = true;
  AccessibleFrame active = inactive;
  active.active = true;
  EXPECT_EQ(step(inactive, active).told,
            (std::vector<std::string>{"window active", "Render distance focused"}));
  EXPECT_EQ(step(active, inactive).told, std::vector<std::string>{"window inactive"});
  EXPECT_TRUE(step(active, active).told.empty());
  // The keyboard moved as the window came back: told once.
  AccessibleFrame moved = active;
  moved.nodes[2].focused = false;
  moved.nodes[1].focused = true;
  EXPECT_EQ(step(inactive, moved).told, (std::vector<std::string>{"window active", "Check files focused",
                                                                  "Render distance not focused"}));
  // Nothing has the keyboard: only the window is told.
  AccessibleFrame none = active;
  none.nodes[2].focused = false;
  AccessibleFrame none_before = inactive;
  none_before.nodes[2].focused = false;
  EXPECT_EQ(step(none_before, none).told, std::vector<std::string>{"window active"});
}

// The dialog on top holds the keyboard, and only while the window is active: readers read it
// as the active one whenever they look, not only when it is told.
TEST(AccessibleChanges, TheDialogOnTopOfAnActiveWindowIsTheActiveOne) {
  AccessibleFrame f = window_on("Settings");
  EXPECT_EQ(active_dialog(f), std::nullopt) << "no dialog";
  const std::size_t account = f.nodes.size();
  f.nodes.push_back(node(R::Dialog, "Tollen account"));
  f.nodes.push_back(node(R::PushButton, "Sign in", int(account), 21));
  EXPECT_EQ(active_dialog(f), account);
  const std::size_t removal = f.nodes.size();
  f.nodes.push_back(node(R::Dialog, "Remove skin?", int(account)));  // opened from the first
  EXPECT_EQ(active_dialog(f), removal);
  f.nodes[removal].showing = false;
  EXPECT_EQ(active_dialog(f), account) << "one out of sight is not the one on top";
  f.active = false;
  EXPECT_EQ(active_dialog(f), std::nullopt) << "the window lost the focus";
}

// Widgets keep their identity by the toolkit's id, a group's name and a text's place in its
// group: the same widgets drawn in another order keep theirs, another group's do not.
TEST(AccessibleChanges, IdentityFollowsIdsGroupNamesAndPlaces) {
  std::vector<AccessibleNode> a = {node(R::Panel, "Settings"), node(R::Label, "Game", 0),
                                   node(R::PushButton, "Check files", 0, 5), node(R::Label, "Loader", 0)};
  std::vector<AccessibleNode> b = {node(R::Panel, "Settings"), node(R::PushButton, "Check files", 0, 5),
                                   node(R::Label, "Game, renamed", 0), node(R::Label, "Loader", 0)};
  std::vector<AccessibleNode> c = {node(R::Panel, "About"), node(R::Label, "Game", 0),
                                   node(R::PushButton, "Check files", 0, 5), node(R::Label, "Loader", 0)};
  const auto ka = keys_of(a), kb = keys_of(b), kc = keys_of(c);
  EXPECT_EQ(ka[0], kb[0]);
  EXPECT_EQ(ka[2], kb[1]) << "a control by its id";
  EXPECT_EQ(ka[1], kb[2]) << "a text by its place among its group's texts";
  EXPECT_EQ(ka[3], kb[3]);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NE(ka[i], kc[i]) << "another page's " << c[i].name;
}

// The pieces a reader reads a one-line text by, as a desktop toolkit cuts them.
TEST(AccessibleText, PiecesAtBeforeAndAfterAPlace) {
  using P = TextPiece;
  using W = TextWhere;
  struct Case {
    std::string text;
    int offset;
    P piece;
    W where;
    std::string expected;
  } cases[] = {
      {"Ada Lovelace", 1, P::Character, W::At, "d"},
      {"Ada Lovelace", 1, P::Character, W::Before, "A"},
      {"Ada Lovelace", 1, P::Character, W::After, "a"},
      {"Ada Lovelace", 12, P::Character, W::At, ""},
      {"Ada Lovelace", 0, P::Character, W::Before, ""},
      {"Ada Lovelace", 1, P::WordStart, W::At, "Ada "},
      {"Ada Lovelace", 3, P::WordStart, W::At, "Ada "},
      {"Ada Lovelace", 6, P::WordStart, W::At, "Lovelace"},
      {"Ada Lovelace", 12, P::WordStart, W::At, "Lovelace"},
      {"Ada Lovelace", 6, P::WordStart, W::Before, "Ada "},
      {"Ada Lovelace", 1, P::WordStart, W::After, "Lovelace"},
      {"Ada Lovelace", 6, P::WordStart, W::After, ""},
      {"Ada Lovelace", 1, P::WordEnd, W::At, "Ada"},
      {"Ada Lovelace", 3, P::WordEnd, W::At, " Lovelace"},
      {"Ada Lovelace", 6, P::WordEnd, W::Before, "Ada"},
      {"  ada_42 x", 0, P::WordStart, W::At, "  "},
      {"  ada_42 x", 4, P::WordStart, W::At, "ada_42 "},
      {"n\u00E4me ok", 2, P::WordStart, W::At, "n\u00E4me "},
      {"Hi. There it is", 6, P::SentenceStart, W::At, "There it is"},
      {"Hi. There it is", 1, P::SentenceStart, W::At, "Hi. "},
      {"Hi. There it is", 1, P::SentenceEnd, W::At, "Hi."},
      {"Hi. There it is", 5, P::Line, W::At, "Hi. There it is"},
      {"Hi. There it is", 5, P::Line, W::Before, ""},
      {"", 0, P::WordStart, W::At, ""},
      {"", 3, P::Line, W::At, ""},
      {"*****", -4, P::Character, W::At, "*"},
  };
  for (const Case& c : cases) {
    const TextSpan span = text_piece(c.text, c.offset, c.piece, c.where);
    EXPECT_EQ(text_between(c.text, span.start, span.end), c.expected)
        << "\"" << c.text << "\" at " << c.offset << " piece " << int(c.piece) << " where " << int(c.where);
  }
  EXPECT_EQ(character_count("n\u00E4me"), 4);
  EXPECT_EQ(text_between("n\u00E4me", 1, 3), "\u00E4m");
  EXPECT_EQ(text_between("n\u00E4me", 3, 99), "e");
}

// A reader's text is not trusted: a length past the text's end puts in the text alone, one that
// cuts a character short leaves it out, and text that is not UTF-8 is refused.
TEST(AccessibleText, AReadersTextIsCutToItsRealLengthAndMustBeUtf8) {
  struct Case {
    const char* text;
    int length;
    std::optional<std::string> taken;
  } cases[] = {
      {"abc", 100000000, "abc"},
      {"abc", -1, "abc"},
      {"abc", 2, "ab"},
      {"n\u00E4me", 2, "n"},  // a length in characters, as some clients count, cuts the letter
      {"n\u00E4me", 3, "n\u00E4"},
      {"\U0001F600!", 3, ""},
      {"", 5, ""},
      {nullptr, 5, ""},
      {"ab\xFF", 2, std::nullopt},  // refused whole, whatever the length
      {"\xC3", -1, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readers_text(c.text, c.length), c.taken) << (c.text ? c.text : "(null)") << " " << c.length;
}

// A key a reader takes is kept from the window with the characters it types and its release;
// a key the window holds down always reaches it when let go, whatever a reader says, so that no
// key stays down in the window.
TEST(ReaderKeys, ATakenKeyIsKeptFromTheWindowAndNoKeyStaysDown) {
  struct Event {
    int key, action;
    bool taken;
    bool kept, characters_kept;
  };
  const int TAB = GLFW_KEY_TAB, A = GLFW_KEY_A, P = GLFW_PRESS, R = GLFW_RELEASE, REP = GLFW_REPEAT;
  const std::vector<std::vector<Event>> cases = {
      // A reader's command: the press, its repeats and its release are the reader's.
      {{TAB, P, true, true, true}, {TAB, REP, true, true, true}, {TAB, R, false, true, false}},
      // A key for the window, whose release a reader says it takes: the window lets it go.
      {{A, P, false, false, false}, {A, R, true, false, false}},
      // Pressed for the window, then a repeat a reader takes: dropped, and the release still goes.
      {{A, P, false, false, false}, {A, REP, true, true, true}, {A, R, false, false, false}},
      // A release of a press neither saw (pressed before the window had the keyboard) goes on.
      {{A, R, false, false, false}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ReaderKeys keys;
    for (std::size_t k = 0; k < cases[i].size(); ++k) {
      const Event& e = cases[i][k];
      KeyQueue window, typed;
      keys.key(e.key, e.action, k + 1, {}, window);
      keys.release([&](std::uint64_t) { return std::optional(e.taken); }, {}, window);
      keys.character('x', {}, typed);
      EXPECT_EQ(window.empty(), e.kept) << "case " << i << " event " << k;
      EXPECT_EQ(typed.empty(), e.characters_kept) << "case " << i << " event " << k;
    }
  }
}

}  // namespace
}  // namespace loader::app::host
