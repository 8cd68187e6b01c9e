#include "app/host/accessibility_bridge.hpp"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/host/accessible_changes.hpp"
#include "app/host/accessible_text.hpp"
#include "app/state/jobs.hpp"
#include "core/step_seam.hpp"

// ATK is a GObject library: its objects are C structs with class tables of function pointers,
// made here the way its C users make them. Everything below the shared state runs on the
// bridge's thread, the only thread that runs GLib's default main context in this process.

namespace loader::app::host {

struct AccessibilityBridge::Shared {
  std::mutex mutex;
  std::optional<AccessibleFrame> pending;  // the newest frame not yet taken in by the bridge
  bool wake_queued = false;
  void* tree = nullptr;  // set while the bridge is on the bus and takes frames in
  bool gave_up = false;  // no bus: frames are not kept
  std::vector<ReaderAction> actions;
  std::shared_ptr<RepaintSignal> repaint;
  std::atomic<bool> stopping = false;
  // Keys for the readers' key listeners, in turn: those handed over and not yet told, with
  // their numbers; how many were handed over; every key up to `keys_answered` is answered (or
  // dropped), and the answers the window has not taken yet, by number.
  std::deque<std::pair<std::uint64_t, KeyStroke>> keys;
  std::uint64_t keys_handed = 0, keys_answered = 0;
  std::map<std::uint64_t, bool> answers;
  std::condition_variable key_answered;
  std::atomic<int> key_listeners = 0;
};

namespace {

// What one accessible stands for: the application, its frame, or a recorded widget.
enum class Kind : int { Application, Frame, Widget };

struct Tree;

struct Accessible {
  AtkObject parent;
  Tree* tree;
  Kind kind;
  std::size_t index;  // the widget's place in the tree's frame
};
struct AccessibleClass {
  AtkObjectClass parent_class;
};

// The bridge thread's copy of the last frame, with an accessible for each widget and the
// identity it is kept by.
struct Tree {
  std::shared_ptr<AccessibilityBridge::Shared> shared;
  AccessibleFrame frame;
  AtkObject* application = nullptr;
  AtkObject* window = nullptr;
  std::vector<AtkObject*> widgets;
  std::vector<std::uint64_t> keys;
  // Changes of a text told later, as typed characters came (TypingPace), in order: each with
  // its moment and a reference to its accessible.
  struct Later {
    std::chrono::steady_clock::time_point at;
    AtkObject* object;
    Told told;
  };
  TypingPace pace;
  std::deque<Later> later;
  guint later_source = 0;
  // The listeners are being told a key: the desktop's bridge waits for their answer in a loop of
  // its own, which may run this thread's other work, a new round of telling too.
  bool telling_keys = false;

  std::vector<std::size_t> children_of(int owner) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < frame.nodes.size(); ++i)
      if (frame.nodes[i].parent == owner) out.push_back(i);
    return out;
  }
};

Tree* the_tree = nullptr;  // read by ATK's root query, on the bridge thread only

AtkRole atk_role(AccessibleRole r) {
  switch (r) {
    case AccessibleRole::PushButton:
      return ATK_ROLE_PUSH_BUTTON;
    case AccessibleRole::Link:
      return ATK_ROLE_LINK;
    case AccessibleRole::Label:
      return ATK_ROLE_LABEL;
    case AccessibleRole::Heading:
      return ATK_ROLE_HEADING;
    case AccessibleRole::ProgressBar:
      return ATK_ROLE_PROGRESS_BAR;
    case AccessibleRole::ListItem:
      return ATK_ROLE_LIST_ITEM;
    case AccessibleRole::ToggleButton:
      return ATK_ROLE_TOGGLE_BUTTON;
    case AccessibleRole::Slider:
      return ATK_ROLE_SLIDER;
    case AccessibleRole::ComboBox:
      return ATK_ROLE_COMBO_BOX;
    case AccessibleRole::Entry:
      return ATK_ROLE_ENTRY;
    case AccessibleRole::PasswordEntry:
      return ATK_ROLE_PASSWORD_TEXT;
    case AccessibleRole::Image:
      return ATK_ROLE_IMAGE;
    case AccessibleRole::Dialog:
      return ATK_ROLE_DIALOG;
    case AccessibleRole::Notification:
      return ATK_ROLE_NOTIFICATION;
    case AccessibleRole::PageTab:
      return ATK_ROLE_PAGE_TAB;
    case AccessibleRole::PageTabList:
      return ATK_ROLE_PAGE_TAB_LIST;
    case AccessibleRole::Panel:
      return ATK_ROLE_PANEL;
    case AccessibleRole::RadioButton:
      return ATK_ROLE_RADIO_BUTTON;
    case AccessibleRole::List:
      return ATK_ROLE_LIST_BOX;
    case AccessibleRole::Table:
      return ATK_ROLE_TABLE;
    case AccessibleRole::TableCell:
      return ATK_ROLE_TABLE_CELL;
  }
  return ATK_ROLE_UNKNOWN;
}

