#include "app/drawing/accessibility.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <string>
#include <utility>

namespace loader::app::a11y {

namespace {

// Where the keyboard was at the end of a frame: the control, the controls before and after it
// among its group's, and the group it lay in.
struct KeyboardPlace {
  std::uint32_t id = 0;
  std::uint32_t before = 0, after = 0;
  bool in_group = false;
  Role group_role = Role::Page;
  std::string group_name;
  std::string heir_work;  // the work it hands on when it goes away (none: empty)
};

// The nodes are kept from frame to frame and written over, so that a frame like the one
// before it allocates nothing for their texts.
struct Record {
  // The frame recorded: its toolkit context (a test makes one after another) and its count.
  const ImGuiContext* context = nullptr;
  int frame = -1;
  std::size_t count = 0;
  std::vector<Node> nodes;
  struct Open {
    std::size_t index;
    bool fit;  // its rectangle is its members'
  };
  std::vector<Open> groups;  // the groups open, innermost last
  std::deque<ReaderAction> waiting;
  int edits_frame = -1;
  std::vector<ReaderAction> edits;  // this frame's
  KeyboardPlace place;
  std::vector<std::size_t> stops;  // where the keyboard stops this frame, kept for its room
  // A reader's selection waiting for its field to take the typing, for a few frames more.
  std::optional<ReaderAction> selection;
  int selection_frames = 0;
  // Each course of work's last stage and the news it is telling, since when.
  struct News {
    std::optional<std::string> stage;
    std::string told;
    double since = 0;
  };
  std::map<std::string, News, std::less<>> news;
  // This frame's controls that carry on a work, and those that hand theirs on, by id.
  std::vector<std::pair<std::string, std::uint32_t>> carriers;
  std::vector<std::pair<std::uint32_t, std::string>> handers;
  bool typing = false;  // a field took the typing at the end of the last frame
  // The characters the keyboard typed so far, from 1 so that a field taking the typing tells a
  // count, and the frame whose typing was counted last.
  std::uint32_t typed = 1;
  int typed_frame = -1;
  int escape_frame = -1;  // the frame whose Escape is the page's
  // The description of the control with the keyboard as it came there, where it is kept.
  std::uint32_t steady_id = 0;
  std::string steady_description;

