#include "app/drawing/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "app/drawing/accessibility.hpp"
#include "app/host/fonts.hpp"

namespace loader::app {

namespace {

constexpr float HOVER_TIME = 0.12f;
constexpr float SELECT_TIME = 0.14f;
// Separates a widget's hover animation from anything else keyed by its identity.
constexpr std::uint32_t HOVER_SALT = 0x48A1E0C3u;

ImVec2 im(Vec2 v) {
  return ImVec2(v.x, v.y);
}

ImVec4 straight(Colour c) {
  return ImGui::ColorConvertU32ToFloat4(to_imgui(c));
}

ImGuiPainter window_painter(Ui& ui) {
  return ImGuiPainter(ImGui::GetWindowDrawList(), &ui.fonts, ImGui::GetStyle().Alpha);
}

float hover_value(Ui& ui, ImGuiID id, bool target) {
  return ui.drawing.animations.animate_bool(id ^ HOVER_SALT, target, HOVER_TIME, ui.now);
}

// Allocates exactly `size` at the cursor and interacts with it. An item outside the
// clipping rectangle is laid out but neither drawn nor interactive.
struct Item {
  Response response;
  bool visible = false;
};
enum class Sense { None, Hover, Click };
Item add_item(ImGuiID id, Vec2 size, Sense sense) {
  Item item;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImVec2 pos = window->DC.CursorPos;
  ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  item.response.rect = {{bb.Min.x, bb.Min.y}, {bb.Max.x, bb.Max.y}};
  ImGui::ItemSize(bb);
  // What takes no click is no place for the keyboard to stop: the arrows pass over it (a
  // segmented control's tray, a hover text's area) to the controls.
  if (sense != Sense::Click) ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const bool added = ImGui::ItemAdd(bb, id);
  if (sense != Sense::Click) ImGui::PopItemFlag();
  if (!added) return item;
  item.visible = true;
  if (sense == Sense::Click)
    item.response.clicked =
        button_behaviour(item.response.rect, id, &item.response.hovered, &item.response.held);
  else if (sense == Sense::Hover)
    item.response.hovered = ImGui::ItemHoverable(bb, id);
  return item;
}

ImFont* face(Ui& ui, std::string_view family, float size) {
  return ui.fonts.font(family, size);
}

}  // namespace

bool entered_on(std::uint32_t id) {
  ImGuiContext& g = *GImGui;
  if (id == 0 || g.NavId != id || g.NavDisableHighlight || g.NavWindow != g.CurrentWindow) return false;
  // Inside a part drawn disabled (a panel waiting for its reply), nothing is pressed.
  if (g.CurrentItemFlags & ImGuiItemFlags_Disabled) return false;
  if (g.ActiveId != 0 && g.ActiveId != id) return false;
  const ImGuiIO& io = g.IO;
  return ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter], false) ||
         ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_KeyPadEnter], false);
}

void consume_key_press(int key_index) {
  // ImGui (1.86) has no call for it: a press is a key held for no time yet, so any time at
  // all makes it a held key for this frame, and the next frame counts on from there.
  float& held_for = ImGui::GetIO().KeysDownDuration[key_index];
  if (held_for == 0.0f) held_for = FLT_MIN;
}

bool button_behaviour(const Rect& r, std::uint32_t id, bool* hovered, bool* held) {
  ImRect bb(ImVec2(r.min.x, r.min.y), ImVec2(r.max.x, r.max.y));
  bool pressed = ImGui::ButtonBehavior(bb, id, hovered, held);
  // The keyboard's place: the toolkit's ring around the control, shown once the keyboard moves
  // and gone at the next click.
  ImGui::RenderNavHighlight(bb, id);
  return pressed || entered_on(id);
}

Response item_at_cursor(std::uint32_t id, Vec2 size, bool clickable) {
  return add_item(id, size, clickable ? Sense::Click : Sense::Hover).response;
}

bool PressGuard::note(std::uint64_t place, std::uint64_t meaning, int frame, double now, double moment,
                      std::optional<double> pointer_down_at) {
  // What stood at a place long enough ago says nothing of what the player sees there now.
  auto stale = [&](const Entry& e) { return frame - e.seen_frame > FRAMES && now - e.seen_at > moment; };
  if (frame != pruned_frame_) {
    pruned_frame_ = frame;
    std::erase_if(entries_, [&](const auto& p) { return stale(p.second); });
  }
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& p) { return p.first == place; });
  if (it == entries_.end()) {
    // A button where none stood lately: nothing else was seen there.
    entries_.push_back({place, Entry{meaning, frame, now, std::nullopt, 0}});
    return true;
  }
  Entry& e = it->second;
  if (e.meaning != meaning) {
    e.meaning = meaning;
    e.changed_frame = frame;
    e.changed_at = now;
  }
  e.seen_frame = frame;
  e.seen_at = now;
  if (!e.changed_frame) return true;
  if (frame - *e.changed_frame < FRAMES || now - e.changed_at < moment) return false;
  return !pointer_down_at || *pointer_down_at >= e.changed_at;
}

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

// Whether a press on the button just added at `r` stands (PressGuard), noting what it means.
bool press_stands(Ui& ui, const Rect& r, std::uint32_t id, std::string_view meaning, bool clicked) {
  const ImGuiContext& g = *GImGui;
  const std::uint64_t place =
      mix(mix(g.CurrentWindow->ID, std::uint64_t(std::lround(r.min.x))), std::uint64_t(std::lround(r.min.y)));
  const std::uint64_t said = std::hash<std::string_view>{}(meaning);
  std::optional<double> down_at;
  // A click of the pointer goes down before it is let go: the press is the going down.
  if (clicked && g.IO.MouseReleased[0] && g.ActiveIdPreviousFrame == id) down_at = g.IO.MouseClickedTime[0];
  return ui.drawing.presses.note(place, said, g.FrameCount, g.Time, g.IO.MouseDoubleClickTime, down_at);
}

}  // namespace

Response button_at_cursor(Ui& ui, std::uint32_t id, Vec2 size, bool clickable, std::string_view meaning) {
  Item item = add_item(id, size, clickable ? Sense::Click : Sense::Hover);
  if (item.visible && !press_stands(ui, item.response.rect, id, meaning, item.response.clicked))
    item.response.clicked = false;
  return item.response;
}

