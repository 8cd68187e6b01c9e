#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "app/drawing/accessibility.hpp"
#include "app/host/fonts.hpp"
#include "app/pages/about_model.hpp"
#include "app/pages/page_widgets.hpp"
#include "app/pages/pages.hpp"
#include "build_values/build_values.hpp"

#include "game/vantide.hpp"

namespace loader::app::pages {

namespace {

namespace act = action;

// A card as wide as the column.
void about_card(Ui& ui, std::string_view title, const std::function<void()>& body) {
  const FrameLook look{CARD_FRAME.margin_x,    CARD_FRAME.margin_y, CARD_FRAME.rounding,
                       CARD_FRAME.fill,        CARD_FRAME.stroke,   CARD_FRAME.shadow_offset,
                       CARD_FRAME.shadow_blur, CARD_FRAME.shadow};
  framed(ui, look, true, [&] {
    caption(ui, title, palette::ACCENT);
    body();
  });
}

void centred_label(Ui& ui, std::string_view family, float size, Colour colour, std::string_view text,
                   float column) {
  float w = text_width(ui, family, size, text);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (column - w) / 2));
  label(ui, family, size, colour, text);
}

}  // namespace

void show_about_page(Ui& ui, const AboutInputs& in, ActionList& actions) {
  ImGui::PushID("about-page");
  float column = std::max(0.0f, ImGui::GetContentRegionAvail().x - 10);
  ImGui::BeginGroup();
  ImGui::PushItemWidth(column);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + column);
  space(4);
  if (in.wordmark != nullptr && in.wordmark_w > 0) {
    float w = wordmark_width(column), h = w * in.wordmark_h / in.wordmark_w;
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(column, h));
    ImGuiPainter p(ImGui::GetWindowDrawList(), &ui.fonts, ImGui::GetStyle().Alpha);
    float x = at.x + (column - w) / 2;
    p.image(in.wordmark, {{x, at.y}, {x + w, at.y + h}}, {0, 0}, {1, 1}, {255, 255, 255, 255});
    a11y::record(a11y::Role::Image, "Tollen");
  }
  ImGui::BeginGroup();
  centred_label(ui, host::DISPLAY_BOLD, 22, palette::CREAM, "Tollen", column);
  centred_label(ui, host::MEDIUM, 12.5f, palette::ACCENT, "Not affiliated with Mojang or Microsoft", column);
  ImGui::EndGroup();

  space(10);
  std::string version = in.installed.value_or("none");
  int game_row = -1;
  about_card(ui, "Versions", [&] {
    key_value_row(ui, "Tollen Launcher", LAUNCHER_VERSION);
    key_value_row(ui, "Game", version);
    game_row = a11y::last_place();
    key_value_row(ui, "Engine", fmt::format("Vantide (Rust), game version {}", game::GAME_VERSION));
    key_value_row(ui, "Build", build_values::is_developer_build() ? BUILD_LINE : RELEASE_BUILD_LINE);
  });
  space(6);
  about_card(ui, "Help", [&] {
    muted_text(
        ui,
        "If the game will not start, the log says what it was doing. Copying it removes sign-in tokens and "
        "your user name first, so it is safe to share.");
    space(4);
    action_button(ui, actions, ButtonKind::Plain, 0xE0D0, "View log", true, act::ViewLog{});
    ImGui::SameLine();
    action_button(ui, actions, ButtonKind::Plain, 0xE0A2, "Copy log", true, act::CopyLog{});
    ImGui::SameLine();
    action_button(ui, actions, ButtonKind::Plain, 0xE247, "Open logs folder", true,
                  act::OpenFolder{in.logs_folder});
    ImGui::SameLine();
    // Readers hear which game the check is of: the version row names the button.
    const std::size_t check = a11y::next_place();
    action_button(ui, actions, ButtonKind::Plain, 0xE1FF, "Check game files",
                  in.installed.has_value() && !in.file_check_running, act::CheckFiles{});
    a11y::tie_controls(check, game_row, {});
  });
  space(6);
  about_card(ui, "Built on", [&] {
    muted_text(
        ui,
        "The game runs on Vantide, a Rust rewrite of Minecraft: Java Edition, with the Revovavoviv mod "
        "built in. ");
    action_button(ui, actions, ButtonKind::Plain, 0xE0BD, "Vantide's source", true,
                  act::OpenLink{std::string(VANTIDE_SOURCE_URL)});
    ImGui::SameLine();
    action_button(ui, actions, ButtonKind::Plain, 0xE0BD, "The licence", true,
                  act::OpenLink{std::string(LGPL_URL)});
    space(6);
    muted_text(
        ui,
        "Tollen ships no Minecraft code, textures or sounds, and downloads none. The game's resources are "
        "prepared on this computer from the files Vantide keeps here.");
  });
  space(6);
  about_card(ui, "Thanks to", [&] {
    for (const Credit& c : CREDITS) {
      ImGui::BeginGroup();
      label(ui, host::MEDIUM, 13, palette::CREAM, c.work);
      ImGui::SameLine();
      body_label(ui, 12.5f, palette::MUTED, c.credit);
      ImGui::EndGroup();
    }
  });
  space(14);
  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  ImGui::PopID();
}

}  // namespace loader::app::pages