  Node& next() {
    if (count == nodes.size()) nodes.emplace_back();
    Node& n = nodes[count++];
    n.parent = groups.empty() ? -1 : int(groups.back().index);
    n.range = {};
    n.description.clear();
    n.expanded = false;
    n.busy = false;
    n.caret = -1;
    n.selection_start = n.selection_end = -1;
    n.level = 0;
    n.told_times = 0;
    n.typed = 0;
    n.labels.clear();
    n.described_by.clear();
    n.character_edges.clear();
    n.text_top = n.text_bottom = 0;
    return n;
  }
  std::span<const Node> view() const { return {nodes.data(), count}; }
};

// Only the GUI thread draws; each thread that has a context keeps a record of its own.
Record& current() {
  thread_local Record r;
  return r;
}

// A context's record goes with it: what one told, where its keyboard was and what it waited
// for mean nothing to a context made after it, which may even take the same address.
void forget_context(ImGuiContext* context, ImGuiContextHook*) {
  if (current().context == context) current() = Record{};
}

// This frame's record, started afresh when a new frame began.
Record& this_frame() {
  Record& r = current();
  const int frame = ImGui::GetFrameCount();
  if (GImGui != r.context && GImGui != nullptr &&
      std::ranges::none_of(GImGui->Hooks,
                           [](const ImGuiContextHook& h) { return h.Callback == forget_context; })) {
    r = Record{};
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = forget_context;
    ImGui::AddContextHook(GImGui, &hook);
  }
  if (frame != r.frame || GImGui != r.context) {
    r.frame = frame;
    r.context = GImGui;
    r.count = 0;
    r.groups.clear();
    r.carriers.clear();
    r.handers.clear();
  }
  return r;
}

bool have_context() {
  return ImGui::GetCurrentContext() != nullptr;
}

ImRect im(Rect r) {
  return ImRect(r.min.x, r.min.y, r.max.x, r.max.y);
}

// `in`: the window the widget lies in, where it is not the current one.
Node& add(Role role, std::string_view name, std::string_view value, bool selected, bool enabled, Rect rect,
          std::uint32_t id, const ImGuiWindow* in = nullptr) {
  const ImGuiContext& g = *GImGui;
  const ImGuiWindow* window = in != nullptr ? in : g.CurrentWindow;
  Node& n = this_frame().next();
  n.role = role;
  n.name.assign(name);
  n.value.assign(value);
  n.selected = selected;
  n.enabled = enabled;
  n.rect = rect;
  // Text takes no action and never has the keyboard, whatever item the toolkit laid out last.
  const bool control = is_control(role) && id != 0 && window != nullptr;
  n.id = control ? id : 0;
  n.window = control ? window->ID : 0;
  n.focused = control && g.NavId == id && g.NavWindow == window;
  n.shown = window == nullptr || window->ClipRect.Overlaps(im(rect));
  return n;
}

std::size_t count_chars(std::string_view s) {
  return std::size_t(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The byte where character `offset` starts; an offset past the end, or -1, is the end.
std::size_t byte_at(std::string_view s, int offset) {
  if (offset < 0) return s.size();
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((s[i] & 0xC0) != 0x80 && chars++ == std::size_t(offset)) return i;
  return s.size();
}

// Node `i` lies in node `group`, however deep.
bool inside(std::span<const Node> nodes, std::size_t i, std::size_t group) {
  for (int p = nodes[i].parent; p >= 0; p = nodes[std::size_t(p)].parent)
    if (std::size_t(p) == group) return true;
  return false;
}

// Node `i` is an item of an open combo box's list: it has words of its own and tells nothing of
// the row the box stands in.
bool in_open_list(std::span<const Node> nodes, std::size_t i) {
  for (int p = nodes[i].parent; p >= 0; p = nodes[std::size_t(p)].parent)
    if (nodes[std::size_t(p)].role == Role::ComboBox) return true;
  return false;
}

// Readers say a button's label and its own words both, but a slider, a field or a switch by its
// label alone: a row's title names those only where it says what they say (a custom size's
// "Window width" stays its own). A combo box is its row's, as a desktop toolkit's is.
bool labelled_by_row(const Node& n, std::string_view title) {
  switch (n.role) {
    case Role::ComboBox:
      return true;
    case Role::Button:
    case Role::Link:
      return n.name != title;
    default:
      return false;
  }
}

const Node* node_with_id(std::span<const Node> nodes, std::uint32_t id) {
  if (id == 0) return nullptr;
  const auto it = std::ranges::find(nodes, id, &Node::id);
  return it != nodes.end() ? &*it : nullptr;
}

// The window scrolls the rectangle into sight (and each area it lies in, it), from the next
// frame on, as the toolkit's own keyboard moves do.
void scroll_into_sight(ImGuiWindow* window, Rect rect) {
  if (window != nullptr && rect.width() >= 0 && rect.height() > 0) ImGui::ScrollToRect(window, im(rect));
}

// The keyboard moves to `n`, scrolled into sight; `ring` shows the toolkit's ring around it,
// else the ring stays as it was (shown while the keyboard is in use, so that Enter and Space act
// where it lands).
void keyboard_to(const Node& n, bool ring) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = ImGui::FindWindowByID(n.window);
  if (window == nullptr) return;
  const bool ring_hidden = g.NavDisableHighlight;
  if (g.ActiveId != 0 && g.ActiveId != n.id) ImGui::ClearActiveID();
  ImGui::FocusWindow(window);
  ImGui::SetFocusID(n.id, window);
  g.NavDisableHighlight = ring_hidden;
  if (ring) {
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
  }
  scroll_into_sight(window, n.rect);
}

// The keyboard moves to `n` as Tab moves it: ringed, and a text field reached so takes the
// typing.
void tab_to(const Node& n) {
  ImGuiContext& g = *GImGui;
  keyboard_to(n, true);
  if (g.NavId == n.id && (n.role == Role::TextField || n.role == Role::PasswordField)) {
    g.NavNextActivateId = n.id;
    g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
  }
}

// Home and End mean the ends of what the keyboard is in, as in a desktop toolkit: a slider takes
// them itself and a field's caret uses them, a list's first and last item here. Elsewhere the
// toolkit would take the keyboard to the top or bottom of the whole window, to its own title
// buttons: there they do nothing.
void home_and_end(std::span<const Node> nodes) {
  ImGuiContext& g = *GImGui;
  const ImGuiIO& io = g.IO;
  const bool home = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Home));
  const bool end = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_End));
  if (home == end || io.KeyCtrl || io.KeyAlt || io.KeySuper) return;
  if (g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_ScrollToEdgeY) != 0)
    ImGui::NavMoveRequestCancel();
  if (g.ActiveId != 0 || g.NavId == 0) return;
  const Node* at = node_with_id(nodes, g.NavId);
  if (at == nullptr || at->parent < 0) return;
  const Role list = nodes[std::size_t(at->parent)].role;
  if (list != Role::ComboBox && list != Role::List && list != Role::Grid) return;
  const Node* target = nullptr;
  for (const Node& n : nodes) {
    if (n.parent != at->parent || n.role != Role::Selectable || !n.enabled || n.id == 0) continue;
    target = &n;
    if (home) break;
  }
  if (target != nullptr && target != at) keyboard_to(*target, true);
}

