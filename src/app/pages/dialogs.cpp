#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/drawing/accessibility.hpp"
#include "app/host/fonts.hpp"
#include "app/host/icons.hpp"
#include "app/pages/dialogs_model.hpp"
#include "app/pages/page_widgets.hpp"
#include "app/pages/pages.hpp"

namespace loader::app::pages {

namespace {

namespace act = action;
namespace m = modal;

const Colour BACKDROP{5, 6, 13, 184};
const Colour MODAL_FILL{13, 16, 31, 250};
const Colour MODAL_STROKE = white(31);
const Colour MODAL_SHADOW{0, 0, 0, 140};
const Colour TILE_FILL{5, 6, 13, 179};
const Colour TILE_STROKE{109, 81, 41, 115};
const Colour LOG_FILL{5, 6, 14, 191};

void code_tile_row(Ui& ui, std::string_view code) {
  std::vector<std::string> chars = code_characters(code);
  CodeTiles tiles = code_tiles(ImGui::CalcItemWidth(), chars.size());
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, ImGui::GetStyle().ItemSpacing.y));
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + tiles.indent);
  ImGuiPainter p(ImGui::GetWindowDrawList(), &ui.fonts, ImGui::GetStyle().Alpha);
  ImGui::PushID("code-tiles");
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(tiles.width, 52));
    a11y::record(a11y::Role::Label, chars[i]);
    Rect r{{at.x, at.y}, {at.x + tiles.width, at.y + 52}};
    p.filled_rect(r, TILE_FILL, 9);
    p.stroke_rect(r, TILE_STROKE, 9, 1);
    TextStyle style{host::SEMIBOLD, 24};
    Vec2 size = p.measure_text(style, chars[i]);
    p.text(style, {r.centre().x - size.x / 2, r.centre().y - size.y / 2}, chars[i], palette::ACCENT);
  }
  ImGui::PopID();
  ImGui::PopStyleVar();
}

void sign_in_dialog(Ui& ui, const m::MicrosoftSignIn& d, ActionList& actions) {
  dialog_title(ui, 0xE4A8, "Sign in with Microsoft");
  if (d.error) {
    label(ui, host::MEDIUM, 14, palette::ERROR, *d.error, true);
    space(10);
    action_button(ui, actions, ButtonKind::Primary, 0xE149, "Try again", true, act::SignIn{});
    ImGui::SameLine();
    action_button(ui, actions, ButtonKind::Plain, 0, "Close", true, act::CloseModal{});
    return;
  }
  if (!d.code) {
    ImGui::BeginGroup();
    spinner(ui, 16, palette::ACCENT);
    ImGui::SameLine();
    muted_text(ui, "Asking Microsoft for a sign-in code...");
    ImGui::EndGroup();
    space(10);
    action_button(ui, actions, ButtonKind::Plain, 0, "Cancel", true, act::CloseModal{});
    return;
  }
  const auth::DeviceCode& code = *d.code;
  muted_text(ui,
             "Open Microsoft's sign-in page and enter this code. Use the account that owns Minecraft: Java "
             "Edition.");
  space(8);
  code_tile_row(ui, code.user_code);
  space(12);
  if (styled_button(ui, ButtonKind::Primary, 0xE0BD, "Open Microsoft's page", true).clicked) {
    actions.push_back(act::CopyText{code.user_code});
    actions.push_back(act::OpenLink{code.verification_uri});
  }
  ImGui::SameLine();
  action_button(ui, actions, ButtonKind::Plain, 0xE0A2, "Copy code", true, act::CopyText{code.user_code});
  space(10);
  std::optional<std::uint64_t> elapsed;
  auto since = ui.instant - d.opened;
  if (since.count() >= 0)
    elapsed = std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  ImGui::BeginGroup();
  spinner(ui, 14, palette::ACCENT);
  ImGui::SameLine();
  body_label(ui, 12, palette::DIM, code_waiting_text(code_minutes_left(code.expires_in, elapsed)), true);
  ImGui::EndGroup();
  space(6);
  float w = button_width(ui, ButtonKind::Plain, 0, "Cancel");
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::CalcItemWidth() - w));
  action_button(ui, actions, ButtonKind::Plain, 0, "Cancel", true, act::CloseModal{});
}