Response hit_area(const Rect& r, std::uint32_t id, bool clickable) {
  Response response;
  response.rect = r;
  const ImRect bb(im(r.min), im(r.max));
  if (!ImGui::ItemAdd(bb, id, nullptr)) return response;
  if (clickable)
    response.clicked = button_behaviour(r, id, &response.hovered, &response.held);
  else
    response.hovered = ImGui::ItemHoverable(bb, id);
  return response;
}

bool grab_area(const Rect& r, std::uint32_t id) {
  const ImRect bb(im(r.min), im(r.max));
  if (!ImGui::ItemAdd(bb, id)) return false;
  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(
      bb, id, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap | ImGuiButtonFlags_PressedOnClick);
  ImGui::SetItemAllowOverlap();
  return pressed;
}

std::uint32_t id_of(int n) {
  return ImGui::GetCurrentWindow()->GetID(n);
}

void keep_mouse_wheel() {
  ImGui::SetItemUsingMouseWheel();
}

void bring_window_to_front() {
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
}

float window_font_scale() {
  return ImGui::GetCurrentWindow()->FontWindowScale;
}

ContentEdge narrow_content(float right) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ContentEdge kept{window->ContentRegionRect.Max.x, window->WorkRect.Max.x};
  window->ContentRegionRect.Max.x = window->WorkRect.Max.x = right;
  return kept;
}

void restore_content(const ContentEdge& kept) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->ContentRegionRect.Max.x = kept.content;
  window->WorkRect.Max.x = kept.work;
}

Animations::Entry& Animations::slot(std::uint32_t id, bool& inserted) {
  if (2 * (size_ + 1) > entries_.size()) {
    std::vector<Entry> old(std::max<std::size_t>(64, 2 * entries_.size()));
    old.swap(entries_);
    size_ = 0;
    for (const Entry& e : old)
      if (e.used) {
        bool fresh = false;
        slot(e.id, fresh) = e;
      }
  }
  const std::size_t mask = entries_.size() - 1;
  std::uint32_t h = id;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    Entry& e = entries_[i];
    if (e.used && e.id == id) {
      inserted = false;
      return e;
    }
    if (!e.used) {
      inserted = true;
      ++size_;
      e.id = id;
      e.used = true;
      return e;
    }
  }
}

float Animations::animate_bool(std::uint32_t id, bool target, float duration, double now) {
  float goal = target ? 1.0f : 0.0f;
  bool inserted = false;
  Entry& e = slot(id, inserted);
  if (inserted) {
    e.value = goal;
    e.at = now;
    return e.value;
  }
  double elapsed = std::max(0.0, now - e.at);
  e.at = now;
  float step = duration > 0 ? float(elapsed / duration) : 1.0f;
  e.value = e.value < goal ? std::min(goal, e.value + step) : std::max(goal, e.value - step);
  return std::clamp(e.value, 0.0f, 1.0f);
}

ButtonColours button_colours(ButtonKind kind, float h, bool enabled, bool pressed) {
  h = std::clamp(h, 0.0f, 1.0f);
  ButtonColours c;
  switch (kind) {
    case ButtonKind::Plain:
      c.label = palette::CREAM;
      c.fill = white(int(std::lround(255.0f * (0.06f + 0.07f * h))));
      c.outline = lerp(white(33), Colour{182, 134, 68, 191}, h);
      break;
    case ButtonKind::Primary:
      c.label = palette::INK;
      c.fill = lerp(palette::ACCENT, palette::ACCENT_HOVER, 0.6f * h);
      c.outline = white(64);
      break;
    case ButtonKind::Danger:
      c.label = palette::ERROR;
      c.fill = scaled(palette::ERROR, 0.10f + 0.14f * h);
      c.outline = scaled(palette::ERROR, 0.35f + 0.40f * h);
      break;
  }
  if (enabled && pressed) c.fill = lerp(c.fill, palette::INK, 0.18f);
  if (!enabled) {
    c.fill = scaled(c.fill, 0.42f);
    c.outline = scaled(c.outline, 0.42f);
    c.label = scaled(c.label, 0.42f);
  }
  return c;
}

Vec2 styled_button_size(float label_width, std::optional<float> glyph_width) {
  return {label_width + (glyph_width ? *glyph_width + 7 : 0) + 28, 34};
}

SwitchLook toggle_switch_look(float on, float h, float width) {
  on = std::clamp(on, 0.0f, 1.0f);
  return {lerp(white(int(std::lround(255.0f * (0.10f + 0.05f * h)))), palette::ACCENT, on),
          lerp(palette::CREAM, palette::INK, 0.85f * on), 12 + (width - 24) * on};
}

GlowMesh circle_fan(float cx, float cy, float rx, float ry, Colour centre) {
  GlowMesh m;
  m.vertices[0] = {{cx, cy}, centre};
  const std::array<Vec2, 29>& rim = glow_rim();
  for (std::size_t j = 0; j < rim.size(); ++j)
    m.vertices[j + 1] = {{cx + rx * rim[j].x, cy + ry * rim[j].y}, TRANSPARENT};
  for (std::size_t j = 1; j <= 28; ++j) {
    m.indices[(j - 1) * 3] = 0;
    m.indices[(j - 1) * 3 + 1] = std::uint16_t(j);
    m.indices[(j - 1) * 3 + 2] = std::uint16_t(j + 1);
  }
  return m;
}

void Painter::glow(Vec2 centre, float rx, float ry, Colour colour) {
  GlowMesh m = circle_fan(centre.x, centre.y, rx, ry, colour);
  mesh(m.vertices, m.indices);
}

void circle_fan_mesh(Painter& painter, float cx, float cy, float rx, float ry, Colour centre) {
  if (centre.a == 0) return;
  painter.glow({cx, cy}, rx, ry, centre);
}

GradientMesh gradient_rect(Rect r, Colour a, Colour b, bool vertical) {
  return {{{{r.min, a},
            {{r.max.x, r.min.y}, vertical ? a : b},
            {{r.min.x, r.max.y}, vertical ? b : a},
            {r.max, b}}},
          {0, 1, 2, 1, 2, 3}};
}

void gradient_rect_mesh(Painter& painter, Rect r, Colour a, Colour b, bool vertical) {
  GradientMesh m = gradient_rect(r, a, b, vertical);
  painter.mesh(m.vertices, m.indices);
}

std::optional<char32_t> first_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned c = 0;
  int n = ImTextCharFromUtf8(&c, text.data(), text.data() + text.size());
  if (n <= 0 || c == 0) return U'\uFFFD';
  return char32_t(c);
}