std::optional<double> number(const std::string& text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

Accessible* self(gpointer p) {
  return static_cast<Accessible*>(p);
}

const AccessibleNode* node_of(gpointer p) {
  Accessible* a = self(p);
  if (a->kind != Kind::Widget || a->tree == nullptr || a->index >= a->tree->frame.nodes.size())
    return nullptr;
  return &a->tree->frame.nodes[a->index];
}

// --- AtkObject -------------------------------------------------------------------------

gint n_children(AtkObject* o) {
  Accessible* a = self(o);
  if (a->tree == nullptr) return 0;
  switch (a->kind) {
    case Kind::Application:
      return 1;
    case Kind::Frame:
      return gint(a->tree->children_of(-1).size());
    case Kind::Widget:
      return gint(a->tree->children_of(int(a->index)).size());
  }
  return 0;
}

AtkObject* ref_child(AtkObject* o, gint i) {
  Accessible* a = self(o);
  if (a->tree == nullptr || i < 0) return nullptr;
  if (a->kind == Kind::Application) return i == 0 ? ATK_OBJECT(g_object_ref(a->tree->window)) : nullptr;
  auto children = a->tree->children_of(a->kind == Kind::Frame ? -1 : int(a->index));
  if (std::size_t(i) >= children.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(a->tree->widgets[children[std::size_t(i)]]));
}

gint index_in_parent(AtkObject* o) {
  Accessible* a = self(o);
  if (a->tree == nullptr) return -1;
  if (a->kind == Kind::Application) return -1;
  if (a->kind == Kind::Frame) return 0;
  auto siblings = a->tree->children_of(a->tree->frame.nodes[a->index].parent);
  for (std::size_t k = 0; k < siblings.size(); ++k)
    if (siblings[k] == a->index) return gint(k);
  return -1;
}

void add_widget_states(AtkStateSet* set, const AccessibleNode& n) {
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  if (n.showing) atk_state_set_add_state(set, ATK_STATE_SHOWING);
  if (n.enabled) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (n.item != 0) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  if (n.focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (n.busy) atk_state_set_add_state(set, ATK_STATE_BUSY);
  switch (n.role) {
    case AccessibleRole::ListItem:
    case AccessibleRole::TableCell:
    case AccessibleRole::PageTab:
      atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
      if (n.selected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
      break;
    case AccessibleRole::ToggleButton:
    case AccessibleRole::RadioButton:
      atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
      if (n.selected) atk_state_set_add_state(set, ATK_STATE_CHECKED);
      break;
    case AccessibleRole::ComboBox:
      atk_state_set_add_state(set, ATK_STATE_EXPANDABLE);
      if (n.expanded) atk_state_set_add_state(set, ATK_STATE_EXPANDED);
      break;
    case AccessibleRole::Entry:
    case AccessibleRole::PasswordEntry:
      atk_state_set_add_state(set, ATK_STATE_EDITABLE);
      atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
      break;
    case AccessibleRole::Dialog:
      atk_state_set_add_state(set, ATK_STATE_MODAL);
      break;
    default:
      break;
  }
}

AtkStateSet* ref_state_set(AtkObject* o) {
  AtkStateSet* set = atk_state_set_new();
  Accessible* a = self(o);
  if (a->tree == nullptr) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  if (a->kind == Kind::Frame) {
    for (AtkStateType s :
         {ATK_STATE_VISIBLE, ATK_STATE_SHOWING, ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_RESIZABLE})
      atk_state_set_add_state(set, s);
    if (a->tree->frame.active) atk_state_set_add_state(set, ATK_STATE_ACTIVE);
  } else if (const AccessibleNode* n = node_of(o)) {
    add_widget_states(set, *n);
    if (active_dialog(a->tree->frame) == a->index) atk_state_set_add_state(set, ATK_STATE_ACTIVE);
  }
  return set;
}

void add_relation(AtkRelationSet* set, AtkRelationType type, std::vector<AtkObject*> targets) {
  if (targets.empty()) return;
  AtkRelation* relation = atk_relation_new(targets.data(), gint(targets.size()), type);
  atk_relation_set_add(set, relation);
  g_object_unref(relation);
}

// A choice lies in its group with the other choices: each is told its place among them. The
// toolkits give the members last first, and readers count them so. A row's words name its
// controls: they are labelled by them, and the words are the label for them.
AtkRelationSet* ref_relation_set(AtkObject* o) {
  AtkRelationSet* set = atk_relation_set_new();
  const AccessibleNode* n = node_of(o);
  if (n == nullptr) return set;
  Tree& t = *self(o)->tree;
  const std::size_t index = self(o)->index;
  if (n->role == AccessibleRole::RadioButton) {
    std::vector<AtkObject*> members;
    for (std::size_t i : t.children_of(n->parent))
      if (t.frame.nodes[i].role == AccessibleRole::RadioButton) members.push_back(t.widgets[i]);
    std::ranges::reverse(members);
    add_relation(set, ATK_RELATION_MEMBER_OF, std::move(members));
  }
  std::vector<AtkObject*> labels;
  for (int l : n->labels)
    if (l >= 0 && std::size_t(l) < t.widgets.size()) labels.push_back(t.widgets[std::size_t(l)]);
  add_relation(set, ATK_RELATION_LABELLED_BY, std::move(labels));
  std::vector<AtkObject*> labelled;
  for (std::size_t i = 0; i < t.frame.nodes.size(); ++i)
    if (std::ranges::find(t.frame.nodes[i].labels, int(index)) != t.frame.nodes[i].labels.end())
      labelled.push_back(t.widgets[i]);
  add_relation(set, ATK_RELATION_LABEL_FOR, std::move(labelled));
  // A row's hint describes its controls: readers say it with them, not as loose text of the page.
  std::vector<AtkObject*> describers, described;
  for (int d : n->described_by)
    if (d >= 0 && std::size_t(d) < t.widgets.size()) describers.push_back(t.widgets[std::size_t(d)]);
  add_relation(set, ATK_RELATION_DESCRIBED_BY, std::move(describers));
  for (std::size_t i = 0; i < t.frame.nodes.size(); ++i)
    if (std::ranges::find(t.frame.nodes[i].described_by, int(index)) != t.frame.nodes[i].described_by.end())
      described.push_back(t.widgets[i]);
  add_relation(set, ATK_RELATION_DESCRIPTION_FOR, std::move(described));
  return set;
}

AtkAttributeSet* add_attribute(AtkAttributeSet* set, const char* name, const std::string& value) {
  auto* a = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  a->name = g_strdup(name);
  a->value = g_strdup(value.c_str());
  return g_slist_prepend(set, a);
}

// A heading tells its level; a value that is more than its number (a slider's "20 chunks")
// is told as the text readers say for it.
AtkAttributeSet* get_attributes(AtkObject* o) {
  AtkAttributeSet* set = nullptr;
  const AccessibleNode* n = node_of(o);
  if (n == nullptr) return set;
  if (n->role == AccessibleRole::Heading && n->level > 0)
    set = add_attribute(set, "level", std::to_string(n->level));
  if (has_value(n->role) && !n->value.empty()) set = add_attribute(set, "valuetext", n->value);
  return set;
}

// --- AtkComponent ----------------------------------------------------------------------

void get_extents(AtkComponent* c, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords) {
  Accessible* a = self(c);
  ScreenRect r;
  ScreenRect origin;
  if (a->tree != nullptr) {
    origin = a->tree->frame.extents;
    if (a->kind == Kind::Frame)
      r = origin;
    else if (const AccessibleNode* n = node_of(c))
      r = n->extents;
  }
  if (coords != ATK_XY_SCREEN) {
    r.x -= origin.x;
    r.y -= origin.y;
  }
  if (x) *x = r.x;
  if (y) *y = r.y;
  if (w) *w = r.width;
  if (h) *h = r.height;
}

AtkLayer get_layer(AtkComponent* c) {
  return self(c)->kind == Kind::Frame ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

gboolean grab_focus(AtkComponent* c);

void component_init(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkComponentIface*>(g_iface);
  iface->get_extents = get_extents;
  iface->get_layer = get_layer;
  iface->grab_focus = grab_focus;
}

// --- AtkAction: a reader's click --------------------------------------------------------

gint n_actions(AtkAction* a) {
  const AccessibleNode* n = node_of(a);
  return n != nullptr && n->item != 0 ? 1 : 0;
}

// Hands what a reader asked of the widget to the frames; false when it takes no action.
bool queue_action(gpointer p, ReaderAction action) {
  const AccessibleNode* n = node_of(p);
  if (n == nullptr || n->item == 0 || !n->enabled) return false;
  auto& shared = *self(p)->tree->shared;
  action.item = n->item;
  action.window = n->window;
  {
    std::lock_guard lock(shared.mutex);
    shared.actions.push_back(std::move(action));
  }
  shared.repaint->request_now();
  return true;
}

bool queue_click(gpointer p) {
  return queue_action(p, {.kind = ReaderAction::Kind::Click});
}

bool queue_edit(gpointer p, TextEdit edit) {
  return queue_action(p, {.kind = ReaderAction::Kind::Edit, .edit = std::move(edit)});
}

gboolean do_action(AtkAction* a, gint i) {
  return i == 0 && queue_click(a);
}

gboolean grab_focus(AtkComponent* c) {
  return queue_action(c, {.kind = ReaderAction::Kind::Focus});
}

const gchar* action_name(AtkAction* a, gint i) {
  return n_actions(a) > 0 && i == 0 ? "click" : nullptr;
}

void action_init(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkActionIface*>(g_iface);
  iface->get_n_actions = n_actions;
  iface->do_action = do_action;
  iface->get_name = action_name;
}

// --- AtkValue: progress and sliders -----------------------------------------------------

double value_of(gpointer p) {
  const AccessibleNode* n = node_of(p);
  return n != nullptr ? number(n->value).value_or(0) : 0;
}

void get_value_and_text(AtkValue* v, gdouble* value, gchar** text) {
  const AccessibleNode* n = node_of(v);
  if (value) *value = value_of(v);
  if (text) *text = n != nullptr ? g_strdup(n->value.c_str()) : nullptr;
}

struct Bounds {
  double low, high, step;
};
Bounds bounds_of(gpointer v) {
  const AccessibleNode* n = node_of(v);
  if (n == nullptr) return {0, 0, 0};
  if (n->role == AccessibleRole::ProgressBar) return {0, 100, 0};
  if (n->low < n->high) return {n->low, n->high, n->step};
  return {value_of(v), value_of(v), 0};  // no range recorded: the value alone
}

AtkRange* get_range(AtkValue* v) {
  const Bounds b = bounds_of(v);
  return atk_range_new(b.low, b.high, nullptr);
}

gdouble get_increment(AtkValue* v) {
  return bounds_of(v).step;
}

// A reader sets a slider as the frame's action; the widget keeps it within its range.
bool set_number(gpointer v, double value) {
  const AccessibleNode* n = node_of(v);
  if (n == nullptr || n->role != AccessibleRole::Slider || !std::isfinite(value)) return false;
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() &&
         queue_edit(v, {.kind = TextEdit::Kind::Replace, .text = std::string(text, end)});
}

void set_value(AtkValue* v, gdouble value) {
  set_number(v, value);
}

gboolean set_current_value(AtkValue* v, const GValue* value) {
  if (!G_VALUE_HOLDS(value, G_TYPE_DOUBLE) && !G_VALUE_HOLDS(value, G_TYPE_INT)) return FALSE;
  const double d = G_VALUE_HOLDS(value, G_TYPE_DOUBLE) ? g_value_get_double(value) : g_value_get_int(value);
  return set_number(v, d);
}

void fill_gvalue(GValue* out, double v) {
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, v);
}
void current_value(AtkValue* v, GValue* out) {
  fill_gvalue(out, value_of(v));
}
void minimum_value(AtkValue* v, GValue* out) {
  fill_gvalue(out, bounds_of(v).low);
}
void maximum_value(AtkValue* v, GValue* out) {
  fill_gvalue(out, bounds_of(v).high);
}
void minimum_increment(AtkValue* v, GValue* out) {
  fill_gvalue(out, bounds_of(v).step);
}

void value_init(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkValueIface*>(g_iface);
  iface->get_value_and_text = get_value_and_text;
  iface->get_range = get_range;
  iface->get_current_value = current_value;
  iface->get_minimum_value = minimum_value;
  iface->get_maximum_value = maximum_value;
  iface->get_minimum_increment = minimum_increment;
  iface->get_increment = get_increment;
  iface->set_value = set_value;
  iface->set_current_value = set_current_value;
}

// --- AtkText and AtkEditableText: text fields --------------------------------------------

// The field's text as the record holds it (a password field's as one '*' a character), or a
// combo box's choice.
const std::string& text_of(gpointer p) {
  static const std::string none;
  const AccessibleNode* n = node_of(p);
  return n != nullptr ? n->value : none;
}

gchar* get_text(AtkText* t, gint start, gint end) {
  const std::string& s = text_of(t);
  return g_strdup(text_between(s, start, end < 0 ? character_count(s) : end).c_str());
}

gint get_character_count(AtkText* t) {
  return character_count(text_of(t));
}

gint get_caret_offset(AtkText* t) {
  const AccessibleNode* n = node_of(t);
  const gint count = character_count(text_of(t));
  return n != nullptr && n->caret >= 0 ? std::min(n->caret, count) : count;
}

gunichar get_character_at_offset(AtkText* t, gint offset) {
  const std::string piece = text_between(text_of(t), offset, offset + 1);
  return offset >= 0 && !piece.empty() ? g_utf8_get_char(piece.c_str()) : 0;
}

std::optional<TextPiece> piece_of(AtkTextBoundary b) {
  switch (b) {
    case ATK_TEXT_BOUNDARY_CHAR:
      return TextPiece::Character;
    case ATK_TEXT_BOUNDARY_WORD_START:
      return TextPiece::WordStart;
    case ATK_TEXT_BOUNDARY_WORD_END:
      return TextPiece::WordEnd;
    case ATK_TEXT_BOUNDARY_SENTENCE_START:
      return TextPiece::SentenceStart;
    case ATK_TEXT_BOUNDARY_SENTENCE_END:
      return TextPiece::SentenceEnd;
    case ATK_TEXT_BOUNDARY_LINE_START:
    case ATK_TEXT_BOUNDARY_LINE_END:
      return TextPiece::Line;
  }
  return std::nullopt;
}

gchar* text_piece_of(AtkText* t, gint offset, std::optional<TextPiece> piece, TextWhere where, gint* start,
                     gint* end) {
  const std::string& s = text_of(t);
  const TextSpan span = piece ? text_piece(s, offset, *piece, where) : TextSpan{};
  if (start) *start = span.start;
  if (end) *end = span.end;
  return g_strdup(text_between(s, span.start, span.end).c_str());
}

gchar* get_text_at_offset(AtkText* t, gint offset, AtkTextBoundary b, gint* start, gint* end) {
  return text_piece_of(t, offset, piece_of(b), TextWhere::At, start, end);
}
gchar* get_text_before_offset(AtkText* t, gint offset, AtkTextBoundary b, gint* start, gint* end) {
  return text_piece_of(t, offset, piece_of(b), TextWhere::Before, start, end);
}
gchar* get_text_after_offset(AtkText* t, gint offset, AtkTextBoundary b, gint* start, gint* end) {
  return text_piece_of(t, offset, piece_of(b), TextWhere::After, start, end);
}

// A word runs from its start to the next's, a sentence likewise; a line or a paragraph is the
// whole of a one-line text.
gchar* get_string_at_offset(AtkText* t, gint offset, AtkTextGranularity g, gint* start, gint* end) {
  TextPiece piece = TextPiece::Line;
  if (g == ATK_TEXT_GRANULARITY_CHAR) piece = TextPiece::Character;
  if (g == ATK_TEXT_GRANULARITY_WORD) piece = TextPiece::WordStart;
  if (g == ATK_TEXT_GRANULARITY_SENTENCE) piece = TextPiece::SentenceStart;
  return text_piece_of(t, offset, piece, TextWhere::At, start, end);
}

// Where character `offset` lies on the screen (the text's end for the length itself).
std::optional<ScreenRect> character_box(gpointer p, gint offset) {
  const AccessibleNode* n = node_of(p);
  if (n == nullptr || offset < 0 || std::size_t(offset) + 1 >= n->character_edges.size() + 1 ||
      n->character_edges.empty())
    return std::nullopt;
  const auto& e = n->character_edges;
  const std::size_t i = std::size_t(offset);
  const int right = i + 1 < e.size() ? e[i + 1] : e[i];
  return ScreenRect{e[i], n->text_top, right - e[i], n->text_height};
}

ScreenRect in_coords(gpointer p, ScreenRect r, AtkCoordType coords) {
  if (coords == ATK_XY_SCREEN) return r;
  const ScreenRect& origin = self(p)->tree->frame.extents;
  r.x -= origin.x;
  r.y -= origin.y;
  return r;
}

void get_character_extents(AtkText* t, gint offset, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords) {
  ScreenRect r;
  if (const auto box = character_box(t, offset)) r = in_coords(t, *box, coords);
  if (x) *x = r.x;
  if (y) *y = r.y;
  if (w) *w = r.width;
  if (h) *h = r.height;
}

void get_range_extents(AtkText* t, gint start, gint end, AtkCoordType coords, AtkTextRectangle* rect) {
  if (rect == nullptr) return;
  *rect = {0, 0, 0, 0};
  const auto first = character_box(t, start), last = character_box(t, std::max(start, end - 1));
  if (!first || !last) return;
  const ScreenRect r = in_coords(
      t, {first->x, first->y, last->x + last->width - first->x, std::max(first->height, last->height)},
      coords);
  *rect = {r.x, r.y, r.width, r.height};
}

gint get_offset_at_point(AtkText* t, gint x, gint y, AtkCoordType coords) {
  const AccessibleNode* n = node_of(t);
  if (n == nullptr || n->character_edges.size() < 2) return -1;
  const ScreenRect line = in_coords(t,
                                    {n->character_edges.front(), n->text_top,
                                     n->character_edges.back() - n->character_edges.front(), n->text_height},
                                    coords);
  if (y < line.y || y >= line.y + line.height || x < line.x || x >= line.x + line.width) return -1;
  const int dx = x - line.x + n->character_edges.front();
  for (std::size_t i = 0; i + 1 < n->character_edges.size(); ++i)
    if (dx >= n->character_edges[i] && dx < n->character_edges[i + 1]) return gint(i);
  return -1;
}

bool has_selected_text(const AccessibleNode& n) {
  return n.selection_start >= 0 && n.selection_end >= 0 && n.selection_start != n.selection_end;
}

gint get_n_selections(AtkText* t) {
  const AccessibleNode* n = node_of(t);
  return n != nullptr && has_selected_text(*n) ? 1 : 0;
}

gchar* get_selection(AtkText* t, gint i, gint* start, gint* end) {
  const AccessibleNode* n = node_of(t);
  if (n == nullptr || i != 0 || !has_selected_text(*n)) {
    if (start) *start = 0;
    if (end) *end = 0;
    return nullptr;
  }
  const int from = std::min(n->selection_start, n->selection_end),
            to = std::max(n->selection_start, n->selection_end);
  if (start) *start = from;
  if (end) *end = to;
  return g_strdup(text_between(n->value, from, to).c_str());
}

// A reader's selection is the field's: the frames select it as the keyboard would.
gboolean select_text(gpointer t, gint start, gint end) {
  const gint count = character_count(text_of(t));
  if (start < 0 || end < 0 || start > count || end > count) return FALSE;
  return queue_edit(t, {.kind = TextEdit::Kind::Select, .start = start, .end = end});
}

gboolean add_selection(AtkText* t, gint start, gint end) {
  const AccessibleNode* n = node_of(t);
  return n != nullptr && !has_selected_text(*n) && select_text(t, start, end);
}

gboolean set_selection(AtkText* t, gint i, gint start, gint end) {
  return i == 0 && select_text(t, start, end);
}

gboolean remove_selection(AtkText* t, gint i) {
  const AccessibleNode* n = node_of(t);
  if (n == nullptr || i != 0 || !has_selected_text(*n)) return FALSE;
  const gint caret = get_caret_offset(t);
  return select_text(t, caret, caret);
}

gboolean set_caret_offset(AtkText* t, gint offset) {
  return select_text(t, offset, offset);
}

AtkAttributeSet* no_attributes(AtkText*) {
  return nullptr;
}
AtkAttributeSet* no_run_attributes(AtkText* t, gint offset, gint* start, gint* end) {
  if (start) *start = 0;
  if (end) *end = character_count(text_of(t));
  (void)offset;
  return nullptr;
}

void text_init(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkTextIface*>(g_iface);
  iface->get_text = get_text;
  iface->get_character_count = get_character_count;
  iface->get_caret_offset = get_caret_offset;
  iface->get_character_at_offset = get_character_at_offset;
  iface->get_text_at_offset = get_text_at_offset;
  iface->get_text_before_offset = get_text_before_offset;
  iface->get_text_after_offset = get_text_after_offset;
  iface->get_string_at_offset = get_string_at_offset;
  iface->get_character_extents = get_character_extents;
  iface->get_range_extents = get_range_extents;
  iface->get_offset_at_point = get_offset_at_point;
  iface->get_n_selections = get_n_selections;
  iface->get_selection = get_selection;
  iface->add_selection = add_selection;
  iface->remove_selection = remove_selection;
  iface->set_selection = set_selection;
  iface->set_caret_offset = set_caret_offset;
  iface->get_run_attributes = no_run_attributes;
  iface->get_default_attributes = no_attributes;
}

// A reader's edits go to the field's live text in the frame, in characters: what was typed
// since the last frame handed over stays. A reader's text is not trusted (readers_text).
void set_text_contents(AtkEditableText* t, const gchar* text) {
  if (auto contents = readers_text(text, -1))
    queue_edit(t, {.kind = TextEdit::Kind::Replace, .text = std::move(*contents)});
}

void insert_text(AtkEditableText* t, const gchar* text, gint length, gint* position) {
  const std::optional<std::string> added = readers_text(text, length);
  if (!added) return;
  const gint count = character_count(text_of(t));
  gint at = position != nullptr ? *position : count;
  if (at < 0 || at > count) at = count;
  const gint added_count = character_count(*added);
  if (queue_edit(t, {.kind = TextEdit::Kind::Insert, .start = at, .text = *added}) && position != nullptr)
    *position = at + added_count;
}

void delete_text(AtkEditableText* t, gint start, gint end) {
  const gint count = character_count(text_of(t));
  if (end < 0 || end > count) end = count;
  if (start < 0 || start >= end) return;
  queue_edit(t, {.kind = TextEdit::Kind::Delete, .start = start, .end = end});
}

void editable_text_init(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkEditableTextIface*>(g_iface);
  iface->set_text_contents = set_text_contents;
  iface->insert_text = insert_text;
  iface->delete_text = delete_text;
}

// --- AtkSelection: the list of pages, a list, a combo box's open list ---------------------

std::vector<std::size_t> selected_children(gpointer p) {
  Accessible* a = self(p);
  std::vector<std::size_t> out;
  if (a->tree == nullptr || a->kind != Kind::Widget) return out;
  for (std::size_t i : a->tree->children_of(int(a->index)))
    if (a->tree->frame.nodes[i].selected) out.push_back(i);
  return out;
}

gint selection_count(AtkSelection* s) {
  return gint(selected_children(s).size());
}

AtkObject* ref_selection(AtkSelection* s, gint i) {
  const auto selected = selected_children(s);
  if (i < 0 || std::size_t(i) >= selected.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(self(s)->tree->widgets[selected[std::size_t(i)]]));
}

gboolean is_child_selected(AtkSelection* s, gint i) {
  Accessible* a = self(s);
  if (a->tree == nullptr || a->kind != Kind::Widget || i < 0) return FALSE;
  const auto children = a->tree->children_of(int(a->index));
  return std::size_t(i) < children.size() && a->tree->frame.nodes[children[std::size_t(i)]].selected;
}

// Choosing a page is its tab's click; choosing an item of a list, the item's.
gboolean add_selection(AtkSelection* s, gint i) {
  Accessible* a = self(s);
  if (a->tree == nullptr || a->kind != Kind::Widget || i < 0) return FALSE;
  const auto children = a->tree->children_of(int(a->index));
  return std::size_t(i) < children.size() && queue_click(a->tree->widgets[children[std::size_t(i)]]);
}

void selection_init(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkSelectionIface*>(g_iface);
  iface->get_selection_count = selection_count;
  iface->ref_selection = ref_selection;
  iface->is_child_selected = is_child_selected;
  iface->add_selection = add_selection;
}

// --- The types -----------------------------------------------------------------------

void accessible_class_init(gpointer klass, gpointer) {
  AtkObjectClass* k = ATK_OBJECT_CLASS(klass);
  k->get_n_children = n_children;
  k->ref_child = ref_child;
  k->get_index_in_parent = index_in_parent;
  k->ref_state_set = ref_state_set;
  k->ref_relation_set = ref_relation_set;
  k->get_attributes = get_attributes;
}

GType accessible_type() {
  static GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(AccessibleClass);
    info.class_init = accessible_class_init;
    info.instance_size = sizeof(Accessible);
    GType t = g_type_register_static(ATK_TYPE_OBJECT, "LoaderAccessible", &info, GTypeFlags(0));
    GInterfaceInfo component{component_init, nullptr, nullptr};
    GInterfaceInfo action{action_init, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_COMPONENT, &component);
    g_type_add_interface_static(t, ATK_TYPE_ACTION, &action);
    return t;
  }();
  return type;
}

// A kind of accessible with interfaces of its own besides the common ones: widgets must not
// claim an interface they cannot serve.
GType subtype(const char* name, std::initializer_list<std::pair<GType, GInterfaceInitFunc>> interfaces) {
  GTypeInfo info{};
  info.class_size = sizeof(AccessibleClass);
  info.instance_size = sizeof(Accessible);
  GType t = g_type_register_static(accessible_type(), name, &info, GTypeFlags(0));
  for (auto [iface, init] : interfaces) {
    GInterfaceInfo i{init, nullptr, nullptr};
    g_type_add_interface_static(t, iface, &i);
  }
  return t;
}

// Progress bars and sliders carry a value, text fields their text, a combo box its choice as
// its text and its open list's selection, and the list of pages, a list and a grid of tiles
// their selection. A grid is a table of cells without the table interface, as a desktop
// toolkit's flow of tiles is: with it, readers say a whole row of tiles as the keyboard comes to
// one, not the tile it is on.
GType type_for(AccessibleRole role) {
  static const GType valued = subtype("LoaderValuedAccessible", {{ATK_TYPE_VALUE, value_init}});
  static const GType entry = subtype(
      "LoaderEntryAccessible", {{ATK_TYPE_TEXT, text_init}, {ATK_TYPE_EDITABLE_TEXT, editable_text_init}});
  static const GType combo =
      subtype("LoaderComboAccessible", {{ATK_TYPE_TEXT, text_init}, {ATK_TYPE_SELECTION, selection_init}});
  static const GType chooser = subtype("LoaderChooserAccessible", {{ATK_TYPE_SELECTION, selection_init}});
  if (has_value(role)) return valued;
  if (is_entry(role)) return entry;
  if (role == AccessibleRole::ComboBox) return combo;
  if (has_selection(role)) return chooser;
  return accessible_type();
}

AtkObject* make_accessible(Tree* tree, Kind kind, std::size_t index, GType type) {
  auto* o = ATK_OBJECT(g_object_new(type, nullptr));
  Accessible* a = self(o);
  a->tree = tree;
  a->kind = kind;
  a->index = index;
  return o;
}

// --- ATK's global hooks: the root and event listeners -------------------------------------

AtkObject* get_root() {
  return the_tree != nullptr ? the_tree->application : nullptr;
}
const gchar* toolkit_name() {
  return "Dear ImGui";
}
const gchar* toolkit_version() {
  return IMGUI_VERSION;
}

// The bridge listens to "toolkit:Type:signal" events; ATK leaves their wiring to the toolkit,
// and signal emission hooks on the named type give them.
struct Listener {
  guint signal;
  gulong hook;
};
std::map<guint, Listener>& listeners() {
  static std::map<guint, Listener> m;
  return m;
}

guint add_global_event_listener(GSignalEmissionHook listener, const gchar* event_type) {
  gchar** parts = g_strsplit(event_type, ":", 3);
  guint key = 0;
  if (g_strv_length(parts) == 3) {
    GType type = g_type_from_name(parts[1]);
    guint signal = type != 0 ? g_signal_lookup(parts[2], type) : 0;
    if (signal != 0) {
      static guint next_key = 1;
      key = next_key++;
      gulong hook = g_signal_add_emission_hook(signal, 0, listener, g_strdup(event_type), g_free);
      listeners()[key] = {signal, hook};
    }
  }
  g_strfreev(parts);
  return key;
}

void remove_global_event_listener(guint key) {
  auto it = listeners().find(key);
  if (it == listeners().end()) return;
  g_signal_remove_emission_hook(it->second.signal, it->second.hook);
  listeners().erase(it);
}

// The readers' key listeners (the desktop's bridge registers one, which asks the registry and
// through it every reader that listens to keys), each told every key the window takes.
struct KeyListener {
  AtkKeySnoopFunc listener;
  gpointer data;
};
std::map<guint, KeyListener>& key_listeners() {
  static std::map<guint, KeyListener> m;
  return m;
}

guint add_key_event_listener(AtkKeySnoopFunc listener, gpointer data) {
  static guint next_key = 1;
  const guint key = next_key++;
  key_listeners()[key] = {listener, data};
  if (the_tree != nullptr) the_tree->shared->key_listeners = int(key_listeners().size());
  return key;
}

void remove_key_event_listener(guint key) {
  key_listeners().erase(key);
  if (the_tree != nullptr) the_tree->shared->key_listeners = int(key_listeners().size());
}

// Tells the listeners the keys handed over, in turn, each answered before the next.
gboolean tell_keys(gpointer data) {
  Tree& t = *static_cast<Tree*>(data);
  auto& shared = *t.shared;
  // The round already telling goes on to the keys handed meanwhile, after the answer it waits for.
  if (t.telling_keys) return G_SOURCE_REMOVE;
  t.telling_keys = true;
  for (;;) {
    std::uint64_t serial = 0;
    KeyStroke key;
    {
      std::lock_guard lock(shared.mutex);
      if (shared.keys.empty()) break;
      serial = shared.keys.front().first;
      key = std::move(shared.keys.front().second);
      shared.keys.pop_front();
    }
    AtkKeyEventStruct event{};
    event.type = key.press ? ATK_KEY_EVENT_PRESS : ATK_KEY_EVENT_RELEASE;
    event.state = key.modifiers;
    event.keyval = key.keysym;
    event.length = gint(key.text.size());
    event.string = key.text.data();
    event.keycode = key.keycode;
    event.timestamp = key.time;
    bool taken = false;
    // A listener may take its leave while being told: the table is walked by a copy.
    const auto listening = key_listeners();
    for (const auto& [id, l] : listening)
      if (l.listener(&event, l.data) != 0) taken = true;
    bool wake = false;
    {
      std::lock_guard lock(shared.mutex);
      // Not kept when the window stopped waiting for it meanwhile.
      if (serial > shared.keys_answered) {
        shared.keys_answered = serial;
        shared.answers[serial] = taken;
        wake = true;
      }
    }
    shared.key_answered.notify_all();
    // The window keeps the key until it has the answer, also while it sleeps.
    if (wake && shared.repaint) shared.repaint->request_now();
  }
  t.telling_keys = false;
  return G_SOURCE_REMOVE;
}

void install_util() {
  auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
  util->add_key_event_listener = add_key_event_listener;
  util->remove_key_event_listener = remove_key_event_listener;
  util->get_root = get_root;
  util->get_toolkit_name = toolkit_name;
  util->get_toolkit_version = toolkit_version;
  util->add_global_event_listener = add_global_event_listener;
  util->remove_global_event_listener = remove_global_event_listener;
  // Kept: the class table holds the hooks for the process's life.
}

// --- Taking in a new frame ------------------------------------------------------------

AtkObject* owner_object(Tree& t, int owner) {
  return owner < 0 ? t.window : t.widgets[std::size_t(owner)];
}

AtkObject* make_widget(Tree& t, std::size_t i) {
  const AccessibleNode& n = t.frame.nodes[i];
  AtkObject* o = make_accessible(&t, Kind::Widget, i, type_for(n.role));
  atk_object_set_role(o, atk_role(n.role));
  atk_object_set_name(o, n.name.c_str());
  // Set even when empty: ATK tells no change of a description that was never set.
  atk_object_set_description(o, n.description.c_str());
  atk_object_set_parent(o, owner_object(t, n.parent));
  return o;
}

AtkStateType atk_state(ToldState s) {
  switch (s) {
    case ToldState::Enabled:
      return ATK_STATE_ENABLED;
    case ToldState::Selected:
      return ATK_STATE_SELECTED;
    case ToldState::Checked:
      return ATK_STATE_CHECKED;
    case ToldState::Expanded:
      return ATK_STATE_EXPANDED;
    case ToldState::Focused:
      return ATK_STATE_FOCUSED;
    case ToldState::Showing:
      return ATK_STATE_SHOWING;
    case ToldState::Busy:
      return ATK_STATE_BUSY;
    case ToldState::Defunct:
      return ATK_STATE_DEFUNCT;
  }
  return ATK_STATE_INVALID;
}

// One change as the desktop's events; `left` holds the last frame's accessibles.
void tell(Tree& t, const Told& c, const std::vector<AtkObject*>& left) {
  using K = Told::Kind;
  AtkObject* o = nullptr;
  if (c.kind == K::Gone || c.kind == K::ChildRemoved)
    o = left[std::size_t(c.node)];
  else if (c.node >= 0)
    o = t.widgets[std::size_t(c.node)];
  switch (c.kind) {
    case K::WindowName:
      atk_object_set_name(t.window, c.text.c_str());
      break;
    case K::WindowActive:
      // With the window's own signals, as a desktop toolkit's window tells a focus change:
      // readers follow the move between windows by those, not by the state.
      atk_object_notify_state_change(t.window, ATK_STATE_ACTIVE, c.on);
      g_signal_emit_by_name(t.window, c.on ? "activate" : "deactivate");
      break;
    case K::Gone:
      self(o)->tree = nullptr;
      atk_object_notify_state_change(o, ATK_STATE_DEFUNCT, TRUE);
      break;
    case K::ChildRemoved:
      g_signal_emit_by_name(owner_object(t, c.parent), "children-changed::remove", guint(c.at), o);
      break;
    case K::ChildAdded:
      g_signal_emit_by_name(owner_object(t, c.parent), "children-changed::add", guint(c.at), o);
      break;
    case K::Name:
      atk_object_set_name(o, c.text.c_str());
      break;
    case K::Description:
      atk_object_set_description(o, c.text.c_str());
      break;
    case K::State:
      atk_object_notify_state_change(o, atk_state(c.state), c.on);
      if (c.state == ToldState::Enabled) atk_object_notify_state_change(o, ATK_STATE_SENSITIVE, c.on);
      break;
    case K::SelectionChanged:
      g_signal_emit_by_name(o, "selection-changed");
      break;
    case K::ValueChanged:
      // The desktop's bridge passes a value on as the change of the value property.
      g_object_notify(G_OBJECT(o), "accessible-value");
      break;
    case K::TextRemoved:
      g_signal_emit_by_name(o, "text-remove", c.at, c.count, c.text.c_str());
      break;
    case K::TextInserted:
      g_signal_emit_by_name(o, "text-insert", c.at, c.count, c.text.c_str());
      break;
    case K::CaretMoved:
      g_signal_emit_by_name(o, "text-caret-moved", c.at);
      break;
    case K::TextSelectionChanged:
      g_signal_emit_by_name(o, "text-selection-changed");
      break;
    case K::BoundsChanged: {
      const ScreenRect& e = t.frame.nodes[std::size_t(c.node)].extents;
      AtkRectangle r{e.x, e.y, e.width, e.height};
      g_signal_emit_by_name(o, "bounds-changed", &r);
      break;
    }
  }
}

// A change of a text held for its moment, told on `o` itself: the node it was told of may have
// another place in the frame by then.
void tell_text(AtkObject* o, const Told& c) {
  switch (c.kind) {
    case Told::Kind::TextRemoved:
      g_signal_emit_by_name(o, "text-remove", c.at, c.count, c.text.c_str());
      break;
    case Told::Kind::TextInserted:
      g_signal_emit_by_name(o, "text-insert", c.at, c.count, c.text.c_str());
      break;
    case Told::Kind::CaretMoved:
      g_signal_emit_by_name(o, "text-caret-moved", c.at);
      break;
    case Told::Kind::TextSelectionChanged:
      g_signal_emit_by_name(o, "text-selection-changed");
      break;
    default:
      break;
  }
}

gboolean tell_later(gpointer data);

// Tells the held changes whose moment came, and waits for the next one's.
void tell_due(Tree& t) {
  const auto now = std::chrono::steady_clock::now();
  while (!t.later.empty() && t.later.front().at <= now + std::chrono::milliseconds(1)) {
    Tree::Later l = std::move(t.later.front());
    t.later.pop_front();
    // One that left the frame meanwhile is told no more.
    if (self(l.object)->tree != nullptr) tell_text(l.object, l.told);
    g_object_unref(l.object);
    // Told late (this thread was held in a reader's answer to a key): those behind keep their
    // spacing from now on rather than coming all at once.
    if (l.told.typed != 0 && now > l.at) {
      for (Tree::Later& next : t.later) next.at += now - l.at;
      break;
    }
  }
  if (t.later.empty() || t.later_source != 0) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(t.later.front().at - now);
  t.later_source = g_timeout_add(guint(std::max<std::int64_t>(wait.count(), 1)), tell_later, &t);
}

gboolean tell_later(gpointer data) {
  Tree& t = *static_cast<Tree*>(data);
  t.later_source = 0;
  tell_due(t);
  return G_SOURCE_REMOVE;
}

// A new frame. A widget of the last one keeps its accessible by its identity; readers are told
// what changed, what left and what came. A page switch so keeps the list of pages and the
// window's buttons and replaces the page.
void take(Tree& t, AccessibleFrame frame) {
  FrameChanges changes = compare_frames(t.frame, t.keys, frame);
  t.frame = std::move(frame);
  t.keys = std::move(changes.keys);
  const std::vector<AtkObject*> left = std::move(t.widgets);
  t.widgets.assign(t.frame.nodes.size(), nullptr);
  std::vector<bool> stays(left.size(), false);
  for (std::size_t i = 0; i < t.frame.nodes.size(); ++i) {
    if (!changes.kept_from[i]) continue;
    stays[*changes.kept_from[i]] = true;
    t.widgets[i] = left[*changes.kept_from[i]];
    self(t.widgets[i])->index = i;
  }
  for (std::size_t i = 0; i < t.frame.nodes.size(); ++i)
    if (!changes.kept_from[i]) t.widgets[i] = make_widget(t, i);
  const auto now = std::chrono::steady_clock::now();
  const std::vector<std::chrono::steady_clock::time_point> moments =
      t.pace.moments(changes.told, t.frame.typed, now);
  for (std::size_t i = 0; i < changes.told.size(); ++i) {
    const Told& c = changes.told[i];
    // A change of a text waits for its moment, and for those of a text held before it.
    if (!is_text_change(c.kind) || (moments[i] <= now && t.later.empty())) {
      tell(t, c, left);
      continue;
    }
    AtkObject* o = t.widgets[std::size_t(c.node)];
    g_object_ref(o);
    t.later.push_back({moments[i], o, c});
  }
  tell_due(t);
  for (std::size_t k = 0; k < left.size(); ++k)
    if (!stays[k]) g_object_unref(left[k]);
}

gboolean take_frame(gpointer data) {
  Tree& t = *static_cast<Tree*>(data);
  std::optional<AccessibleFrame> frame;
  {
    std::lock_guard lock(t.shared->mutex);
    frame.swap(t.shared->pending);
    t.shared->wake_queued = false;
  }
  if (frame) take(t, std::move(*frame));
  return G_SOURCE_REMOVE;
}

void run_bridge(std::shared_ptr<AccessibilityBridge::Shared> shared) {
  // GLib's default main context and ATK's root are the process's: a bridge that starts while the
  // last one is still leaving waits for it.
  static std::mutex one_bridge;
  std::lock_guard running(one_bridge);
  Tree tree;
  tree.shared = shared;
  tree.application = make_accessible(&tree, Kind::Application, 0, accessible_type());
  atk_object_set_role(tree.application, ATK_ROLE_APPLICATION);
  atk_object_set_name(tree.application, "Tollen");
  // The window is an AtkWindow, whose signals the desktop's bridge listens to by their type.
  static const GType window_type = subtype("LoaderWindowAccessible", {{ATK_TYPE_WINDOW, nullptr}});
  tree.window = make_accessible(&tree, Kind::Frame, 0, window_type);
  atk_object_set_role(tree.window, ATK_ROLE_FRAME);
  atk_object_set_name(tree.window, "Tollen");
  atk_object_set_parent(tree.window, tree.application);
  the_tree = &tree;
  install_util();

  // Without an accessibility bus the bridge gives up; the window goes on, unheard.
  const bool joined = !shared->stopping && atk_bridge_adaptor_init(nullptr, nullptr) == 0;
  shared->key_listeners = int(key_listeners().size());
  {
    std::lock_guard lock(shared->mutex);
    if (joined) {
      shared->tree = &tree;
      if (shared->pending && !std::exchange(shared->wake_queued, true)) g_idle_add(take_frame, &tree);
    } else {
      shared->gave_up = true;
      shared->pending.reset();
    }
  }
  if (joined) {
    while (!shared->stopping) g_main_context_iteration(nullptr, TRUE);
    {
      std::lock_guard lock(shared->mutex);
      shared->tree = nullptr;
    }
    shared->key_answered.notify_all();
    atk_bridge_adaptor_cleanup();
  }
  core::step_reached("accessibility_bridge:leaving");
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (tree.later_source != 0) g_source_remove(tree.later_source);
  for (const Tree::Later& l : tree.later) g_object_unref(l.object);
  tree.later.clear();
  the_tree = nullptr;
  for (AtkObject* o : tree.widgets) {
    self(o)->tree = nullptr;
    g_object_unref(o);
  }
  self(tree.window)->tree = nullptr;
  self(tree.application)->tree = nullptr;
  g_object_unref(tree.window);
  g_object_unref(tree.application);
}

}  // namespace

AccessibilityBridge::AccessibilityBridge(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<AccessibilityBridge> AccessibilityBridge::start(std::shared_ptr<RepaintSignal> repaint) {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  // Without a session bus, D-Bus would start one of its own through the display; readers
  // could not find the window on it anyway.
  if (!set("DBUS_SESSION_BUS_ADDRESS") && !set("AT_SPI_BUS_ADDRESS")) return nullptr;
  if (const char* off = std::getenv("NO_AT_BRIDGE"); off != nullptr && std::string_view(off) == "1")
    return nullptr;
  auto shared = std::make_shared<Shared>();
  shared->repaint = std::move(repaint);
  // The bridge's thread is one of the window's jobs: the close waits for it with the others,
  // within their one bound, so a bridge held in a call on a bus that does not answer holds up
  // neither the window nor its process.
  if (!window_job_runner().start([shared](std::stop_token) { run_bridge(shared); })) return nullptr;
  return std::unique_ptr<AccessibilityBridge>(new AccessibilityBridge(shared));
}

AccessibilityBridge::~AccessibilityBridge() {
  shared_->stopping = true;
  // Wakes the bridge's wait, or makes its next one return at once; the thread owns what it uses
  // and leaves by itself (the process waits for it among the window's jobs).
  g_main_context_wakeup(nullptr);
}

void AccessibilityBridge::publish(const AccessibleFrame& frame) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->gave_up) return;
  if (shared_->pending)
    *shared_->pending = frame;  // written over in place: the strings keep their room
  else
    shared_->pending = frame;
  if (shared_->tree != nullptr && !std::exchange(shared_->wake_queued, true))
    g_idle_add(take_frame, shared_->tree);
}

