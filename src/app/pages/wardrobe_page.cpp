#include "app/pages/wardrobe_page.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <utility>

#include "app/drawing/accessibility.hpp"
#include "app/host/fonts.hpp"
#include "app/pages/figure_preview.hpp"
#include "app/pages/page_widgets.hpp"
#include "core/text.hpp"

namespace loader::app {

namespace {

std::uint8_t nearest_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
}

}  // namespace

float figure_column_width(float available) {
  return std::clamp(0.42f * available, 250.0f, 430.0f);
}

ColumnSplit split_column(float room, float strip_content, float grid_content) {
  constexpr float GAP = 10, FRAME = 24, STRIP_MIN = 104, GRID_LEAST = 64;
  const float strip = std::max(strip_content, STRIP_MIN) + FRAME;
  if (room - GAP - strip >= TILE_SIZE.y) return {std::min(room - GAP - strip, grid_content), STRIP_MIN};
  const float spare_min = std::max(0.0f, room - GAP - TILE_SIZE.y - FRAME);
  const float strip_min = std::clamp(spare_min, std::min(strip_content, STRIP_MIN), STRIP_MIN);
  const float grid = room - GAP - (std::max(strip_content, strip_min) + FRAME);
  if (grid >= GRID_LEAST) return {std::min(grid, grid_content), strip_min};
  return {0, strip_min, true};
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

namespace ca = cape_action;
using pages::WrapRow;

constexpr Colour ERROR_TEXT = opaque(0xF28674);
constexpr std::size_t NAME_LIMIT = 64;

ImVec2 im(Vec2 v) {
  return ImVec2(v.x, v.y);
}

ImVec4 straight(Colour c) {
  return ImGui::ColorConvertU32ToFloat4(to_imgui(c));
}

void* draw_id(WindowTexture* texture) {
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
void text_field(const char* id, const char* hint, float width, std::string& text, std::size_t limit = 0) {
  ImGui::SetNextItemWidth(width);
  const bool edited = text_input(id, text, {.name = hint, .hint = hint}).edited;
  if (edited && limit != 0 && wardrobe::detail::count_chars(text) > limit)
    text = wardrobe::detail::first_chars(text, limit);
}

bool valid_name(const std::string& name) {
  return !core::trim_white_space(name).empty();
}

float button_width(Ui& ui, ButtonKind kind, std::string_view text) {
  std::string_view family = kind == ButtonKind::Primary ? host::SEMIBOLD : host::MEDIUM;
  return styled_button_size(measure_spaced_text(ui.fonts, {family, 13.5f}, text).x, std::nullopt).x;
}

// "Remove" follows the other buttons on their line where it fits, as any button of the row;
// the confirmation that takes its place keeps its pair together.
void confirmation_line(Ui& ui, WrapRow& row) {
  const float pair = button_width(ui, ButtonKind::Danger, "Remove for good") + 8 +
                     button_width(ui, ButtonKind::Plain, "Cancel");
  if (!row.fits(pair)) row.break_line();
}

void cape_button(WrapRow& row, ActionList& queued, ButtonKind kind, std::string_view text, bool enabled,
                 CapeActionValue action) {
  if (row.button(kind, text, enabled).clicked && enabled) queued.push_back(cape_action_of(std::move(action)));
}

void spinner(Ui& ui) {
  constexpr float SIZE = 16;
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(SIZE, SIZE));
  a11y::record(a11y::Role::ProgressIndicator, "Loading the catalogue");
  ImGuiPainter p(ImGui::GetWindowDrawList(), &ui.fonts, ImGui::GetStyle().Alpha);
  Vec2 c{pos.x + SIZE / 2, pos.y + SIZE / 2};
  int lead = int(ui.now * 10) % 8;
  for (int i = 0; i < 8; ++i) {
    float angle = float(i) * 0.785398f;
    int age = (lead - i + 8) % 8;
    p.filled_circle({c.x + 6 * std::cos(angle), c.y + 6 * std::sin(angle)}, 1.6f,
                    scaled(palette::MUTED, 1.0f - age / 9.0f));
  }
}

// ---- header, tabs and search ----

void wardrobe_toolbar(Ui& ui, const LauncherState& s, WardrobeTab tab, ActionList& queued, float row_height) {
  const float right = ImGui::GetContentRegionMax().x;
  const float top = ImGui::GetCursorPosY();
  auto place = [&](float& x, float w) {
    x -= w;
    ImGui::SetCursorPos(ImVec2(x, top + (row_height - 34) / 2));
    x -= 8;
  };
  float x = right;
  if (tab == WardrobeTab::Skins) {
    bool enabled = !s.wardrobe.skin_picker.library_error;
    place(x, button_width(ui, ButtonKind::Primary, "Add skins…"));
    action_button(ui, queued, ButtonKind::Primary, 0, "Add skins…", enabled,
                  action::Skin{skin_action::AddSkins{}});
  } else {
    bool enabled = !s.wardrobe.cape_picker.library_error;
    place(x, button_width(ui, ButtonKind::Primary, "Add capes…"));
    if (styled_button(ui, ButtonKind::Primary, 0, "Add capes…", enabled).clicked && enabled)
      queued.push_back(cape_action_of(ca::AddCapes{}));
    place(x, button_width(ui, ButtonKind::Plain, "Starter designs"));
    if (styled_button(ui, ButtonKind::Plain, 0, "Starter designs", enabled).clicked && enabled)
      queued.push_back(cape_action_of(ca::AddStarterDesigns{}));
  }
}

void wardrobe_header(Ui& ui, const LauncherState& s, WardrobeTab tab, ActionList& queued) {
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::BeginGroup();
  page_heading(ui, "Wardrobe");
  ImGui::EndGroup();
  const float heading_height = ImGui::GetItemRectSize().y;
  const float row_height = std::max(heading_height, 34.0f);
  ImGui::SetCursorPos(start);
  wardrobe_toolbar(ui, s, tab, queued, row_height);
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

void wardrobe_tabs(Ui& ui, const LauncherState& s, WardrobeTab& tab, ActionList& queued) {
  thread_local CountLabel skins_label("Skins"), capes_label("Capes"), mine_label("Mine"),
      catalogue_label("Catalogue");
  const std::string_view skins = skins_label(s.wardrobe.skin_picker.library.skins.size());
  const std::string_view capes = capes_label(s.wardrobe.cape_picker.library.capes.size());
  ImGui::PushID("wardrobe-tabs");
  segmented_control(ui, "Wardrobe", tab,
                    std::array<std::pair<WardrobeTab, std::string_view>, 2>{
                        {{WardrobeTab::Skins, skins}, {WardrobeTab::Capes, capes}}});
  ImGui::PopID();
  if (tab != WardrobeTab::Capes) return;
  const std::string_view mine = mine_label(s.wardrobe.cape_picker.library.capes.size());
  const std::string_view catalogue = catalogue_label(s.wardrobe.cape_picker.catalogue.size());
  // The second control goes under the first when the column is too narrow for both.
  const TextStyle style{host::MEDIUM, 13};
  const float lists_width = 6 + measure_spaced_text(ui.fonts, style, mine).x +
                            measure_spaced_text(ui.fonts, style, catalogue).x + 52;
  ImGui::SameLine(0, 6);
  if (ImGui::GetCursorPosX() + lists_width > ImGui::GetContentRegionMax().x) {
    ImGui::NewLine();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 6);
  }
  ImGui::PushID("cape-lists");
  bool show_catalogue = s.wardrobe.cape_picker.show_catalogue;
  segmented_control(ui, "Capes shown", show_catalogue,
                    std::array<std::pair<bool, std::string_view>, 2>{{{false, mine}, {true, catalogue}}});
  ImGui::PopID();
  if (show_catalogue != s.wardrobe.cape_picker.show_catalogue)
    queued.push_back(action::Wardrobe{wardrobe_edit::CapeList{show_catalogue}});
}

constexpr std::array<std::string_view, 4> CATEGORY_CHOICES{"All", "MINECON", "Events & promotions",
                                                           "Special"};

constexpr float CATEGORY_WIDTH = 180;

// A catalogue cape's picture was looked for and not found.
bool catalogue_picture_missing(const CapePicker& editor) {
  return std::ranges::any_of(editor.missing, [](const std::string& key) { return key.starts_with("true:"); });
}

void wardrobe_search_bar(Ui& ui, const LauncherState& s, WardrobeTab tab, ActionList& queued) {
  const bool capes = tab == WardrobeTab::Capes;
  const auto& editor = s.wardrobe.cape_picker;
  // Items that do not fit go to a line of their own; the field gives up some width first so
  // that the category list can stay beside it.
  WrapRow row(ui);
  const float room = row.right() - ImGui::GetCursorPosX();
  const bool category = capes && editor.show_catalogue;
  const float search_width = category ? std::clamp(room - 8 - CATEGORY_WIDTH, 120.0f, 200.0f)
                                      : std::min(200.0f, std::max(room, 120.0f));
  row.next(search_width);
  ImGui::AlignTextToFramePadding();
  const std::string& search = capes ? editor.search : s.wardrobe.skin_picker.search;
  std::string typed = search;
  text_field("##wardrobe-search", "Search", search_width, typed);
  if (typed != search)
    queued.push_back(capes ? action::Wardrobe{wardrobe_edit::CapeSearch{std::move(typed)}}
                           : action::Wardrobe{wardrobe_edit::SkinSearch{std::move(typed)}});
  if (!capes) return;
  if (category) {
    row.next(CATEGORY_WIDTH);
    ImGui::SetNextItemWidth(CATEGORY_WIDTH);
    const bool open = begin_combo_list("Category", "##cape-category", editor.category);
    if (open) {
      for (std::string_view choice : CATEGORY_CHOICES)
        if (combo_item(choice, editor.category == choice) && editor.category != choice)
          queued.push_back(action::Wardrobe{wardrobe_edit::CapeCategory{std::string(choice)}});
    }
    end_combo_list(open);
  }
  if (editor.catalogue_loading) {
    const std::string_view loading = "Loading the catalogue…";
    row.next(16 + 6 + measure_spaced_text(ui.fonts, {host::PROPORTIONAL, 13}, loading).x, 10);
    // The spinner and its words centred on the search field's line.
    ImGui::BeginGroup();
    const float top = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(top + (ImGui::GetFrameHeight() - 16) / 2);
    spinner(ui);
    ImGui::SameLine(0, 6);
    ImGui::SetCursorPosY(top);
    ImGui::AlignTextToFramePadding();
    muted_text(ui, loading);
    ImGui::EndGroup();
  } else if (!editor.catalogue_errors.empty() || catalogue_picture_missing(editor)) {
    // The count and its Retry stay together. A picture gone from the disk since it loaded is
    // fetched again by the same Retry.
    const std::string count =
        editor.catalogue_errors.empty()
            ? std::string("A picture is missing")
            : fmt::format("{} of {} loaded", editor.catalogue_loaded, editor.catalogue_total);
    const float count_width = measure_spaced_text(ui.fonts, {host::PROPORTIONAL, 13}, count).x;
    row.next(count_width + 8 + button_width(ui, ButtonKind::Plain, "Retry"), 10);
    ImGui::BeginGroup();
    // The count is painted centred on the button's height, beside it.
    const TextStyle style{host::PROPORTIONAL, 13};
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(count_width, 34));
    a11y::record(a11y::Role::Label, count);
    ImGuiPainter painter(ImGui::GetWindowDrawList(), &ui.fonts, ImGui::GetStyle().Alpha);
    painter.text(style, {at.x, at.y + (34 - painter.measure_text(style, count).y) / 2}, count, ERROR_TEXT);
    ImGui::SameLine(0, 8);
    if (styled_button(ui, ButtonKind::Plain, 0, "Retry", true).clicked)
      queued.push_back(cape_action_of(ca::LoadCatalogue{}));
    a11y::describe_last("Load the catalogue's capes that did not load");
    ImGui::EndGroup();
  }
}