namespace {

// The C library's Unicode case table, independent of the process's own locale.
locale_t unicode_locale() {
  static locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return l;
}

// Full upper-case mapping: the single-letter mapping, plus the letters whose upper case is
// more than one letter and that names and labels of this window can hold.
std::u32string upper_of(char32_t c) {
  if (c < 0x80) return std::u32string(1, c >= 'a' && c <= 'z' ? c - 32 : c);
  switch (c) {
    case U'\u00DF':
      return U"SS";
    case U'\uFB00':
      return U"FF";
    case U'\uFB01':
      return U"FI";
    case U'\uFB02':
      return U"FL";
    case U'\u0149':
      return U"\u02BCN";
    default:
      break;
  }
  locale_t l = unicode_locale();
  if (l == locale_t(0)) return std::u32string(1, c);
  return std::u32string(1, char32_t(towupper_l(wint_t(c), l)));
}

}  // namespace

std::string upper_case(std::string_view text) {
  std::string out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned c = 0;
    int n = ImTextCharFromUtf8(&c, p, end);
    if (n <= 0) break;
    p += n;
    for (char32_t u : upper_of(char32_t(c))) out += utf8(u);
  }
  return out;
}

char32_t upper_first(char32_t c) {
  return upper_of(c).front();
}

Response styled_button(Ui& ui, ButtonKind kind, char32_t glyph, std::string_view label, bool enabled,
                       std::string_view meaning) {
  std::string_view family = kind == ButtonKind::Primary ? host::SEMIBOLD : host::MEDIUM;
  TextStyle label_style{family, 13.5f};
  TextStyle glyph_style{host::ICONS, 15};
  Vec2 label_size = measure_spaced_text(ui.fonts, label_style, label);
  std::string glyph_text = glyph != 0 ? utf8(glyph) : std::string();
  std::optional<float> glyph_width;
  Vec2 glyph_size;
  if (glyph != 0) {
    glyph_size = measure_spaced_text(ui.fonts, glyph_style, glyph_text);
    glyph_width = glyph_size.x;
  }
  ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
  Item item =
      add_item(id, styled_button_size(label_size.x, glyph_width), enabled ? Sense::Click : Sense::Hover);
  a11y::record(a11y::Role::Button, label, {}, false, enabled);
  Response& r = item.response;
  if (!item.visible) return r;
  if (!press_stands(ui, r.rect, id, meaning.empty() ? label : meaning, r.clicked)) r.clicked = false;
  float h = hover_value(ui, id, r.hovered && enabled);
  ButtonColours c = button_colours(kind, h, enabled, r.held);
  ImGuiPainter p = window_painter(ui);
  p.filled_rect(r.rect, c.fill, 9);
  p.stroke_rect(r.rect, c.outline, 9, 1);
  float content = label_size.x + (glyph_width ? *glyph_width + 7 : 0);
  float x = r.rect.centre().x - content / 2, cy = r.rect.centre().y;
  if (glyph != 0) {
    p.text(glyph_style, {x, cy - glyph_size.y / 2}, glyph_text, c.label);
    x += *glyph_width + 7;
  }
  p.text(label_style, {x, cy - label_size.y / 2}, label, c.label);
  if (enabled && r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r;
}

void action_button(Ui& ui, ActionList& actions, ButtonKind kind, char32_t glyph, std::string_view label,
                   bool enabled, Action action) {
  if (styled_button(ui, kind, glyph, label, enabled).clicked && enabled) actions.push_back(std::move(action));
}

Response link_button(Ui& ui, std::string_view label) {
  TextStyle style{host::MEDIUM, 13};
  Vec2 size = measure_spaced_text(ui.fonts, style, label);
  ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
  Item item = add_item(id, {size.x, size.y + 4}, Sense::Click);
  a11y::record(a11y::Role::Link, label);
  Response& r = item.response;
  if (!item.visible) return r;
  if (!press_stands(ui, r.rect, id, label, r.clicked)) r.clicked = false;
  float h = hover_value(ui, id, r.hovered);
  Colour text = lerp(palette::ACCENT, palette::ACCENT_HOVER, h);
  ImGuiPainter p = window_painter(ui);
  p.text(style, {r.rect.min.x, r.rect.min.y + 2}, label, text);
  float y = r.rect.max.y - 1;
  p.line({r.rect.min.x, y}, {r.rect.max.x, y}, scaled(text, 0.25f + 0.6f * h), 1);
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r;
}

Response icon_button(Ui& ui, char32_t glyph, std::string_view tooltip) {
  ImGuiID id = ImGui::GetID(tooltip.data(), tooltip.data() + tooltip.size());
  Item item = add_item(id, {32, 32}, Sense::Click);
  a11y::record(a11y::Role::Button, tooltip);
  Response& r = item.response;
  if (!item.visible) return r;
  if (!press_stands(ui, r.rect, id, tooltip, r.clicked)) r.clicked = false;
  float h = hover_value(ui, id, r.hovered);
  float k = r.held ? 0.16f : 0.10f;
  ImGuiPainter p = window_painter(ui);
  p.filled_rect(r.rect, white(int(std::lround(255.0f * h * k))), 8);
  TextStyle style{host::ICONS, 16};
  std::string g = utf8(glyph);
  Vec2 size = p.measure_text(style, g);
  Vec2 c = r.rect.centre();
  p.text(style, {c.x - size.x / 2, c.y - size.y / 2}, g, lerp(palette::MUTED, palette::CREAM, h));
  if (r.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    hover_text(tooltip);
  }
  return r;
}

bool begin_combo_list(std::string_view name, const char* id, std::string_view value, int flags) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 8));
  // The closed box lies at the cursor, as wide as the next item and a frame high; once its list
  // is open, the toolkit's last item is the list's window, so the box is told before.
  const ImGuiID combo = ImGui::GetID(id);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const Rect box{{at.x, at.y}, {at.x + ImGui::CalcItemWidth(), at.y + ImGui::GetFrameHeight()}};
  // The toolkit opens a combo box with Space; Enter opens it too, from the next frame.
  if (entered_on(combo)) ImGui::ActivateItem(combo);
  const std::string shown(value);
  const bool open = ImGui::BeginCombo(id, shown.c_str(), flags);
  a11y::record_combo(name, value, box, combo, open);
  return open;
}

void end_combo_list(bool open) {
  if (open) {
    a11y::end_group();
    ImGui::EndCombo();
  }
  ImGui::PopStyleVar(2);
}

