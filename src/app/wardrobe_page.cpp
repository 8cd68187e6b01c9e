#include "app/wardrobe_page.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "app/accessibility.hpp"
#include "app/figure_preview.hpp"
#include "app/host/byte_hash.hpp"
#include "app/host/fonts.hpp"
#include "app/kept_region.hpp"
#include "app/window_layout.hpp"
#include "core/text.hpp"

namespace loader::app {

namespace {

struct Region {
  int x0, x1, y0, y1;
  std::uint32_t rgb;
};

// Painted in order; later regions cover earlier ones.
constexpr Region PLAIN_FIGURE[] = {
    {0, 32, 0, 16, 0xC49876},   {8, 16, 0, 8, 0x4A3428},    {0, 32, 8, 11, 0x4A3428},
    {24, 32, 11, 16, 0x4A3428}, {16, 40, 16, 32, 0x46568C}, {40, 56, 16, 32, 0x46568C},
    {44, 56, 26, 32, 0xC49876}, {32, 48, 48, 64, 0x46568C}, {36, 48, 58, 64, 0xC49876},
    {0, 16, 16, 32, 0x343248},  {0, 16, 28, 32, 0x3C2C22},  {16, 32, 48, 60, 0x343248},
    {16, 32, 60, 64, 0x3C2C22}, {9, 10, 12, 13, 0xFFFFFF},  {14, 15, 12, 13, 0xFFFFFF},
    {10, 11, 12, 13, 0x3C508C}, {13, 14, 12, 13, 0x3C508C},
};

std::uint8_t nearest_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
}

}  // namespace

std::vector<std::uint8_t> paint_plain_figure() {
  std::vector<std::uint8_t> rgba(64 * 64 * 4, 0);
  for (const Region& r : PLAIN_FIGURE)
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x) {
        auto* p = &rgba[(static_cast<std::size_t>(y) * 64 + x) * 4];
        p[0] = std::uint8_t(r.rgb >> 16);
        p[1] = std::uint8_t(r.rgb >> 8);
        p[2] = std::uint8_t(r.rgb);
        p[3] = 255;
      }
  return rgba;
}

float figure_column_width(float available) {
  return std::clamp(0.42f * available, 250.0f, 430.0f);
}

float grid_scroll_height(float available) {
  return std::max(available - 128 - 10, 90.0f);
}

Colour tile_fill(float m) {
  m = std::clamp(m, 0.0f, 1.0f);
  auto mix = [m](float a, float b) { return nearest_byte((1 - m) * a + m * b); };
  return {mix(4, 23), mix(5, 29), mix(11, 52), mix(158, 140)};
}

TileStroke tile_stroke(float hover, bool picked) {
  if (picked) return {opaque(0xF2B35A), 1.5f};
  return {white(nearest_byte(std::clamp(0.07f + 0.08f * hover, 0.0f, 1.0f) * 255)), 1.0f};
}

namespace {

// The front view's faces without a list of their own: a tile frame paints them straight away.
struct FrontView {
  std::array<TexturedFace, 12> faces;
  std::size_t count = 0;
  void push_back(const TexturedFace& f) { faces[count++] = f; }
  std::span<const TexturedFace> view() const { return {faces.data(), count}; }
};

FrontView front_view(Vec2 c, float hover, wardrobe::SkinModel model, std::uint32_t picture_height) {
  const float t = c.y - 46.2f - 2 * hover;
  const int a = model == wardrobe::SkinModel::Slim ? 3 : 4;
  const float arm = 2.8f * a;
  const float h = picture_height == 32 ? 32.0f : 64.0f;
  auto face = [&](Rect r, int x0, int x1, int y0, int y1) {
    return TexturedFace{r, {x0 / 64.0f, y0 / h}, {x1 / 64.0f, y1 / h}};
  };
  const Rect head{{c.x - 11.2f, t}, {c.x + 11.2f, t + 22.4f}};
  const Rect body{{c.x - 11.2f, t + 22.4f}, {c.x + 11.2f, t + 56}};
  const Rect right_arm{{c.x - 11.2f - arm, t + 22.4f}, {c.x - 11.2f, t + 56}};
  const Rect right_leg{{c.x - 11.2f, t + 56}, {c.x, t + 89.6f}};
  const Rect left_arm{{c.x + 11.2f, t + 22.4f}, {c.x + 11.2f + arm, t + 56}};
  const Rect left_leg{{c.x, t + 56}, {c.x + 11.2f, t + 89.6f}};
  FrontView faces;
  faces.push_back(face(head, 8, 16, 8, 16));
  faces.push_back(face(head, 40, 48, 8, 16));
  faces.push_back(face(body, 20, 28, 20, 32));
  faces.push_back(face(right_arm, 44, 44 + a, 20, 32));
  faces.push_back(face(right_leg, 4, 8, 20, 32));
  if (picture_height == 32) {
    faces.push_back(face(left_arm, 44, 44 + a, 20, 32));
    faces.push_back(face(left_leg, 4, 8, 20, 32));
    return faces;
  }
  faces.push_back(face(left_arm, 36, 36 + a, 52, 64));
  faces.push_back(face(left_leg, 20, 24, 52, 64));
  faces.push_back(face(body, 20, 28, 36, 48));
  faces.push_back(face(right_arm, 44, 44 + a, 36, 48));
  faces.push_back(face(left_arm, 52, 52 + a, 52, 64));
  faces.push_back(face(right_leg, 4, 8, 36, 48));
  faces.push_back(face(left_leg, 4, 8, 52, 64));
  return faces;
}

}  // namespace

std::vector<TexturedFace> skin_front_view(Vec2 c, float hover, wardrobe::SkinModel model,
                                          std::uint32_t picture_height) {
  const FrontView faces = front_view(c, hover, model, picture_height);
  return {faces.view().begin(), faces.view().end()};
}

TexturedFace cape_front_face(Vec2 c) {
  return {
      {{c.x - 28, c.y - 44.8f}, {c.x + 28, c.y + 44.8f}}, {1 / 64.0f, 1 / 32.0f}, {11 / 64.0f, 17 / 32.0f}};
}

// ---- drawing ------------------------------------------------------------------------

namespace {

using shell::WardrobeTab;
namespace ca = shell::cape_action;

constexpr Colour ERROR_TEXT = opaque(0xF28674);
constexpr std::size_t NAME_LIMIT = 64;

ImVec2 im(Vec2 v) {
  return ImVec2(v.x, v.y);
}

ImVec4 straight(Colour c) {
  return ImGui::ColorConvertU32ToFloat4(to_imgui(c));
}

void* draw_id(shell::ShellTexture* texture) {
  return texture ? texture->draw_id() : nullptr;
}

void label(Ui& ui, std::string_view family, float size, Colour colour, std::string_view text) {
  ImFont* font = ui.fonts.font(family, size);
  if (font) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, straight(colour));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
  a11y::record(a11y::Role::Label, text);
}

