#include "app/host/accessibility_bridge.hpp"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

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
  }
  return ATK_ROLE_UNKNOWN;
}

bool has_value(AccessibleRole r) {
  return r == AccessibleRole::ProgressBar || r == AccessibleRole::Slider;
}

bool is_entry(AccessibleRole r) {
  return r == AccessibleRole::Entry || r == AccessibleRole::PasswordEntry;
}

// What carries a text a reader reads as one: a field's, a combo box's choice.
bool has_text(AccessibleRole r) {
  return is_entry(r) || r == AccessibleRole::ComboBox;
}

bool is_checkable(AccessibleRole r) {
  return r == AccessibleRole::ToggleButton || r == AccessibleRole::RadioButton;
}

// A dialog or a page is another one when its name differs; its widgets go with it.
bool is_group(AccessibleRole r) {
  return r == AccessibleRole::Dialog || r == AccessibleRole::Panel || r == AccessibleRole::PageTabList;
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
  switch (n.role) {
    case AccessibleRole::ListItem:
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
  }
  return set;
}

// A choice lies in its group with the other choices: each is told its place among them. The
// toolkits give the members last first, and readers count them so.
AtkRelationSet* ref_relation_set(AtkObject* o) {
  AtkRelationSet* set = atk_relation_set_new();
  const AccessibleNode* n = node_of(o);
  if (n == nullptr || n->role != AccessibleRole::RadioButton) return set;
  Tree& t = *self(o)->tree;
  std::vector<AtkObject*> members;
  for (std::size_t i : t.children_of(n->parent))
    if (t.frame.nodes[i].role == AccessibleRole::RadioButton) members.push_back(t.widgets[i]);
  std::ranges::reverse(members);
  AtkRelation* relation = atk_relation_new(members.data(), gint(members.size()), ATK_RELATION_MEMBER_OF);
  atk_relation_set_add(set, relation);
  g_object_unref(relation);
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

gint character_count(const std::string& s) {
  return gint(g_utf8_strlen(s.c_str(), gssize(s.size())));
}

// The byte where character `offset` starts, the offset clamped to the text; -1 is its end.
std::size_t byte_at(const std::string& s, gint offset) {
  const gint count = character_count(s);
  if (offset < 0 || offset > count) offset = count;
  return std::size_t(g_utf8_offset_to_pointer(s.c_str(), offset) - s.c_str());
}

gchar* get_text(AtkText* t, gint start, gint end) {
  const std::string& s = text_of(t);
  const std::size_t from = byte_at(s, start), to = std::max(from, byte_at(s, end));
  return g_strndup(s.c_str() + from, gsize(to - from));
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
  const std::string& s = text_of(t);
  if (offset < 0 || offset >= character_count(s)) return 0;
  return g_utf8_get_char(s.c_str() + byte_at(s, offset));
}

void text_init(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkTextIface*>(g_iface);
  iface->get_text = get_text;
  iface->get_character_count = get_character_count;
  iface->get_caret_offset = get_caret_offset;
  iface->get_character_at_offset = get_character_at_offset;
}

// A reader's edits go to the field's live text in the frame, in characters: what was typed
// since the last frame handed over stays.
void set_text_contents(AtkEditableText* t, const gchar* text) {
  queue_edit(t, {.kind = TextEdit::Kind::Replace, .text = std::string(text != nullptr ? text : "")});
}

void insert_text(AtkEditableText* t, const gchar* text, gint length, gint* position) {
  const std::string added = text == nullptr ? std::string()
                            : length < 0    ? std::string(text)
                                            : std::string(text, std::size_t(length));
  const gint count = character_count(text_of(t));
  gint at = position != nullptr ? *position : count;
  if (at < 0 || at > count) at = count;
  const gint added_count = character_count(added);
  if (queue_edit(t, {.kind = TextEdit::Kind::Insert, .start = at, .text = added}) && position != nullptr)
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

// --- AtkSelection: the list of pages, a combo box's open list ------------------------------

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
// its text and its open list's selection, the list of pages its selection.
GType type_for(AccessibleRole role) {
  static const GType valued = subtype("LoaderValuedAccessible", {{ATK_TYPE_VALUE, value_init}});
  static const GType entry = subtype(
      "LoaderEntryAccessible", {{ATK_TYPE_TEXT, text_init}, {ATK_TYPE_EDITABLE_TEXT, editable_text_init}});
  static const GType combo =
      subtype("LoaderComboAccessible", {{ATK_TYPE_TEXT, text_init}, {ATK_TYPE_SELECTION, selection_init}});
  static const GType tabs = subtype("LoaderPageTabsAccessible", {{ATK_TYPE_SELECTION, selection_init}});
  if (has_value(role)) return valued;
  if (is_entry(role)) return entry;
  if (role == AccessibleRole::ComboBox) return combo;
  if (role == AccessibleRole::PageTabList) return tabs;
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

void install_util() {
  auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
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

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

// Each widget's identity: its group's, its role, and the toolkit's id of a control, the name
// of a group, or else (a text) nothing; then its count among its group's widgets of the same.
std::vector<std::uint64_t> keys_of(const std::vector<AccessibleNode>& nodes) {
  std::vector<std::uint64_t> keys(nodes.size());
  std::unordered_map<std::uint64_t, std::uint64_t> seen;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const AccessibleNode& n = nodes[i];
    const std::uint64_t group = n.parent >= 0 ? keys[std::size_t(n.parent)] : 0;
    const std::uint64_t what = n.item != 0 ? n.item : is_group(n.role) ? std::hash<std::string>{}(n.name) : 0;
    const std::uint64_t base = mix(mix(mix(group, std::uint64_t(n.role) + 1), what), n.item != 0 ? 1 : 2);
    keys[i] = mix(base, seen[base]++);
  }
  return keys;
}

// Each child's place among its parent's children.
std::vector<std::size_t> places_in_parents(const std::vector<AccessibleNode>& nodes) {
  std::vector<std::size_t> count(nodes.size() + 1, 0), place(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) place[i] = count[std::size_t(nodes[i].parent + 1)]++;
  return place;
}

// A text that changed is told as the least removed and inserted between what stayed at either
// end, as a toolkit's field tells an edit.
void tell_text_change(AtkObject* o, const std::string& was, const std::string& is) {
  std::size_t head = 0;
  while (head < was.size() && head < is.size() && was[head] == is[head]) ++head;
  while (head > 0 && (was[head] & 0xC0) == 0x80) --head;  // a whole character
  std::size_t tail = 0;
  while (tail < was.size() - head && tail < is.size() - head &&
         was[was.size() - 1 - tail] == is[is.size() - 1 - tail])
    ++tail;
  while (tail > 0 && (was[was.size() - tail] & 0xC0) == 0x80) --tail;
  const gint at = character_count(was.substr(0, head));
  const std::string removed = was.substr(head, was.size() - head - tail);
  const std::string added = is.substr(head, is.size() - head - tail);
  if (!removed.empty())
    g_signal_emit_by_name(o, "text-remove", at, character_count(removed), removed.c_str());
  if (!added.empty()) g_signal_emit_by_name(o, "text-insert", at, character_count(added), added.c_str());
}

// A kept widget: each change is told as it is.
void tell_changes(Tree& t, std::size_t i, const AccessibleNode& was) {
  const AccessibleNode& is = t.frame.nodes[i];
  AtkObject* o = t.widgets[i];
  if (was.name != is.name) atk_object_set_name(o, is.name.c_str());
  if (was.description != is.description) atk_object_set_description(o, is.description.c_str());
  if (was.enabled != is.enabled) {
    atk_object_notify_state_change(o, ATK_STATE_ENABLED, is.enabled);
    atk_object_notify_state_change(o, ATK_STATE_SENSITIVE, is.enabled);
  }
  if (was.selected != is.selected) {
    atk_object_notify_state_change(o, is_checkable(is.role) ? ATK_STATE_CHECKED : ATK_STATE_SELECTED,
                                   is.selected);
    const bool in_list =
        is.parent >= 0 && (is.role == AccessibleRole::PageTab || is.role == AccessibleRole::ListItem);
    if (in_list && is.selected) g_signal_emit_by_name(owner_object(t, is.parent), "selection-changed");
  }
  if (was.expanded != is.expanded) atk_object_notify_state_change(o, ATK_STATE_EXPANDED, is.expanded);
  if (was.focused != is.focused) atk_object_notify_state_change(o, ATK_STATE_FOCUSED, is.focused);
  if (was.showing != is.showing) atk_object_notify_state_change(o, ATK_STATE_SHOWING, is.showing);
  // The desktop's bridge passes a value on as the change of the value property.
  if (was.value != is.value && has_value(is.role)) g_object_notify(G_OBJECT(o), "accessible-value");
  if (was.value != is.value && has_text(is.role)) tell_text_change(o, was.value, is.value);
  if ((was.caret != is.caret || was.value != is.value) && is_entry(is.role) && is.caret >= 0)
    g_signal_emit_by_name(o, "text-caret-moved", is.caret);
  if (was.extents != is.extents) {
    AtkRectangle r{is.extents.x, is.extents.y, is.extents.width, is.extents.height};
    g_signal_emit_by_name(o, "bounds-changed", &r);
  }
}

AtkObject* make_widget(Tree& t, std::size_t i) {
  const AccessibleNode& n = t.frame.nodes[i];
  AtkObject* o = make_accessible(&t, Kind::Widget, i, type_for(n.role));
  atk_object_set_role(o, atk_role(n.role));
  atk_object_set_name(o, n.name.c_str());
  if (!n.description.empty()) atk_object_set_description(o, n.description.c_str());
  atk_object_set_parent(o, owner_object(t, n.parent));
  return o;
}

// A new frame. A widget of the last one keeps its accessible by its identity and has its
// changes told; readers are told the rest left and the new ones came. A page switch so keeps
// the list of pages and the window's buttons and replaces the page.
void take(Tree& t, AccessibleFrame frame) {
  AccessibleFrame old = std::move(t.frame);
  t.frame = std::move(frame);
  if (old.title != t.frame.title) atk_object_set_name(t.window, t.frame.title.c_str());
  if (old.active != t.frame.active)
    atk_object_notify_state_change(t.window, ATK_STATE_ACTIVE, t.frame.active);

  const std::vector<std::uint64_t> old_keys = std::move(t.keys);
  t.keys = keys_of(t.frame.nodes);
  std::unordered_map<std::uint64_t, std::size_t> was_at;
  for (std::size_t k = 0; k < old_keys.size(); ++k) was_at.emplace(old_keys[k], k);
  const std::vector<AtkObject*> old_widgets = std::move(t.widgets);
  std::vector<bool> stays(old_widgets.size(), false);
  std::vector<std::optional<std::size_t>> kept_from(t.frame.nodes.size());
  t.widgets.assign(t.frame.nodes.size(), nullptr);
  for (std::size_t i = 0; i < t.frame.nodes.size(); ++i) {
    const auto it = was_at.find(t.keys[i]);
    if (it == was_at.end()) continue;
    kept_from[i] = it->second;
    stays[it->second] = true;
    t.widgets[i] = old_widgets[it->second];
    self(t.widgets[i])->index = i;
  }
  for (std::size_t i = 0; i < t.frame.nodes.size(); ++i)
    if (!kept_from[i]) t.widgets[i] = make_widget(t, i);

  // Those that left: only those whose parent stays are announced; a group's own go with it.
  const auto old_places = places_in_parents(old.nodes);
  const auto now_at = [&](int old_parent) -> std::optional<int> {
    if (old_parent < 0) return -1;
    if (!stays[std::size_t(old_parent)]) return std::nullopt;
    return int(self(old_widgets[std::size_t(old_parent)])->index);
  };
  for (std::size_t k = old_widgets.size(); k-- > 0;) {
    if (stays[k]) continue;
    self(old_widgets[k])->tree = nullptr;
    atk_object_notify_state_change(old_widgets[k], ATK_STATE_DEFUNCT, TRUE);
  }
  for (std::size_t k = old_widgets.size(); k-- > 0;) {
    if (stays[k]) continue;
    if (const auto parent = now_at(old.nodes[k].parent))
      g_signal_emit_by_name(owner_object(t, *parent), "children-changed::remove", guint(old_places[k]),
                            old_widgets[k]);
  }
  for (std::size_t k = 0; k < old_widgets.size(); ++k)
    if (!stays[k]) g_object_unref(old_widgets[k]);

  // Those that came, into a parent that was there.
  const auto places = places_in_parents(t.frame.nodes);
  for (std::size_t i = 0; i < t.frame.nodes.size(); ++i) {
    const int parent = t.frame.nodes[i].parent;
    if (!kept_from[i] && (parent < 0 || kept_from[std::size_t(parent)]))
      g_signal_emit_by_name(owner_object(t, parent), "children-changed::add", guint(places[i]), t.widgets[i]);
  }

  for (std::size_t i = 0; i < t.frame.nodes.size(); ++i)
    if (kept_from[i]) tell_changes(t, i, old.nodes[*kept_from[i]]);
  // Readers speak a notice or a dialog that shows up, and the widget the keyboard is on.
  for (std::size_t i = 0; i < t.frame.nodes.size(); ++i) {
    if (kept_from[i]) continue;
    const AccessibleNode& n = t.frame.nodes[i];
    if (n.role == AccessibleRole::Notification || n.role == AccessibleRole::Dialog)
      atk_object_notify_state_change(t.widgets[i], ATK_STATE_SHOWING, TRUE);
    if (n.focused) atk_object_notify_state_change(t.widgets[i], ATK_STATE_FOCUSED, TRUE);
  }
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
  tree.window = make_accessible(&tree, Kind::Frame, 0, accessible_type());
  atk_object_set_role(tree.window, ATK_ROLE_FRAME);
  atk_object_set_name(tree.window, "Tollen");
  atk_object_set_parent(tree.window, tree.application);
  the_tree = &tree;
  install_util();

  // Without an accessibility bus the bridge gives up; the window goes on, unheard.
  const bool joined = !shared->stopping && atk_bridge_adaptor_init(nullptr, nullptr) == 0;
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
    atk_bridge_adaptor_cleanup();
  }
  core::step_reached("accessibility_bridge:leaving");
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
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

}  // namespace loader::app::host