// The controls the keyboard stops at: the open dialog's while one is open.
// An item of a grid (the Wardrobe's tiles).
bool in_grid(std::span<const Node> nodes, const Node& n) {
  return n.parent >= 0 && nodes[std::size_t(n.parent)].role == Role::Grid;
}

void keyboard_stops(std::span<const Node> nodes, std::vector<std::size_t>& stops) {
  std::optional<std::size_t> dialog;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].role == Role::Dialog) dialog = i;
  stops.clear();
  auto usable = [&](std::size_t i) {
    return is_control(nodes[i].role) && nodes[i].enabled && nodes[i].id != 0 &&
           (!dialog || inside(nodes, i, *dialog));
  };
  // A grid is one stop, as a desktop toolkit's table is, and the arrows move inside it: Tab
  // stops at the item the keyboard is on, else the one chosen, else the first.
  std::vector<std::pair<int, std::size_t>> grid_stop;  // (the grid, its stop)
  auto rank = [&](std::size_t i) { return nodes[i].focused ? 2 : nodes[i].selected ? 1 : 0; };
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!usable(i) || !in_grid(nodes, nodes[i])) continue;
    const auto it = std::ranges::find(grid_stop, nodes[i].parent, &std::pair<int, std::size_t>::first);
    if (it == grid_stop.end())
      grid_stop.emplace_back(nodes[i].parent, i);
    else if (rank(i) > rank(it->second))
      it->second = i;
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!usable(i)) continue;
    if (in_grid(nodes, nodes[i]) &&
        std::ranges::find(grid_stop, std::pair<int, std::size_t>{nodes[i].parent, i}) == grid_stop.end())
      continue;
    stops.push_back(i);
  }
}

bool same_group(std::span<const Node> nodes, const Node& n, const KeyboardPlace& place) {
  if (n.parent < 0) return !place.in_group;
  const Node& group = nodes[std::size_t(n.parent)];
  return place.in_group && group.role == place.group_role && group.name == place.group_name;
}

// A control the keyboard was on left the record and another took its place among its group's
// (a button that turned into a confirmation): the keyboard goes to that one. A control that
// left none in its place (a button that turned into a progress bar) leaves the keyboard be.
void hand_on_vanished(std::span<const Node> nodes, const std::vector<std::size_t>& stops,
                      const KeyboardPlace& place) {
  bool after_before = place.before == 0;
  for (std::size_t i : stops) {
    const Node& n = nodes[i];
    if (!same_group(nodes, n, place)) continue;
    if (after_before) {
      if (n.id != place.after) keyboard_to(n, false);
      return;
    }
    after_before = n.id == place.before;
  }
}

// A control that went away with none in its place hands the keyboard to the control that
// carries on its work, when one is recorded.
void hand_to_heir(std::span<const Node> nodes, const Record& r) {
  if (r.place.heir_work.empty()) return;
  const auto carrier =
      std::ranges::find(r.carriers, r.place.heir_work, &std::pair<std::string, std::uint32_t>::first);
  if (carrier == r.carriers.end()) return;
  if (const Node* n = node_with_id(nodes, carrier->second)) keyboard_to(*n, false);
}

// Notes where the keyboard is, written over the last frame's place (a frame like the one before
// allocates nothing).
void note_place(KeyboardPlace& place, std::span<const Node> nodes, const std::vector<std::size_t>& stops,
                const Record& r, std::uint32_t id) {
  place.id = place.before = place.after = 0;
  place.in_group = false;
  place.heir_work.clear();
  const Node* at = node_with_id(nodes, id);
  if (at == nullptr) return;
  place.id = id;
  const auto hands = std::ranges::find(r.handers, id, &std::pair<std::uint32_t, std::string>::first);
  if (hands != r.handers.end()) place.heir_work.assign(hands->second);
  if (at->parent >= 0) {
    const Node& group = nodes[std::size_t(at->parent)];
    place.in_group = true;
    place.group_role = group.role;
    place.group_name.assign(group.name);
  }
  bool past = false;
  for (std::size_t i : stops) {
    if (nodes[i].parent != at->parent) continue;
    if (past) {
      place.after = nodes[i].id;
      break;
    }
    if (nodes[i].id == id)
      past = true;
    else
      place.before = nodes[i].id;
  }
}