// A single-line field bound to a text, cut to its first `limit` characters.
void text_field(std::string_view id, std::string_view hint, float width, std::string& text,
                std::size_t limit = 0) {
  ImGui::SetNextItemWidth(width);
  std::string label(id);
  std::string hint_text(hint);
  if (ImGui::InputTextWithHint(label.c_str(), hint_text.c_str(), &text) && limit != 0 &&
      wardrobe::detail::count_chars(text) > limit)
    text = wardrobe::detail::first_chars(text, limit);
  a11y::record(a11y::Role::TextField, hint, text);
}

bool valid_name(const std::string& name) {
  return !core::trim_white_space(name).empty();
}

float button_width(Ui& ui, ButtonKind kind, std::string_view text) {
  std::string_view family = kind == ButtonKind::Primary ? host::SEMIBOLD : host::MEDIUM;
  return styled_button_size(measure_spaced_text(ui.fonts, {family, 13.5f}, text).x, std::nullopt).x;
}

// Lays buttons out left to right, starting a new line when the next one does not fit.
class WrapRow {
 public:
  explicit WrapRow(Ui& ui) : ui_(ui), right_(ImGui::GetContentRegionMax().x) {}
  Response button(ButtonKind kind, std::string_view text, bool enabled) {
    float w = button_width(ui_, kind, text);
    if (count_++ > 0) {
      ImGui::SameLine(0, 8);
      if (ImGui::GetCursorPosX() + w > right_) ImGui::NewLine();
    }
    return styled_button(ui_, kind, 0, text, enabled);
  }

 private:
  Ui& ui_;
  float right_;
  int count_ = 0;
};

void cape_button(WrapRow& row, shell::ActionList& queued, ButtonKind kind, std::string_view text,
                 bool enabled, shell::CapeActionValue action) {
  if (row.button(kind, text, enabled).clicked && enabled)
    queued.push_back(shell::cape_action_of(std::move(action)));
}

void spinner(Ui& ui) {
  constexpr float SIZE = 16;
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(SIZE, SIZE));
  a11y::record(a11y::Role::ProgressIndicator, "Loading the catalogue");
  ImGuiPainter p(ImGui::GetWindowDrawList(), &ui.fonts, ImGui::GetStyle().Alpha);
  ui.animations.note_motion();  // turns by itself
  Vec2 c{pos.x + SIZE / 2, pos.y + SIZE / 2};
  int lead = int(ui.now * 10) % 8;
  for (int i = 0; i < 8; ++i) {
    float angle = float(i) * 0.785398f;
    int age = (lead - i + 8) % 8;
    p.filled_circle({c.x + 6 * std::cos(angle), c.y + 6 * std::sin(angle)}, 1.6f,
                    scaled(palette::MUTED, 1.0f - age / 9.0f));
  }
}

// The layout a child window starts with at `top`, `width` wide, inside a window laid out as
// `outside`: its own left edge, line and item width, no wrapping. The window's own start stays:
// the toolkit keeps where the keyboard is relative to it.
WindowLayout layout_from(const ImGuiWindow& window, const WindowLayout& outside, ImVec2 top, float width) {
  WindowLayout inside = outside;
  inside.cursor = inside.cursor_prev_line = inside.cursor_max = inside.ideal_max = top;
  inside.line_size = inside.prev_line_size = ImVec2(0, 0);
  inside.text_base = inside.prev_text_base = 0;
  inside.indent = ImVec1(top.x - window.Pos.x - window.DC.ColumnsOffset.x);
  inside.group_offset = ImVec1(0);
  inside.item_width = std::floor(width * 0.65f);
  inside.wrap = -1;
  return inside;
}

// A fixed rectangle of the current window laid out as a child window without scrolling
// would lay it out (its own left edge, right edge for wrapping and right-aligned items,
// clipping and identities), without the cost of a window of its own. Closed, the window
// goes on as after a child of that size.
class FixedRegion {
 public:
  // `id` is a `region_id`: made while compiling rather than hashed letter by letter each frame.
  FixedRegion(std::uint32_t id, ImVec2 size) : window_(ImGui::GetCurrentWindow()) {
    // Where and how large a child would be: both rounded down to whole pixels.
    origin_ = ImFloor(window_->DC.CursorPos);
    size_ = ImFloor(size);
    const ImRect rect(origin_, ImVec2(origin_.x + size_.x, origin_.y + size_.y));
    ImGui::PushID(static_cast<int>(id));
    ImGui::PushClipRect(rect.Min, rect.Max, true);
    saved_ = WindowLayout::of(*window_);
    WindowLayout inside = layout_from(*window_, saved_, origin_, size_.x);
    inside.work = inside.content = rect;
    inside.apply_to(*window_);
  }
  FixedRegion(const FixedRegion&) = delete;
  FixedRegion& operator=(const FixedRegion&) = delete;
  ~FixedRegion() {
    ImGui::PopClipRect();
    ImGui::PopID();
    // The navigation layers its items reached stay reached in the window.
    saved_.nav_layers = window_->DC.NavLayersActiveMaskNext;
    saved_.apply_to(*window_);
    // The room a child of this size takes in its parent.
    ImGui::ItemSize(size_);
  }

 private:
  ImGuiWindow* window_;
  WindowLayout saved_;  // the window's own, put back on closing
  ImVec2 origin_, size_;
};

// A rectangle of the current window whose contents scroll up and down as a child window's
// would (the wheel, a scrollbar to drag, a tile reached by the keyboard brought into sight),
// without the cost of a window of its own: a lookup by name, a scrollbar pass and an auto-fit
// every frame. Its offset and how tall its contents came out last lie in the window's own
// storage under the area's identity, so each list keeps its place from frame to frame and
// across pages for as long as the window lasts, as a child window's would.
//
//   ScrollArea area(region_id("grid"), height);
//   area.bring_into_view(rect);  // optional, before opening
//   area.open();
//   ... contents, laid out from area's top-left ...
class ScrollArea {
 public:
  // `id` is a `region_id`, as for a fixed region.
  ScrollArea(std::uint32_t id, float height) : g_(*GImGui), window_(g_.CurrentWindow) {
    ImGui::PushID(static_cast<int>(id));
    scroll_key_ = window_->GetIDNoKeepAlive(1);
    content_key_ = window_->GetIDNoKeepAlive(2);
    // Where and how large a child would be: both rounded down to whole pixels.
    origin_ = ImFloor(window_->DC.CursorPos);
    size_ = ImVec2(std::floor(std::max(ImGui::GetContentRegionAvail().x, 4.0f)),
                   std::max(std::floor(height), 4.0f));
    scroll_ = window_->StateStorage.GetFloat(scroll_key_, 0);
    content_ = window_->StateStorage.GetFloat(content_key_, 0);
    // As for a window, the scrollbar follows how tall the contents were in the frame before.
    bar_ = content_ > size_.y;
    scroll_max_ = std::max(0.0f, content_ - size_.y);
    target_ = scroll_;
    if (wheel_is_ours()) {
      const float step =
          std::floor(std::min(5 * g_.FontBaseSize * window_->FontWindowScale, size_.y * 0.67f));
      target_ = scroll_ - g_.IO.MouseWheel * step;
    }
  }
  ScrollArea(const ScrollArea&) = delete;
  ScrollArea& operator=(const ScrollArea&) = delete;