// ---- tiles ----

// The name under a tile's picture: at most two lines between the picture and the tile's
// bottom edge.
constexpr float TILE_NAME_SIZE = 12.5f;

void paint_name(Ui& ui, ImDrawList* list, Rect tile, const TwoLines& name, Colour colour) {
  ImFont* font = ui.fonts.font(host::MEDIUM, TILE_NAME_SIZE);
  if (!font) return;
  // Two lines of a face with tall line metrics rise to stay inside the tile's frame.
  float y = std::min(tile.max.y - 34, tile.max.y - 4 - float(name.count) * font->FontSize);
  const ImU32 col = to_imgui(colour, ImGui::GetStyle().Alpha);
  for (std::size_t i = 0; i < name.count; ++i) {
    const std::string_view line = name.line(i);
    const ImVec2 size =
        font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, line.data(), line.data() + line.size());
    list->AddText(font, font->FontSize, ImVec2(tile.centre().x - size.x / 2, y), col, line.data(),
                  line.data() + line.size());
    y += font->FontSize;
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
  WardrobeTile tile;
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

// One tile: its frame (with the glyph of a tile without a picture), its picture, its name and
// the badge of the one worn.
void paint_tile(Ui& ui, ImDrawList* list, const ShownTile& t, const TwoLines& name) {
  ImGuiPainter p(list, &ui.fonts, ImGui::GetStyle().Alpha);
  const TileFrame f = tile_frame(t);
  p.filled_rect(t.rect, f.fill, 12);
  p.stroke_rect(t.rect, f.stroke.colour, 12, f.stroke.width);
  const Vec2 c = tile_centre(t.rect);
  const ImU32 tint = to_imgui(Colour{255, 255, 255, 255}, ImGui::GetStyle().Alpha);
  if (const auto* glyph = std::get_if<tile_picture::Glyph>(&t.tile.picture)) {
    TextStyle style{host::ICONS, 34};
    std::string g = utf8(glyph->glyph);
    Vec2 size = p.measure_text(style, g);
    p.text(style, {c.x - size.x / 2, c.y - size.y / 2}, g, Colour{0x6D, 0x71, 0x7B, 0x99});
  } else if (std::holds_alternative<tile_picture::Loading>(t.tile.picture)) {
    TextStyle style{host::PROPORTIONAL, 12};
    Vec2 size = p.measure_text(style, "Loading…");
    p.text(style, {c.x - size.x / 2, c.y - size.y / 2}, "Loading…", palette::DIM);
  } else if (const auto* skin = std::get_if<tile_picture::SkinPicture>(&t.tile.picture)) {
    const FrontView faces = front_view(c, t.hover, skin->model, skin->height);
    paint_textured(list, draw_id(skin->texture), faces.view(), tint);
  } else if (const auto* cape = std::get_if<tile_picture::CapePicture>(&t.tile.picture)) {
    const TexturedFace face = cape_front_face({c.x, c.y - 2 * t.hover});
    paint_textured(list, draw_id(cape->texture), {&face, 1}, tint);
  }
  const Rect r = t.rect;
  paint_name(ui, list, r, name, t.tile.picked ? palette::CREAM : palette::MUTED);
  if (!t.tile.worn) return;
  Rect badge{{r.min.x + 8, r.min.y + 8}, {r.min.x + 50, r.min.y + 26}};
  p.filled_rect(badge, Colour{0xDA, 0xA1, 0x51, 0xE6}, 6);
  TextStyle style{host::SEMIBOLD, 9.5f};
  Vec2 size = p.measure_text(style, "WORN");
  p.text(style, {badge.centre().x - size.x / 2, badge.centre().y - size.y / 2}, "WORN", palette::INK);
}

// Which of the three lists is shown: skins, the player's capes or the catalogue.
int list_slot(const LauncherState& s, WardrobeTab tab) {
  if (tab == WardrobeTab::Skins) return 0;
  return s.wardrobe.cape_picker.show_catalogue ? 2 : 1;
}

// Tiles wrap left to right in rows of equal height, so where each one goes is plain row maths.
struct GridShape {
  std::size_t columns;
  float pitch_x, pitch_y;
};

GridShape grid_shape(float room) {
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  const auto columns = static_cast<std::size_t>(
      std::max(1.0f, std::floor((room - TILE_SIZE.x) / (TILE_SIZE.x + spacing.x)) + 1));
  return {columns, TILE_SIZE.x + spacing.x, TILE_SIZE.y + spacing.y};
}

// A tile's button at `pos`: its identity names the tile whatever its place in the list. Hovered,
// held and clicked as a button; a tile out of sight is still there for the keyboard to reach.
struct TileButton {
  ImGuiID id = 0;
  bool shown = false, hovered = false, clicked = false;
};
TileButton tile_button(const WardrobeTile& tile, ImVec2 pos, bool laid_out) {
  TileButton b;
  ImGui::PushID(tile.from_catalogue ? 1 : 0);
  const std::string_view id = tile.id.value_or(std::string_view("-"));
  ImGui::PushID(id.data(), id.data() + id.size());
  b.id = ImGui::GetID("##tile");
  if (laid_out) {
    ImGui::SetCursorScreenPos(pos);
    b.clicked = ImGui::InvisibleButton("##tile", im(TILE_SIZE));
    b.shown = ImGui::IsItemVisible();
    b.hovered = ImGui::IsItemHovered();
  }
  ImGui::PopID();
  ImGui::PopID();
  return b;
}

// The page's frame: what it reads, the tab it shows, the pictures it asks for and the actions
// it queues.
struct WardrobeFrame {
  const LauncherState& s;
  WardrobeTab tab;
  std::vector<PictureWanted>& wanted;
  ActionList& queued;
};

void paint_tiles(Ui& ui, const WardrobeFrame& f, const TileList& tiles) {
  const LauncherState& s = f.s;
  ActionList& queued = f.queued;
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Only the rows in sight are laid out and painted.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const GridShape shape = grid_shape(ImGui::GetContentRegionAvail().x);
  const std::size_t columns = shape.columns;
  const std::size_t count = tiles.size();
  const std::size_t rows = (count + columns - 1) / columns;
  const float pitch_x = shape.pitch_x, pitch_y = shape.pitch_y;
  const float spacing = pitch_x - TILE_SIZE.x;
  const float top = ImGui::GetWindowPos().y, bottom = top + ImGui::GetWindowSize().y;
  // The rows in sight, and one more on either side: a keyboard move reaches past the edge of
  // sight, and the window scrolls the tile it lands on into sight.
  const auto first_row =
      static_cast<std::size_t>(std::max(0.0f, std::floor((top - start.y - TILE_SIZE.y) / pitch_y)));
  const auto end_row =
      std::min(rows, static_cast<std::size_t>(std::max(0.0f, std::ceil((bottom - start.y) / pitch_y) + 1)));
  // Readers have the grid as a table of its tiles, each telling its row and column and whether
  // it is the one picked: the keyboard moves by rows and columns.
  const bool catalogue = f.tab == WardrobeTab::Capes && s.wardrobe.cape_picker.show_catalogue;
  // The grid is named with what it holds and how many, as readers say it on entering it; each
  // tile tells its row and column, which readers would otherwise say of no tile.
  const std::size_t held = tiles.items();
  const std::string_view noun = f.tab == WardrobeTab::Skins ? (held == 1 ? "skin" : "skins")
                                : catalogue ? (held == 1 ? "catalogue cape" : "catalogue capes")
                                            : (held == 1 ? "cape" : "capes");
  a11y::begin_group(a11y::Role::Grid, fmt::format("A grid of {} {}", held, noun));
  for (std::size_t i = 0; i < count; ++i) {
    const ImVec2 pos(start.x + float(i % columns) * pitch_x, start.y + float(i / columns) * pitch_y);
    WardrobeTile tile = tiles.tile(i);
    const bool laid_out = i >= first_row * columns && i < end_row * columns;
    const TileButton button = tile_button(tile, pos, laid_out);
    // Readers have every tile, in sight or not.
    a11y::record_at(a11y::Role::Selectable, tile.name,
                    {{pos.x, pos.y}, {pos.x + TILE_SIZE.x, pos.y + TILE_SIZE.y}}, button.id, tile.picked);
    const std::size_t row = i / columns + 1, column = i % columns + 1;
    a11y::describe_last(tile.worn ? fmt::format("Worn, row {}, column {}", row, column)
                                  : fmt::format("Row {}, column {}", row, column));
    if (!button.shown) continue;
    if (!known_tile_picture(tile, s.wardrobe.skin_picker, s.wardrobe.cape_picker))
      f.wanted.push_back({f.tab == WardrobeTab::Skins, tile.from_catalogue, std::string(*tile.id)});
    const float h =
        ui.drawing.animations.animate_bool(button.id ^ 0x48A1E0C3u, button.hovered, 0.12f, ui.now);
    const TwoLines name = two_lines(ui.fonts, {host::MEDIUM, TILE_NAME_SIZE}, tile.name, TILE_SIZE.x - 14);
    paint_tile(ui, list, {tile, {{pos.x, pos.y}, {pos.x + TILE_SIZE.x, pos.y + TILE_SIZE.y}}, h}, name);
    if (button.hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      // A cut name is read whole in the hover text.
      if (name.was_cut()) hover_text(tile.name, ImGui::GetFontSize() * 35);
    }
    if (!button.clicked) continue;
    const bool skins = f.tab == WardrobeTab::Skins;
    if (tile.id)
      queued.push_back(skins ? Action{action::Skin{skin_action::TrySkin{std::string(*tile.id)}}}
                             : cape_action_of(ca::TryCape{tile.from_catalogue, std::string(*tile.id)}));
    else
      queued.push_back(action::Wardrobe{wardrobe_edit::ClearPick{skins}});
  }
  a11y::end_group();
  // The whole grid takes its room in the layout, seen or not.
  ImGui::SetCursorScreenPos(start);
  if (rows > 0)
    ImGui::Dummy(
        ImVec2(float(std::min(count, columns)) * pitch_x - spacing, float(rows) * pitch_y - spacing));
}

// The hint of a list without items of its own: beside its lone leading tile when the row has
// room for it, so that it shows in a grid shorter than a tile; else under the tiles.
void empty_list_hint_text(Ui& ui, std::string_view hint, const TileList& tiles, ImVec2 grid_start) {
  constexpr float LEAST_BESIDE = 150;
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  const float beside = grid_start.x + TILE_SIZE.x + spacing.x;
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  if (tiles.size() != 1 || right - beside < LEAST_BESIDE) {
    ImGui::Dummy(ImVec2(0, 6));
    muted_text(ui, hint);
    return;
  }
  ImFont* font = ui.fonts.font(host::PROPORTIONAL, 13);
  const char* end = hint.data() + hint.size();
  const float height =
      font != nullptr ? font->CalcTextSizeA(font->FontSize, FLT_MAX, right - beside, hint.data(), end).y : 0;
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(beside, grid_start.y + std::max(0.0f, (TILE_SIZE.y - height) / 2)));
  ImGui::BeginGroup();
  muted_text(ui, hint);
  ImGui::EndGroup();
  // The grid ends with the tile or the hint, whichever reaches lower: the grid is as tall as
  // what it holds.
  ImGui::SetCursorScreenPos(ImVec2(after.x, std::max(grid_start.y + TILE_SIZE.y, ImGui::GetItemRectMax().y)));
  ImGui::Dummy(ImVec2(0, 0));
}