// The control's description as the keyboard came to it, for as long as the keyboard stays there.
void keep_steady_description(Record& r, Node& n) {
  if (!n.focused) {
    if (r.steady_id == n.id) r.steady_id = 0;
    return;
  }
  if (r.steady_id == n.id) {
    n.description.assign(r.steady_description);
  } else {
    r.steady_id = n.id;
    r.steady_description.assign(n.description);
  }
}

// A page switch is told by the shown page's tab, whose description is the page's name. A page
// without a control the keyboard could reach to hear the rest is told whole there: its words.
void tell_page_on_its_tab(Record& r, std::size_t page) {
  const std::span<const Node> nodes = r.view();
  std::optional<std::size_t> tab;
  for (std::size_t i = 0; i < page; ++i)
    if (nodes[i].role == Role::PageTab && nodes[i].selected) tab = i;
  if (!tab) return;
  // Everything recorded since the page began is drawn on it (a card beside it for readers too).
  bool controls = false;
  for (std::size_t i = page + 1; i < nodes.size() && !controls; ++i) controls = is_control(nodes[i].role);
  // The page's name first, unless its heading says it.
  std::string words = controls ? std::string() : nodes[page].name;
  for (std::size_t i = page + 1; i < nodes.size() && !controls; ++i) {
    const Node& n = nodes[i];
    if ((n.role != Role::Label && n.role != Role::Heading && n.role != Role::Notice) || n.name.empty())
      continue;
    if (n.name == words) continue;
    if (!words.empty()) words += words == nodes[page].name ? ". " : " ";
    words += n.name;
  }
  if (!words.empty()) r.nodes[*tab].description = std::move(words);
  // Told as the page is shown, and not again while the keyboard rests on its tab: a text that
  // changes by the clock alone ("last played 3 minutes ago") is no new page.
  keep_steady_description(r, r.nodes[*tab]);
}

// An open combo box's list is a menu: its selected item is the one highlighted, where the keyboard
// is, as a desktop toolkit's is, and readers say "not selected" of any other they land on. Until
// the keyboard reaches the list (the frame it opens), the item chosen is the highlighted one.
void select_highlighted(Record& r, std::size_t combo) {
  const std::span<Node> items(r.nodes.data() + combo + 1, r.count - combo - 1);
  auto own = [&](const Node& n) { return n.parent == int(combo); };
  const bool keyboard_in = std::ranges::any_of(items, [&](const Node& n) { return own(n) && n.focused; });
  if (!keyboard_in) return;
  for (Node& n : items)
    if (own(n)) n.selected = n.focused;
}

}  // namespace

bool is_control(Role r) {
  switch (r) {
    case Role::Button:
    case Role::Link:
    case Role::Selectable:
    case Role::Switch:
    case Role::Slider:
    case Role::ComboBox:
    case Role::TextField:
    case Role::PasswordField:
    case Role::PageTab:
    case Role::Choice:
      return true;
    default:
      return false;
  }
}

void record(Role role, std::string_view name, std::string_view value, bool selected, bool enabled) {
  if (!have_context()) return;
  const ImGuiContext& g = *GImGui;
  const ImRect& r = g.LastItemData.Rect;
  add(role, name, value, selected, enabled, {{r.Min.x, r.Min.y}, {r.Max.x, r.Max.y}}, g.LastItemData.ID);
}

void record_at(Role role, std::string_view name, Rect rect, std::uint32_t id, bool selected, bool enabled) {
  if (!have_context()) return;
  add(role, name, {}, selected, enabled, rect, id);
}

void record_slider(std::string_view name, std::string_view value, Range range) {
  if (!have_context()) return;
  record(Role::Slider, name, value);
  this_frame().nodes[this_frame().count - 1].range = range;
}