  // The contents' top-left as they are laid out before opening.
  ImVec2 content_origin() const { return ImVec2(origin_.x, origin_.y - scroll_); }
  // The width the contents have: the scrollbar, when shown, takes its own.
  float content_width() const { return size_.x - bar_width(); }

  // Scrolls as little as brings `rect` (at the offset of `content_origin`) wholly into sight,
  // with the style's item spacing around it, or its top into sight when it cannot fit.
  void bring_into_view(const ImRect& rect) {
    const float spacing = base_item_spacing_y();
    const ImRect seen(origin_.x - 1, origin_.y - 1, origin_.x + content_width() + 1, origin_.y + size_.y + 1);
    if (rect.Min.y >= seen.Min.y && rect.Max.y <= seen.Max.y) return;
    if (rect.Min.y < seen.Min.y || rect.GetHeight() + spacing * 2 > seen.GetHeight())
      target_ = std::floor(rect.Min.y - spacing - origin_.y + scroll_);
    else if (rect.Max.y >= seen.Max.y)
      target_ = std::floor(rect.Max.y + spacing - origin_.y + scroll_) - size_.y;
  }

  // Settles the offset, draws the scrollbar, and makes the area the window's layout.
  void open() {
    scroll_ = std::min(std::floor(std::max(target_, 0.0f)), scroll_max_);
    if (bar_) scrollbar();
    const ImVec2 top(origin_.x, origin_.y - scroll_);
    const float width = content_width();
    const ImRect clip(origin_, ImVec2(std::floor(origin_.x + width + 0.5f), origin_.y + size_.y));
    ImGui::PushClipRect(clip.Min, clip.Max, true);
    saved_ = WindowLayout::of(*window_);
    WindowLayout inside = layout_from(*window_, saved_, top, size_.x);
    inside.work = ImRect(top, ImVec2(top.x + width, top.y + std::max(content_, size_.y)));
    inside.content = ImRect(top, ImVec2(top.x + width, top.y + size_.y));
    inside.apply_to(*window_);
    open_ = true;
  }

  ~ScrollArea() {
    if (open_) {
      const float content = std::floor(window_->DC.CursorMaxPos.y - (origin_.y - scroll_));
      ImGui::PopClipRect();
      saved_.nav_layers = window_->DC.NavLayersActiveMaskNext;
      saved_.apply_to(*window_);
      window_->StateStorage.SetFloat(scroll_key_, scroll_);
      window_->StateStorage.SetFloat(content_key_, content);
    }
    ImGui::PopID();
    // The room a child of this size takes in its parent, from where it was placed.
    window_->DC.CursorPos = origin_;
    ImGui::ItemSize(size_);
  }

 private:
  float bar_width() const { return bar_ ? g_.Style.ScrollbarSize : 0.0f; }

  // The wheel turns the area when the pointer is over it in the window under the pointer, and
  // nothing holds the wheel for itself: as the toolkit hands the wheel to a child window.
  bool wheel_is_ours() const {
    const ImGuiIO& io = g_.IO;
    if (io.MouseWheel == 0.0f || io.KeyCtrl || (io.KeyShift && !io.ConfigMacOSXBehaviors)) return false;
    if ((g_.ActiveId != 0 && g_.ActiveIdUsingMouseWheel) ||
        (g_.HoveredIdPreviousFrame != 0 && g_.HoveredIdPreviousFrameUsingMouseWheel))
      return false;
    const ImGuiWindow* wheeled = g_.WheelingWindow ? g_.WheelingWindow : g_.HoveredWindow;
    return wheeled == window_ && g_.HoveredWindow == window_ && scroll_max_ > 0 &&
           ImGui::IsMouseHoveringRect(origin_, ImVec2(origin_.x + size_.x, origin_.y + size_.y));
  }

  // The item spacing of the style itself, whatever is pushed over it now.
  float base_item_spacing_y() const {
    for (const ImGuiStyleMod& mod : g_.StyleVarStack)
      if (mod.VarIdx == ImGuiStyleVar_ItemSpacing) return mod.BackupFloat[1];
    return g_.Style.ItemSpacing.y;
  }

  // A child window's vertical scrollbar: the same place, look and dragging.
  void scrollbar() {
    const ImGuiID id = window_->GetIDNoKeepAlive(3);
    ImGui::KeepAliveID(id);
    const ImRect bb(std::max(origin_.x, origin_.x + size_.x - g_.Style.ScrollbarSize), origin_.y,
                    origin_.x + size_.x, origin_.y + size_.y);
    ImS64 scroll = static_cast<ImS64>(scroll_);
    const auto avail = static_cast<ImS64>(size_.y), content = static_cast<ImS64>(content_);
    const float rounding = window_->WindowRounding;
    window_->WindowRounding = g_.Style.ChildRounding;
    constexpr ImDrawFlags corners = ImDrawFlags_RoundCornersTopRight | ImDrawFlags_RoundCornersBottomRight;
    auto draw = [&] { ImGui::ScrollbarEx(bb, id, ImGuiAxis_Y, &scroll, avail, content, corners); };
    // Neither under the pointer nor held, the scrollbar only paints, and paints as it did while
    // nothing it is drawn from changes: that painting is kept.
    const bool at_rest =
        g_.ActiveId != id && !(g_.HoveredWindow == window_ && ImGui::IsMouseHoveringRect(bb.Min, bb.Max));
    if (at_rest) {
      PaintKey key;
      key.add('S')
          .add(bb)
          .add(scroll)
          .add(avail)
          .add(content)
          .add(ImGui::GetColorU32(ImGuiCol_ScrollbarBg))
          .add(ImGui::GetColorU32(ImGuiCol_ScrollbarGrab))
          .add(window_->WindowRounding)
          .add(g_.Style.ScrollbarRounding)
          .add(g_.Style.GrabMinSize)
          .add(g_.Style.FramePadding.y)
          .add(g_.FontSize);
      ImGuiPainter(window_->DrawList, nullptr).cached(key, draw);
    } else {
      draw();
    }
    window_->WindowRounding = rounding;
    scroll_ = static_cast<float>(scroll);
  }

  ImGuiContext& g_;
  ImGuiWindow* window_;
  ImGuiID scroll_key_ = 0, content_key_ = 0;
  ImVec2 origin_, size_;
  float scroll_ = 0, content_ = 0, scroll_max_ = 0, target_ = 0;
  bool bar_ = false, open_ = false;
  WindowLayout saved_;  // the window's own, put back on closing
};

// ---- header, tabs and search ----