void game_log_dialog(Ui& ui, const m::GameLog& d, const std::filesystem::path& home, ActionList& actions) {
  dialog_title(ui, 0xE0D0, "The game's log");
  muted_text(ui, "The last lines of the latest run. Sign-in tokens and your user name are already removed.");
  space(6);
  std::string text = log_text_or_placeholder(d.text);
  a11y::record(a11y::Role::Label, text);
  framed(ui, {12, 12, 10, LOG_FILL, TRANSPARENT}, true, [&] {
    ImFont* mono = ui.fonts.font(host::MONOSPACE, 13);
    if (ImGui::BeginChild("##log", ImVec2(ImGui::CalcItemWidth(), 300), false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground)) {
      if (mono != nullptr) ImGui::PushFont(mono);
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_imgui(palette::MUTED)));
      ImGui::TextUnformatted(text.data(), text.data() + text.size());
      ImGui::PopStyleColor();
      if (mono != nullptr) ImGui::PopFont();
      // Stay at the newest lines unless the player scrolled up.
      if (ImGui::IsWindowAppearing() || ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1)
        ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
  });
  space(10);
  action_button(ui, actions, ButtonKind::Primary, 0xE0A2, "Copy", true, act::CopyLog{});
  ImGui::SameLine();
  action_button(ui, actions, ButtonKind::Plain, 0xE247, "Open logs folder", true,
                act::OpenFolder{home / "logs"});
  ImGui::SameLine();
  action_button(ui, actions, ButtonKind::Plain, 0, "Close", true, act::CloseModal{});
}

void release_notes_dialog(Ui& ui, const m::ReleaseNotes& d, ActionList& actions) {
  dialog_title(ui, 0xE417, fmt::format("What's new in {}", d.version));
  float width = ImGui::CalcItemWidth();
  ImFont* font = ui.fonts.font(host::PROPORTIONAL, 14);
  float height = 0;
  if (d.notes.empty()) {
    height = ImGui::GetTextLineHeightWithSpacing() + 4;
  } else {
    for (const std::string& note : d.notes) {
      float h =
          font != nullptr ? font->CalcTextSizeA(font->FontSize, FLT_MAX, width - 20, note.c_str()).y : 19;
      height += std::max(19.0f, h) + ImGui::GetStyle().ItemSpacing.y;
    }
  }
  if (ImGui::BeginChild("##notes", ImVec2(width, std::min(height, 320.0f)), false,
                        ImGuiWindowFlags_NoBackground)) {
    if (d.notes.empty()) {
      muted_text(ui, "This version came without notes.");
    } else {
      ImGuiPainter p(ImGui::GetWindowDrawList(), &ui.fonts, ImGui::GetStyle().Alpha);
      for (const std::string& note : d.notes) {
        ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(8, 19));
        p.filled_circle({at.x + 4, at.y + 9.5f}, 2.4f, palette::ACCENT);
        ImGui::SameLine();
        label(ui, host::PROPORTIONAL, 14, palette::CREAM, note, true);
      }
    }
  }
  ImGui::EndChild();
  space(12);
  action_button(ui, actions, ButtonKind::Plain, 0, "Close", true, act::CloseModal{});
}