// The tiles and the hint under them, at the cursor.
void grid_content(Ui& ui, const WardrobeFrame& f, const TileList& tiles) {
  const LauncherState& s = f.s;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 10));
  paint_tiles(ui, f, tiles);
  ImGui::PopStyleVar();
  if (auto hint = empty_list_hint(f.tab, s.wardrobe.cape_picker.show_catalogue, tiles.holds_no_items()))
    empty_list_hint_text(ui, *hint, tiles, start);
}

// The tiles and the hint, at the cursor; returns the height they take.
float measured_grid_content(Ui& ui, const WardrobeFrame& f, const TileList& tiles) {
  ImGui::BeginGroup();
  grid_content(ui, f, tiles);
  ImGui::EndGroup();
  return ImGui::GetItemRectSize().y;
}

// The tile grid scrolls in a child window of its own; each list has its own, so that each keeps
// its place. Without a height it lies in the column, which scrolls instead. Returns the height
// its tiles and hint take.
float tile_grid(Ui& ui, const WardrobeFrame& f, const TileList& tiles, std::optional<float> height) {
  if (!height) return measured_grid_content(ui, f, tiles);
  float content = 0;
  ImGui::PushID(list_slot(f.s, f.tab));
  if (ImGui::BeginChild("##grid", ImVec2(0, *height), false, ImGuiWindowFlags_NoBackground))
    content = measured_grid_content(ui, f, tiles);
  ImGui::EndChild();
  ImGui::PopID();
  return content;
}