void wardrobe_toolbar(Ui& ui, shell::LauncherState& s, shell::ActionList& queued, float row_height) {
  const float right = ImGui::GetContentRegionMax().x;
  const float top = ImGui::GetCursorPosY();
  auto place = [&](float& x, float w) {
    x -= w;
    ImGui::SetCursorPos(ImVec2(x, top + (row_height - 34) / 2));
    x -= 8;
  };
  float x = right;
  if (s.wardrobe.tab == WardrobeTab::Skins) {
    bool enabled = !s.wardrobe.skin_picker.library_error;
    place(x, button_width(ui, ButtonKind::Primary, "Add skins…"));
    action_button(ui, queued, ButtonKind::Primary, 0, "Add skins…", enabled,
                  shell::action::Skin{shell::skin_action::AddSkins{}});
  } else {
    bool enabled = !s.wardrobe.cape_picker.library_error;
    place(x, button_width(ui, ButtonKind::Primary, "Add capes…"));
    if (styled_button(ui, ButtonKind::Primary, 0, "Add capes…", enabled).clicked && enabled)
      queued.push_back(shell::cape_action_of(ca::AddCapes{}));
    place(x, button_width(ui, ButtonKind::Plain, "Starter designs"));
    if (styled_button(ui, ButtonKind::Plain, 0, "Starter designs", enabled).clicked && enabled)
      queued.push_back(shell::cape_action_of(ca::AddStarterDesigns{}));
  }
}

void wardrobe_header(Ui& ui, shell::LauncherState& s, shell::ActionList& queued) {
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::BeginGroup();
  page_heading(ui, "Wardrobe");
  ImGui::EndGroup();
  const float heading_height = ImGui::GetItemRectSize().y;
  const float row_height = std::max(heading_height, 34.0f);
  ImGui::SetCursorPos(start);
  wardrobe_toolbar(ui, s, queued, row_height);
  ImGui::SetCursorPos(ImVec2(start.x, start.y + row_height));
  ImGui::Dummy(ImVec2(0, 0));
}

// A label with a count, formatted again only when the count changes.
class CountLabel {
 public:
  explicit CountLabel(std::string_view word) : word_(word) {}
  std::string_view operator()(std::size_t count) {
    if (!text_.empty() && count == count_) return text_;
    count_ = count;
    text_ = fmt::format("{}  {}", word_, count);
    return text_;
  }

 private:
  std::string_view word_;
  std::size_t count_ = 0;
  std::string text_;
};

void wardrobe_tabs(Ui& ui, shell::LauncherState& s) {
  thread_local CountLabel skins_label("Skins"), capes_label("Capes"), mine_label("Mine"),
      catalogue_label("Catalogue");
  const std::string_view skins = skins_label(s.wardrobe.skin_picker.library.skins.size());
  const std::string_view capes = capes_label(s.wardrobe.cape_picker.library.capes.size());
  ImGui::PushID("wardrobe-tabs");
  segmented_control(ui, s.wardrobe.tab,
                    std::array<std::pair<WardrobeTab, std::string_view>, 2>{
                        {{WardrobeTab::Skins, skins}, {WardrobeTab::Capes, capes}}});
  ImGui::PopID();
  if (s.wardrobe.tab != WardrobeTab::Capes) return;
  ImGui::SameLine(0, 6);
  const std::string_view mine = mine_label(s.wardrobe.cape_picker.library.capes.size());
  const std::string_view catalogue = catalogue_label(s.wardrobe.cape_picker.catalogue.size());
  ImGui::PushID("cape-lists");
  segmented_control(ui, s.wardrobe.cape_picker.show_catalogue,
                    std::array<std::pair<bool, std::string_view>, 2>{{{false, mine}, {true, catalogue}}});
  ImGui::PopID();
}

constexpr std::array<std::string_view, 4> CATEGORY_CHOICES{"All", "MINECON", "Events & promotions",
                                                           "Special"};

void wardrobe_search_bar(Ui& ui, shell::LauncherState& s, shell::ActionList& queued) {
  const bool capes = s.wardrobe.tab == WardrobeTab::Capes;
  auto& editor = s.wardrobe.cape_picker;
  ImGui::AlignTextToFramePadding();
  text_field("##wardrobe-search", "Search", 200, capes ? editor.search : s.wardrobe.skin_picker.search);
  if (!capes) return;
  if (editor.show_catalogue) {
    ImGui::SameLine(0, 8);
    ImGui::SetNextItemWidth(180);
    const bool open = ImGui::BeginCombo("##cape-category", editor.category.c_str());
    a11y::record(a11y::Role::ComboBox, "Category", editor.category);
    if (open) {
      for (std::string_view choice : CATEGORY_CHOICES) {
        std::string text(choice);
        if (ImGui::Selectable(text.c_str(), editor.category == choice)) editor.category = text;
      }
      ImGui::EndCombo();
    }
  }
  if (editor.catalogue_loading) {
    ImGui::SameLine(0, 10);
    spinner(ui);
    ImGui::SameLine(0, 6);
    muted_text(ui, "Loading the catalogue…");
  } else if (!editor.catalogue_errors.empty()) {
    ImGui::SameLine(0, 10);
    label(ui, host::PROPORTIONAL, 13, ERROR_TEXT,
          fmt::format("{} of {} loaded", editor.catalogue_loaded, editor.catalogue_total));
    ImGui::SameLine(0, 8);
    if (styled_button(ui, ButtonKind::Plain, 0, "Retry", true).clicked)
      queued.push_back(shell::cape_action_of(ca::LoadCatalogue{}));
  }
}

// ---- tiles ----

void paint_name(Ui& ui, ImDrawList* list, Rect tile, std::string_view name, Colour colour) {
  ImFont* font = ui.fonts.font(host::MEDIUM, 12.5f);
  if (!font || name.empty()) return;
  const float size = 12.5f;
  const float wrap = tile.width() - 14;
  const char* text = name.data();
  const char* end = name.data() + name.size();
  float y = tile.max.y - 34;
  const ImU32 col = to_imgui(colour, ImGui::GetStyle().Alpha);
  while (text < end) {
    const char* line_end = font->CalcWordWrapPositionA(size / font->FontSize, text, end, wrap);
    if (line_end == text) ++line_end;
    ImVec2 line = font->CalcTextSizeA(size, FLT_MAX, 0, text, line_end);
    list->AddText(font, size, ImVec2(tile.centre().x - line.x / 2, y), col, text, line_end);
    y += size;
    text = line_end;
    while (text < end && (*text == ' ' || *text == '\n')) ++text;
    if (y > tile.max.y) break;
  }
}

// Faces of one picture as one run of textured rectangles.
void paint_textured(ImDrawList* list, void* texture, std::span<const TexturedFace> faces, ImU32 tint) {
  if (texture == nullptr || faces.empty() || (tint & IM_COL32_A_MASK) == 0) return;
  list->PushTextureID(texture);
  list->PrimReserve(static_cast<int>(faces.size()) * 6, static_cast<int>(faces.size()) * 4);
  for (const TexturedFace& f : faces)
    list->PrimRectUV(im(f.rect.min), im(f.rect.max), im(f.uv0), im(f.uv1), tint);
  list->PopTextureID();
}

// A tile in sight this frame, with its hover value.
struct ShownTile {
  shell::WardrobeTile tile;
  Rect rect;
  float hover = 0;
};

