// Until the launcher-account state and the link opener are in the window state.
#include "app/pages/page_widgets.hpp"
#include "app/pages/pages.hpp"

namespace loader::app::pages {

void account_dialog_panel(Ui& ui, shell::LauncherState&) {
  muted_text(ui, "Signing in to a Tollen account is not available yet.");
}

void open_link_now(shell::LauncherState&, std::string_view) {}

}  // namespace loader::app::pages
