// The window's pages and dialogs: the status panel with the Play button, the Home card, the
// realm card, Settings with its version card, About, and the modal dialogs with the
// launcher-account panel. They read the one window state and queue actions; none acts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/drawing/widgets.hpp"
#include "app/pages/home_model.hpp"
#include "app/pages/window_frame.hpp"
#include "app/state/launcher_state.hpp"

namespace loader::app::pages {

// The bar along the bottom: status chips, the Play button and its subtitle line.
void show_status_card(Ui& ui, const LauncherState& s, ActionList& actions, Rect rect, double time);

// The Home card's body, in the view the page host chose.
void show_home_body(Ui& ui, float width, const HomeView& view, const LauncherState& s, ActionList& actions);
HomeView home_view_of(const LauncherState& s);
void show_realm_card(Ui& ui, const LauncherState& s, ActionList& actions);

void show_settings_page(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions);
// The "Updates" row of the Version group.
void updates_row(Ui& ui, const UpdateState& state, bool busy, bool game_running, ActionList& actions,
                 bool files_damaged = false);

struct AboutInputs {
  void* wordmark = nullptr;  // texture id, null: none yet
  float wordmark_w = 0, wordmark_h = 0;
  std::optional<std::string> installed;
  bool file_check_running = false;
  std::filesystem::path logs_folder;
};
void show_about_page(Ui& ui, const AboutInputs& in, ActionList& actions);

// The open dialog over the whole window, with its close rules; nothing when none is open.
void modal_host(Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions, Rect window);

// The launcher-account panel and the account dialog's body around it (disabled while a
// request is in flight). Its buttons queue their requests as actions.
void account_dialog_panel(Ui& ui, const LauncherState& s, AccountForm& form, ActionList& actions);

// The page bodies the window frame draws.
PageBodies page_bodies();

inline constexpr std::string_view VANTIDE_SOURCE_URL = "https://github.com/vantide/vantide";
inline constexpr std::string_view LGPL_URL = "https://www.gnu.org/licenses/lgpl-3.0.html";

}  // namespace loader::app::pages