// How a tile's frame looks at hover value h.
struct TileFrame {
  Colour fill;
  TileStroke stroke;
};
TileFrame tile_frame(const ShownTile& t) {
  const float m = t.tile.picked ? 1.0f : std::clamp(t.hover * 0.5f, 0.0f, 1.0f);
  return {tile_fill(m), tile_stroke(t.hover, t.tile.picked)};
}

Vec2 tile_centre(Rect r) {
  return {r.min.x + 56, r.min.y + 60};
}

// The tiles in sight, painted in three passes: frames (with the glyph of a tile without a
// picture), pictures, then names and badges. Tiles never overlap and each pass paints a
// tile's parts in the order a tile alone would, so the result is the same as painting
// tile by tile, while the first and last passes are each kept whole by the painter and
// copied in again while every tile in sight looks the same.
void paint_shown_tiles(Ui& ui, ImDrawList* list, std::span<const ShownTile> shown) {
  ImGuiPainter p(list, &ui.fonts, ImGui::GetStyle().Alpha);
  // A frame whose hover is fading changes every frame: kept whole with the others it would
  // have them all painted again, so it is painted on its own.
  auto fading = [](const ShownTile& t) { return t.hover > 0 && t.hover < 1; };
  auto paint_frame = [&](const ShownTile& t) {
    const TileFrame f = tile_frame(t);
    p.filled_rect(t.rect, f.fill, 12);
    p.stroke_rect(t.rect, f.stroke.colour, 12, f.stroke.width);
    const Vec2 c = tile_centre(t.rect);
    if (const auto* glyph = std::get_if<shell::tile_picture::Glyph>(&t.tile.picture)) {
      TextStyle style{host::ICONS, 34};
      std::string g = utf8(glyph->glyph);
      Vec2 size = p.measure_text(style, g);
      p.text(style, {c.x - size.x / 2, c.y - size.y / 2}, g, Colour{0x6D, 0x71, 0x7B, 0x99});
    } else if (std::holds_alternative<shell::tile_picture::Loading>(t.tile.picture)) {
      TextStyle style{host::PROPORTIONAL, 12};
      Vec2 size = p.measure_text(style, "Loading…");
      p.text(style, {c.x - size.x / 2, c.y - size.y / 2}, "Loading…", palette::DIM);
    }
  };
  host::ByteHasher frames_hash, words_hash;
  std::size_t still = 0;
  for (const ShownTile& t : shown) {
    words_hash.value(t.rect);
    words_hash.value(t.tile.picked);
    words_hash.value(t.tile.worn);
    words_hash.value(t.tile.name.size());
    words_hash.add(t.tile.name.data(), t.tile.name.size());
    if (fading(t)) continue;
    ++still;
    const TileFrame f = tile_frame(t);
    frames_hash.value(t.rect);
    frames_hash.value(f.fill);
    frames_hash.value(f.stroke.colour);
    frames_hash.value(f.stroke.width);
    frames_hash.value(t.tile.picture.index());
    if (const auto* glyph = std::get_if<shell::tile_picture::Glyph>(&t.tile.picture))
      frames_hash.value(glyph->glyph);
  }
  PaintKey frames_key;
  frames_key.add(std::uint8_t{1}).add(still).add(frames_hash.get());
  p.cached(frames_key, [&] {
    for (const ShownTile& t : shown)
      if (!fading(t)) paint_frame(t);
  });
  for (const ShownTile& t : shown)
    if (fading(t)) paint_frame(t);
  // Skins and capes share one path: a picture of textured faces.
  const ImU32 tint = to_imgui(Colour{255, 255, 255, 255}, ImGui::GetStyle().Alpha);
  for (const ShownTile& t : shown) {
    const Vec2 c = tile_centre(t.rect);
    if (const auto* skin = std::get_if<shell::tile_picture::SkinPicture>(&t.tile.picture)) {
      const FrontView faces = front_view(c, t.hover, skin->model, skin->height);
      paint_textured(list, draw_id(skin->texture), faces.view(), tint);
    } else if (const auto* cape = std::get_if<shell::tile_picture::CapePicture>(&t.tile.picture)) {
      const TexturedFace face = cape_front_face({c.x, c.y - 2 * t.hover});
      paint_textured(list, draw_id(cape->texture), {&face, 1}, tint);
    }
  }
  PaintKey words_key;
  words_key.add(std::uint8_t{2}).add(shown.size()).add(words_hash.get());
  p.cached(words_key, [&] {
    for (const ShownTile& t : shown) {
      const Rect r = t.rect;
      paint_name(ui, list, r, t.tile.name, t.tile.picked ? palette::CREAM : palette::MUTED);
      if (!t.tile.worn) continue;
      Rect badge{{r.min.x + 8, r.min.y + 8}, {r.min.x + 50, r.min.y + 26}};
      p.filled_rect(badge, Colour{0xDA, 0xA1, 0x51, 0xE6}, 6);
      TextStyle style{host::SEMIBOLD, 9.5f};
      Vec2 size = p.measure_text(style, "WORN");
      p.text(style, {badge.centre().x - size.x / 2, badge.centre().y - size.y / 2}, "WORN", palette::INK);
    }
  });
}

// The leading tile: nothing picked, and no removal waiting.
void clear_pick(auto& editor) {
  editor.picked.reset();
  editor.confirm_remove = false;
}

// What a tile is drawn from, for the key of its row.
void add_tile(RegionKey& key, const shell::WardrobeTile& tile) {
  key.add_text(tile.id.value_or(std::string_view()))
      .add(tile.id.has_value())
      .add_text(tile.name)
      .add(tile.model)
      .add(tile.from_catalogue)
      .add(tile.worn)
      .add(tile.picked)
      .add(tile.picture.index());
  if (const auto* skin = std::get_if<shell::tile_picture::SkinPicture>(&tile.picture))
    key.add(draw_id(skin->texture)).add(skin->height).add(skin->model);
  else if (const auto* cape = std::get_if<shell::tile_picture::CapePicture>(&tile.picture))
    key.add(draw_id(cape->texture));
  else if (const auto* glyph = std::get_if<shell::tile_picture::Glyph>(&tile.picture))
    key.add(glyph->glyph);
}

// Which of the three lists is shown: skins, the player's capes or the catalogue.
std::uint32_t list_slot(const shell::LauncherState& s) {
  if (s.wardrobe.tab == WardrobeTab::Skins) return 0;
  return s.wardrobe.cape_picker.show_catalogue ? 2 : 1;
}

// Tiles wrap left to right in rows of equal height, so where each one goes is plain row maths.
struct GridShape {
  std::size_t columns;
  float pitch_x, pitch_y;
  ImVec2 place(ImVec2 start, std::size_t index) const {
    return ImVec2(start.x + float(index % columns) * pitch_x, start.y + float(index / columns) * pitch_y);
  }
};

GridShape grid_shape(float room) {
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  const auto columns = static_cast<std::size_t>(
      std::max(1.0f, std::floor((room - TILE_SIZE.x) / (TILE_SIZE.x + spacing.x)) + 1));
  return {columns, TILE_SIZE.x + spacing.x, TILE_SIZE.y + spacing.y};
}