// ---- detail strip ----

// "Cancel" or Escape cancels an open removal confirmation, and the keyboard goes back to
// "Remove".
void removal_cancel(WrapRow& row, bool skins, PageFields& fields, ActionList& queued) {
  if (!row.button(ButtonKind::Plain, "Cancel", true).clicked && !a11y::escape_for_page()) return;
  queued.push_back(action::Wardrobe{wardrobe_edit::ConfirmRemove{skins, false}});
  fields.remove_takes_keyboard = true;
}

// "Remove", shown again after its confirmation was cancelled, takes the keyboard back.
void remove_takes_keyboard(PageFields& fields) {
  if (std::exchange(fields.remove_takes_keyboard, false)) keyboard_to_last_item();
}

void skin_card(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& queued) {
  const auto& editor = s.wardrobe.skin_picker;
  if (!editor.picked) {
    label(ui, host::SEMIBOLD, 15, palette::CREAM, "Default skin");
    muted_text(ui, "Your account's own skin, or a plain figure when it has none.");
    ImGui::Dummy(ImVec2(0, 6));
    action_button(ui, queued, ButtonKind::Primary, 0, "Wear default skin",
                  editor.library.selected.has_value(), action::Skin{skin_action::WearDefaultSkin{}});
    return;
  }
  // The field gives up width before the arm model leaves its line; with even the narrowest
  // field the arm model goes under it.
  const TextStyle segment{host::MEDIUM, 13};
  const float arms_width = measure_spaced_text(ui.fonts, {host::PROPORTIONAL, 13}, "Arms").x + 8 + 6 +
                           measure_spaced_text(ui.fonts, segment, "Classic").x +
                           measure_spaced_text(ui.fonts, segment, "Slim").x + 52;
  WrapRow name_row(ui);
  const float field_width = std::clamp(name_row.room() - 8 - arms_width, 100.0f, 180.0f);
  name_row.next(field_width);
  ImGui::AlignTextToFramePadding();
  std::string name = editor.name_field;
  text_field("##skin-name", "Name", field_width, name, NAME_LIMIT);
  if (name != editor.name_field) queued.push_back(action::Wardrobe{wardrobe_edit::SkinName{name}});
  name_row.next(arms_width);
  ImGui::BeginGroup();
  ImGui::AlignTextToFramePadding();
  label(ui, host::PROPORTIONAL, 13, palette::MUTED, "Arms");
  ImGui::SameLine(0, 8);
  ImGui::PushID("arms");
  wardrobe::SkinModel arms = editor.arm_model;
  segmented_control(ui, "Arms", arms,
                    std::array<std::pair<wardrobe::SkinModel, std::string_view>, 2>{
                        {{wardrobe::SkinModel::Classic, "Classic"}, {wardrobe::SkinModel::Slim, "Slim"}}});
  ImGui::PopID();
  ImGui::EndGroup();
  if (arms != editor.arm_model) queued.push_back(action::Wardrobe{wardrobe_edit::SkinArms{arms}});
  ImGui::Dummy(ImVec2(0, 8));
  const std::string& id = *editor.picked;
  const bool named = valid_name(name);
  WrapRow row(ui);
  if (row.button(ButtonKind::Primary, "Wear skin", named).clicked && named)
    queued.push_back(action::Skin{skin_action::WearSkin{id, name, arms}});
  if (row.button(ButtonKind::Plain, "Save changes", named).clicked && named)
    queued.push_back(action::Skin{skin_action::RenameSkin{id, name, arms}});
  if (row.button(ButtonKind::Plain, "Export…", true).clicked)
    queued.push_back(action::Skin{skin_action::ExportSkin{id}});
  // Readers hear what a removal removes.
  const std::string removed = fmt::format("The skin {}", editor.name_field);
  if (!editor.confirm_remove) {
    if (row.button(ButtonKind::Danger, "Remove", true).clicked)
      queued.push_back(action::Wardrobe{wardrobe_edit::ConfirmRemove{true, true}});
    a11y::describe_last(removed);
    remove_takes_keyboard(fields);
  } else {
    confirmation_line(ui, row);
    if (row.button(ButtonKind::Danger, "Remove for good", true).clicked)
      queued.push_back(action::Skin{skin_action::RemoveSkin{id}});
    a11y::describe_last(removed);
    removal_cancel(row, true, fields, queued);
  }
}

