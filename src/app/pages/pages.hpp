// The window's pages and dialogs: the status panel with the Play button, the Home card, the
// realm card, Settings with its version card, About, and the modal dialogs with the
// launcher-account panel. They read the one window state and queue actions; none acts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/chrome.hpp"
#include "app/pages/page_logic.hpp"
#include "app/shell/launcher_state.hpp"
#include "app/widgets.hpp"

namespace loader::app::pages {

// The bar along the bottom: status chips, the Play button and its subtitle line.
void show_status_card(Ui& ui, shell::LauncherState& s, Rect rect, double time);

// The Home card's body, in the view the page host chose.
void show_home_body(Ui& ui, float width, const HomeView& view, shell::LauncherState& s,
                    shell::ActionList& actions);
HomeView home_view_of(const shell::LauncherState& s);
void show_realm_card(Ui& ui, shell::LauncherState& s, shell::ActionList& actions);

void show_settings_page(Ui& ui, shell::LauncherState& s, shell::ActionList& actions);
// The "Updates" row of the Version group.
void updates_row(Ui& ui, const shell::UpdateState& state, bool busy, bool game_running,
                 shell::ActionList& actions);

struct AboutInputs {
  void* wordmark = nullptr;  // texture id, null: none yet
  float wordmark_w = 0, wordmark_h = 0;
  std::optional<std::string> installed;
  bool file_check_running = false;
  std::filesystem::path logs_folder;
};
void show_about_page(Ui& ui, const AboutInputs& in, shell::ActionList& actions);

// The open dialog over the whole window, with its close rules; nothing when none is open.
void modal_host(Ui& ui, shell::LauncherState& s, Rect window);

// The launcher-account panel and the account dialog's body around it (disabled while a
// request is in flight). The panel starts its requests itself.
void account_dialog_panel(Ui& ui, shell::LauncherState& s);
// Opens an address through the link allow-list at once (the sign-in page).
void open_link_now(shell::LauncherState& s, std::string_view url);
// Sends a launcher-account request; the reply comes back through the window's messages.
void start_account_request(shell::LauncherState& s, ServiceCall call);
// Empties the account form, wiping the password, key and session fields.
void clear_account_form(shell::AccountPanelState& a);

// The page bodies the chrome draws.
PageBodies page_bodies();
// A dialog filled with sample content, by name ("account", "sign-in", "sign-in-waiting",
// "log", "notes", "name"), so that each can be drawn without its job: for pictures of the window.
std::optional<shell::ModalDialog> sample_dialog(std::string_view name,
                                                shell::LauncherState::Clock::time_point now);

inline constexpr std::string_view VANTIDE_SOURCE_URL = "https://github.com/vantide/vantide";
inline constexpr std::string_view LGPL_URL = "https://www.gnu.org/licenses/lgpl-3.0.html";

}  // namespace loader::app::pages