// The id names the tile whatever its place in the list; it is hashed a word at a time.
ImGuiID tile_id(const shell::WardrobeTile& tile) {
  const std::size_t digest = std::hash<std::string_view>{}(tile.id.value_or(std::string_view("-")));
  const int folded = static_cast<int>(static_cast<std::uint32_t>(digest ^ (digest >> 32)));
  ImGui::PushID(tile.from_catalogue ? 1 : 0);
  const ImGuiID id = ImGui::GetCurrentWindow()->GetID(folded);
  ImGui::PopID();
  return id;
}

// A tile the keyboard just moved to is scrolled into sight, as a window scrolls to its items.
void bring_reached_tile_into_view(ScrollArea& area, const shell::TileList& tiles) {
  const ImGuiContext& g = *GImGui;
  if (g.NavJustMovedToId == 0 || g.NavWindow != g.CurrentWindow || g.NavLayer != ImGuiNavLayer_Main) return;
  const GridShape shape = grid_shape(area.content_width());
  for (std::size_t i = 0; i < tiles.size(); ++i)
    if (tile_id(tiles.tile(i)) == g.NavJustMovedToId) {
      const ImVec2 pos = shape.place(area.content_origin(), i);
      area.bring_into_view(ImRect(pos, ImVec2(pos.x + TILE_SIZE.x, pos.y + TILE_SIZE.y)));
      return;
    }
}

void paint_tiles(Ui& ui, shell::LauncherState& s, const shell::TileList& tiles,
                 shell::TextureUploader& uploader, shell::ActionList& queued) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Only the rows in sight are made, painted and given an identity.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const GridShape shape = grid_shape(ImGui::GetContentRegionMax().x - ImGui::GetCursorPosX());
  const std::size_t columns = shape.columns;
  const std::size_t count = tiles.size();
  const std::size_t rows = (count + columns - 1) / columns;
  const float pitch_x = shape.pitch_x, pitch_y = shape.pitch_y;
  const float spacing = pitch_x - TILE_SIZE.x;
  const ImGuiContext& g = *GImGui;
  const bool scoring = g.NavMoveScoringItems && g.NavWindow == g.CurrentWindow;
  // The rows of each list are kept apart: lists share the window.
  const std::uint32_t slot = list_slot(s);
  const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
  // Where the keyboard finds a tile: the part in sight, or a sliver at the edge it lies past,
  // so that a move along the grid prefers the next row to whatever is beside the grid.
  auto nav_rect = [&clip](const ImRect& bb) {
    return ImRect(bb.Min.x, std::clamp(bb.Min.y, clip.Min.y - 1, clip.Max.y), bb.Max.x,
                  std::clamp(bb.Max.y, clip.Min.y, clip.Max.y + 1));
  };
  // The rows in sight: from the first whose bottom is below the top edge to the last whose top
  // is above the bottom edge.
  const auto first_row = static_cast<std::size_t>(
      std::max(0.0f, std::floor((clip.Min.y - start.y - TILE_SIZE.y) / pitch_y) + 1));
  const auto end_row =
      std::min(rows, static_cast<std::size_t>(std::max(0.0f, std::ceil((clip.Max.y - start.y) / pitch_y))));
  // Reused from frame to frame: no allocation once they have held a screenful.
  thread_local std::vector<ShownTile> shown;
  thread_local std::vector<std::pair<shell::WardrobeTile, ImRect>> row_tiles;
  // Each row in sight is a kept stretch: a row away from the pointer and at rest is copied in.
  for (std::size_t row = first_row; row < end_row; ++row) {
    row_tiles.clear();
    RegionKey key;
    key.add(start).add(pitch_x).add(pitch_y).add(s.wardrobe.tab);
    for (std::size_t col = 0; col < columns; ++col) {
      const std::size_t i = row * columns + col;
      if (i >= count) break;
      const ImVec2 pos(start.x + float(col) * pitch_x, start.y + float(row) * pitch_y);
      const ImRect bb(pos, ImVec2(pos.x + TILE_SIZE.x, pos.y + TILE_SIZE.y));
      if (!ImGui::IsRectVisible(bb.Min, bb.Max)) {
        if (scoring) {
          const ImRect nav = nav_rect(bb);
          ImGui::ItemAdd(bb, tile_id(tiles.tile(i)), &nav);
        }
        continue;
      }
      shell::WardrobeTile tile = tiles.tile(i);
      shell::resolve_tile_picture(tile, s.wardrobe.skin_picker, s.wardrobe.cape_picker, uploader,
                                  s.data_home());
      add_tile(key, tile);
      row_tiles.emplace_back(tile, bb);
    }
    if (row_tiles.empty()) continue;
    const KeptRegion kept(ui, static_cast<std::uint32_t>(row) * 4 + slot, key);
    if (!kept.live()) continue;
    shown.clear();
    for (const auto& [tile, bb] : row_tiles) {
      const ImGuiID id = tile_id(tile);
      const ImRect nav = nav_rect(bb);
      if (!ImGui::ItemAdd(bb, id, &nav)) continue;
      bool hovered = false, held = false;
      const bool clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
      const float h = ui.animations.animate_bool(id ^ 0x48A1E0C3u, hovered, 0.12f, ui.now);
      shown.push_back({tile, {{bb.Min.x, bb.Min.y}, {bb.Max.x, bb.Max.y}}, h});
      a11y::record(a11y::Role::Selectable, tile.name, {}, tile.picked);
      if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (!clicked) continue;
      const bool skins = s.wardrobe.tab == WardrobeTab::Skins;
      if (tile.id)
        queued.push_back(
            skins ? shell::Action{shell::action::Skin{shell::skin_action::TrySkin{std::string(*tile.id)}}}
                  : shell::cape_action_of(ca::TryCape{tile.from_catalogue, std::string(*tile.id)}));
      else if (skins)
        clear_pick(s.wardrobe.skin_picker);
      else
        clear_pick(s.wardrobe.cape_picker);
    }
    paint_shown_tiles(ui, list, shown);
  }
  // A keyboard move scores the rows just out of sight too, so that it can reach past either
  // edge; the tile it lands on is then scrolled into sight.
  if (scoring) {
    for (const std::size_t row : {first_row - 1, end_row}) {
      if (row >= rows) continue;  // also the row before the first
      for (std::size_t i = row * columns; i < std::min(count, (row + 1) * columns); ++i) {
        const ImVec2 pos = shape.place(start, i);
        const ImRect bb(pos, ImVec2(pos.x + TILE_SIZE.x, pos.y + TILE_SIZE.y));
        const ImRect nav = nav_rect(bb);
        ImGui::ItemAdd(bb, tile_id(tiles.tile(i)), &nav);
      }
    }
  }
  // The whole grid takes its room in the layout, seen or not.
  if (rows > 0) {
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(
        ImVec2(float(std::min(count, columns)) * pitch_x - spacing, float(rows) * pitch_y - spacing));
  }
}