void record_text_field(std::string_view name, std::string_view text, bool password) {
  if (!have_context()) return;
  const std::size_t chars = count_chars(text);
  // A password is told by its length alone, as it is drawn.
  if (password)
    record(Role::PasswordField, name, std::string(chars, '*'));
  else
    record(Role::TextField, name, text);
  Node& n = this_frame().nodes[this_frame().count - 1];
  n.caret = int(chars);
  const ImGuiContext& g = *GImGui;
  float scroll = 0;
  // A field the keyboard stays on after it stopped taking the typing (Escape) keeps its caret and
  // selection, as far as readers hear, as a desktop toolkit's field does: readers would otherwise
  // hear its text unselected as the keyboard stays.
  if (const ImGuiInputTextState* state = ImGui::GetInputTextState(n.id);
      state != nullptr && (g.ActiveId == n.id || n.focused)) {
    n.caret = std::clamp(state->Stb.cursor, 0, int(chars));
    const int a = std::clamp(std::min(state->Stb.select_start, state->Stb.select_end), 0, int(chars));
    const int b = std::clamp(std::max(state->Stb.select_start, state->Stb.select_end), 0, int(chars));
    if (a != b) {
      n.selection_start = a;
      n.selection_end = b;
    }
  }
  if (const ImGuiInputTextState* state = ImGui::GetInputTextState(n.id);
      state != nullptr && g.ActiveId == n.id) {
    scroll = state->ScrollX;
    // The characters typed went to this field, which takes the typing.
    n.typed = current().typed;
  }
  // Where the characters are drawn: from the frame's padding, moved by the field's scrolling,
  // each as wide as the toolkit measures it (a password's as its stars).
  const ImVec2 pad = g.Style.FramePadding;
  float x = n.rect.min.x + pad.x - scroll;
  n.text_top = n.rect.min.y + pad.y;
  n.text_bottom = n.text_top + g.FontSize;
  const std::string_view shown = n.value;
  n.character_edges.reserve(chars + 1);
  const char* p = shown.data();
  const char* end = shown.data() + shown.size();
  n.character_edges.push_back(x);
  while (p < end) {
    unsigned c = 0;
    const int len = ImTextCharFromUtf8(&c, p, end);
    if (len <= 0) break;
    x += ImGui::CalcTextSize(p, p + len).x;
    p += len;
    n.character_edges.push_back(x);
  }
}

void show_last_as_typed(std::string_view text) {
  if (!have_context()) return;
  Record& r = this_frame();
  if (r.count == 0 || r.nodes[r.count - 1].role != Role::TextField) return;
  Node& n = r.nodes[r.count - 1];
  n.value.assign(text);
  n.caret = int(count_chars(text));
  n.selection_start = n.selection_end = -1;
}

void record_combo(std::string_view name, std::string_view value, Rect rect, std::uint32_t id, bool open) {
  if (!have_context()) return;
  // While its list is open the toolkit draws in the list's window: the box still lies in the
  // window that opened it, in sight as it was.
  const ImGuiWindow* current = GImGui->CurrentWindow;
  const ImGuiWindow* window =
      open && current != nullptr && current->ParentWindow != nullptr ? current->ParentWindow : current;
  Node& n = add(Role::ComboBox, name, value, false, true, rect, id, window);
  n.expanded = open;
  Record& r = this_frame();
  if (open) r.groups.push_back({r.count - 1, false});
}

void name_last(std::string_view name) {
  if (!have_context() || this_frame().count == 0) return;
  this_frame().nodes[this_frame().count - 1].name.assign(name);
}

void describe_last(std::string_view description) {
  if (!have_context() || this_frame().count == 0) return;
  this_frame().nodes[this_frame().count - 1].description.assign(description);
}

void level_last(int level) {
  if (!have_context() || this_frame().count == 0) return;
  this_frame().nodes[this_frame().count - 1].level = level;
}

std::size_t next_place() {
  return have_context() ? this_frame().count : 0;
}

int last_place() {
  return have_context() ? int(this_frame().count) - 1 : -1;
}

void tie_controls(std::size_t first, int label, std::string_view description, int hint) {
  if (!have_context()) return;
  Record& r = this_frame();
  const std::span<const Node> nodes = r.view();
  for (std::size_t i = first; i < r.count; ++i) {
    Node& n = r.nodes[i];
    if (in_open_list(nodes, i)) continue;
    if (n.role == Role::Group && label >= 0 && n.name == r.nodes[std::size_t(label)].name)
      n.labels.assign(1, label);
    if (!is_control(n.role)) continue;
    if (label >= 0 && labelled_by_row(n, r.nodes[std::size_t(label)].name)) n.labels.assign(1, label);
    if (n.description.empty()) n.description.assign(description);
    if (hint >= 0 && n.description == description) n.described_by.assign(1, hint);
  }
}