void cape_panel(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& queued) {
  const auto& editor = s.wardrobe.cape_picker;
  if (!editor.picked) {
    label(ui, host::SEMIBOLD, 15, palette::CREAM, "No cape");
    muted_text(ui, "Wear nothing on your back. Your account's own cape, if it has one, still shows.");
    ImGui::Dummy(ImVec2(0, 6));
    bool worn = editor.library.selected.has_value();
    if (styled_button(ui, ButtonKind::Primary, 0, "Wear no cape", worn).clicked && worn)
      queued.push_back(cape_action_of(ca::WearNoCape{}));
    return;
  }
  const std::string_view from = "From the catalogue";
  const float from_width =
      editor.picked_from_catalogue ? 8 + measure_spaced_text(ui.fonts, {host::PROPORTIONAL, 13}, from).x : 0;
  WrapRow name_row(ui);
  const float field_width = std::clamp(name_row.room() - from_width, 120.0f, 220.0f);
  name_row.next(field_width);
  ImGui::AlignTextToFramePadding();
  std::string name = editor.name_field;
  text_field("##cape-name", "Name", field_width, name, NAME_LIMIT);
  if (name != editor.name_field) queued.push_back(action::Wardrobe{wardrobe_edit::CapeName{name}});
  if (editor.picked_from_catalogue) {
    name_row.next(from_width - 8);
    ImGui::AlignTextToFramePadding();
    label(ui, host::PROPORTIONAL, 13, palette::MUTED, from);
  }
  ImGui::Dummy(ImVec2(0, 8));
  const bool named = valid_name(name);
  WrapRow row(ui);
  cape_button(row, queued, ButtonKind::Primary, "Wear cape", named, ca::WearCape{});
  cape_button(row, queued, ButtonKind::Plain, editor.picked_from_catalogue ? "Save to my capes" : "Save name",
              named, ca::SaveCape{});
  cape_button(row, queued, ButtonKind::Plain, "Export…", named, ca::ExportCape{});
  if (editor.picked_from_catalogue) return;
  const std::string removed = fmt::format("The cape {}", editor.name_field);
  if (!editor.confirm_remove) {
    const bool enabled = !s.game_running();
    Response r = row.button(ButtonKind::Danger, "Remove", enabled);
    if (r.clicked && enabled) queued.push_back(action::Wardrobe{wardrobe_edit::ConfirmRemove{false, true}});
    a11y::describe_last(removed);
    remove_takes_keyboard(fields);
    if (!enabled && r.hovered) {
      // At the toolkit's tooltip width: 35 times its font size.
      hover_text("Close the game before removing cape files.", ImGui::GetFontSize() * 35);
      a11y::record(a11y::Role::Label, "Close the game before removing cape files.");
    }
  } else {
    confirmation_line(ui, row);
    cape_button(row, queued, ButtonKind::Danger, "Remove for good", true, ca::RemoveCape{});
    a11y::describe_last(removed);
    removal_cancel(row, false, fields, queued);
  }
}