void tile_grid(Ui& ui, shell::LauncherState& s, const shell::TileList& tiles,
               shell::TextureUploader& uploader, shell::ActionList& queued, ScrollArea& area) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 10));
  bring_reached_tile_into_view(area, tiles);
  area.open();
  paint_tiles(ui, s, tiles, uploader, queued);
  ImGui::PopStyleVar();
  if (auto hint = shell::empty_list_hint(s.wardrobe.tab, s.wardrobe.cape_picker.show_catalogue,
                                         tiles.holds_no_items())) {
    ImGui::Dummy(ImVec2(0, 6));
    muted_text(ui, *hint);
  }
}

// ---- detail strip ----

void skin_card(Ui& ui, shell::LauncherState& s, shell::ActionList& queued) {
  auto& editor = s.wardrobe.skin_picker;
  if (!editor.picked) {
    label(ui, host::SEMIBOLD, 15, palette::CREAM, "Default skin");
    muted_text(ui, "Your account's own skin, or a plain figure when it has none.");
    ImGui::Dummy(ImVec2(0, 6));
    action_button(ui, queued, ButtonKind::Primary, 0, "Wear default skin",
                  editor.library.selected.has_value(),
                  shell::action::Skin{shell::skin_action::WearDefaultSkin{}});
    return;
  }
  ImGui::AlignTextToFramePadding();
  text_field("##skin-name", "Name", 180, editor.name_field, NAME_LIMIT);
  ImGui::SameLine(0, 8);
  ImGui::AlignTextToFramePadding();
  label(ui, host::PROPORTIONAL, 13, palette::MUTED, "Arms");
  ImGui::SameLine(0, 8);
  ImGui::PushID("arms");
  segmented_control(ui, editor.arm_model,
                    std::array<std::pair<wardrobe::SkinModel, std::string_view>, 2>{
                        {{wardrobe::SkinModel::Classic, "Classic"}, {wardrobe::SkinModel::Slim, "Slim"}}});
  ImGui::PopID();
  ImGui::Dummy(ImVec2(0, 8));
  const std::string& id = *editor.picked;
  const bool named = valid_name(editor.name_field);
  WrapRow row(ui);
  if (row.button(ButtonKind::Primary, "Wear skin", named).clicked && named)
    queued.push_back(
        shell::action::Skin{shell::skin_action::WearSkin{id, editor.name_field, editor.arm_model}});
  if (row.button(ButtonKind::Plain, "Save changes", named).clicked && named)
    queued.push_back(
        shell::action::Skin{shell::skin_action::RenameSkin{id, editor.name_field, editor.arm_model}});
  if (row.button(ButtonKind::Plain, "Export…", true).clicked)
    queued.push_back(shell::action::Skin{shell::skin_action::ExportSkin{id}});
  if (!editor.confirm_remove) {
    if (row.button(ButtonKind::Danger, "Remove", true).clicked) editor.confirm_remove = true;
  } else {
    if (row.button(ButtonKind::Danger, "Remove for good", true).clicked)
      queued.push_back(shell::action::Skin{shell::skin_action::RemoveSkin{id}});
    if (row.button(ButtonKind::Plain, "Cancel", true).clicked) editor.confirm_remove = false;
  }
}

void cape_panel(Ui& ui, shell::LauncherState& s, shell::ActionList& queued) {
  auto& editor = s.wardrobe.cape_picker;
  if (!editor.picked) {
    label(ui, host::SEMIBOLD, 15, palette::CREAM, "No cape");
    muted_text(ui, "Wear nothing on your back. Your account's own cape, if it has one, still shows.");
    ImGui::Dummy(ImVec2(0, 6));
    bool worn = editor.library.selected.has_value();
    if (styled_button(ui, ButtonKind::Primary, 0, "Wear no cape", worn).clicked && worn)
      queued.push_back(shell::cape_action_of(ca::WearNoCape{}));
    return;
  }
  ImGui::AlignTextToFramePadding();
  text_field("##cape-name", "Name", 220, editor.name_field, NAME_LIMIT);
  if (editor.picked_from_catalogue) {
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    label(ui, host::PROPORTIONAL, 13, palette::MUTED, "From the catalogue");
  }
  ImGui::Dummy(ImVec2(0, 8));
  const bool named = valid_name(editor.name_field);
  WrapRow row(ui);
  cape_button(row, queued, ButtonKind::Primary, "Wear cape", named, ca::WearCape{});
  cape_button(row, queued, ButtonKind::Plain, editor.picked_from_catalogue ? "Save to my capes" : "Save name",
              named, ca::SaveCape{});
  cape_button(row, queued, ButtonKind::Plain, "Export…", named, ca::ExportCape{});
  if (editor.picked_from_catalogue) return;
  if (!editor.confirm_remove) {
    const bool enabled = !s.game_running();
    Response r = row.button(ButtonKind::Danger, "Remove", enabled);
    if (r.clicked && enabled) editor.confirm_remove = true;
    if (!enabled && r.hovered) {
      ImGui::BeginTooltip();
      ImGui::TextUnformatted("Close the game before removing cape files.");
      a11y::record(a11y::Role::Label, "Close the game before removing cape files.");
      ImGui::EndTooltip();
    }
  } else {
    cape_button(row, queued, ButtonKind::Danger, "Remove for good", true, ca::RemoveCape{});
    if (row.button(ButtonKind::Plain, "Cancel", true).clicked) editor.confirm_remove = false;
  }
}

void wardrobe_detail_strip(Ui& ui, shell::LauncherState& s, shell::ActionList& queued) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 outer = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  list->ChannelsSplit(2);
  list->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(outer.x + 14, outer.y + 11));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width - 28);
  ImGui::Dummy(ImVec2(width - 28, 0));
  if (s.wardrobe.tab == WardrobeTab::Skins)
    skin_card(ui, s, queued);
  else
    cape_panel(ui, s, queued);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  const float inner = std::max(ImGui::GetItemRectSize().y, 104.0f);
  list->ChannelsSetCurrent(0);
  Rect frame{{outer.x, outer.y}, {outer.x + width, outer.y + inner + 22}};
  ImGuiPainter p(list, &ui.fonts, ImGui::GetStyle().Alpha);
  p.filled_rect(frame, white(10), 9);
  p.stroke_rect(frame, white(13), 9, 1);
  list->ChannelsMerge();
  ImGui::SetCursorScreenPos(outer);
  ImGui::Dummy(ImVec2(width, frame.height()));
}

// ---- what the kept stretches are drawn from ----

std::string_view or_empty(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view();
}

RegionKey header_key(const shell::LauncherState& s) {
  RegionKey k;
  k.add(s.wardrobe.tab)
      .add(s.game_running())
      .add(s.wardrobe.skin_picker.library_error.has_value())
      .add(s.wardrobe.cape_picker.library_error.has_value());
  return k;
}

RegionKey lists_key(const shell::LauncherState& s) {
  const auto& capes = s.wardrobe.cape_picker;
  RegionKey k;
  k.add(s.wardrobe.tab)
      .add(s.wardrobe.skin_picker.library.skins.size())
      .add(capes.library.capes.size())
      .add(capes.catalogue.size())
      .add(capes.show_catalogue)
      .add(capes.catalogue_loading)
      .add(capes.catalogue_errors.empty())
      .add(capes.catalogue_loaded)
      .add(capes.catalogue_total)
      .add_text(capes.category)
      .add_text(s.wardrobe.tab == WardrobeTab::Capes ? capes.search : s.wardrobe.skin_picker.search);
  return k;
}