bool combo_item(std::string_view label, bool chosen) {
  const std::string text(label);
  bool picked = ImGui::Selectable(text.c_str(), chosen);
  // Return picks the item the keyboard is on, as Space does.
  if (!picked && entered_on(ImGui::GetItemID())) {
    picked = true;
    ImGui::CloseCurrentPopup();
  }
  a11y::record(a11y::Role::Selectable, label, {}, chosen);
  if (chosen) keyboard_starts_at_last_item();
  return picked;
}

void keyboard_starts_at_last_item() {
  ImGui::SetItemDefaultFocus();
}

void keyboard_to_last_item() {
  ImGuiContext& g = *GImGui;
  if (g.LastItemData.ID == 0) return;
  // The keyboard's ring stays as it was: shown when the keyboard brought it here (Enter on the
  // control that asked for it), so that Enter and Space go on acting on where it lands.
  const bool ring_hidden = g.NavDisableHighlight;
  ImGui::FocusWindow(g.CurrentWindow);
  ImGui::SetFocusID(g.LastItemData.ID, g.CurrentWindow);
  g.NavDisableHighlight = ring_hidden;
  ImGui::ScrollToRect(g.CurrentWindow, g.LastItemData.Rect);
}

namespace {

// Digits typed on a number control with the keyboard on it open its field with them, as a
// desktop toolkit's spin button takes them. The toolkit's field drops what is typed in the frame
// it opens, so the digits wait for the next frame.
struct HeldDigits {
  ImGuiID id = 0;
  int frame = -1;
  std::vector<ImWchar> digits;
};

HeldDigits& held_digits() {
  thread_local HeldDigits held;
  return held;
}

void type_digits_into_field(ImGuiID id) {
  ImGuiContext& g = *GImGui;
  HeldDigits& held = held_digits();
  // Kept for their own control, whatever number controls stand before it in the frame after.
  if (held.id == id) {
    if (held.frame == g.FrameCount - 1 && ImGui::TempInputIsActive(id))
      for (auto c = held.digits.rbegin(); c != held.digits.rend(); ++c)
        g.IO.InputQueueCharacters.push_front(*c);
    if (held.frame < g.FrameCount) held = {};
  } else if (held.frame < g.FrameCount - 1) {
    held = {};
  }
  if (g.NavId != id || g.ActiveId == id || g.NavDisableHighlight || g.NavWindow != g.CurrentWindow ||
      g.IO.KeyCtrl || g.IO.KeyAlt || g.IO.KeySuper)
    return;
  ImVector<ImWchar>& queue = g.IO.InputQueueCharacters;
  if (queue.empty() ||
      !std::all_of(queue.begin(), queue.end(), [](ImWchar c) { return c >= '0' && c <= '9'; }))
    return;
  held = {id, g.FrameCount, std::vector<ImWchar>(queue.begin(), queue.end())};
  queue.clear();
  // As Return opens it.
  g.NavActivateInputId = id;
  g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
}

}  // namespace

bool number_control(const NumberControl& c, int& value) {
  const ImGuiContext& g = *GImGui;
  const ImGuiID id = ImGui::GetID(c.id);
  type_digits_into_field(id);
  int v = std::clamp(value, c.low, c.high);
  // The keys that move a desktop toolkit's slider move the control the keyboard is on, rather
  // than moving the keyboard off it: the arrows by one, Page Up and Page Down by ten, Home and
  // End to its ends.
  if (g.NavId == id && g.ActiveId != id && !g.NavDisableHighlight && g.NavWindow == g.CurrentWindow) {
    auto pressed = [](ImGuiKey_ key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key)); };
    std::optional<int> moved;
    if (pressed(ImGuiKey_LeftArrow)) moved = v - 1;
    if (pressed(ImGuiKey_RightArrow)) moved = v + 1;
    if (pressed(ImGuiKey_PageDown)) moved = v - 10;
    if (pressed(ImGuiKey_PageUp)) moved = v + 10;
    if (pressed(ImGuiKey_Home)) moved = c.low;
    if (pressed(ImGuiKey_End)) moved = c.high;
    if (moved) {
      ImGui::NavMoveRequestCancel();
      v = std::clamp(*moved, c.low, c.high);
    }
  }
  if (c.drag)
    ImGui::DragInt(c.id, &v, 1.0f, c.low, c.high, "%d", ImGuiSliderFlags_AlwaysClamp);
  else {
    // The slider's number stands beside its track, not on it; but the field Enter turns it into
    // starts from the number the format gives, so the format stays and only the track's copy
    // is drawn unseen.
    const bool hidden = !ImGui::TempInputIsActive(id);
    if (hidden) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 0));
    ImGui::SliderInt(c.id, &v, c.low, c.high, "%d", ImGuiSliderFlags_AlwaysClamp);
    if (hidden) ImGui::PopStyleColor();
  }
  // A reader's number is brought within the range before it is rounded: a huge one is the top.
  if (const std::optional<double> asked = a11y::take_value())
    v = int(std::lround(std::clamp(*asked, double(c.low), double(c.high))));
  v = std::clamp(v, c.low, c.high);
  // Enter, or Ctrl with a click, turns the control into a field for typing the number: readers
  // are told a field, with what is typed, until it turns back.
  const ImGuiInputTextState* typing = ImGui::TempInputIsActive(id) ? ImGui::GetInputTextState(id) : nullptr;
  if (typing != nullptr && typing->TextW.Size > typing->CurLenW) {
    // The field's own characters: its UTF-8 copy is not kept up to date on every edit.
    std::string typed(std::size_t(typing->CurLenW) * 4 + 1, '\0');
    const int bytes = ImTextStrToUtf8(typed.data(), int(typed.size()), typing->TextW.Data,
                                      typing->TextW.Data + typing->CurLenW);
    typed.resize(std::size_t(bytes));
    // The frame the field opens with digits held for it: readers are told it as it is a frame
    // later, the digits in it, not the number it opened with, selected, and then unselected.
    if (const HeldDigits& held = held_digits(); held.id == id && held.frame == g.FrameCount) {
      typed.clear();
      for (const ImWchar d : held.digits) typed += char(d);
      a11y::record_text_field(c.name, typed, false);
      a11y::show_last_as_typed(typed);
    } else {
      a11y::record_text_field(c.name, typed, false);
    }
  } else {
    const std::string told = c.unit.empty() ? fmt::format("{}", v) : fmt::format("{} {}", v, c.unit);
    a11y::record_slider(c.name, told, {double(c.low), double(c.high), 1});
  }
  const bool changed = v != value;
  value = v;
  return changed;
}

