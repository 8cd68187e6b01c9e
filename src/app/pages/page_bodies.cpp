/*
 * Builds the table of page bodies the window draws through. Each entry is a lambda with the shared
 * signature that forwards to one page's show function and ignores the arguments that page does not
 * use.
 */
#include <imgui.h>

#include "app/pages/pages.hpp"

namespace loader::app::pages {

PageBodies page_bodies() {
  PageBodies b;
  b.home_card = [](Ui& ui, const LauncherState& s, PageFields&, ActionList& actions) {
    // Home sizes its card from the main viewport's width minus the sidebar, so it follows window
    // resizes every frame.
    float page_width = ImGui::GetMainViewport()->Size.x - SIDEBAR_WIDTH;
    show_home_body(ui, home_card_width(page_width), home_view_of(s), s, actions);
  };
  b.realm_card = [](Ui& ui, const LauncherState& s, PageFields&, ActionList& actions) {
    show_realm_card(ui, s, actions);
  };
  b.settings = [](Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions) {
    show_settings_page(ui, s, fields, actions);
  };
  b.about = [](Ui& ui, const LauncherState& s, PageFields&, ActionList& actions) {
    AboutInputs in;
    // The wordmark is only passed on when a texture exists with a non-zero width. Otherwise `in`
    // keeps its default wordmark fields.
    if (const auto& mark = s.view.wordmark_texture; mark && mark->width() > 0) {
      in.wordmark = mark->draw_id();
      in.wordmark_w = float(mark->width());
      in.wordmark_h = float(mark->height());
    }
    in.installed = s.updates.pointers.current;
    in.file_check_running = s.updates.file_check_running;
    // The logs folder is always the "logs" directory under the data home.
    in.logs_folder = s.data_home() / "logs";
    show_about_page(ui, in, actions);
  };
  b.status_panel = [](Ui& ui, const LauncherState& s, PageFields&, ActionList& actions, Rect rect) {
    // The UI's motion time drives the status card's animated parts.
    show_status_card(ui, s, actions, rect, ui.motion_time());
  };
  b.modal = [](Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions, Rect window) {
    modal_host(ui, s, fields, actions, window);
  };
  return b;
}

}  // namespace loader::app::pages