void player_name_dialog(Ui& ui, const m::PlayerName& d, std::optional<std::string>& typed,
                        std::optional<std::string>& refused, std::uint32_t& refusals, ActionList& actions) {
  // The field starts with the name the dialog opened with.
  if (!typed) typed = d.name;
  std::string& name = *typed;
  dialog_title(ui, 0xE19F, "Your name");
  muted_text(ui, "The name other settlers see. For now this is an offline account: a name and nothing else.");
  space(8);
  ImFont* font = ui.fonts.font(host::SEMIBOLD, 16);
  if (font != nullptr) ImGui::PushFont(font);
  // The field takes the keyboard whenever no widget has it: as the dialog opens, after Enter
  // let it go on a name it refused, and not while Tab has moved on to the dialog's buttons.
  const char* field = "##player-name";
  if (!ImGui::IsAnyItemActive() && !keyboard_on_other_control(ImGui::GetID(field)))
    ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(ImGui::CalcItemWidth());
  const bool submitted = text_input(field, name,
                                    {.name = "Your name",
                                     .hint = "2 to 16 letters, digits or _",
                                     .max_chars = 16,
                                     .enter_returns = true})
                             .entered;
  if (font != nullptr) ImGui::PopFont();
  bool valid = store::is_valid_player_name(name);
  space(2);
  // A refusal is told at once, as it shows, once more typing cannot mend it or Enter was
  // refused: not of a name that is only too short so far (the first letter typed).
  if (submitted && !valid) {
    refused = name;
    ++refusals;
  }
  UpdateLine hint = player_name_hint(name);
  const bool tell = name_refusal_told(name) || (!valid && refused == name);
  body_label(ui, 12, hint.colour, hint.text, false, tell ? a11y::Role::Notice : a11y::Role::Label);
  // Each refused Enter says the refusal again, as the refusal the key met.
  if (tell) a11y::told_times_last(refusals);
  space(10);
  bool clicked = styled_button(ui, ButtonKind::Primary, 0xE070, "Save", valid).clicked;
  if ((clicked || submitted) && valid) actions.push_back(act::SaveName{name});
  ImGui::SameLine();
  action_button(ui, actions, ButtonKind::Plain, 0, "Cancel", true, act::CloseModal{});
}

// A one-line text field bound to a string; true when Enter was pressed in it.
bool text_field(Ui& ui, const char* id, std::string_view name, std::string& text, float width,
                const char* hint = "") {
  ImFont* font = ui.fonts.font(host::PROPORTIONAL, 14);
  if (font != nullptr) ImGui::PushFont(font);
  ImGui::SetNextItemWidth(width);
  const bool entered =
      text_input(id, text, {.name = name, .hint = hint, .max_bytes = 4095, .enter_returns = true}).entered;
  if (font != nullptr) ImGui::PopFont();
  return entered;
}

std::string_view confirm_label(const FileChooser& c) {
  switch (c.request.kind) {
    case FileDialogRequest::Kind::Folder:
      return "Choose this folder";
    case FileDialogRequest::Kind::OpenFiles:
      return "Open";
    case FileDialogRequest::Kind::SaveFile:
      break;
  }
  return "Save";
}