void keep_description_under_keyboard(std::size_t first) {
  if (!have_context()) return;
  Record& r = this_frame();
  for (std::size_t i = first; i < r.count; ++i)
    if (is_control(r.nodes[i].role) && r.nodes[i].id != 0) keep_steady_description(r, r.nodes[i]);
}

void told_times_last(std::uint32_t times) {
  if (!have_context()) return;
  Record& r = this_frame();
  if (r.count > 0 && r.nodes[r.count - 1].role == Role::Notice) r.nodes[r.count - 1].told_times = times;
}

void group_busy() {
  if (!have_context() || this_frame().groups.empty()) return;
  Record& r = this_frame();
  r.nodes[r.groups.back().index].busy = true;
}

void name_group(std::string_view name) {
  if (!have_context() || this_frame().groups.empty()) return;
  Record& r = this_frame();
  r.nodes[r.groups.back().index].name.assign(name);
}

void group_beside_page() {
  if (!have_context() || this_frame().groups.empty()) return;
  Record& r = this_frame();
  Node& group = r.nodes[r.groups.back().index];
  for (int p = group.parent; p >= 0; p = r.nodes[std::size_t(p)].parent)
    if (r.nodes[std::size_t(p)].role == Role::Page) {
      group.parent = r.nodes[std::size_t(p)].parent;
      return;
    }
}

void label_group(std::initializer_list<int> labels) {
  if (!have_context() || this_frame().groups.empty()) return;
  Record& r = this_frame();
  r.nodes[r.groups.back().index].labels.assign(labels);
}

void describe_group(std::string_view description) {
  if (!have_context() || this_frame().groups.empty()) return;
  Record& r = this_frame();
  r.nodes[r.groups.back().index].description.assign(description);
}

void carries_work(std::string_view work) {
  if (!have_context()) return;
  Record& r = this_frame();
  if (r.count > 0 && r.nodes[r.count - 1].id != 0) r.carriers.emplace_back(work, r.nodes[r.count - 1].id);
}

void hands_work_to(std::string_view work) {
  if (!have_context()) return;
  Record& r = this_frame();
  if (r.count > 0 && r.nodes[r.count - 1].id != 0) r.handers.emplace_back(r.nodes[r.count - 1].id, work);
}

void record_news(std::string_view course, std::optional<std::string_view> stage, std::string_view ending,
                 Rect rect, bool quiet) {
  constexpr double NEWS_SECONDS = 6;
  if (!have_context()) return;
  Record& r = this_frame();
  auto it = r.news.find(course);
  if (it == r.news.end()) it = r.news.emplace(std::string(course), Record::News{}).first;
  Record::News& n = it->second;
  const double now = ImGui::GetTime();
  if (stage && (!n.stage || *n.stage != *stage)) {
    n.told.assign(*stage);
    n.since = now;
  } else if (!stage && n.stage) {
    n.told.assign(ending);
    n.since = now;
  }
  if (!stage)
    n.stage.reset();
  else if (n.stage)
    n.stage->assign(*stage);
  else
    n.stage.emplace(*stage);
  if (quiet) n.told.clear();
  if (!n.told.empty() && now - n.since < NEWS_SECONDS) add(Role::Notice, n.told, {}, false, true, rect, 0);
}

void begin_group(Role role, std::string_view name, std::optional<Rect> rect) {
  if (!have_context()) return;
  Record& r = this_frame();
  Node& n = r.next();
  n.role = role;
  n.name.assign(name);
  n.value.clear();
  n.selected = false;
  n.enabled = true;
  n.focused = false;
  const ImGuiWindow* window = GImGui->CurrentWindow;
  // A window the toolkit hides this frame (a dialog sizing itself as it first shows) shows
  // nothing yet: it is told once it shows, with all it holds in sight.
  n.shown = rect && (window == nullptr || (!window->Hidden && window->ClipRect.Overlaps(im(*rect))));
  n.rect = rect.value_or(Rect{});
  n.id = 0;
  n.window = 0;
  r.groups.push_back({r.count - 1, !rect});
}

