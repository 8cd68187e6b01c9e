/*
 * Draws the launcher's window each frame: a title strip that moves or maximises the window, a
 * sidebar with the page entries and the account card, a page area that fades and slides in after a
 * switch and hands each page to its body, the status panel, the window buttons, and the notices
 * above all of it. The rectangles, the switch curve, the colours and the home header's layout are
 * pure functions, used both to paint and to place hit areas. Drawing reads LauncherState and
 * queues actions; the window's own commands are called at once. draw_window paints the background
 * scene, then the frame, then the notices. That order matters: the frame clears and refills
 * ui.drawing.cards and records this frame's reader nodes, and the notices read both to keep clear
 * of the controls.
 */
#include "app/pages/window_frame.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/drawing/accessibility.hpp"
#include "app/host/fonts.hpp"
#include "app/host/icons.hpp"

namespace loader::app {

// The entries' order is their order down the sidebar: nav_entry_rect places entry k at 112 + 40k.
// draw_window_frame also looks a page's label up here to name the page's reader group; a page
// missing from this table gets an empty name.
const std::array<NavEntry, 5> NAV_ENTRIES = {{
    {host::icon::HOUSE, "Home", Page::Home},
    {host::icon::USER, "Characters", Page::Characters},
    {host::icon::SPARKLES, "Wardrobe", Page::Wardrobe},
    {host::icon::SETTINGS, "Settings", Page::Settings},
    {host::icon::INFO, "About", Page::About},
}};

// The frame of the home and realm cards. card_area pads a card's contents by its margins, and
// paint_frame draws its shadow, fill and 1-point stroke.
const FrameStyle CARD_FRAME = {18,        18,      14, with_alpha(0x0D1020, 209),
                               white(23), {0, 10}, 30, Colour{0, 0, 0, 102}};

// Built like the card frame but with tighter margins, and its stroke takes the notice kind's
// colour. notice_size and draw_notices both take their margins from here, so the measured stack
// matches what is drawn.
FrameStyle notice_frame(NoticeKind kind) {
  return {14,
          9,
          11,
          with_alpha(0x0D1020, 245),
          scaled(notice_colour(kind), 140.0f / 255.0f),
          {0, 6},
          18,
          Colour{0, 0, 0, 115}};
}

namespace {

// Durations for animate_bool, in the same units as ui.now.
constexpr float NAV_SELECT_TIME = 0.16f;
constexpr float HOVER_TIME = 0.12f;
constexpr float WINDOW_BUTTON_HOVER_TIME = 0.1f;
constexpr std::string_view TAGLINE = "Wards, harvests and the long dark.";
constexpr std::string_view EDITION = "VANTIDE EDITION   \xC2\xB7   RUST   \xC2\xB7   26.3";

ImVec2 im(Vec2 v) {
  return ImVec2(v.x, v.y);
}

struct Hit {
  bool clicked = false, hovered = false, held = false, double_clicked = false;
};
// An interactive rectangle that takes no layout room.
Hit interact(ImGuiID id, Rect r) {
  const Response response = hit_area(r, id, true);
  return {.clicked = response.clicked, .hovered = response.hovered, .held = response.held};
}

// Centres by the measured size on both axes. The icon glyphs and the avatar letter are drawn this
// way.
void centred_text(Painter& p, const TextStyle& style, Vec2 centre, std::string_view text, Colour colour) {
  Vec2 size = p.measure_text(style, text);
  p.text(style, {centre.x - size.x / 2, centre.y - size.y / 2}, text, colour);
}

// Runs before the sidebar, the page and the buttons, so the areas they add over the strip take the
// pointer ahead of it. A double click only toggles maximise and never also starts a move. Each
// callback may be empty and is checked before it is called.
void draw_title_strip(const LauncherState&, const WindowControls& window, Rect c) {
  Rect strip = title_strip_rect(c);
  ImGuiID id = ImGui::GetID("##title-strip");
  // Whatever is drawn later over the strip takes the pointer first.
  if (!grab_area(strip, id)) return;
  if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    if (window.toggle_maximise) window.toggle_maximise();
  } else if (window.begin_move) {
    window.begin_move();
  }
}

// Works in two passes. The first records every entry's hit, reader node, animation values and
// click action inside the tabs group. The second paints from the values kept in `looks`, after the
// group has ended and the ID scope has been popped.
void draw_nav_entries(Ui& ui, const LauncherState& s, ActionList& actions, Painter& p, Rect c) {
  struct Look {
    float sel, hov;
  };
  std::array<Look, NAV_ENTRIES.size()> looks;
  ImGui::PushID("nav");
  // Readers hear the entries as the tabs of the pages they show.
  const Rect first = nav_entry_rect(c, 0), last = nav_entry_rect(c, int(NAV_ENTRIES.size()) - 1);
  // The place of the first node recorded from here on, so arrows_move_along can find the entries
  // recorded after it.
  const std::size_t first_entry = a11y::next_place();
  a11y::begin_group(a11y::Role::PageTabs, "Pages", Rect{first.min, last.max});
  for (int k = 0; k < int(NAV_ENTRIES.size()); ++k) {
    const NavEntry& e = NAV_ENTRIES[std::size_t(k)];
    // Unique within the "nav" ID scope pushed above, so each entry keeps its own hit and animation
    // state.
    ImGuiID id = id_of(k);
    Hit hit = interact(id, nav_entry_rect(c, k));
    bool selected = s.page == e.page;
    a11y::record(a11y::Role::PageTab, e.label, {}, selected);
    // The shown page is named as its tab's description: a page switch on the keyboard's tab
    // is told by its name, as a desktop toolkit's notebook tells it.
    if (selected) a11y::describe_last(e.label);
    float sel = ui.drawing.animations.animate_bool(id, selected, NAV_SELECT_TIME, ui.now);
    // The XOR gives the hover animation a key of its own beside the selection animation on the
    // same id. Hover counts only on entries that are not selected, so a picked entry does not also
    // brighten on hover.
    float hov =
        ui.drawing.animations.animate_bool(id ^ 0x5EED1234u, hit.hovered && !selected, HOVER_TIME, ui.now);
    looks[std::size_t(k)] = {sel, hov};
    // A click queues ShowPage even on the entry already shown.
    if (hit.clicked) actions.push_back(action::ShowPage{e.page});
    if (hit.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  a11y::end_group();
  // Readers tell the tabs' keys as Left and Right: they move as Up and Down do.
  a11y::arrows_move_along(first_entry);
  ImGui::PopID();
  // A pending update version marks the Settings entry with an accent dot at 200 points from the
  // sidebar's left edge.
  const bool dot = s.updates.pending_version.has_value();
  for (std::size_t k = 0; k < NAV_ENTRIES.size(); ++k) {
    const NavEntry& e = NAV_ENTRIES[k];
    const auto [sel, hov] = looks[k];
    Rect r = nav_entry_rect(c, int(k));
    float cy = r.centre().y;
    p.filled_rect(r, nav_entry_fill(sel, hov), 10);
    // The accent bar grows with the selection value: at sel 0.5 it spans 4.5 points above and
    // below the centre. Below 0.01 it is not drawn at all.
    if (sel > 0.01f)
      p.filled_rect({{c.min.x + 12, cy - 9 * sel}, {c.min.x + 15, cy + 9 * sel}}, palette::ACCENT, 2);
    centred_text(p, {host::ICONS, 17}, {c.min.x + 36, cy}, host::icon_text(e.glyph),
                 nav_glyph_colour(sel, hov));
    TextStyle label{host::MEDIUM, 14.5f};
    Vec2 ls = p.measure_text(label, e.label);
    p.text(label, {c.min.x + 58, cy - ls.y / 2}, e.label, nav_text_colour(sel, hov));
    if (e.page == Page::Settings && dot) p.filled_circle({c.min.x + 200, cy}, 3.5f, palette::ACCENT);
  }
}

// The card spans c.min.x + 12 to + 216, from 84 to 14 points above the bottom. The 40-point avatar
// square sits 12 points in from the card's left edge and 15 points from its top and its bottom.
void paint_account_card(const LauncherState& s, Painter& p, Rect c, const Avatar& avatar) {
  Rect card = account_card_rect(c);
  p.filled_rect(card, white(11), 12);
  p.stroke_rect(card, white(18), 12, 1);
  Rect sq{{c.min.x + 24, c.max.y - 69}, {c.min.x + 64, c.max.y - 29}};
  switch (avatar.kind) {
    case Avatar::Face:
      p.image(draw_id(s.accounts.face_picture), sq);
      break;
    case Avatar::Letter:
      p.filled_rect(sq, with_alpha(0xF2B35A, 217), 8);
      centred_text(p, {host::DISPLAY_BOLD, 19}, sq.centre(), utf8(avatar.letter), palette::INK);
      break;
    case Avatar::Neutral:
      p.filled_rect(sq, with_alpha(0x2A355E, 204), 8);
      centred_text(p, {host::ICONS, 19}, sq.centre(), host::icon_text(host::icon::USER), palette::MUTED);
      break;
  }
  p.stroke_rect(sq, white(41), 8, 1);
  // The lines may run on to 2 pt short of the icon button: glyphs hinted at a high density's
  // pixels come out a little wider, and "Tollen account" would be cut there.
  float x = sq.max.x + 11, y = card.min.y + 17, width = (card.max.x - 42) - x;
  bool signed_in = s.accounts.launcher_account_name.has_value();
  TextStyle title{host::SEMIBOLD, 13.5f}, subtitle{host::PROPORTIONAL, 11.5f};
  std::string t = fit_text(p, title, signed_in ? *s.accounts.launcher_account_name : "Tollen account", width);
  std::string_view sub = signed_in ? "Signed in" : "Sign in or create account";
  Vec2 ts = p.measure_text(title, t);
  p.text(title, {x, y}, t, palette::CREAM);
  const std::string shown_sub = fit_text(p, subtitle, sub, width);
  p.text(subtitle, {x, y + ts.y + 2}, shown_sub, palette::DIM);
  // Readers have the card's lines whole, where they lie.
  a11y::record_at(a11y::Role::Label, signed_in ? *s.accounts.launcher_account_name : "Tollen account",
                  {{x, y}, {x + ts.x, y + ts.y}});
  const Vec2 ss = p.measure_text(subtitle, shown_sub);
  a11y::record_at(a11y::Role::Label, sub, {{x, y + ts.y + 2}, {x + ss.x, y + ts.y + 2 + ss.y}});
}

// The card is painted first and the icon button placed over it afterwards, 40 points in from the
// card's right edge and centred on a 32-point height. The button's click queues OpenAccount.
void draw_account_card(Ui& ui, const LauncherState& s, ActionList& actions, Painter& p, Rect c) {
  paint_account_card(s, p, c, account_avatar(s));
  Rect card = account_card_rect(c);
  ImGui::SetCursorScreenPos(ImVec2(card.max.x - 40, card.centre().y - 16));
  if (icon_button(ui, host::icon::KEY_ROUND, "Tollen account").clicked)
    actions.push_back(action::OpenAccount{});
}

// The wordmark is drawn SIDEBAR_WIDTH - 32 wide, and its height follows the picture's aspect
// ratio. The LAUNCHER label moves down by that height; without a picture the label sits 33 points
// under the top. The nav entries and the account card keep their fixed places either way.
void draw_sidebar(Ui& ui, const LauncherState& s, ActionList& actions, Painter& p, Rect c) {
  p.filled_rect(sidebar_rect(c), with_alpha(0x070812, 158), 0);
  p.line({c.min.x + SIDEBAR_WIDTH, c.min.y}, {c.min.x + SIDEBAR_WIDTH, c.max.y}, white(18), 1);
  float wordmark_bottom = c.min.y + 24;
  if (const auto& mark = s.view.wordmark_texture; mark && mark->width() > 0) {
    float w = SIDEBAR_WIDTH - 32, h = w * float(mark->height()) / float(mark->width());
    const Rect at{{c.min.x + 16, c.min.y + 24}, {c.min.x + 16 + w, c.min.y + 24 + h}};
    p.image(mark->draw_id(), at);
    a11y::record_at(a11y::Role::Image, "Tollen", at);
    wordmark_bottom += h;
  }
  const TextStyle launcher{host::SEMIBOLD, 9, 1.7f};
  const Vec2 launcher_at{c.min.x + 24, wordmark_bottom + 9};
  p.text(launcher, launcher_at, "LAUNCHER", palette::ACCENT);
  a11y::record_at(a11y::Role::Label, "Launcher",
                  {launcher_at, launcher_at + p.measure_text(launcher, "LAUNCHER")});
  draw_nav_entries(ui, s, actions, p, c);
  draw_account_card(ui, s, actions, p, c);
}

// A framed card in an area of its own, placed by one of its corners. With a width, the card is
// that wide whatever it held the frame before (its words wrap inside it), and as high as what it
// holds; without, as wide as that too.
Rect card_area(Ui& ui, const char* id, Vec2 anchor, Vec2 pivot, float opacity,
               const std::function<void()>& body, std::optional<float> width = std::nullopt) {
  // The pivot picks which corner of the card lies on the anchor; {0, 1} puts the bottom-left
  // corner there. A height of 0 in SetNextWindowSize leaves the height to the area's auto-resize.
  ImGui::SetNextWindowPos(im(anchor), ImGuiCond_Always, im(pivot));
  if (width) ImGui::SetNextWindowSize(ImVec2(*width, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(CARD_FRAME.margin_x, CARD_FRAME.margin_y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, opacity);
  // The card's area must stand above the window's frame, whose area spans the whole window and
  // would otherwise take the pointer over the card: the toolkit puts a new area that never comes
  // to the front behind all the others, so the card's area may come to the front. The cards
  // never overlap each other, and the notices and dialogs come back to the front each frame.
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoFocusOnAppearing;
  Rect outer;
  if (ImGui::Begin(id, nullptr, flags)) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The body draws on channel 1 and the frame on channel 0. The frame can only be measured after
    // the body has run, yet once the channels merge it still lies under the body.
    list->ChannelsSplit(2);
    list->ChannelsSetCurrent(1);
    body();
    list->ChannelsSetCurrent(0);
    ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    outer = {{pos.x, pos.y}, {pos.x + size.x, pos.y + size.y}};
    // Full-screen clipping keeps the shadow, which reaches outside the area's rectangle, from
    // being cut.
    list->PushClipRectFullScreen();
    ImGuiPainter p(list, &ui.fonts, opacity);
    paint_frame(p, CARD_FRAME, outer);
    list->PopClipRect();
    list->ChannelsMerge();
  }
  // End and the three PopStyleVar calls run whether or not Begin returned true, matching the
  // pushes above. When Begin returns false, the returned rectangle keeps its default value.
  ImGui::End();
  ImGui::PopStyleVar(3);
  return outer;
}

// A card that is a panel of its own for readers, beside the page's, named by its first heading:
// its lines are read together, not line by line across the card beside it.
Rect card_panel(Ui& ui, const char* id, Vec2 anchor, Vec2 pivot, float opacity,
                const std::function<void()>& body, float width) {
  // After the card's nodes are recorded, they are searched from `first` for the first Heading. The
  // group takes that heading's name and is labelled by that node. With no heading, the group keeps
  // its empty name.
  const std::size_t first = a11y::next_place();
  a11y::begin_group(a11y::Role::Group, "");
  a11y::group_beside_page();
  const Rect card = card_area(ui, id, anchor, pivot, opacity, body, width);
  const std::span<const a11y::Node> nodes = a11y::frame_nodes();
  for (std::size_t k = first; k < nodes.size(); ++k)
    if (nodes[k].role == a11y::Role::Heading) {
      a11y::name_group(nodes[k].name);
      a11y::label_group({int(k)});
      break;
    }
  a11y::end_group();
  return card;
}

void draw_home(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions, Painter& p, Rect area,
               float opacity, const PageBodies& bodies) {
  // The header is laid out from home_card_top, which is the card's top as measured in the previous
  // frame. A missing picture gives a 1-by-1 size, so the header's ratio stays finite.
  Vec2 origin = area.min;
  float W = area.width();
  const auto& mark = s.view.wordmark_texture;
  bool has_mark = mark && mark->width() > 0 && mark->height() > 0;
  float pw = has_mark ? float(mark->width()) : 1.0f, ph = has_mark ? float(mark->height()) : 1.0f;
  HomeHeader header = home_header_layout(origin, W, ui.drawing.home_card_top, pw, ph);
  // The title's lines are painted; readers have them where they lie.
  auto title_line = [&p](const TextStyle& style, Vec2 at, std::string_view text, Colour colour) {
    p.text(style, at, text, colour);
    a11y::record_at(a11y::Role::Label, text, {at, at + p.measure_text(style, text)});
  };
  if (has_mark && header.wordmark_shown) {
    p.image(mark->draw_id(), header.wordmark);
    a11y::record_at(a11y::Role::Image, "Tollen", header.wordmark);
  }
  if (header.tagline)
    title_line({host::DISPLAY, 20}, {origin.x + 46, header.wordmark.max.y + 16}, TAGLINE, palette::CREAM);
  if (header.edition)
    title_line({host::SEMIBOLD, 10, 1.8f}, {origin.x + 47, header.wordmark.max.y + 50}, EDITION,
               palette::ACCENT);
  float w = home_card_width(W);
  if (bodies.home_card) {
    const Rect card = card_panel(
        ui, "##home-card", {origin.x + 42, area.max.y - 24}, {0, 1}, opacity,
        [&] {
          // The body sets its own width: the card's less its margins.
          bodies.home_card(ui, s, fields, actions);
        },
        w);
    ui.drawing.cards.push_back(card);
    // This matches the anchor placing the card's bottom 24 points above the area's bottom. When
    // the top moves, the next frame is asked for so the header can refit to it.
    float top = area.max.y - 24 - card.height();
    if (!ui.drawing.home_card_top || *ui.drawing.home_card_top != top) {
      ui.drawing.home_card_top = top;
      ui.drawing.repaint_soon = true;  // the header fits the card in the next frame
    }
  }
  // The realm card is shown only when the page is more than 420 points wider than the home card.
  // For example, a 900-point page gives a 440-point card, and 900 > 860, so the realm card is
  // shown.
  if (bodies.realm_card && s.play.realm_endpoint && W > w + 420)
    ui.drawing.cards.push_back(card_panel(
        ui, "##realm-card", {area.max.x - 28, area.max.y - 24}, {1, 1}, opacity,
        [&] { bodies.realm_card(ui, s, fields, actions); }, REALM_CARD_WIDTH + 2 * CARD_FRAME.margin_x));
}

// The heading group and the child are both 36 points in from each side of the area. The child
// fills down to 10 points above the area's bottom. Its height is at least 1, because a height of 0
// would make the toolkit size it on its own.
void draw_page_host(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions, Rect area,
                    const char* heading, const PageBodies::Body& body, bool settings) {
  ImGui::SetCursorScreenPos(ImVec2(area.min.x + 36, area.min.y + 18));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(area.width() - 72);
  page_heading(ui, heading);
  if (settings && s.game_running())
    muted_text(ui, "The game is running. Changes here take effect the next time it starts.");
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(area.min.x + 36, at.y));
  ImVec2 size(area.width() - 72, std::max(1.0f, area.max.y - 10 - at.y));
  if (ImGui::BeginChild(settings ? "##settings-body" : "##about-body", size, false,
                        ImGuiWindowFlags_NoBackground)) {
    if (body) body(ui, s, fields, actions);
  }
  ImGui::EndChild();
}

// The buttons count from the right: i = 0 is Close in the corner, then Maximise or Restore, then
// Minimise. Hits and reader nodes come first, then all three are painted, and only then are
// tooltips shown and commands run.
void draw_window_buttons(Ui& ui, const WindowControls& window, Painter& p, Rect c) {
  struct Button {
    char32_t glyph;
    std::string_view label;
    float size;
  };
  const Button buttons[3] = {
      {host::icon::X, "Close window", 15},
      {window.maximised ? host::icon::COPY : host::icon::SQUARE,
       window.maximised ? "Restore window" : "Maximise window", 12},
      {host::icon::MINUS, "Minimise window", 15},
  };
  ImGui::PushID("window-button");
  std::array<float, 3> hover{};
  std::array<Hit, 3> hits;
  for (int i = 0; i < 3; ++i) {
    ImGuiID id = id_of(i);
    hits[std::size_t(i)] = interact(id, window_button_cell(c, i));
    a11y::record(a11y::Role::Button, buttons[i].label);
    // Clamped, because the value then serves as a fill alpha and as a colour blend factor.
    hover[std::size_t(i)] = std::clamp(ui.drawing.animations.animate_bool(id, hits[std::size_t(i)].hovered,
                                                                          WINDOW_BUTTON_HOVER_TIME, ui.now),
                                       0.0f, 1.0f);
  }
  for (int i = 0; i < 3; ++i) {
    Rect cell = window_button_cell(c, i);
    float h = hover[std::size_t(i)];
    // Close fills with its red at the full hover value; the other two fill with white at a tenth
    // of it.
    p.filled_rect(cell, i == 0 ? at_alpha(0xC42B1C, h) : at_alpha(0xFFFFFF, 0.1f * h), 0);
    centred_text(p, {host::ICONS, buttons[i].size}, cell.centre(), host::icon_text(buttons[i].glyph),
                 lerp(palette::MUTED, opaque(0xFFFFFF), h));
  }
  for (int i = 0; i < 3; ++i) {
    const Hit& hit = hits[std::size_t(i)];
    if (hit.hovered) {
      hover_text(buttons[i].label);
    }
    if (hit.clicked) {
      const std::function<void()>& command = i == 0   ? window.close
                                             : i == 1 ? window.toggle_maximise
                                                      : window.minimise;
      if (command) command();
    }
  }
  ImGui::PopID();
}

}  // namespace

Rect title_strip_rect(Rect c) {
  return {c.min, {c.max.x, c.min.y + TITLE_STRIP_HEIGHT}};
}
Rect sidebar_rect(Rect c) {
  return {c.min, {c.min.x + SIDEBAR_WIDTH, c.max.y}};
}
Rect status_panel_rect(Rect c) {
  return {{c.min.x + SIDEBAR_WIDTH, c.max.y - STATUS_PANEL_HEIGHT}, c.max};
}
Rect page_area(Rect c, float slide) {
  return {{c.min.x + SIDEBAR_WIDTH, c.min.y + TITLE_STRIP_HEIGHT + slide},
          {c.max.x, c.max.y - STATUS_PANEL_HEIGHT + slide}};
}
Rect window_button_cell(Rect c, int i) {
  // Each cell is 46 by 32 points. For i = 1 it spans from c.max.x - 92 to c.max.x - 46.
  return {{c.max.x - 46.0f * float(i + 1), c.min.y}, {c.max.x - 46.0f * float(i), c.min.y + 32}};
}
Rect account_card_rect(Rect c) {
  return {{c.min.x + 12, c.max.y - 84}, {c.min.x + 216, c.max.y - 14}};
}
Rect nav_entry_rect(Rect c, int k) {
  // The entries are 36 points high, 40 points apart. Entry 4 spans from c.min.y + 272 to c.min.y +
  // 308.
  float top = c.min.y + 112 + 40.0f * float(k);
  return {{c.min.x + 12, top}, {c.min.x + 216, top + 36}};
}

// An ease-out cubic over 0.2 units of `now`. At t = 0.5, e = 1 - 0.125 = 0.875, which gives
// opacity 0.875 and a slide of 1.25 points. The page starts 10 points low and settles at 0. A
// non-finite e is shown fully opaque.
PageSwitch page_switch(double now, double switched_at) {
  double t = std::clamp((now - switched_at) / 0.2, 0.0, 1.0);
  float e = float(1.0 - std::pow(1.0 - t, 3.0));
  float opacity = std::isfinite(e) ? std::clamp(e, 0.0f, 1.0f) : 1.0f;
  return {opacity, (1 - e) * 10};
}

Colour nav_entry_fill(float sel, float hov) {
  // At rest the fill is clear. Full hover gives white at about 15 of 255 alpha, and the selection
  // blends it toward the selected fill.
  Colour rest = white(int(std::lround(255.0f * std::min(1.0f, 0.06f * hov))));
  return lerp(rest, with_alpha(0x2A355E, 179), sel);
}
Colour nav_text_colour(float sel, float hov) {
  return lerp(palette::MUTED, palette::CREAM, std::max(sel, hov));
}
Colour nav_glyph_colour(float sel, float hov) {
  // The glyph follows the label's colour, then moves on to the accent as the entry becomes
  // selected.
  return lerp(nav_text_colour(sel, hov), palette::ACCENT, sel);
}

// The face picture comes first, then the signed-in account's initial. The offline name's initial
// is used only while sign-in is not set up; otherwise the avatar is neutral. An empty name gives
// '?' as the letter.
Avatar account_avatar(const LauncherState& s) {
  auto letter = [](const std::string& name) {
    auto first = first_code_point(name);
    return Avatar{Avatar::Letter, first ? upper_first(*first) : U'?'};
  };
  if (s.accounts.face_picture) return {Avatar::Face, 0};
  if (s.accounts.account) return letter(s.accounts.account->name);
  if (!s.accounts.sign_in_set_up && s.play.offline_name) return letter(*s.play.offline_name);
  return {Avatar::Neutral, 0};
}

HomeHeader home_header_layout(Vec2 p, float width, std::optional<float> card_top, float picture_w,
                              float picture_h) {
  float H = card_top ? *card_top - 14 - (p.y + 26) : INFINITY;
  // A picture with no height counts as square, so the divisions below stay finite.
  float ratio = picture_h > 0 ? picture_w / picture_h : 1.0f;
  // The wordmark keeps above the card: it shrinks to the room left, and goes where it would be
  // too small to read.
  float w = std::min({WORDMARK_MAX_DRAWN_WIDTH, std::max(300.0f, 0.46f * width), std::max(0.0f, H * ratio)});
  HomeHeader out;
  out.wordmark_shown = w >= WORDMARK_LEAST_WIDTH;
  if (!out.wordmark_shown) w = 0;
  float h = w / ratio;
  out.wordmark = {{p.x + 42, p.y + 26}, {p.x + 42 + w, p.y + 26 + h}};
  out.tagline = H >= h + 42;
  out.edition = H >= h + 66;
  return out;
}

float home_card_width(float page_width) {
  // Half the page's width, kept between 330 and 440 points. A 700-point page gives a 350-point
  // card.
  return std::clamp(0.5f * page_width, 330.0f, 440.0f);
}

void paint_soft_shadow(Painter& painter, Rect r, float rounding, float blur, Colour colour) {
  // A fully clear shadow is skipped rather than drawn.
  if (colour.a == 0) return;
  painter.soft_shadow(r, rounding, blur, colour);
}

void paint_frame(Painter& painter, const FrameStyle& style, Rect outer) {
  // The shadow is drawn first and offset by the style's offset. The fill goes over it and the
  // 1-point stroke goes last.
  Rect shadow{outer.min + style.shadow_offset, outer.max + style.shadow_offset};
  paint_soft_shadow(painter, shadow, style.rounding, style.shadow_blur, style.shadow);
  painter.filled_rect(outer, style.fill, style.rounding);
  painter.stroke_rect(outer, style.stroke, style.rounding, 1);
}

void draw_window_frame(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions,
                       const WindowControls& window, Rect c, const PageBodies& bodies) {
  ImGui::SetNextWindowPos(im(c.min));
  ImGui::SetNextWindowSize(ImVec2(c.width(), c.height()));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoBringToFrontOnFocus |
                                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing;
  // Cleared before anything is drawn, so the notices later in this frame see only the cards this
  // frame placed.
  ui.drawing.cards.clear();
  if (ImGui::Begin("##window_frame", nullptr, flags)) {
    // The keyboard starts in the window's frame: Tab, the arrows and Space reach its controls
    // before any has been clicked.
    keyboard_starts_here();
    ImGuiPainter p(ImGui::GetWindowDrawList(), &ui.fonts);
    // The strip's grab area is added first, so everything drawn over it afterwards takes the
    // pointer ahead of it.
    draw_title_strip(s, window, c);
    draw_sidebar(ui, s, actions, p, c);

    PageSwitch sw = page_switch(ui.now, s.page_switched_at);
    Rect area = page_area(c, sw.slide);
    // The unmoved area bounds the clipping and the reader group, so neither slides with the page.
    Rect unmoved = page_area(c, 0);
    ImGui::SetCursorScreenPos(im(area.min));
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, sw.opacity);
    constexpr ImGuiWindowFlags page_flags =
        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    // The page's area ends where the status panel starts, also while the page slides in, so that
    // the panel's widgets keep the pointer; the page comes first in the keyboard's order, as it
    // stands above the panel.
    const float page_height = std::max(0.0f, unmoved.max.y - area.min.y);
    if (ImGui::BeginChild("##page", ImVec2(area.width(), page_height), false, page_flags)) {
      ImGui::PushClipRect(im(unmoved.min), im(unmoved.max), true);
      ImGuiPainter pp(ImGui::GetWindowDrawList(), &ui.fonts, sw.opacity);
      // The page's widgets lie in a node named after the page, which readers hear on a switch.
      const auto entry = std::ranges::find(NAV_ENTRIES, s.page, &NavEntry::page);
      a11y::begin_group(a11y::Role::Page, entry != NAV_ENTRIES.end() ? entry->label : "", unmoved);
      switch (s.page) {
        case Page::Home:
          draw_home(ui, s, fields, actions, pp, area, sw.opacity, bodies);
          break;
        case Page::Characters:
          if (bodies.characters) bodies.characters(ui, s, fields, actions, area);
          break;
        case Page::Wardrobe:
          if (bodies.wardrobe) bodies.wardrobe(ui, s, fields, actions, area);
          break;
        case Page::Settings:
          draw_page_host(ui, s, fields, actions, area, "Settings", bodies.settings, true);
          break;
        case Page::About:
          draw_page_host(ui, s, fields, actions, area, "About", bodies.about, false);
          break;
        default:
          break;
      }
      a11y::end_group();
      ImGui::PopClipRect();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();

    // The status panel and the window buttons come after the page's child, outside its alpha and
    // its clipping.
    if (bodies.status_panel) bodies.status_panel(ui, s, fields, actions, status_panel_rect(c));
    draw_window_buttons(ui, window, p, c);
  }
  ImGui::End();
  ImGui::PopStyleVar(3);
}

namespace {

constexpr float NOTICE_ROW = 520;  // the icon and the words, wrapped within it
constexpr float NOTICE_ICON = 15, NOTICE_GAP = 8;

// A notice's frame as it will be laid out: the icon beside its wrapped words, in its margins.
Vec2 notice_size(Ui& ui, const Notice& n) {
  const FrameStyle style = notice_frame(n.kind);
  ImFont* font = ui.fonts.font(host::MEDIUM, 13);
  Vec2 text{0, NOTICE_ICON};
  if (font != nullptr) {
    const ImVec2 t = font->CalcTextSizeA(font->FontSize, FLT_MAX, NOTICE_ROW - NOTICE_ICON - NOTICE_GAP,
                                         n.text.data(), n.text.data() + n.text.size());
    text = {t.x, std::max(t.y, NOTICE_ICON)};
  }
  return {2 * style.margin_x + NOTICE_ICON + NOTICE_GAP + text.x, 2 * style.margin_y + text.y};
}

// The controls and cards the page shows this frame, which the notices keep clear of where they
// can.
std::vector<Rect> shown_controls(const DrawingState& drawing) {
  std::vector<Rect> out = drawing.cards;
  for (const a11y::Node& n : a11y::frame_nodes())
    if (a11y::is_control(n.role) && n.enabled && n.shown && n.id != 0) out.push_back(n.rect);
  return out;
}

}  // namespace

// Notices whose age has reached NOTICE_LIFETIME are skipped. The stack's size is summed first,
// with 8 points between notices, so notice_edge can pick the bottom or the top edge before
// anything is placed. The notices are drawn from last to first, so the last one stands nearest the
// chosen edge. Each notice slides 10 points in from that edge as its alpha rises.
void draw_notices(Ui& ui, const std::vector<Notice>& notices, Rect content, Notice::Clock::time_point now) {
  if (notices.empty()) return;
  std::vector<double> ages;
  for (const Notice& n : notices) ages.push_back(notice_age(n, now));
  // Centred across the page area, to the right of the sidebar.
  float x = (content.min.x + SIDEBAR_WIDTH + content.max.x) / 2;
  // The notices stand above the status panel, unless they would cover a control there (the
  // button the player needs next): then under the title strip.
  Vec2 stack{0, 0};
  for (std::size_t k = 0; k < notices.size(); ++k) {
    if (ages[k] >= NOTICE_LIFETIME) continue;
    const Vec2 size = notice_size(ui, notices[k]);
    stack = {std::max(stack.x, size.x), stack.y + (stack.y > 0 ? 8 : 0) + size.y};
  }
  // The bottom edge is 16 points above the status panel; the top edge is 8 points under the title
  // strip.
  const float bottom = content.max.y - STATUS_PANEL_HEIGHT - 16;
  const float top = content.min.y + TITLE_STRIP_HEIGHT + 8;
  const bool at_top = notice_edge(stack, x, bottom, top, shown_controls(ui.drawing)) == NoticeEdge::Top;
  float y = at_top ? top : bottom;
  for (std::size_t k = notices.size(); k-- > 0;) {
    const Notice& n = notices[k];
    if (ages[k] >= NOTICE_LIFETIME) continue;
    float a = notice_alpha(ages[k]);
    FrameStyle style = notice_frame(n.kind);
    if (at_top)
      ImGui::SetNextWindowPos(ImVec2(x, y - (1 - a) * 10), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    else
      ImGui::SetNextWindowPos(ImVec2(x, y + (1 - a) * 10), ImGuiCond_Always, ImVec2(0.5f, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(style.margin_x, style.margin_y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, a);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                       ImGuiWindowFlags_NoNav;
    // The window's name follows the notice's index, so each notice keeps its own window from frame
    // to frame while the list is unchanged.
    std::string id = fmt::format("toast{}", k);
    float height = 0;
    if (ImGui::Begin(id.c_str(), nullptr, flags)) {
      // Brought to the front each frame so it stands above the cards, whose areas may also come
      // forward.
      bring_window_to_front();
      ImDrawList* list = ImGui::GetWindowDrawList();
      // As in card_area, the frame goes on channel 0 under the contents, painted once the window's
      // size is known.
      list->ChannelsSplit(2);
      list->ChannelsSetCurrent(1);
      Colour colour = notice_colour(n.kind);
      float start = ImGui::GetCursorPosX();
      icon_label(ui, notice_glyph(n.kind), NOTICE_ICON, colour);
      ImGui::SameLine();
      ImFont* font = ui.fonts.font(host::MEDIUM, 13);
      if (font != nullptr) ImGui::PushFont(font);
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_imgui(palette::CREAM)));
      ImGui::PushTextWrapPos(start + NOTICE_ROW);
      ImGui::TextUnformatted(n.text.data(), n.text.data() + n.text.size());
      a11y::record(a11y::Role::Notice, n.text);
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
      if (font != nullptr) ImGui::PopFont();
      list->ChannelsSetCurrent(0);
      ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
      height = size.y;
      list->PushClipRectFullScreen();
      ImGuiPainter p(list, &ui.fonts, a);
      paint_frame(p, style, {{pos.x, pos.y}, {pos.x + size.x, pos.y + size.y}});
      list->PopClipRect();
      list->ChannelsMerge();
    }
    ImGui::End();
    ImGui::PopStyleVar(4);
    // The next notice is placed past this one's measured height plus 8 points. The height stays 0
    // when Begin returned false.
    y += at_top ? height + 8 : -(height + 8);
  }
}

float draw_window(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions,
                  const WindowControls& window, const FrameInputs& in, const PageBodies& bodies) {
  constexpr std::uint32_t VEIL_ID = 0x7E11u;
  // The veil rises toward 1 over 0.28 units while any page other than Home is shown. It is passed
  // to the background scene and returned to the caller.
  float veil = ui.drawing.animations.animate_bool(VEIL_ID, s.page != Page::Home, 0.28f, in.now);
  // The scene goes on the background list, under every window. It uses the scene time when one is
  // given, else `now`.
  ImGuiPainter background(ImGui::GetBackgroundDrawList(), &ui.fonts);
  paint_background_scene(s.view.appearance, ui.drawing.scene_offset, background,
                         {float(in.scene_time.value_or(in.now)), in.dt, in.pointer, in.content,
                          draw_id(s.view.hero_texture), veil});
  draw_window_frame(ui, s, fields, actions, window, in.content, bodies);
  draw_notices(ui, s.notices, in.content, in.instant);
  return veil;
}

void draw_cursor_sparkle(Ui& ui, const LauncherState& s, const FrameInputs& in) {
  if (!s.view.appearance.cursor_sparkle) return;
  // Drawn on the foreground list, above every window, and only when the appearance turns it on.
  ImGuiPainter sparkle(ImGui::GetForegroundDrawList(), &ui.fonts);
  paint_cursor_sparkle(sparkle, float(in.scene_time.value_or(in.now)), in.pointer);
}

// Each side has a 5-point band. West and east are tested first, and a corner is returned when the
// point is also in the north or south band. A point 2 points right of the left edge and 3 points
// under the top gives NorthWest. A point outside every band gives None.
EdgeZone edge_zone(Rect c, Vec2 p) {
  constexpr float M = 5;
  bool west = p.x<c.min.x + M, east = p.x> c.max.x - M;
  bool north = p.y<c.min.y + M, south = p.y> c.max.y - M;
  if (west) return north ? EdgeZone::NorthWest : south ? EdgeZone::SouthWest : EdgeZone::West;
  if (east) return north ? EdgeZone::NorthEast : south ? EdgeZone::SouthEast : EdgeZone::East;
  if (north) return EdgeZone::North;
  if (south) return EdgeZone::South;
  return EdgeZone::None;
}

}  // namespace loader::app