// The window's own chooser. Its moves and its answer are steps the dispatcher takes after the
// frame; only the location being typed is the dialog's own.
void file_chooser_dialog(Ui& ui, const m::FileChooser& d, PageFields& fields, ActionList& actions) {
  const FileChooser& c = d.chooser;
  using Kind = FileDialogRequest::Kind;
  namespace cs = chooser_step;
  // Generic, so each step is made in place: GCC 12 takes a moved ChooserStep for uninitialized.
  auto step = [&actions](auto s) { actions.push_back(act::Chooser{std::move(s)}); };
  dialog_title(ui, host::icon::FOLDER_OPEN, displayable(c.request.title));
  float width = ImGui::CalcItemWidth();

  if (icon_button(ui, host::icon::CHEVRON_UP, "Parent folder").clicked) step(cs::Parent{});
  ImGui::SameLine();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 3);
  // The field shows the folder listed until the player types another place.
  if (!fields.chooser_location || fields.chooser_location_folder != c.folder) {
    fields.chooser_location = c.location;
    fields.chooser_location_folder = c.folder;
  }
  if (text_field(ui, "##location", "Location", *fields.chooser_location, width - 40))
    step(cs::Location{*fields.chooser_location});
  if (c.error) body_label(ui, 12.5f, palette::ERROR, *c.error, true);
  space(4);

  std::optional<std::size_t> clicked;
  const float row = 26;
  framed(ui, {6, 6, 10, LOG_FILL, TRANSPARENT}, true, [&] {
    if (ImGui::BeginChild("##entries", ImVec2(ImGui::GetContentRegionAvail().x, 300), false,
                          ImGuiWindowFlags_NoBackground)) {
      // The backdrop and the dialog come to the front each frame; the list must stay in front
      // of both to take the pointer.
      bring_window_to_front();
      if (c.listing) {
        // The folder shown stays in the location field until the next one's listing comes.
        muted_text(ui, "Loading...");
      } else if (c.entries.empty() && !c.error) {
        std::string empty = c.request.kind == Kind::Folder || c.request.extensions.empty()
                                ? std::string("Nothing to choose here.")
                                : fmt::format("No folders or {} files here.", c.request.filter_name);
        muted_text(ui, displayable(empty));
      }
      ImGuiPainter p(ImGui::GetWindowDrawList(), &ui.fonts, ImGui::GetStyle().Alpha);
      // Only the rows in sight are laid out; readers have them all, in order, where each lies.
      const std::size_t count = c.listing ? 0 : c.entries.size();
      const float pitch = row + ImGui::GetStyle().ItemSpacing.y;
      const ImVec2 top = ImGui::GetCursorScreenPos();
      const float row_width = ImGui::GetContentRegionAvail().x;
      ImGuiListClipper clipper;
      clipper.Begin(int(count), pitch);
      while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
          const ChooserEntry& e = c.entries[std::size_t(i)];
          ImGui::PushID(i);
          ImVec2 at = ImGui::GetCursorScreenPos();
          if (ImGui::Selectable("##entry", e.selected, 0, ImVec2(0, row))) clicked = std::size_t(i);
          TextStyle glyph{host::ICONS, 15};
          std::string g = utf8(e.folder ? host::icon::FOLDER_OPEN : host::icon::FILE_TEXT);
          p.text(glyph, {at.x + 6, at.y + 5}, g, e.folder ? palette::ACCENT : palette::MUTED);
          TextStyle name{host::PROPORTIONAL, 14};
          p.text(name, {at.x + 30, at.y + 4}, e.name, e.selected ? palette::CREAM : palette::MUTED);
          ImGui::PopID();
        }
      }
      a11y::begin_group(a11y::Role::List, "Files");
      for (std::size_t i = 0; i < count; ++i) {
        const ChooserEntry& e = c.entries[i];
        ImGui::PushID(int(i));
        const std::uint32_t id = ImGui::GetID("##entry");
        ImGui::PopID();
        const float y = top.y + float(i) * pitch;
        a11y::record_at(a11y::Role::Selectable, e.name, {{top.x, y}, {top.x + row_width, y + row}}, id,
                        e.selected);
        a11y::describe_last(e.folder ? "folder" : "file");
      }
      a11y::end_group();
      // The folder listed is told as its list fills, however the player came to it (a location
      // typed and Return among them).
      std::optional<std::string> listed;
      if (!c.listing && !c.error)
        listed = fmt::format("{}: {}", displayable(c.folder.native()),
                             count == 1 ? std::string("1 item") : fmt::format("{} items", count));
      a11y::record_news("chooser-folder", listed ? std::optional<std::string_view>(*listed) : std::nullopt,
                        "", {{top.x, top.y}, {top.x + row_width, top.y + row}});
      if (c.truncated && !c.listing)
        body_label(ui, 12, palette::DIM,
                   "This folder holds more than is listed. Type a location to go further.");
    }
    ImGui::EndChild();
  });
  if (clicked) step(cs::Click{*clicked});

  if (c.request.kind == Kind::SaveFile) {
    space(6);
    std::string name = c.file_name;
    bool entered = text_field(ui, "##file-name", "File name", name, width, "File name");
    if (name != c.file_name) step(cs::FileName{std::move(name)});
    if (entered) step(cs::Confirm{});
  }
  space(10);
  if (c.replace) {
    body_label(ui, 13, palette::ACCENT,
               fmt::format("\"{}\" already exists. Replace it?", displayable(c.replace->filename().native())),
               true);
    space(4);
    if (styled_button(ui, ButtonKind::Danger, 0, "Replace", true).clicked) step(cs::Confirm{});
    ImGui::SameLine();
    if (styled_button(ui, ButtonKind::Plain, 0, "Keep it", true).clicked) step(cs::KeepFile{});
    return;
  }
  std::string main_label{confirm_label(c)};
  if (c.request.kind == Kind::OpenFiles) {
    auto picked = std::count_if(c.entries.begin(), c.entries.end(), [](const auto& e) { return e.selected; });
    if (picked > 1) main_label = fmt::format("Open {} files", picked);
  }
  bool enabled = can_confirm(c);
  // Its count changes as files are picked; what it does does not.
  if (styled_button(ui, ButtonKind::Primary, host::icon::CHECK, main_label, enabled, "confirm").clicked &&
      enabled)
    step(cs::Confirm{});
  ImGui::SameLine();
  action_button(ui, actions, ButtonKind::Plain, 0, "Cancel", true, act::CloseModal{});
}

