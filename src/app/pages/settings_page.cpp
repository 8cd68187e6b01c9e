/*
 * Draws the Settings page as groups of framed settings rows, each with a title, a hint and
 * controls at the right. The controls edit a local copy of the stored settings. At the end the
 * copy is compared with the store: any change queues one SaveSettings action, and a new typeface
 * is applied to the fonts at once. Buttons that do work queue actions and enable themselves from
 * `settings_enabled`. Control callbacks hold the copy and the action list by reference, and each
 * runs inside the `settings_row` call that receives it.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/drawing/accessibility.hpp"
#include "app/host/fonts.hpp"
#include "app/pages/page_widgets.hpp"
#include "app/pages/pages.hpp"
#include "app/pages/settings_model.hpp"
#include "app/pages/version_card_model.hpp"
#include "app/state/typeface.hpp"
#include "app/state/updates_state.hpp"

#include "game/vantide.hpp"

namespace loader::app::pages {

namespace {

namespace act = action;

ImVec4 straight(Colour c) {
  return ImGui::ColorConvertU32ToFloat4(to_imgui(c));
}

// A group heading: 12 points above, the caption in the accent colour, then 1 point below.
void group(Ui& ui, std::string_view title) {
  space(12);
  caption(ui, title, palette::ACCENT);
  space(1);
}

constexpr std::string_view WINDOW_SIZE_HINT = "The size the game opens at when it is not fullscreen.";

// `custom` belongs to the page's fields, so Custom stays chosen across frames even when the width
// and height match a preset.
void window_size_combo(store::Settings& settings, bool& custom) {
  std::string closed = window_size_combo_text(custom, settings.window_width, settings.window_height);
  ImGui::SetNextItemWidth(150);
  // The description is added whether or not the list is open, so it always belongs to the closed
  // box.
  bool open = begin_combo_list("Window size", "##window-size", closed);
  // A custom size is set in the two fields before the box: readers hear of them as Custom is chosen.
  if (custom)
    a11y::describe_last(fmt::format("{} Set it in the Window width and Window height fields before this box.",
                                    WINDOW_SIZE_HINT));
  if (open) {
    for (const WindowPreset& preset : WINDOW_PRESETS) {
      // A preset is marked only when Custom is not chosen and both sides match.
      bool selected =
          !custom && settings.window_width == preset.width && settings.window_height == preset.height;
      if (combo_item(window_size_text(preset.width, preset.height), selected)) {
        settings.window_width = preset.width;
        settings.window_height = preset.height;
        custom = false;
      }
    }
    // Choosing Custom keeps the current width and height, and the fields before the box then edit
    // them.
    if (combo_item("Custom", custom)) custom = true;
  }
  // Called with `open` whether or not the list opened.
  end_combo_list(open);
}

void drag_field(std::uint32_t& value, const char* id, std::string_view name, int lo, int hi) {
  // The value is capped at `hi` before it becomes an int, so a large stored value cannot turn
  // negative: 10000 shows as 7680.
  int v = int(std::min<std::uint32_t>(value, std::uint32_t(hi)));
  ImGui::SetNextItemWidth(70);
  // The stored value changes only when the control reports an edit.
  if (number_control({.id = id, .name = name, .low = lo, .high = hi, .drag = true}, v))
    value = std::uint32_t(v);
}

// For a custom size its fields, width "×" height, then the size's box, as one control: they stay
// together on one line, in the order they are read and reached with Tab.
Control window_size_controls(store::Settings& settings, bool& custom) {
  const float h = ImGui::GetFrameHeight();
  // Without a custom size the box alone is the control, as wide as the box.
  if (!custom) return {{150, h}, [&settings, &custom] { window_size_combo(settings, custom); }};
  const float times = ImGui::CalcTextSize("\u00D7").x;
  // The width adds up what the callback draws: two 70-point fields, the × sign and the 150-point
  // box, with three 8-point gaps between them.
  return {{70 + 8 + times + 8 + 70 + 8 + 150, h}, [&settings, &custom] {
            drag_field(settings.window_width, "##window-width", "Window width", 640, 7680);
            ImGui::SameLine(0, 8);
            ImGui::AlignTextToFramePadding();
            ImGui::PushStyleColor(ImGuiCol_Text, straight(palette::MUTED));
            ImGui::TextUnformatted("\u00D7");
            ImGui::PopStyleColor();
            ImGui::SameLine(0, 8);
            drag_field(settings.window_height, "##window-height", "Window height", 360, 4320);
            ImGui::SameLine(0, 8);
            window_size_combo(settings, custom);
          }};
}

void lettering_tiles(Ui& ui, store::Settings& settings) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
  for (Typeface t : ALL_TYPEFACES) {
    std::string_view name = typeface_display_name(t);
    bool current = settings.typeface == t;
    ImGuiID id = ImGui::GetID(name.data(), name.data() + name.size());
    // Each tile is at least 130 points wide and 28 high.
    const Response item = item_at_cursor(id, {std::max(ImGui::GetContentRegionAvail().x, 130.0f), 28}, true);
    const bool hovered = item.hovered, held = item.held, clicked = item.clicked;
    a11y::record(a11y::Role::Selectable, name, {}, current);
    // The keyboard starts on the current typeface.
    if (current) keyboard_starts_at_last_item();
    if (clicked) {
      settings.typeface = t;
      ImGui::CloseCurrentPopup();  // a pick closes the list, as a combo's own items do
    }
    ImGuiPainter p(ImGui::GetWindowDrawList(), &ui.fonts, ImGui::GetStyle().Alpha);
    const Rect r = item.rect;
    // The current tile gets a filled background, a hovered one a lighter fill, and a held one a
    // darker fill.
    if (current)
      p.filled_rect(r, Colour{85, 63, 32, 89}, 8);
    else if (hovered)
      p.filled_rect(r, held ? Colour{73, 54, 27, 77} : white(28), 8);
    // Each name is measured and drawn in a face looked up under a family formed from that name.
    std::string family = fmt::format("sample-{}", name);
    TextStyle style{family, 14};
    Vec2 size = p.measure_text(style, name);
    // The name sits 10 points in and is centred vertically; the current tile's name is drawn in
    // ink on its fill.
    p.text(style, {r.min.x + 10, r.centre().y - size.y / 2}, name, current ? palette::INK : palette::CREAM);
  }
  ImGui::PopStyleVar();
}

Control lettering_combo(Ui& ui, store::Settings& settings) {
  return {{150, ImGui::GetFrameHeight()}, [&ui, &settings] {
            std::string_view closed = typeface_display_name(settings.typeface);
            ImGui::SetNextItemWidth(150);
            const bool open =
                begin_combo_list("Lettering", "##lettering", closed, ImGuiComboFlags_HeightLargest);
            if (open) lettering_tiles(ui, settings);
            end_combo_list(open);
          }};
}

// A row's choices, a group named by the row for readers.
template <typename T, std::size_t N>
Control segments(Ui& ui, std::string_view row, T& bound,
                 const std::array<std::pair<T, std::string_view>, N>& options) {
  TextStyle style{host::MEDIUM, 13};
  float w = 6;
  // The width is 6 plus each label's width plus 26: labels of 60, 70 and 40 give 254.
  for (const auto& o : options) w += measure_spaced_text(ui.fonts, style, o.second).x + 26;
  // The options are copied into the callback; the bound value stays a reference.
  return {{w, 34}, [&ui, row, &bound, options] { segmented_control(ui, row, bound, options); }};
}

// A button whose word is said of several rows: readers hear which folder it opens.
Control open_folder_control(Ui& ui, ActionList& actions, const std::filesystem::path& folder,
                            std::string told) {
  return {{button_width(ui, ButtonKind::Plain, 0xE247, "Open"), 34},
          [&ui, &actions, folder, told = std::move(told)] {
            action_button(ui, actions, ButtonKind::Plain, 0xE247, "Open", true, act::OpenFolder{folder});
            a11y::name_last(told);
          }};
}

void storage_rows(Ui& ui, const LauncherState& s, ActionList& actions) {
  // Until the rows are measured, a spinner and "Measuring..." stand in for them and for the total.
  if (!s.updates.storage_rows) {
    ImGui::BeginGroup();
    spinner(ui, 14, palette::ACCENT);
    ImGui::SameLine();
    muted_text(ui, "Measuring...");
    ImGui::EndGroup();
    return;
  }
  ImGui::PushID("storage");
  int k = 0;
  for (const StorageRow& row : *s.updates.storage_rows) {
    // IDs go by index, so rows with the same title stay apart.
    ImGui::PushID(k++);
    // Rows of size 0 get no row, but they still count in the total.
    if (row.size != 0) {
      std::string size = byte_size_text(row.size);
      float sw = text_width(ui, host::SEMIBOLD, 13.5f, size);
      // The folder button comes first, so it sits at the right edge with the size to its left.
      settings_row(ui, row.title, row.description,
                   {{{32, 32},
                     [&] {
                       if (icon_button(ui, 0xE247, "Open").clicked)
                         actions.push_back(act::OpenFolder{row.folder});
                       a11y::name_last(fmt::format("Open the {} folder", row.title));
                     }},
                    {{sw, 16}, [&] { label(ui, host::SEMIBOLD, 13.5f, palette::CREAM, size); }}});
    }
    ImGui::PopID();
  }
  ImGui::PopID();
  ImGui::BeginGroup();
  // The total runs over every row.
  const std::string total = storage_total_text(*s.updates.storage_rows);
  body_label(ui, 12, palette::DIM, total);
  ImGui::SameLine();
  const Response measure = link_button(ui, "Measure again");
  if (measure.clicked) actions.push_back(act::MeasureStorage{});
  // A measure asked for is told as it runs; its total, once done, by a notice (however quickly
  // it came).
  a11y::record_news(
      "storage", s.updates.storage_measuring ? std::optional<std::string_view>("Measuring...") : std::nullopt,
      "", measure.rect);
  ImGui::EndGroup();
}

}  // namespace

void updates_row(Ui& ui, const UpdateState& state, bool busy, bool game_running, ActionList& actions,
                 bool files_damaged) {
  UpdateLine line = update_line(state, files_damaged);
  // The look picks which controls the row gets and whether they are enabled.
  UpdateRowLook look = update_row_look(state, busy, game_running);
  std::vector<Control> controls;
  switch (look.controls) {
    case UpdateControls::ApplyAndNotes:
      controls.push_back(button_control(ui, actions, ButtonKind::Primary, 0xE417, "Apply now",
                                        look.apply_enabled, act::ApplyUpdate{}));
      // A link is 17 high, shorter than the 34-point buttons.
      controls.push_back({{link_width(ui, "What's in it"), 17}, [&] {
                            if (link_button(ui, "What's in it").clicked)
                              actions.push_back(act::ShowReleaseNotes{});
                          }});
      break;
    case UpdateControls::Spinner:
      controls.push_back(spinner_control(ui, 18, palette::ACCENT));
      break;
    case UpdateControls::CheckNow:
      controls.push_back(button_control(ui, actions, ButtonKind::Plain, 0xE149, "Check now",
                                        look.check_enabled, act::CheckForUpdate{}));
      break;
  }
  // The state's line takes the state's colour.
  settings_row(ui, "Updates", line.text, controls, line.colour);
}

void show_settings_page(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions) {
  // The controls edit a copy; a change goes to the window as the settings it makes.
  store::Settings settings = s.store.settings;
  const std::filesystem::path& home = s.store.data_home;
  // Busy means a job is reporting progress.
  bool busy = s.job_progress.has_value();
  bool running = s.game_running();
  bool live_updates = s.updates.live_updates;
  std::optional<std::filesystem::path> vantide;
  // The game files' path counts only without live updates, so `vantide_found` is always false when
  // live updates are on.
  if (!live_updates) vantide = s.updates.vantide_files;
  SettingsEnabled enabled = settings_enabled({.live_updates = live_updates,
                                              .prepared = s.updates.prepared,
                                              .vantide_found = vantide.has_value(),
                                              .has_current = s.updates.pointers.current.has_value(),
                                              .has_previous = s.updates.pointers.previous.has_value(),
                                              .file_check_running = s.updates.file_check_running,
                                              .busy = busy,
                                              .game_running = running});

  ImGui::PushID("settings-page");
  // The page column stops 10 points short of the available width.
  float column = ImGui::GetContentRegionAvail().x - 10;
  ImGui::BeginGroup();
  // The zero-height dummy makes the group at least a column wide even when its rows are narrower.
  ImGui::Dummy(ImVec2(column, 0));
  // This is the width that `framed` reads as the row's full width.
  ImGui::PushItemWidth(column);

  group(ui, "Game");
  {
    float slider_w =
        render_slider_width(ImGui::GetContentRegionAvail().x - 32 - std::max(0.52f * (column - 32), 180.0f));
    // The value stands beside the track, in a box as wide as the widest value, so that the
    // track stays put while the value changes.
    const float gap = ImGui::GetStyle().ItemInnerSpacing.x;
    const float value_w = ImGui::CalcTextSize("32 chunks").x;
    settings_row(ui, "Render distance", "How far you can see, in chunks. Lower is faster.",
                 {{{slider_w + gap + value_w, ImGui::GetFrameHeight()}, [&settings, slider_w, gap] {
                     // The stored distance is shown held between 2 and 32.
                     int v = int(std::clamp<std::uint32_t>(settings.render_distance, 2, 32));
                     ImGui::SetNextItemWidth(slider_w);
                     if (number_control({.id = "##render-distance",
                                         .name = "Render distance",
                                         .low = 2,
                                         .high = 32,
                                         .unit = "chunks"},
                                        v))
                       settings.render_distance = std::uint32_t(v);
                     // Shows the value after any edit made this frame.
                     const std::string value = fmt::format("{} chunks", v);
                     ImGui::SameLine(0, gap);
                     ImGui::AlignTextToFramePadding();
                     ImGui::TextUnformatted(value.c_str());
                   }}});
  }
  settings_row(ui, "Window size", WINDOW_SIZE_HINT,
               {window_size_controls(settings, fields.custom_window_size)});
  settings_row(ui, "Fullscreen", "Open the game filling the whole screen. F11 switches in the game.",
               {{{42, 24}, [&] { toggle_switch(ui, settings.fullscreen, "Fullscreen"); }}});

  group(ui, "Loader");
  settings_row(ui, "When the game starts", "Minimise brings this window back when the game closes.",
               {segments(ui, "When the game starts", settings.after_launch,
                         std::array<std::pair<store::AfterLaunch, std::string_view>, 3>{
                             {{store::AfterLaunch::Keep, "Stay open"},
                              {store::AfterLaunch::Minimize, "Minimise"},
                              {store::AfterLaunch::Close, "Close"}}})});
  settings_row(ui, "Lettering", "The window's typeface, shown at once. Each name is drawn in its own.",
               {lettering_combo(ui, settings)});

  group(ui, live_updates ? "Game resources" : "Vantide");
  if (!live_updates) {
    // The hint is the path, or "Not found yet".
    std::string path = vantide ? vantide->string() : std::string("Not found yet");
    settings_row(ui, fmt::format("Vantide's {} game files", game::GAME_VERSION), path,
                 {button_control(ui, actions, ButtonKind::Plain, 0xE247, "Change...", enabled.change_files,
                                 act::ChooseGameFiles{})});
  }
  settings_row(ui, "Prepared resources", prepared_hint(live_updates, s.updates.prepared),
               {button_control(ui, actions, ButtonKind::Plain, 0xE149, "Prepare again", enabled.prepare_again,
                               act::PrepareAgain{})});

  group(ui, "Version");
  {
    std::vector<Control> controls;
    // While a check runs, a spinner takes the place of the button.
    if (s.updates.file_check_running)
      controls.push_back(spinner_control(ui, 18, palette::ACCENT));
    else
      controls.push_back(button_control(ui, actions, ButtonKind::Plain, 0xE1FF, "Check files",
                                        enabled.check_files, act::CheckFiles{}));
    std::string roll_back;
    // Rolling back is offered only when there is a previous version.
    if (s.updates.pointers.previous) {
      roll_back = fmt::format("Roll back to {}", *s.updates.pointers.previous);
      Control button = button_control(ui, actions, ButtonKind::Plain, 0xE14C, roll_back, enabled.roll_back,
                                      act::RollBack{});
      // The row's hint tells of checking; this button says what it does itself.
      button.draw = [draw = std::move(button.draw)] {
        draw();
        a11y::describe_last("Puts back the version installed before this one.");
      };
      controls.push_back(std::move(button));
    }
    // "none" when nothing is installed.
    settings_row(ui, fmt::format("Installed: {}", s.updates.pointers.current.value_or("none")),
                 "Checking compares every game file with the signed list.", controls);
  }
  // The files count as damaged whenever `standing_damage` returns a value that is not null.
  updates_row(ui, s.updates.update_state, busy, running, actions, standing_damage(s) != nullptr);
  if (shows_update_options(s.updates.update_state)) {
    settings_row(ui, "Update automatically",
                 "Look for a new version when the loader starts and fetch it in the background.",
                 {{{42, 24}, [&] { toggle_switch(ui, settings.auto_update, "Update automatically"); }}});
    settings_row(ui, "Channel", "Preview gets new versions earlier, with rougher edges.",
                 {segments(ui, "Channel", settings.channel,
                           std::array<std::pair<store::Channel, std::string_view>, 2>{
                               {{store::Channel::Stable, "Stable"}, {store::Channel::Preview, "Preview"}}})});
  }

  group(ui, "Tollen account");
  settings_row(
      ui, "Launcher account", s.accounts.launcher_account_name.value_or("Signed out"),
      {button_control(ui, actions, ButtonKind::Plain, 0xE4A8, "Open account", true, act::OpenAccount{})});

  group(ui, "Account");
  if (s.accounts.sign_in_set_up) {
    if (s.accounts.account)
      settings_row(
          ui, s.accounts.account->name,
          "Signed in with Microsoft. The sign-in is kept in this computer's credential store, never in a "
          "file.",
          {button_control(ui, actions, ButtonKind::Plain, 0xE112, "Sign out", enabled.sign_out,
                          act::SignOut{})});
    else
      settings_row(
          ui, "Not signed in", "The Microsoft account that owns Minecraft: Java Edition.",
          {button_control(ui, actions, ButtonKind::Primary, 0xE111, "Sign in", true, act::SignIn{})});
  } else {
    settings_row(ui, s.play.offline_name.value_or("No name chosen yet"),
                 "Your local player name. Used for offline play.",
                 {button_control(ui, actions, ButtonKind::Plain, 0xE1F9, "Change name...",
                                 enabled.change_name, act::ChangeName{})});
  }

  group(ui, "Storage");
  // The free space changes as the drive fills: it is read as the keyboard comes to the row, not
  // again at each change under it.
  const std::size_t data_row = a11y::next_place();
  settings_row(ui, "Launcher data folder", data_folder_hint(home.string(), s.updates.data_home_free_space),
               {open_folder_control(ui, actions, home, "Open the launcher data folder")});
  a11y::keep_description_under_keyboard(data_row);
  storage_rows(ui, s, actions);
  space(14);

  ImGui::PopItemWidth();
  ImGui::EndGroup();
  ImGui::PopID();
  // With no change, no action is queued.
  if (settings == s.store.settings) return;
  // The lettering is shown at once, in this frame's later drawing too.
  if (settings.typeface != s.store.settings.typeface) ui.fonts.apply_typeface(settings.typeface);
  actions.push_back(act::SaveSettings{std::move(settings)});
}

}  // namespace loader::app::pages