namespace {

struct FieldCall {
  std::vector<a11y::TextEdit> edits;
  std::optional<a11y::TextEdit> selection;
  std::size_t max_bytes;
  bool password;
  bool select_all;  // the field takes the keyboard with its whole text selected
  std::size_t max_chars = 0;
  std::string_view before = {};         // the text as the frame began
  std::vector<char>* buffer = nullptr;  // grown for a paste longer than it holds
};

// The field that had the typing last, and the last frame it was laid out in while it has
// stayed in sight since.
struct KeptField {
  ImGuiID id = 0;
  int frame = -1;
};

// The longest start of `text` within `max_bytes`, not cutting a character.
std::size_t cut_point(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  std::size_t end = max_bytes;
  while (end > 0 && (text[end] & 0xC0) == 0x80) --end;
  return end;
}

// `text` with a reader's edits made, which are used up. Made in room taken once, so that no
// copy of a password is left behind in memory given back; the password's letters in the edits
// are wiped.
std::string edited_text(std::string_view text, std::vector<a11y::TextEdit>& edits, bool password) {
  std::size_t room = text.size();
  for (const a11y::TextEdit& e : edits) room += e.text.size();
  std::string out;
  out.reserve(room);
  out.assign(text);
  for (const a11y::TextEdit& e : edits) a11y::apply_text_edit(out, e);
  if (password)
    for (a11y::TextEdit& e : edits) explicit_bzero(e.text.data(), e.text.size());
  edits.clear();
  return out;
}

// The byte where character `offset` starts in `text`, kept within it.
int byte_of_character(std::string_view text, int offset) {
  int chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((text[i] & 0xC0) != 0x80 && chars++ == offset) return int(i);
  return int(text.size());
}

// While the field takes the typing its text lives in the toolkit's buffer: a reader's edits are
// made there, to the text as it is now, and a reader's selection too.
int field_callback(ImGuiInputTextCallbackData* data) {
  auto& call = *static_cast<FieldCall*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    call.buffer->resize(std::size_t(data->BufSize));
    data->Buf = call.buffer->data();
    return 0;
  }
  if (std::exchange(call.select_all, false)) {
    data->SelectionStart = 0;
    data->SelectionEnd = data->CursorPos = data->BufTextLen;
  }
  if (!call.edits.empty()) {
    std::string text =
        edited_text(std::string_view(data->Buf, std::size_t(data->BufTextLen)), call.edits, call.password);
    text.resize(cut_point(text, call.max_bytes));
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, text.data(), text.data() + text.size());
    if (call.password) explicit_bzero(text.data(), text.size());
  }
  // What an edit added ends at the caret, however much of the old text it replaced.
  if (call.max_chars > 0)
    if (const auto over =
            edit_overflow(call.before, std::string_view(data->Buf, std::size_t(data->BufTextLen)),
                          call.max_chars, std::size_t(data->CursorPos)))
      data->DeleteChars(int(over->at), int(over->bytes));
  if (call.selection) {
    const std::string_view text(data->Buf, std::size_t(data->BufTextLen));
    data->SelectionStart = byte_of_character(text, call.selection->start);
    data->SelectionEnd = data->CursorPos = byte_of_character(text, call.selection->end);
    call.selection.reset();
  }
  return 0;
}

// The toolkit's own caret timer, held in its dark phase so that only the field's caret shows:
// it adds the frame's time and shows the caret below 0 and, of every 1.2 s, for the first 0.8.
constexpr float TOOLKIT_CARET_HIDDEN = 1.0f;

struct CaretBlink {
  ImGuiID item = 0;
  int frame = -1;                   // the frame it was last drawn in
  double start = 0;                 // the moment it last came on after a move or an edit
  std::optional<double> change_in;  // seconds until it blinks, for the frame it was drawn in
};
CaretBlink caret_blink;

// The text cursor of the field that takes the typing: 2 points wide in #C0DEFF, on for half a
// second and off for half a second, starting on whenever the player types or moves it.
void draw_caret(ImGuiID item, bool password) {
  ImGuiContext& g = *GImGui;
  ImGuiInputTextState* state = ImGui::GetInputTextState(item);
  if (g.ActiveId != item || state == nullptr) return;
  CaretBlink& b = caret_blink;
  // The toolkit restarts its timer at every edit and move of the caret.
  const bool moved = state->CursorAnim < TOOLKIT_CARET_HIDDEN - 0.05f;
  if (moved || b.item != item || b.frame != g.FrameCount - 1) b.start = g.Time;
  b.item = item;
  b.frame = g.FrameCount;
  const double phase = std::fmod(g.Time - b.start, 2 * CARET_BLINK_HALF);
  b.change_in = phase < CARET_BLINK_HALF ? CARET_BLINK_HALF - phase : 2 * CARET_BLINK_HALF - phase;
  if (phase >= CARET_BLINK_HALF) return;
  // Where the toolkit puts its own: after the glyphs before the caret, less the scroll.
  ImFont* font = g.Font;
  const float scale = g.FontSize / font->FontSize;
  float before = 0;
  for (int i = 0; i < state->Stb.cursor && i < state->CurLenW; ++i)
    before += font->GetCharAdvance(password ? ImWchar('*') : state->TextW[i]) * scale;
  const ImRect frame = g.LastItemData.Rect;
  const ImVec2 text(frame.Min.x + g.Style.FramePadding.x, frame.Min.y + g.Style.FramePadding.y);
  const float x = ImFloor(text.x + before - state->ScrollX);
  const float top = ImFloor(text.y + 0.5f), bottom = ImFloor(text.y + g.FontSize - 0.5f);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(frame.Min, frame.Max, true);
  list->AddRectFilled(ImVec2(x, top), ImVec2(x + CARET_WIDTH, bottom),
                      ImGui::GetColorU32(ImVec4(0xC0 / 255.0f, 0xDE / 255.0f, 1.0f, 1.0f)));
  list->PopClipRect();
}

std::size_t characters_in(std::string_view text) {
  return std::size_t(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

// The byte after the first `n` characters of `text` (its end when it has fewer).
std::size_t after_characters(std::string_view text, std::size_t n) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((text[i] & 0xC0) != 0x80 && n-- == 0) return i;
  return text.size();
}

}  // namespace