void account_dialog(Ui& ui, const LauncherState& s, AccountForm& form, ActionList& actions) {
  label(ui, host::DISPLAY, 20, palette::CREAM, "Tollen account", false, a11y::Role::Heading);
  a11y::level_last(1);
  space(8);
  account_dialog_panel(ui, s, form, actions);
}

void draw_modal_content(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions) {
  const ModalDialog& modal = *s.modal;
  float width = dialog_width(modal);
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::PushItemWidth(width);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  if (std::holds_alternative<m::Account>(modal))
    account_dialog(ui, s, fields.account_form, actions);
  else if (auto* sign_in = std::get_if<m::MicrosoftSignIn>(&modal))
    sign_in_dialog(ui, *sign_in, actions);
  else if (auto* log = std::get_if<m::GameLog>(&modal))
    game_log_dialog(ui, *log, s.store.data_home, actions);
  else if (auto* notes = std::get_if<m::ReleaseNotes>(&modal))
    release_notes_dialog(ui, *notes, actions);
  else if (auto* name = std::get_if<m::PlayerName>(&modal))
    player_name_dialog(ui, *name, fields.player_name, fields.player_name_refused, fields.player_name_refusals,
                       actions);
  else if (auto* chooser = std::get_if<m::FileChooser>(&modal))
    file_chooser_dialog(ui, *chooser, fields, actions);
  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
}

}  // namespace