// Draws the strip with at least `least` inner height; returns its content's height.
float wardrobe_detail_strip(Ui& ui, const LauncherState& s, WardrobeTab tab, PageFields& fields,
                            ActionList& queued, float least) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 outer = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  list->ChannelsSplit(2);
  list->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(outer.x + 14, outer.y + 11));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width - 28);
  // What the card lays out ends at the strip's inner edge.
  const ContentEdge kept = narrow_content(outer.x + width - 14);
  ImGui::Dummy(ImVec2(width - 28, 0));
  if (tab == WardrobeTab::Skins)
    skin_card(ui, s, fields, queued);
  else
    cape_panel(ui, s, fields, queued);
  restore_content(kept);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  const float content = ImGui::GetItemRectSize().y;
  const float inner = std::max(content, least);
  list->ChannelsSetCurrent(0);
  Rect frame{{outer.x, outer.y}, {outer.x + width, outer.y + inner + 24}};
  ImGuiPainter p(list, &ui.fonts, ImGui::GetStyle().Alpha);
  p.filled_rect(frame, white(10), 9);
  p.stroke_rect(frame, white(13), 9, 1);
  list->ChannelsMerge();
  ImGui::SetCursorScreenPos(outer);
  ImGui::Dummy(ImVec2(width, frame.height()));
  return content;
}