std::optional<Overflow> edit_overflow(std::string_view before, std::string_view after, std::size_t max_chars,
                                      std::optional<std::size_t> caret) {
  if (characters_in(after) <= max_chars) return std::nullopt;
  auto starts_character = [](std::string_view t, std::size_t i) {
    return i >= t.size() || (t[i] & 0xC0) != 0x80;
  };
  // What the edit added lies between the start and the end the two texts share, whole
  // characters; it ends at the caret, when one is known.
  if (caret && *caret > after.size()) caret.reset();
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  if (caret) head = std::min(head, *caret);
  while (head > 0 && !(starts_character(before, head) && starts_character(after, head))) --head;
  std::size_t tail = 0;
  if (caret) {
    tail = after.size() - *caret;
  } else {
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
      ++tail;
    while (tail > 0 &&
           !(starts_character(before, before.size() - tail) && starts_character(after, after.size() - tail)))
      --tail;
  }
  const std::size_t kept =
      characters_in(after.substr(0, head)) + characters_in(after.substr(after.size() - tail));
  if (kept > max_chars) {
    const std::size_t end = after_characters(after, max_chars);
    return Overflow{end, after.size() - end};
  }
  const std::string_view added = after.substr(head, after.size() - head - tail);
  const std::size_t fits = after_characters(added, max_chars - kept);
  return Overflow{head + fits, added.size() - fits};
}

std::optional<double> text_caret_change_in() {
  if (caret_blink.frame != GImGui->FrameCount) return std::nullopt;
  return caret_blink.change_in;
}

TextInputResult text_input(const char* id, std::string& text, const TextInput& input) {
  const ImGuiID item = ImGui::GetID(id);
  if (ImGuiInputTextState* state = ImGui::GetInputTextState(item))
    state->CursorAnim = TOOLKIT_CARET_HIDDEN - ImGui::GetIO().DeltaTime;
  ImGuiContext& g = *GImGui;
  // A field that takes the keyboard otherwise than by a click (as its dialog opens, with Tab, from
  // a reader) has its whole text selected, as a desktop toolkit's entry has, so that typing
  // replaces it; each opening of a dialog alike, though the toolkit keeps the caret the field had
  // when it last went. The field that had the typing last and has stayed in sight since takes it
  // back as it left it (a name refused at Enter keeps its caret).
  thread_local KeptField kept;
  const bool in_sight_since = kept.id == item && kept.frame == g.FrameCount - 1;
  const bool resumes = in_sight_since && g.InputTextState.ID == item;
  const bool select_all = g.ActiveId != item && !g.IO.MouseClicked[0] && !resumes;
  const bool typing = g.ActiveId == item;
  FieldCall call{a11y::take_text_edits(item),
                 a11y::take_selection(item, typing),
                 input.max_bytes,
                 input.password,
                 select_all,
                 input.max_chars};
  TextInputResult result;
  // A field that does not take the typing takes a reader's edits into the bound text.
  if (!typing && !call.edits.empty()) {
    std::string edited = edited_text(text, call.edits, input.password);
    if (input.max_chars > 0)
      if (const auto over = edit_overflow(text, edited, input.max_chars)) edited.erase(over->at, over->bytes);
    if (input.password) explicit_bzero(text.data(), text.size());
    text.assign(edited);
    if (input.password) explicit_bzero(edited.data(), edited.size());
    result.edited = true;
  }
  call.before = text;
  std::vector<char> buffer(input.max_bytes + 1, '\0');
  call.buffer = &buffer;
  const std::size_t n = cut_point(text, input.max_bytes);
  std::memcpy(buffer.data(), text.data(), n);
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackAlways;
  // A paste longer than a field bound in characters holds is taken whole, then what fits of it
  // is kept, as typing keeps it: the toolkit refuses a paste it has no room for, after deleting
  // the selection.
  if (input.max_chars > 0) flags |= ImGuiInputTextFlags_CallbackResize;
  if (input.password) flags |= ImGuiInputTextFlags_Password;
  if (input.enter_returns) flags |= ImGuiInputTextFlags_EnterReturnsTrue;
  const bool returned =
      ImGui::InputTextWithHint(id, input.hint, buffer.data(), buffer.size(), flags, field_callback, &call);
  result.entered = input.enter_returns && returned;
  draw_caret(item, input.password);
  if (g.ActiveId == item || in_sight_since) kept = {item, g.FrameCount};
  if (std::string_view(buffer.data()) != text) {
    if (input.password) explicit_bzero(text.data(), text.size());
    text.assign(buffer.data());
    result.edited = true;
  }
  if (input.password) explicit_bzero(buffer.data(), buffer.size());
  a11y::record_text_field(input.name, text, input.password);
  return result;
}

bool toolkit_button(std::string_view label, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const std::string owned(label);
  bool pressed = ImGui::Button(owned.c_str());
  ImGui::EndDisabled();
  a11y::record(a11y::Role::Button, label, {}, false, enabled);
  // ImGui (1.86) presses its own button with Space only.
  pressed = pressed || entered_on(ImGui::GetItemID());
  return pressed && enabled;
}

void keyboard_starts_here() {
  if (GImGui->NavWindow == nullptr) ImGui::FocusWindow(ImGui::GetCurrentWindow());
}

bool keyboard_on_other_control(std::uint32_t id) {
  const ImGuiContext& g = *GImGui;
  return g.NavId != 0 && g.NavId != id && g.NavWindow != nullptr &&
         g.NavWindow->RootWindow == ImGui::GetCurrentWindow()->RootWindow;
}

std::uint32_t keyboard_control_here() {
  const ImGuiContext& g = *GImGui;
  return g.NavWindow == g.CurrentWindow ? g.NavId : 0;
}