std::vector<ReaderAction> AccessibilityBridge::take_actions() {
  std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->actions, {});
}

bool AccessibilityBridge::wants_keys() const {
  return shared_->key_listeners > 0;
}

std::uint64_t AccessibilityBridge::hand_key(const KeyStroke& key) {
  Shared& s = *shared_;
  if (s.key_listeners == 0) return 0;
  std::lock_guard lock(s.mutex);
  if (s.tree == nullptr) return 0;
  const std::uint64_t serial = ++s.keys_handed;
  s.keys.emplace_back(serial, key);
  if (s.keys.size() == 1) g_idle_add_full(G_PRIORITY_HIGH, tell_keys, s.tree, nullptr);
  return serial;
}

std::optional<bool> AccessibilityBridge::key_answer(std::uint64_t serial) {
  Shared& s = *shared_;
  std::lock_guard lock(s.mutex);
  if (serial > s.keys_answered) return std::nullopt;
  const auto it = s.answers.find(serial);
  const bool taken = it != s.answers.end() && it->second;
  s.answers.erase(s.answers.begin(), s.answers.upper_bound(serial));
  return taken;
}

void AccessibilityBridge::wait_for_keys(std::uint64_t serial, std::chrono::steady_clock::time_point until) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.key_answered.wait_until(lock, until, [&] { return s.keys_answered >= serial || s.tree == nullptr; });
}

void AccessibilityBridge::drop_keys(std::uint64_t serial) {
  Shared& s = *shared_;
  std::lock_guard lock(s.mutex);
  while (!s.keys.empty() && s.keys.front().first <= serial) s.keys.pop_front();
  s.keys_answered = std::max(s.keys_answered, serial);
  s.answers.erase(s.answers.begin(), s.answers.upper_bound(serial));
}

}  // namespace loader::app::host