void end_group() {
  if (!have_context()) return;
  Record& r = this_frame();
  if (r.groups.empty()) return;
  const Record::Open open = r.groups.back();
  r.groups.pop_back();
  if (r.nodes[open.index].role == Role::Page) tell_page_on_its_tab(r, open.index);
  if (r.nodes[open.index].role == Role::ComboBox) select_highlighted(r, open.index);
  if (!open.fit) return;
  Node& group = r.nodes[open.index];
  bool first = true;
  for (std::size_t i = open.index + 1; i < r.count; ++i) {
    const Node& n = r.nodes[i];
    if (n.rect.width() <= 0 && n.rect.height() <= 0) continue;
    group.rect =
        first ? n.rect
              : Rect{{std::min(group.rect.min.x, n.rect.min.x), std::min(group.rect.min.y, n.rect.min.y)},
                     {std::max(group.rect.max.x, n.rect.max.x), std::max(group.rect.max.y, n.rect.max.y)}};
    group.shown |= n.shown;
    first = false;
  }
}

void apply_text_edit(std::string& text, const TextEdit& e) {
  switch (e.kind) {
    case TextEdit::Kind::Replace:
      text = e.text;
      break;
    case TextEdit::Kind::Insert:
      text.insert(byte_at(text, e.start), e.text);
      break;
    case TextEdit::Kind::Delete: {
      const std::size_t from = byte_at(text, e.start), to = byte_at(text, e.end);
      if (to > from) text.erase(from, to - from);
      break;
    }
    case TextEdit::Kind::Select:
      break;
  }
}

void queue_reader_action(ReaderAction action) {
  current().waiting.push_back(std::move(action));
}

bool run_reader_actions() {
  if (!have_context()) return false;
  ImGuiContext& g = *GImGui;
  Record& r = current();
  r.edits.clear();
  r.edits_frame = g.FrameCount;
  // The last frame's record, not yet written over: where each control lies.
  const std::span<const Node> last = r.view();
  while (!r.waiting.empty()) {
    ReaderAction a = std::move(r.waiting.front());
    r.waiting.pop_front();
    // A reader's selection waits for its field to take the typing, which it is asked to.
    if (a.kind == ReaderAction::Kind::Edit && a.edit.kind == TextEdit::Kind::Select) {
      if (g.ActiveId != a.item) {
        Node target{};
        if (const Node* n = node_with_id(last, a.item)) target = *n;
        target.id = a.item;
        target.window = a.window;
        tab_to(target);
      }
      r.selection = std::move(a);
      r.selection_frames = 4;
      continue;
    }
    if (a.kind == ReaderAction::Kind::Edit) {
      r.edits.push_back(std::move(a));
      continue;
    }
    Node target{};
    if (const Node* n = node_with_id(last, a.item)) target = *n;
    target.id = a.item;
    target.window = a.window;
    // A reader moves the keyboard as Tab does.
    if (a.kind == ReaderAction::Kind::Focus) {
      tab_to(target);
      continue;
    }
    // The keyboard's place moves to the widget, as a reader expects; the toolkit also lays out
    // a widget there when it is scrolled out of sight, so the activation reaches it. Later
    // actions wait for the frames after it.
    keyboard_to(target, false);
    ImGui::ActivateItem(a.item);
    break;
  }
  return !r.waiting.empty() || r.selection.has_value();
}