// ---- the figure ----

// Made once and reused, so that unchanged names cost no allocation.
const FigureNames& figure_names(const LauncherState& s) {
  thread_local FigureNames names;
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

WardrobeLook wardrobe_look(const LauncherState& s, std::vector<PictureWanted>& wanted) {
  WardrobeLook look;
  look.skin = s.wardrobe.plain_figure.get();
  const auto& skins = s.wardrobe.skin_picker;
  if (skins.picked) {
    bool known = false;
    if (auto shown = known_skin_picture(skins, *skins.picked, known)) {
      look.skin = shown->texture;
      look.skin_height = shown->height;
    }
    if (!known) wanted.push_back({true, false, *skins.picked});
    look.arms = skins.arm_model;
  }
  const auto& capes = s.wardrobe.cape_picker;
  if (capes.picked) {
    bool known = false;
    look.cape = known_cape_picture(capes, *capes.picked, capes.picked_from_catalogue, known);
    if (!known) wanted.push_back({false, capes.picked_from_catalogue, *capes.picked});
  }
  return look;
}

void show_wardrobe_page(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& queued, Rect page) {
  const auto& capes = s.wardrobe.cape_picker;
  const WardrobeTab tab = fields.wardrobe_tab;
  if (tab == WardrobeTab::Capes && !capes.catalogue_requested && s.updates.live_updates)
    queued.push_back(cape_action_of(ca::LoadCatalogue{}));
  std::vector<PictureWanted> wanted;
  const WardrobeFrame frame{s, tab, wanted, queued};
  const WardrobeLook look = wardrobe_look(s, wanted);
  const bool on_skins = tab == WardrobeTab::Skins;
  const std::string& search = on_skins ? s.wardrobe.skin_picker.search : capes.search;
  const std::string lowered = search.empty() ? std::string() : lower_text(search);
  const TileList tiles(tab, s.wardrobe.skin_picker, capes,
                       fields.tile_filter.passing(tab, s.wardrobe.skin_picker, capes, lowered));

  const Rect content{{page.min.x + 36, page.min.y + 18}, {page.max.x - 36, page.max.y - 10}};
  ImGui::SetCursorScreenPos(im(content.min));
  constexpr ImGuiWindowFlags fixed =
      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  if (ImGui::BeginChild("wardrobe-content",
                        ImVec2(std::max(content.width(), 1.0f), std::max(content.height(), 1.0f)), false,
                        fixed)) {
    wardrobe_header(ui, s, tab, queued);
    muted_text(ui,
               s.game_running()
                   ? "Click to try things on. Wear saves it; the game shows it from its next launch."
                   : "Click to try things on. Wear saves it, and other players in Tollen see it in game.");
    ImGui::Dummy(ImVec2(0, 10));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float w = figure_column_width(avail.x);
    const Rect figure{{origin.x, origin.y}, {origin.x + w, origin.y + std::max(avail.y, 1.0f)}};
    ImGui::Dummy(ImVec2(w, std::max(avail.y, 1.0f)));
    const FigureLook figure_look{draw_id(look.skin), int(look.skin_height),
                                 look.arms == wardrobe::SkinModel::Slim ? ArmModel::Slim : ArmModel::Classic,
                                 draw_id(look.cape)};
    show_figure_preview(ui, figure, fields.figure_view, figure_look, figure_names(s));

    ImGui::SetCursorScreenPos(ImVec2(origin.x + w + 18, origin.y));
    const ImVec2 column(std::max(avail.x - w - 18, 1.0f), std::max(avail.y, 1.0f));
    // Only a column too short for the strip and a little of the grid scrolls (as the last frame
    // found it), and then the grid scrolls with it: never two scrollbars side by side.
    ImGuiStorage* page_kept = ImGui::GetStateStorage();
    const ImGuiID scrolls_id = ImGui::GetID("column-scrolls");
    const bool column_scrolled = page_kept->GetBool(scrolls_id, false);
    const ImGuiWindowFlags column_flags =
        ImGuiWindowFlags_NoBackground |
        (column_scrolled ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (ImGui::BeginChild("wardrobe-column", column, false, column_flags)) {
      if (!column_scrolled && ImGui::GetScrollY() != 0) ImGui::SetScrollY(0);
      // Rows are spaced explicitly here, so that the grid leaves the strip its room.
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
      wardrobe_tabs(ui, s, fields.wardrobe_tab, queued);
      ImGui::Dummy(ImVec2(0, 8));
      wardrobe_search_bar(ui, s, tab, queued);
      const auto& error = on_skins ? s.wardrobe.skin_picker.library_error : capes.library_error;
      if (error) {
        label(ui, host::PROPORTIONAL, 13, ERROR_TEXT, *error);
      } else {
        ImGui::Dummy(ImVec2(0, 8));
        // The strip's and the tiles' heights as last drawn (they change with the pick, the
        // list and the wrapping).
        ImGuiStorage* kept = ImGui::GetStateStorage();
        const ImGuiID strip_id = ImGui::GetID("strip-content");
        ImGui::PushID(list_slot(s, tab));
        const ImGuiID grid_id = ImGui::GetID("grid-content");
        ImGui::PopID();
        const float last_strip = kept->GetFloat(strip_id, 104);
        const float last_grid = kept->GetFloat(grid_id, FLT_MAX);
        const ColumnSplit split = split_column(ImGui::GetContentRegionAvail().y, last_strip, last_grid);
        if (split.column_scrolls != column_scrolled) {
          page_kept->SetBool(scrolls_id, split.column_scrolls);
          ui.drawing.repaint_soon = true;
        }
        const float grid =
            tile_grid(ui, frame, tiles, split.column_scrolls ? std::nullopt : std::optional(split.grid));
        if (grid != last_grid) {
          kept->SetFloat(grid_id, grid);
          ui.drawing.repaint_soon = true;
        }
        ImGui::Dummy(ImVec2(0, 10));
        const float strip = wardrobe_detail_strip(ui, s, tab, fields, queued, split.strip_min);
        if (strip != last_strip) {
          kept->SetFloat(strip_id, strip);
          ui.drawing.repaint_soon = true;
        }
      }
      ImGui::PopStyleVar();
    }
    ImGui::EndChild();
  }
  ImGui::EndChild();
  if (!wanted.empty()) queued.push_back(action::ShowPictures{std::move(wanted)});
  // The posed figure moves by itself.
  if (fields.figure_view.pose != FigurePose::Still) ui.drawing.page_animating = true;
}

}  // namespace loader::app
