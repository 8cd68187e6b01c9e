#include "app/host/accessible_changes.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <unordered_map>

namespace loader::app::host {

namespace {

// A dialog or a page is another one when its name differs; its widgets go with it. So is a
// notification: another message is another one, told as it shows, and so is the same message
// told again.
bool kept_by_name(AccessibleRole r) {
  return r == AccessibleRole::Dialog || r == AccessibleRole::Panel || r == AccessibleRole::PageTabList ||
         r == AccessibleRole::List || r == AccessibleRole::Table || r == AccessibleRole::Notification;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

int character_count(std::string_view s) {
  return int(std::ranges::count_if(s, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool continues(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Each child's place among its parent's children.
std::vector<int> places_in_parents(std::span<const AccessibleNode> nodes) {
  std::vector<int> count(nodes.size() + 1, 0), place(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) place[i] = count[std::size_t(nodes[i].parent + 1)]++;
  return place;
}

// Where the `characters`th character of `s` starts (its end when it has fewer).
std::size_t byte_at(std::string_view s, int characters) {
  std::size_t at = 0;
  for (int k = 0; k < characters && at < s.size(); ++k) {
    ++at;
    while (at < s.size() && continues(s[at])) ++at;
  }
  return at;
}

// A text that changed is told as the least removed and inserted between what stayed at either
// end, as a toolkit's field tells an edit. What `keys` characters typed is told one insert a
// character, as a toolkit's field tells each key however many came at once: readers echo an
// insert of one character as a typed key, and a longer one (a paste) as text. Typed characters
// lie just before the caret (`caret`, -1: none), even where they match what they replaced (a
// "2" typed over a selected "12"): the edit is told around them, not inside what stayed.
void tell_text_change(std::vector<Told>& told, int node, const std::string& was, const std::string& is,
                      std::uint32_t keys, std::uint32_t typed_through, int caret) {
  std::size_t head_limit = std::min(was.size(), is.size());
  std::size_t tail_limit = std::min(was.size(), is.size());
  if (keys > 0 && caret >= 0) {
    const std::size_t caret_byte = byte_at(is, caret);
    head_limit = std::min(head_limit, byte_at(is, std::max(0, caret - int(keys))));
    tail_limit = std::min(tail_limit, is.size() - caret_byte);
  }
  std::size_t head = 0;
  while (head < head_limit && was[head] == is[head]) ++head;
  while (head > 0 && head < was.size() && continues(was[head])) --head;
  std::size_t tail = 0;
  while (tail < tail_limit && tail < was.size() - head && tail < is.size() - head &&
         was[was.size() - 1 - tail] == is[is.size() - 1 - tail])
    ++tail;
  while (tail > 0 && continues(was[was.size() - tail])) --tail;
  const int at = character_count(std::string_view(was).substr(0, head));
  const std::string removed = was.substr(head, was.size() - head - tail);
  const std::string added = is.substr(head, is.size() - head - tail);
  if (!removed.empty())
    told.push_back({.kind = Told::Kind::TextRemoved,
                    .node = node,
                    .at = at,
                    .count = character_count(removed),
                    .text = removed});
  const int added_count = character_count(added);
  if (added_count > 0 && std::uint32_t(added_count) <= keys) {
    // The last characters typed, one each.
    const std::uint32_t first = typed_through - std::uint32_t(added_count) + 1;
    for (std::size_t i = 0, k = 0; i < added.size(); ++k) {
      std::size_t next = i + 1;
      while (next < added.size() && continues(added[next])) ++next;
      told.push_back({.kind = Told::Kind::TextInserted,
                      .node = node,
                      .at = at + int(k),
                      .count = 1,
                      .text = added.substr(i, next - i),
                      .typed = first + std::uint32_t(k)});
      i = next;
    }
  } else if (!added.empty()) {
    told.push_back(
        {.kind = Told::Kind::TextInserted, .node = node, .at = at, .count = added_count, .text = added});
  }
}

void tell_state(std::vector<Told>& told, int node, ToldState state, bool on) {
  told.push_back({.kind = Told::Kind::State, .node = node, .state = state, .on = on});
}

// A kept widget: each change is told as it is. The description of one away from the keyboard
// goes to `later`, told once the keyboard's moves are: readers read a change told before the move
// as one of the control they still take to hold the keyboard (a figure that changed under the
// keyboard, read again as it leaves).
void tell_changes(std::vector<Told>& told, std::vector<Told>& later, int i, const AccessibleNode& was,
                  const AccessibleNode& is) {
  if (was.name != is.name) told.push_back({.kind = Told::Kind::Name, .node = i, .text = is.name});
  if (was.description != is.description)
    (is.focused ? told : later)
        .push_back({.kind = Told::Kind::Description, .node = i, .text = is.description});
  if (was.enabled != is.enabled) tell_state(told, i, ToldState::Enabled, is.enabled);
  if (was.selected != is.selected)
    tell_state(told, i, is_checkable(is.role) ? ToldState::Checked : ToldState::Selected, is.selected);
  if (was.expanded != is.expanded) tell_state(told, i, ToldState::Expanded, is.expanded);
  if (was.busy != is.busy) tell_state(told, i, ToldState::Busy, is.busy);
  if (was.focused != is.focused) tell_state(told, i, ToldState::Focused, is.focused);
  if (was.showing != is.showing) tell_state(told, i, ToldState::Showing, is.showing);
  // The desktop's bridge passes a value on as the change of the value property.
  if (was.value != is.value && has_value(is.role))
    told.push_back({.kind = Told::Kind::ValueChanged, .node = i});
  if (was.value != is.value && has_text(is.role))
    tell_text_change(told, i, was.value, is.value,
                     was.typed != 0 && is.typed >= was.typed ? is.typed - was.typed : 0, is.typed,
                     is_entry(is.role) ? is.caret : -1);
  if ((was.caret != is.caret || was.value != is.value) && is_entry(is.role) && is.caret >= 0)
    told.push_back({.kind = Told::Kind::CaretMoved, .node = i, .at = is.caret});
  // Only the field with the keyboard tells its selection: one that lets the keyboard go keeps
  // it, as far as readers hear, as a desktop toolkit's field does.
  const bool had_selection = was.selection_start != was.selection_end;
  const bool has_selection_now = is.selection_start != is.selection_end;
  if (is_entry(is.role) && is.focused && (had_selection || has_selection_now) &&
      (was.selection_start != is.selection_start || was.selection_end != is.selection_end))
    told.push_back({.kind = Told::Kind::TextSelectionChanged, .node = i});
  if (was.extents != is.extents) told.push_back({.kind = Told::Kind::BoundsChanged, .node = i});
}

}  // namespace

bool has_value(AccessibleRole r) {
  return r == AccessibleRole::ProgressBar || r == AccessibleRole::Slider;
}

bool is_entry(AccessibleRole r) {
  return r == AccessibleRole::Entry || r == AccessibleRole::PasswordEntry;
}

bool has_text(AccessibleRole r) {
  return is_entry(r) || r == AccessibleRole::ComboBox;
}

bool is_checkable(AccessibleRole r) {
  return r == AccessibleRole::ToggleButton || r == AccessibleRole::RadioButton;
}

bool has_selection(AccessibleRole r) {
  return r == AccessibleRole::PageTabList || r == AccessibleRole::List || r == AccessibleRole::Table ||
         r == AccessibleRole::ComboBox;
}

std::optional<std::size_t> active_dialog(const AccessibleFrame& frame) {
  if (!frame.active) return std::nullopt;
  for (std::size_t i = frame.nodes.size(); i-- > 0;)
    if (frame.nodes[i].role == AccessibleRole::Dialog && frame.nodes[i].showing) return i;
  return std::nullopt;
}

std::vector<std::uint64_t> keys_of(std::span<const AccessibleNode> nodes) {
  std::vector<std::uint64_t> keys(nodes.size());
  std::unordered_map<std::uint64_t, std::uint64_t> seen;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const AccessibleNode& n = nodes[i];
    const std::uint64_t group = n.parent >= 0 ? keys[std::size_t(n.parent)] : 0;
    const std::uint64_t what = n.item != 0            ? n.item
                               : kept_by_name(n.role) ? mix(std::hash<std::string>{}(n.name), n.told_times)
                                                      : 0;
    const std::uint64_t base = mix(mix(mix(group, std::uint64_t(n.role) + 1), what), n.item != 0 ? 1 : 2);
    keys[i] = mix(base, seen[base]++);
  }
  return keys;
}

FrameChanges compare_frames(const AccessibleFrame& was, std::span<const std::uint64_t> was_keys,
                            const AccessibleFrame& is) {
  FrameChanges out;
  std::vector<Told>& told = out.told;
  if (was.title != is.title) told.push_back({.kind = Told::Kind::WindowName, .text = is.title});
  if (was.active != is.active) told.push_back({.kind = Told::Kind::WindowActive, .on = is.active});

  out.keys = keys_of(is.nodes);
  std::unordered_map<std::uint64_t, std::size_t> was_at;
  for (std::size_t k = 0; k < was_keys.size() && k < was.nodes.size(); ++k) was_at.emplace(was_keys[k], k);
  std::vector<std::optional<std::size_t>> now_at(was.nodes.size());
  out.kept_from.assign(is.nodes.size(), std::nullopt);
  for (std::size_t i = 0; i < is.nodes.size(); ++i) {
    const auto it = was_at.find(out.keys[i]);
    if (it == was_at.end() || now_at[it->second]) continue;
    out.kept_from[i] = it->second;
    now_at[it->second] = i;
  }

  // Those that left: only those whose parent stays are announced; a group's own go with it.
  for (std::size_t k = was.nodes.size(); k-- > 0;)
    if (!now_at[k]) told.push_back({.kind = Told::Kind::Gone, .node = int(k)});
  const auto was_places = places_in_parents(was.nodes);
  for (std::size_t k = was.nodes.size(); k-- > 0;) {
    if (now_at[k]) continue;
    const int old_parent = was.nodes[k].parent;
    if (old_parent >= 0 && !now_at[std::size_t(old_parent)]) continue;
    const int parent = old_parent < 0 ? -1 : int(*now_at[std::size_t(old_parent)]);
    told.push_back({.kind = Told::Kind::ChildRemoved, .node = int(k), .parent = parent, .at = was_places[k]});
  }

  // Those that came, into a parent that was there.
  const auto places = places_in_parents(is.nodes);
  for (std::size_t i = 0; i < is.nodes.size(); ++i) {
    const int parent = is.nodes[i].parent;
    if (!out.kept_from[i] && (parent < 0 || out.kept_from[std::size_t(parent)]))
      told.push_back({.kind = Told::Kind::ChildAdded, .node = int(i), .parent = parent, .at = places[i]});
  }

  // The kept ones' changes; a container whose choice changed is told so once, after them, where
  // it holds the keyboard: readers take a choice told elsewhere (a new skin picked by an import)
  // for the keyboard's move to it.
  const auto focused = std::ranges::find_if(is.nodes, &AccessibleNode::focused);
  const int focus = focused != is.nodes.end() ? int(focused - is.nodes.begin()) : -1;
  auto holds_focus = [&](int container) {
    for (int n = focus; n >= 0; n = is.nodes[std::size_t(n)].parent)
      if (n == container) return true;
    return false;
  };
  std::vector<int> chosen_in;
  std::vector<Told> later;
  for (std::size_t i = 0; i < is.nodes.size(); ++i) {
    if (!out.kept_from[i]) continue;
    const AccessibleNode& before = was.nodes[*out.kept_from[i]];
    const AccessibleNode& now = is.nodes[i];
    tell_changes(told, later, int(i), before, now);
    if (before.selected != now.selected && now.parent >= 0 &&
        has_selection(is.nodes[std::size_t(now.parent)].role) && holds_focus(now.parent) &&
        std::ranges::find(chosen_in, now.parent) == chosen_in.end())
      chosen_in.push_back(now.parent);
  }
  for (int parent : chosen_in) told.push_back({.kind = Told::Kind::SelectionChanged, .node = parent});

  // Readers speak a notice or a dialog that shows up, and the widget the keyboard is on.
  for (std::size_t i = 0; i < is.nodes.size(); ++i) {
    if (out.kept_from[i]) continue;
    const AccessibleNode& n = is.nodes[i];
    // One that comes out of sight is told as it comes into sight, as a kept one's change.
    if ((n.role == AccessibleRole::Notification || n.role == AccessibleRole::Dialog) && n.showing)
      tell_state(told, int(i), ToldState::Showing, true);
    if (n.focused) tell_state(told, int(i), ToldState::Focused, true);
  }
  // A window that becomes active tells where the keyboard is again, after itself, as a desktop
  // toolkit's window does: readers otherwise take the window itself for the focus.
  if (is.active && !was.active && focus >= 0) {
    const std::size_t f = std::size_t(focus);
    const bool told_already =
        !out.kept_from[f] || was.nodes[*out.kept_from[f]].focused != is.nodes[f].focused;
    if (!told_already) tell_state(told, focus, ToldState::Focused, true);
  }
  std::ranges::move(later, std::back_inserter(told));
  return out;
}

bool is_text_change(Told::Kind kind) {
  using K = Told::Kind;
  return kind == K::TextInserted || kind == K::TextRemoved || kind == K::CaretMoved ||
         kind == K::TextSelectionChanged;
}

std::vector<TypingPace::Clock::time_point> TypingPace::moments(std::span<const Told> told,
                                                               std::span<const TypedCharacter> typed,
                                                               Clock::time_point now) {
  using K = Told::Kind;
  std::vector<Clock::time_point> out;
  out.reserve(told.size());
  for (const Told& t : told) {
    if (!is_text_change(t.kind)) {
      out.push_back(now);
      continue;
    }
    Clock::time_point at = std::max(now, text_until_);
    const auto came = std::find_if(typed.begin(), typed.end(), [&](const TypedCharacter& c) {
      return t.typed != 0 && c.number == t.typed;
    });
    if (t.kind == K::TextInserted && came != typed.end()) {
      if (last_typed_ && came->came >= last_typed_->second)
        at = std::max(
            at, last_typed_->first + std::min<Clock::duration>(came->came - last_typed_->second, MOST_GAP));
      last_typed_ = {at, came->came};
    }
    text_until_ = at;
    out.push_back(at);
  }
  return out;
}

}  // namespace loader::app::host