namespace {

bool is_blank(unsigned c) {
  return c == ' ' || c == '\t';
}

std::vector<std::string_view> lines_of(const ImFont& font, std::string_view text, float width) {
  std::vector<std::string_view> lines;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* at = begin;
  while (true) {
    const char* start = at;
    float x = 0;
    // Where the line ends and the next starts when it breaks between words.
    const char* break_end = nullptr;
    const char* break_next = nullptr;
    const char* p = start;
    bool ended = false;
    // A word holding a '/' or a stop between letters is a path or a file's name: it breaks after
    // its slashes only, never after a hyphen inside a name ("lib-b.jar", "research-lock.json").
    const char* word_end = start;
    bool path = false;
    while (p < end) {
      unsigned c = 0;
      const int n = ImTextCharFromUtf8(&c, p, end);
      const int step = n > 0 ? n : 1;
      if (p >= word_end && !is_blank(c) && c != '\n') {
        word_end = p;
        while (word_end < end && !is_blank(static_cast<unsigned char>(*word_end)) && *word_end != '\n')
          ++word_end;
        path = std::find(p, word_end, '/') != word_end;
        for (const char* q = p; !path && q + 1 < word_end; ++q)
          path = *q == '.' && std::isalnum(static_cast<unsigned char>(q[1])) != 0 && q > p;
      }
      if (c == '\n') {
        lines.emplace_back(start, std::size_t(p - start));
        at = p + step;
        ended = true;
        break;
      }
      const float advance = font.GetCharAdvance(ImWchar(c));
      if (is_blank(c)) {
        // Blanks at a break are dropped, however far they reach.
        if (break_end == nullptr || break_next != p) break_end = p;
        x += advance;
        p += step;
        break_next = p;
        continue;
      }
      if (x + advance > width && p > start) {
        if (break_end != nullptr && break_end > start) {
          lines.emplace_back(start, std::size_t(break_end - start));
          at = break_next;
        } else {
          lines.emplace_back(start, std::size_t(p - start));  // a word wider than the line
          at = p;
        }
        while (at < end && is_blank(static_cast<unsigned char>(*at))) ++at;
        ended = true;
        break;
      }
      x += advance;
      p += step;
      if (c == (path ? '/' : '-')) break_end = break_next = p;
    }
    if (!ended) {
      lines.emplace_back(start, std::size_t(end - start));
      return lines;
    }
    if (at >= end && text.back() != '\n') return lines;
  }
}

}  // namespace

std::vector<std::string_view> wrap_lines(host::FontBook& fonts, const TextStyle& style, std::string_view text,
                                         float width) {
  ImFont* font = fonts.font(style.family, style.size);
  if (font == nullptr) return {text};
  return lines_of(*font, text, width);
}

void wrapped_text(std::string_view text) {
  const std::vector<std::string_view> lines =
      lines_of(*ImGui::GetFont(), text, std::max(1.0f, ImGui::GetContentRegionAvail().x));
  // One text of the lines, spaced as the toolkit spaces the lines of a text.
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  ImGui::PushTextWrapPos(-1.0f);
  ImGui::TextUnformatted(joined.data(), joined.data() + joined.size());
  ImGui::PopTextWrapPos();
}

TwoLines two_lines(host::FontBook& fonts, const TextStyle& style, std::string_view text, float wrap) {
  TwoLines out;
  if (fonts.font(style.family, style.size) == nullptr) return out;
  const std::vector<std::string_view> lines = wrap_lines(fonts, style, text, wrap);
  out.count = std::min(lines.size(), out.lines.size());
  for (std::size_t i = 0; i < out.count; ++i) out.lines[i] = lines[i];
  if (lines.size() <= out.lines.size()) return out;
  // More is left: the last line takes the rest of the text, cut to fit.
  const char* last = out.lines.back().data();
  const std::string_view rest(last, std::size_t(text.data() + text.size() - last));
  ImGuiPainter measuring(nullptr, &fonts);
  out.cut = fit_text(measuring, style, rest, wrap);
  return out;
}

void hover_text(std::string_view text, float wrap_width) {
  // The padding is the hover text's own, whatever the area it is asked from has pushed; the
  // toolkit keeps a popup inside the display less its safe-area padding.
  ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 safe_area = style.DisplaySafeAreaPadding;
  style.DisplaySafeAreaPadding = ImVec2(HOVER_TEXT_MARGIN, HOVER_TEXT_MARGIN);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(HOVER_TEXT_PADDING.x, HOVER_TEXT_PADDING.y));
  ImGui::BeginTooltip();
  if (wrap_width > 0) ImGui::PushTextWrapPos(wrap_width);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (wrap_width > 0) ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
  ImGui::PopStyleVar();
  style.DisplaySafeAreaPadding = safe_area;
}

void toggle_switch(Ui& ui, bool& value, std::string_view name) {
  ImGuiID id = ImGui::GetID(name.data(), name.data() + name.size());
  Item item = add_item(id, {42, 24}, Sense::Click);
  Response& r = item.response;
  if (r.clicked) value = !value;
  a11y::record(a11y::Role::Switch, name, value ? "on" : "off", value);
  if (!item.visible) return;
  float on = ui.drawing.animations.animate_bool(id, value, SELECT_TIME, ui.now);
  float h = hover_value(ui, id, r.hovered);
  SwitchLook look = toggle_switch_look(on, h, r.rect.width());
  ImGuiPainter p = window_painter(ui);
  p.filled_rect(r.rect, look.track, 12);
  p.stroke_rect(r.rect, white(36), 12, 1);
  p.filled_circle({r.rect.min.x + look.knob_x, r.rect.centre().y}, 8, look.knob);
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

void caption(Ui& ui, std::string_view text, Colour colour) {
  std::string upper = upper_case(text);
  TextStyle style{host::SEMIBOLD, 10.5f, 1.6f};
  Vec2 size = measure_spaced_text(ui.fonts, style, upper);
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(im(size));
  a11y::record(a11y::Role::Heading, text);
  a11y::level_last(2);
  window_painter(ui).text(style, {pos.x, pos.y}, upper, colour);
}

void muted_text(Ui& ui, std::string_view text) {
  ImFont* font = face(ui, host::PROPORTIONAL, 13);
  if (font != nullptr) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, straight(palette::MUTED));
  wrapped_text(text);
  a11y::record(a11y::Role::Label, text);
  ImGui::PopStyleColor();
  if (font != nullptr) ImGui::PopFont();
}

namespace {

void plain_label(Ui& ui, std::string_view family, float size, Colour colour, std::string_view text) {
  ImFont* font = face(ui, family, size);
  if (font != nullptr) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, straight(colour));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  if (font != nullptr) ImGui::PopFont();
}

}  // namespace

void page_heading(Ui& ui, std::string_view text) {
  plain_label(ui, host::DISPLAY, 26, palette::CREAM, text);
  a11y::record(a11y::Role::Heading, text);
  a11y::level_last(1);
}

void icon_label(Ui& ui, char32_t glyph, float size, Colour colour) {
  plain_label(ui, host::ICONS, size, colour, utf8(glyph));
}

