#include "app/host/accessibility_bridge.hpp"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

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
  struct Activation {
    std::uint32_t item, window;
  };
  std::vector<Activation> actions;
  std::shared_ptr<RepaintSignal> repaint;
  std::atomic<bool> stopping = false;
  std::thread thread;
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

// The bridge thread's copy of the last frame, with an accessible for each widget.
struct Tree {
  std::shared_ptr<AccessibilityBridge::Shared> shared;
  AccessibleFrame frame;
  std::vector<int> parent;  // each widget's dialog (an index), or -1 for the frame
  AtkObject* application = nullptr;
  AtkObject* window = nullptr;
  std::vector<AtkObject*> widgets;

  std::vector<std::size_t> children_of(int owner) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < parent.size(); ++i)
      if (parent[i] == owner) out.push_back(i);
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
  }
  return ATK_ROLE_UNKNOWN;
}

bool has_value(AccessibleRole r) {
  return r == AccessibleRole::ProgressBar || r == AccessibleRole::Slider;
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
  auto siblings = a->tree->children_of(a->tree->parent[a->index]);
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
      atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
      if (n.selected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
      break;
    case AccessibleRole::ToggleButton:
      atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
      if (n.selected) atk_state_set_add_state(set, ATK_STATE_CHECKED);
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

void component_init(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkComponentIface*>(g_iface);
  iface->get_extents = get_extents;
  iface->get_layer = get_layer;
}

// --- AtkAction: a reader's click --------------------------------------------------------

gint n_actions(AtkAction* a) {
  const AccessibleNode* n = node_of(a);
  return n != nullptr && n->item != 0 ? 1 : 0;
}

gboolean do_action(AtkAction* a, gint i) {
  const AccessibleNode* n = node_of(a);
  if (n == nullptr || n->item == 0 || i != 0 || !n->enabled) return FALSE;
  auto& shared = *self(a)->tree->shared;
  {
    std::lock_guard lock(shared.mutex);
    shared.actions.push_back({n->item, n->window});
  }
  shared.repaint->request_now();
  return TRUE;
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

AtkRange* get_range(AtkValue* v) {
  const AccessibleNode* n = node_of(v);
  if (n != nullptr && n->role == AccessibleRole::ProgressBar) return atk_range_new(0, 100, nullptr);
  return nullptr;  // a slider's range is not in the record
}

void fill_gvalue(GValue* out, double v) {
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, v);
}
void current_value(AtkValue* v, GValue* out) {
  fill_gvalue(out, value_of(v));
}
void minimum_value(AtkValue*, GValue* out) {
  fill_gvalue(out, 0);
}
void maximum_value(AtkValue* v, GValue* out) {
  const AccessibleNode* n = node_of(v);
  fill_gvalue(out, n != nullptr && n->role == AccessibleRole::ProgressBar ? 100 : value_of(v));
}

void value_init(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkValueIface*>(g_iface);
  iface->get_value_and_text = get_value_and_text;
  iface->get_range = get_range;
  iface->get_current_value = current_value;
  iface->get_minimum_value = minimum_value;
  iface->get_maximum_value = maximum_value;
}

// --- The types -----------------------------------------------------------------------

void accessible_class_init(gpointer klass, gpointer) {
  AtkObjectClass* k = ATK_OBJECT_CLASS(klass);
  k->get_n_children = n_children;
  k->ref_child = ref_child;
  k->get_index_in_parent = index_in_parent;
  k->ref_state_set = ref_state_set;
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

// Progress bars and sliders also carry a value; other widgets must not claim one.
GType valued_type() {
  static GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(AccessibleClass);
    info.instance_size = sizeof(Accessible);
    GType t = g_type_register_static(accessible_type(), "LoaderValuedAccessible", &info, GTypeFlags(0));
    GInterfaceInfo value{value_init, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_VALUE, &value);
    return t;
  }();
  return type;
}

AtkObject* make_accessible(Tree* tree, Kind kind, std::size_t index, bool valued) {
  auto* o = ATK_OBJECT(g_object_new(valued ? valued_type() : accessible_type(), nullptr));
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

std::vector<int> dialog_owners(const std::vector<AccessibleNode>& nodes) {
  std::vector<int> parent(nodes.size(), -1);
  int dialog = -1;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    parent[i] = dialog;
    if (nodes[i].role == AccessibleRole::Dialog) dialog = int(i);
  }
  return parent;
}

bool same_shape(const AccessibleFrame& a, const AccessibleFrame& b) {
  if (a.nodes.size() != b.nodes.size()) return false;
  for (std::size_t i = 0; i < a.nodes.size(); ++i)
    if (a.nodes[i].role != b.nodes[i].role) return false;
  return true;
}

void emit_children_changed(AtkObject* parent, const char* how, std::size_t index, AtkObject* child) {
  g_signal_emit_by_name(parent, how, guint(index), child);
}

AtkObject* owner_object(Tree& t, int owner) {
  return owner < 0 ? t.window : t.widgets[std::size_t(owner)];
}

// A frame with other widgets: readers are told the old ones left and the new ones came.
void rebuild(Tree& t, AccessibleFrame frame) {
  auto old_parent = t.parent;
  auto old_widgets = std::move(t.widgets);
  t.widgets.clear();
  for (std::size_t i = old_widgets.size(); i-- > 0;) {
    AtkObject* o = old_widgets[i];
    self(o)->tree = nullptr;
    atk_object_notify_state_change(o, ATK_STATE_DEFUNCT, TRUE);
  }
  // Only the frame's direct children are announced; a dialog's own come with it.
  std::size_t k = 0;
  for (std::size_t i = 0; i < old_widgets.size(); ++i)
    if (old_parent[i] == -1) emit_children_changed(t.window, "children-changed::remove", k++, old_widgets[i]);
  for (AtkObject* o : old_widgets) g_object_unref(o);

  const std::vector<AccessibleNode> old_nodes = std::move(t.frame.nodes);
  t.frame = std::move(frame);
  t.parent = dialog_owners(t.frame.nodes);
  for (std::size_t i = 0; i < t.frame.nodes.size(); ++i) {
    const AccessibleNode& n = t.frame.nodes[i];
    AtkObject* o = make_accessible(&t, Kind::Widget, i, has_value(n.role));
    atk_object_set_role(o, atk_role(n.role));
    atk_object_set_name(o, n.name.c_str());
    t.widgets.push_back(o);
  }
  for (std::size_t i = 0; i < t.widgets.size(); ++i)
    atk_object_set_parent(t.widgets[i], owner_object(t, t.parent[i]));
  k = 0;
  for (std::size_t i = 0; i < t.widgets.size(); ++i)
    if (t.parent[i] == -1) emit_children_changed(t.window, "children-changed::add", k++, t.widgets[i]);
  // Readers speak a notice or a dialog that shows up, and the widget the keyboard is on.
  for (std::size_t i = 0; i < t.widgets.size(); ++i) {
    const AccessibleNode& n = t.frame.nodes[i];
    if (n.role == AccessibleRole::Notification || n.role == AccessibleRole::Dialog) {
      const bool was_there = std::ranges::any_of(
          old_nodes, [&](const AccessibleNode& o) { return o.role == n.role && o.name == n.name; });
      if (!was_there) atk_object_notify_state_change(t.widgets[i], ATK_STATE_SHOWING, TRUE);
    }
    if (n.focused) atk_object_notify_state_change(t.widgets[i], ATK_STATE_FOCUSED, TRUE);
  }
}

// The same widgets: each change is told as it is.
void update(Tree& t, AccessibleFrame frame) {
  AccessibleFrame old = std::move(t.frame);
  t.frame = std::move(frame);
  if (old.title != t.frame.title) atk_object_set_name(t.window, t.frame.title.c_str());
  if (old.active != t.frame.active)
    atk_object_notify_state_change(t.window, ATK_STATE_ACTIVE, t.frame.active);
  for (std::size_t i = 0; i < t.widgets.size(); ++i) {
    const AccessibleNode &was = old.nodes[i], &is = t.frame.nodes[i];
    AtkObject* o = t.widgets[i];
    if (was.name != is.name) atk_object_set_name(o, is.name.c_str());
    if (was.enabled != is.enabled) {
      atk_object_notify_state_change(o, ATK_STATE_ENABLED, is.enabled);
      atk_object_notify_state_change(o, ATK_STATE_SENSITIVE, is.enabled);
    }
    if (was.selected != is.selected) {
      AtkStateType s = is.role == AccessibleRole::ToggleButton ? ATK_STATE_CHECKED : ATK_STATE_SELECTED;
      atk_object_notify_state_change(o, s, is.selected);
    }
    if (was.focused != is.focused) atk_object_notify_state_change(o, ATK_STATE_FOCUSED, is.focused);
    if (was.showing != is.showing) atk_object_notify_state_change(o, ATK_STATE_SHOWING, is.showing);
    if (was.value != is.value && has_value(is.role))
      g_signal_emit_by_name(o, "value-changed", value_of(o), is.value.c_str());
    if (was.extents != is.extents) {
      AtkRectangle r{is.extents.x, is.extents.y, is.extents.width, is.extents.height};
      g_signal_emit_by_name(o, "bounds-changed", &r);
    }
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
  if (!frame) return G_SOURCE_REMOVE;
  if (same_shape(t.frame, *frame) && dialog_owners(frame->nodes) == t.parent)
    update(t, std::move(*frame));
  else
    rebuild(t, std::move(*frame));
  return G_SOURCE_REMOVE;
}

void run_bridge(std::shared_ptr<AccessibilityBridge::Shared> shared) {
  Tree tree;
  tree.shared = shared;
  tree.application = make_accessible(&tree, Kind::Application, 0, false);
  atk_object_set_role(tree.application, ATK_ROLE_APPLICATION);
  atk_object_set_name(tree.application, "Tollen");
  tree.window = make_accessible(&tree, Kind::Frame, 0, false);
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
  try {
    shared->thread = std::thread(run_bridge, shared);
  } catch (...) {
    return nullptr;
  }
  return std::unique_ptr<AccessibilityBridge>(new AccessibilityBridge(shared));
}

AccessibilityBridge::~AccessibilityBridge() {
  shared_->stopping = true;
  // Wakes the bridge's wait, or makes its next one return at once.
  g_main_context_wakeup(nullptr);
  if (!shared_->thread.joinable()) return;
  bool settled = false;
  {
    std::lock_guard lock(shared_->mutex);
    settled = shared_->tree != nullptr || shared_->gave_up;
  }
  // A session bus that never answers holds the bridge's joining of the accessibility bus for
  // its calls' timeouts: the closing window does not wait for that. The thread owns what it
  // uses and leaves at once when its joining ends.
  if (settled)
    shared_->thread.join();
  else
    shared_->thread.detach();
}

void AccessibilityBridge::publish(const AccessibleFrame& frame) {
  if (published_ && frame == last_) return;
  last_ = frame;
  published_ = true;
  std::lock_guard lock(shared_->mutex);
  if (shared_->gave_up) return;
  shared_->pending = frame;
  if (shared_->tree != nullptr && !std::exchange(shared_->wake_queued, true))
    g_idle_add(take_frame, shared_->tree);
}

void AccessibilityBridge::apply_actions() {
  std::vector<Shared::Activation> actions;
  {
    std::lock_guard lock(shared_->mutex);
    actions.swap(shared_->actions);
  }
  // The toolkit activates one widget a frame; a reader's clicks come far apart.
  if (actions.empty()) return;
  const Shared::Activation a = actions.back();
  // The keyboard's place moves to the widget, as a reader expects; the toolkit also lays out
  // a widget there when it is scrolled out of sight, so the activation reaches it.
  if (ImGuiWindow* window = ImGui::FindWindowByID(a.window)) ImGui::SetFocusID(a.item, window);
  ImGui::ActivateItem(a.item);
  shared_->repaint->request_now();
}

}  // namespace loader::app::host