std::vector<TextEdit> take_text_edits(std::uint32_t id) {
  std::vector<TextEdit> out;
  if (!have_context()) return out;
  Record& r = current();
  if (r.edits_frame != ImGui::GetFrameCount() || id == 0) return out;
  for (auto it = r.edits.begin(); it != r.edits.end();) {
    if (it->item == id) {
      out.push_back(std::move(it->edit));
      it = r.edits.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::optional<TextEdit> take_selection(std::uint32_t id, bool typing) {
  if (!have_context()) return std::nullopt;
  Record& r = current();
  if (!r.selection || r.selection->item != id) return std::nullopt;
  if (typing) {
    TextEdit e = std::move(r.selection->edit);
    r.selection.reset();
    return e;
  }
  if (--r.selection_frames <= 0) r.selection.reset();
  return std::nullopt;
}

std::optional<double> take_value() {
  if (!have_context()) return std::nullopt;
  std::optional<double> value;
  for (const TextEdit& e : take_text_edits(ImGui::GetItemID())) {
    double v = 0;
    const auto [end, ec] = std::from_chars(e.text.data(), e.text.data() + e.text.size(), v);
    if (e.kind == TextEdit::Kind::Replace && ec == std::errc() && end == e.text.data() + e.text.size() &&
        !std::isnan(v))
      value = v;
  }
  return value;
}

void settle_keyboard() {
  if (!have_context()) return;
  ImGuiContext& g = *GImGui;
  Record& r = current();
  const std::span<const Node> nodes = frame_nodes();
  std::vector<std::size_t>& stops = r.stops;
  keyboard_stops(nodes, stops);

  if (g.NavId != 0 && g.NavId == r.place.id) {
    const Node* at = node_with_id(nodes, g.NavId);
    if (at == nullptr) hand_on_vanished(nodes, stops, r.place);
    // A control gone, or one that can no longer be used (a card's Play once the game starts),
    // hands the keyboard to the control that carries on its work.
    if (g.NavId == r.place.id && (at == nullptr || !at->enabled)) hand_to_heir(nodes, r);
  }

  const ImGuiIO& io = g.IO;
  if (!io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab)) && !stops.empty()) {
    if (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) ImGui::NavMoveRequestCancel();
    const ImGuiID at = g.ActiveId != 0 ? g.ActiveId : g.NavId;
    const auto here = std::ranges::find_if(stops, [&](std::size_t i) { return nodes[i].id == at; });
    const std::size_t n = stops.size();
    std::size_t k = 0;
    if (here != stops.end()) {
      k = (std::size_t(here - stops.begin()) + (io.KeyShift ? n - 1 : 1)) % n;
    } else if (const Node* on = node_with_id(nodes, at)) {
      // On a control that is no stop (one greyed out under the keyboard): on from its place.
      const auto index = std::size_t(on - nodes.data());
      const auto next = std::ranges::upper_bound(stops, index);
      if (io.KeyShift)
        k = next == stops.begin() ? n - 1 : std::size_t(next - stops.begin()) - 1;
      else
        k = next == stops.end() ? 0 : std::size_t(next - stops.begin());
    } else {
      k = io.KeyShift ? n - 1 : 0;
    }
    tab_to(nodes[stops[k]]);
  }
  home_and_end(nodes);
  note_place(r.place, nodes, stops, r, g.NavId);
  r.typing = g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
}

void arrows_move_along(std::size_t first) {
  if (!have_context()) return;
  ImGuiContext& g = *GImGui;
  const ImGuiIO& io = g.IO;
  if (io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper || g.ActiveId != 0) return;
  const bool left = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow));
  const bool right = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow));
  if (left == right) return;
  const std::span<const Node> nodes = this_frame().view();
  std::vector<std::size_t> along;
  std::optional<std::size_t> here;
  for (std::size_t i = first; i < nodes.size(); ++i) {
    if (!is_control(nodes[i].role) || !nodes[i].enabled || nodes[i].id == 0) continue;
    if (nodes[i].focused) here = along.size();
    along.push_back(i);
  }
  if (!here) return;
  ImGui::NavMoveRequestCancel();
  if (left && *here > 0) keyboard_to(nodes[along[*here - 1]], true);
  if (right && *here + 1 < along.size()) keyboard_to(nodes[along[*here + 1]], true);
}

void take_escape() {
  if (!have_context()) return;
  ImGuiContext& g = *GImGui;
  Record& r = current();
  const ImGuiIO& io = g.IO;
  if (io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper ||
      !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) || r.typing)
    return;
  // The last frame's record, not yet written over: a dialog or an open list takes Escape itself.
  const std::span<const Node> last = r.view();
  if (std::ranges::any_of(last, [](const Node& n) { return n.role == Role::Dialog || n.expanded; })) return;
  r.escape_frame = g.FrameCount;
  if (g.NavId == r.place.id) return;
  if (const Node* n = node_with_id(last, r.place.id)) keyboard_to(*n, false);
}

void count_typing() {
  if (!have_context()) return;
  const ImGuiContext& g = *GImGui;
  Record& r = current();
  if (r.typed_frame == g.FrameCount) return;
  r.typed_frame = g.FrameCount;
  r.typed += std::uint32_t(g.IO.InputQueueCharacters.Size);
}

std::uint32_t typed_count() {
  return have_context() ? current().typed : 0;
}

bool escape_for_page() {
  return have_context() && current().escape_frame == ImGui::GetFrameCount();
}

std::span<const Node> frame_nodes() {
  if (!have_context()) return {};
  const Record& r = current();
  if (r.frame != ImGui::GetFrameCount() || r.context != GImGui) return {};
  return r.view();
}

const Node* find(Role role, std::string_view name) {
  for (const Node& n : frame_nodes())
    if (n.role == role && n.name == name) return &n;
  return nullptr;
}

}  // namespace loader::app::a11y