// The pick and its edits, as the detail strip of either tab shows them.
RegionKey& add_pick(RegionKey& k, const auto& editor) {
  return k.add(editor.picked.has_value())
      .add_text(or_empty(editor.picked))
      .add_text(editor.name_field)
      .add(editor.confirm_remove)
      .add(editor.library.selected.has_value());
}

RegionKey detail_key(const shell::LauncherState& s) {
  RegionKey k;
  k.add(s.wardrobe.tab).add(s.game_running());
  if (s.wardrobe.tab == WardrobeTab::Skins)
    add_pick(k, s.wardrobe.skin_picker).add(s.wardrobe.skin_picker.arm_model);
  else
    add_pick(k, s.wardrobe.cape_picker).add(s.wardrobe.cape_picker.picked_from_catalogue);
  return k;
}

// ---- the figure ----

// Copied into a kept record, so that unchanged names cost no allocation.
const shell::FigureNames& figure_names(const shell::LauncherState& s) {
  thread_local shell::FigureNames names;
  const auto& skins = s.wardrobe.skin_picker;
  const auto& capes = s.wardrobe.cape_picker;
  names.picked_skin = skins.picked;
  names.worn_skin = skins.library.selected;
  names.skin_name = skins.name_field;
  names.picked_cape = capes.picked;
  names.worn_cape = capes.library.selected;
  names.cape_name = capes.name_field;
  names.cape_from_catalogue = capes.picked_from_catalogue;
  return names;
}

}  // namespace

WardrobeLook wardrobe_look(shell::LauncherState& s, shell::TextureUploader& uploader) {
  WardrobeLook look;
  look.skin = s.wardrobe.figure_view.plain_texture.get();
  auto& skins = s.wardrobe.skin_picker;
  if (skins.picked) {
    if (auto thumb = shell::skin_thumbnail(skins, uploader, s.data_home(), *skins.picked)) {
      look.skin = thumb->texture;
      look.skin_height = thumb->height;
    }
    look.arms = skins.arm_model;
  }
  auto& capes = s.wardrobe.cape_picker;
  if (capes.picked)
    look.cape =
        shell::cape_thumbnail(capes, uploader, s.data_home(), *capes.picked, capes.picked_from_catalogue);
  return look;
}

void show_wardrobe_page(Ui& ui, shell::LauncherState& s, Rect page, shell::TextureUploader& uploader) {
  shell::ActionList queued;
  auto& capes = s.wardrobe.cape_picker;
  if (s.wardrobe.tab == WardrobeTab::Capes && !capes.catalogue_requested && s.updates.live_updates)
    queued.push_back(shell::cape_action_of(ca::LoadCatalogue{}));
  if (s.wardrobe.tab == WardrobeTab::Capes || capes.picked_from_catalogue)
    shell::glance_at_catalogue_folder(capes, s.data_home());
  if (!s.wardrobe.figure_view.plain_texture)
    s.wardrobe.figure_view.plain_texture = uploader.upload("wardrobe-plain", 64, 64, paint_plain_figure());
  const WardrobeLook look = wardrobe_look(s, uploader);
  const bool on_skins = s.wardrobe.tab == WardrobeTab::Skins;
  const std::string& search = on_skins ? s.wardrobe.skin_picker.search : capes.search;
  const std::string lowered = search.empty() ? std::string() : shell::lower_text(search);
  const shell::TileList tiles(
      s.wardrobe.tab, s.wardrobe.skin_picker, capes,
      s.wardrobe.filter.passing(s.wardrobe.tab, s.wardrobe.skin_picker, capes, lowered));

  const Rect content{{page.min.x + 36, page.min.y + 18}, {page.max.x - 36, page.max.y - 10}};
  ImGui::SetCursorScreenPos(im(content.min));
  {
    const FixedRegion content_region(region_id("wardrobe-content"), ImVec2(std::max(content.width(), 1.0f),
                                                                           std::max(content.height(), 1.0f)));
    if (const KeptRegion header(ui, region_id("wardrobe-header"), header_key(s)); header.live()) {
      wardrobe_header(ui, s, queued);
      muted_text(ui,
                 s.game_running()
                     ? "Click to try things on. Wear saves it; the game shows it from its next launch."
                     : "Click to try things on. Wear saves it, and other players in Tollen see it in game.");
    }
    ImGui::Dummy(ImVec2(0, 10));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float w = figure_column_width(avail.x);
    const Rect figure{{origin.x, origin.y}, {origin.x + w, origin.y + std::max(avail.y, 1.0f)}};
    ImGui::Dummy(ImVec2(w, std::max(avail.y, 1.0f)));
    const shell::FigureLook figure_look{
        draw_id(look.skin), int(look.skin_height),
        look.arms == wardrobe::SkinModel::Slim ? shell::ArmModel::Slim : shell::ArmModel::Classic,
        draw_id(look.cape)};
    show_figure_preview(ui, figure, s.wardrobe.figure_view, figure_look, figure_names(s));

    ImGui::SetCursorScreenPos(ImVec2(origin.x + w + 18, origin.y));
    const ImVec2 column(std::max(avail.x - w - 18, 1.0f), std::max(avail.y, 1.0f));
    {
      const FixedRegion column_region(region_id("wardrobe-column"), column);
      // Rows are spaced explicitly here, so that the grid leaves the strip its room.
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
      if (const KeptRegion lists(ui, region_id("wardrobe-lists"), lists_key(s)); lists.live()) {
        wardrobe_tabs(ui, s);
        ImGui::Dummy(ImVec2(0, 8));
        wardrobe_search_bar(ui, s, queued);
      }
      const auto& error = on_skins ? s.wardrobe.skin_picker.library_error : capes.library_error;
      if (error) {
        label(ui, host::PROPORTIONAL, 13, ERROR_TEXT, *error);
      } else {
        ImGui::Dummy(ImVec2(0, 8));
        const float height = grid_scroll_height(ImGui::GetContentRegionAvail().y);
        // Each list scrolls on its own.
        ImGui::PushID(static_cast<int>(list_slot(s)));
        {
          ScrollArea grid(region_id("wardrobe-grid"), height);
          tile_grid(ui, s, tiles, uploader, queued, grid);
        }
        ImGui::PopID();
        ImGui::Dummy(ImVec2(0, 10));
        if (const KeptRegion detail(ui, region_id("wardrobe-detail"), detail_key(s)); detail.live())
          wardrobe_detail_strip(ui, s, queued);
      }
      ImGui::PopStyleVar();
    }
  }
  shell::end_cape_glance(capes);
  // The posed figure moves by itself.
  if (s.wardrobe.figure_view.pose != shell::FigurePose::Still) s.view.page_animating = true;
  for (auto& action : queued) s.actions.push_back(std::move(action));
}

}  // namespace loader::app
