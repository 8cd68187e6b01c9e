#include <imgui.h>

#include <cstdlib>
#include <cstring>

#include "app/pages/pages.hpp"

namespace loader::app::pages {

PageBodies page_bodies() {
  PageBodies b;
  b.home_card = [](Ui& ui, LauncherState& s, ActionList& actions) {
    float page_width = ImGui::GetMainViewport()->Size.x - SIDEBAR_WIDTH;
    show_home_body(ui, home_card_width(page_width), home_view_of(s), s, actions);
  };
  b.realm_card = [](Ui& ui, LauncherState& s, ActionList& actions) { show_realm_card(ui, s, actions); };
  b.settings = [](Ui& ui, LauncherState& s, ActionList& actions) { show_settings_page(ui, s, actions); };
  b.about = [](Ui& ui, LauncherState& s, ActionList& actions) {
    AboutInputs in;
    if (const auto& mark = s.view.wordmark_texture; mark && mark->width() > 0) {
      in.wordmark = mark->draw_id();
      in.wordmark_w = float(mark->width());
      in.wordmark_h = float(mark->height());
    }
    in.installed = s.updates.pointers.current;
    in.file_check_running = s.updates.file_check_running;
    in.logs_folder = s.data_home() / "logs";
    show_about_page(ui, in, actions);
  };
  b.status_panel = [](Ui& ui, LauncherState& s, Rect rect) {
    show_status_card(ui, s, rect, ui.motion_time());
  };
  b.modal = [](Ui& ui, LauncherState& s, Rect window) { modal_host(ui, s, window); };
  return b;
}

std::optional<ModalDialog> sample_dialog(std::string_view name, LauncherState::Clock::time_point now) {
  namespace m = modal;
  if (name == "account") return m::Account{};
  if (name == "sign-in") {
    m::MicrosoftSignIn d;
    d.opened = now;
    d.code = auth::DeviceCode{"device", "F7K2M9QX", "https://www.microsoft.com/link", 5, 900};
    return d;
  }
  if (name == "sign-in-waiting") {
    m::MicrosoftSignIn d;
    d.opened = now;
    return d;
  }
  if (name == "log")
    return m::GameLog{
        "[12:00:01] [main/INFO]: Loading Vantide 26.3\n[12:00:02] [main/INFO]: Setting user: [redacted]\n"
        "[12:00:04] [Render thread/INFO]: Backend library: LWJGL version 3.3.3\n"
        "[12:00:09] [Render thread/INFO]: Reloading ResourceManager: vanilla, revovavoviv\n"
        "[12:00:12] [Server thread/INFO]: Starting integrated server\n"};
  if (name == "notes")
    return m::ReleaseNotes{
        "26.3.1",
        {"Wards protect bramblecots: owners build, visitors cannot.", "Farmland is never trampled.",
         "A new main menu and loading screen.", "Harvest festivals now ring the village bell."}};
  if (name == "name") return m::PlayerName{"Settler_1"};
  if (name == "filechooser") {
    FileDialogRequest request{.kind = FileDialogRequest::Kind::OpenFiles,
                              .title = "Add skin PNGs",
                              .filter_name = "Minecraft skin PNG",
                              .extensions = {"png"}};
    // The pictures' script hands in a folder with a few sample files.
    const char* folder = std::getenv("REVOVAVOVIV_LOADER_DIALOG_FOLDER");
    auto chooser = open_file_chooser(std::move(request), folder != nullptr ? folder : chooser_home());
    for (auto& entry : chooser.entries)
      if (!entry.folder) {
        entry.selected = true;
        break;
      }
    return m::FileChooser{std::move(chooser), action::Skin{skin_action::AddSkins{}}};
  }
  return std::nullopt;
}

}  // namespace loader::app::pages