Response key_value_row(Ui& ui, std::string_view key, std::string_view value) {
  Response r;
  float width = ImGui::GetContentRegionAvail().x;
  float height = ImGui::GetFrameHeight();
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGuiID id = ImGui::GetID(key.data(), key.data() + key.size());
  Item item = add_item(id, {width, height}, Sense::None);
  a11y::record(a11y::Role::Label, fmt::format("{}: {}", key, value));
  r = item.response;
  if (!item.visible) return r;
  ImGuiPainter p = window_painter(ui);
  TextStyle key_style{host::PROPORTIONAL, 13}, value_style{host::MEDIUM, 13};
  Vec2 ks = p.measure_text(key_style, key), vs = p.measure_text(value_style, value);
  p.text(key_style, {pos.x, pos.y + (height - ks.y) / 2}, key, palette::DIM);
  p.text(value_style, {pos.x + width - vs.x, pos.y + (height - vs.y) / 2}, value, palette::CREAM);
  return r;
}

void dialog_title(Ui& ui, char32_t glyph, std::string_view title) {
  ImGui::BeginGroup();
  icon_label(ui, glyph, 20, palette::ACCENT);
  ImGui::SameLine();
  plain_label(ui, host::DISPLAY, 20, palette::CREAM, title);
  a11y::record(a11y::Role::Heading, title);
  a11y::level_last(1);
  ImGui::EndGroup();
  ImGui::Dummy(ImVec2(0, 4));
}

void paint_button_label(Painter& painter, Rect rect, std::string_view text, char32_t glyph, Colour colour) {
  TextStyle text_style{host::BRAND, 24, 0.6f};
  TextStyle glyph_style{host::ICONS, 20};
  Vec2 ts = painter.measure_text(text_style, text);
  std::string g = glyph != 0 ? utf8(glyph) : std::string();
  Vec2 gs = glyph != 0 ? painter.measure_text(glyph_style, g) : Vec2{};
  float content = ts.x + (glyph != 0 ? gs.x + 10 : 0);
  float x = rect.centre().x - content / 2, cy = rect.centre().y;
  if (glyph != 0) {
    painter.text(glyph_style, {x, cy - gs.y / 2}, g, colour);
    x += gs.x + 10;
  }
  painter.text(text_style, {x, cy - ts.y / 2}, text, colour);
}

SegmentColours segment_colours(float sel, float hv) {
  Colour fill = lerp(white(int(std::lround(255.0f * 0.07f * hv))), opaque(0x2A355E), sel);
  return {fill, lerp(palette::MUTED, palette::CREAM, std::max(sel, hv))};
}

Response tab_button(Ui& ui, std::string_view id_text, std::string_view label, bool selected) {
  const TextStyle style{host::MEDIUM, 13};
  const Vec2 ls = measure_spaced_text(ui.fonts, style, label);
  const ImGuiID id = ImGui::GetID(id_text.data(), id_text.data() + id_text.size());
  Item item = add_item(id, {ls.x + 26, 28}, Sense::Click);
  a11y::record(a11y::Role::Choice, label, {}, selected);
  Response& r = item.response;
  if (!item.visible) return r;
  const float sel = ui.drawing.animations.animate_bool(id, selected, SELECT_TIME, ui.now);
  const SegmentColours c = segment_colours(sel, hover_value(ui, id, r.hovered && !selected));
  ImGuiPainter p = window_painter(ui);
  p.filled_rect(r.rect, c.fill, 8);
  const Vec2 centre = r.rect.centre();
  p.text(style, {centre.x - ls.x / 2, centre.y - ls.y / 2}, label, c.label);
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r;
}

std::optional<std::size_t> segmented_control_row(Ui& ui, std::string_view name,
                                                 std::span<const std::string_view> labels,
                                                 std::optional<std::size_t> selected) {
  TextStyle style{host::MEDIUM, 13};
  float total = 6;
  for (std::string_view label : labels) total += measure_spaced_text(ui.fonts, style, label).x + 26;
  ImGuiID tray_id = ImGui::GetID("segmented-tray");
  // The tray takes no pointer: its segments, added over it, do. Out of sight it is still the
  // readers' and the keyboard's to reach.
  Item tray = add_item(tray_id, {total, 34}, Sense::None);
  std::optional<std::size_t> clicked;
  Rect t = tray.response.rect;
  ImVec2 after = ImGui::GetCursorScreenPos();
  ImGuiPainter p = window_painter(ui);
  if (tray.visible) {
    p.filled_rect(t, Colour{4, 4, 10, 140}, 10);
    p.stroke_rect(t, white(26), 10, 1);
  }
  a11y::begin_group(a11y::Role::Group, name, t);
  float x = t.min.x + 3;
  ImGui::PushID("segment");
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::string_view label = labels[i];
    const Vec2 ls = measure_spaced_text(ui.fonts, style, label);
    const float width = ls.x + 26;
    ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
    ImRect bb(ImVec2(x, t.min.y + 3), ImVec2(x + width, t.min.y + 31));
    bool hovered = false, held = false, pressed = false;
    // The segments lie on the tray's own space: registered without taking layout room.
    const bool added = ImGui::ItemAdd(bb, id);
    if (added) pressed = button_behaviour({{bb.Min.x, bb.Min.y}, {bb.Max.x, bb.Max.y}}, id, &hovered, &held);
    a11y::record(a11y::Role::Choice, label, {}, selected == i);
    x += width;
    if (!added) continue;
    bool is_selected = selected == i;
    float sel = ui.drawing.animations.animate_bool(id, is_selected, SELECT_TIME, ui.now);
    float hv = hover_value(ui, id, hovered && !is_selected);
    const SegmentColours c = segment_colours(sel, hv);
    const Rect seg{{bb.Min.x, bb.Min.y}, {bb.Max.x, bb.Max.y}};
    p.filled_rect(seg, c.fill, 8);
    p.text(style, {seg.centre().x - ls.x / 2, seg.centre().y - ls.y / 2}, label, c.label);
    if (pressed && !is_selected) clicked = i;
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  ImGui::PopID();
  a11y::end_group();
  ImGui::SetCursorScreenPos(after);
  return clicked;
}

bool keyboard_move_pending() {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  return g != nullptr && (g->NavMoveSubmitted || g->NavInitRequest || g->NavNextActivateId != 0);
}

bool window_appearing() {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  if (g == nullptr) return false;
  // A window laid out for the first time is hidden in that frame (the toolkit measures it), and
  // the pointer finds it only from the frame after the one it is first shown in.
  for (const ImGuiWindow* w : g->Windows)
    if (w->Active && (w->Appearing || w->Hidden)) return true;
  return false;
}

}  // namespace loader::app