void modal_host(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions, Rect window) {
  // A dialog's own fields start afresh each time it opens.
  if (!s.modal || !std::holds_alternative<m::PlayerName>(*s.modal)) fields.player_name.reset();
  if (!s.modal || !std::holds_alternative<m::FileChooser>(*s.modal)) fields.chooser_location.reset();
  if (!s.modal) {
    fields.dialog_shown.reset();
    return;
  }
  // A dialog that shows (or takes another's place) notes the press that may have opened it.
  if (fields.dialog_shown != s.modal->index()) {
    fields.dialog_shown = s.modal->index();
    fields.dialog_opening_press = ui.pressed_at;
  }
  ActionList dialog_actions;
  constexpr ImGuiWindowFlags layer = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                     ImGuiWindowFlags_NoScrollWithMouse;

  // The backdrop: a layer over the whole window that dims it and takes the pointer.
  ImGui::SetNextWindowPos(ImVec2(window.min.x, window.min.y));
  ImGui::SetNextWindowSize(ImVec2(window.width(), window.height()));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  bool backdrop_clicked = false;
  if (ImGui::Begin("##modal-backdrop", nullptr, layer | ImGuiWindowFlags_NoFocusOnAppearing)) {
    bring_window_to_front();
    Rect r{{std::round(window.min.x * 32) / 32, std::round(window.min.y * 32) / 32},
           {std::round(window.max.x * 32) / 32, std::round(window.max.y * 32) / 32}};
    ImGuiPainter(ImGui::GetWindowDrawList(), &ui.fonts).filled_rect(r, BACKDROP, 0);
    backdrop_clicked = ImGui::InvisibleButton("##backdrop", ImVec2(window.width(), window.height()));
  }
  ImGui::End();
  ImGui::PopStyleVar(2);

  // The dialog layer, centred in the window in front of the backdrop, whatever its content.
  ImGui::SetNextWindowPos(ImVec2(window.centre().x, window.centre().y), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Its width from the start: as it first opens its words wrap at that width, not a word a line,
  // and it is laid out whole in its first frame shown.
  ImGui::SetNextWindowContentSize(ImVec2(dialog_width(*s.modal), 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 24));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  bool topmost = false;
  if (ImGui::Begin("##modal-dialog", nullptr,
                   (layer & ~ImGuiWindowFlags_NoScrollWithMouse) | ImGuiWindowFlags_AlwaysAutoResize)) {
    bring_window_to_front();
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImDrawListSplitter splitter;
    splitter.Split(list, 2);
    splitter.SetCurrentChannel(list, 1);
    const ImVec2 at = ImGui::GetWindowPos(), extent = ImGui::GetWindowSize();
    a11y::begin_group(a11y::Role::Dialog, dialog_title_text(*s.modal),
                      Rect{{at.x, at.y}, {at.x + extent.x, at.y + extent.y}});
    draw_modal_content(ui, s, fields, dialog_actions);
    a11y::end_group();
    splitter.SetCurrentChannel(list, 0);
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    Rect outer{{pos.x, pos.y}, {pos.x + size.x, pos.y + size.y}};
    list->PushClipRectFullScreen();
    ImGuiPainter p(list, &ui.fonts);
    paint_soft_shadow(p, {outer.min + Vec2{0, 14}, outer.max + Vec2{0, 14}}, 16, 40, MODAL_SHADOW);
    p.filled_rect(outer, MODAL_FILL, 16);
    p.stroke_rect(outer, MODAL_STROKE, 16, 1);
    list->PopClipRect();
    splitter.Merge(list);
    topmost = true;
  }
  ImGui::End();
  ImGui::PopStyleVar(2);

  ImGuiIO& io = ImGui::GetIO();
  bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  const int escape_key = ImGui::GetKeyIndex(ImGuiKey_Escape);
  bool escape = io.KeyMods == ImGuiKeyModFlags_None && ImGui::IsKeyPressed(escape_key, false);
  // Players double-click buttons: the second click of the one that opened the dialog lands on
  // the backdrop, and is no wish to close it (nor is a third).
  if (backdrop_clicked &&
      press_belongs_to_opening(fields.dialog_opening_press, ui.pressed_at, double(io.MouseDoubleClickTime))) {
    backdrop_clicked = false;
    fields.dialog_opening_press = ui.pressed_at;
  }
  if (auto rule = close_rule(backdrop_clicked, false, topmost && !popup_open, escape)) {
    dialog_actions.push_back(act::CloseModal{});
    // The press that closed the dialog is spent: nothing after it in the frame acts on it too.
    if (*rule == CloseRule::Escape) consume_key_press(escape_key);
  }
  for (Action& a : dialog_actions) actions.push_back(std::move(a));
}

}  // namespace loader::app::pages
