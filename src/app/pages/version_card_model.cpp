/*
 * Turns the updater's state into the Updates row's text, colour and controls. update_line picks a
 * sentence per state through a visitor, update_row_look picks the controls and whether they are
 * enabled, and shows_update_options hides the update settings for a build without a release
 * address.
 */
#include "app/pages/version_card_model.hpp"

#include <fmt/format.h>

#include "app/drawing/widgets.hpp"
#include "app/pages/status_panel_model.hpp"

namespace loader::app::pages {

UpdateLine update_line(const UpdateState& state, bool files_damaged) {
  namespace u = update_state;
  // Damaged files replace only the up-to-date line; every other state keeps its own line.
  if (files_damaged && std::holds_alternative<u::UpToDate>(state))
    return {"The newest version is installed, but some of its files are damaged.", palette::ERROR};
  // std::visit needs an overload here for every alternative of UpdateState, or it does not
  // compile.
  struct Visit {
    UpdateLine operator()(const u::NoReleaseAddress&) const {
      return {"This build has no release address, so it does not update itself.", palette::DIM};
    }
    UpdateLine operator()(const u::NotChecked&) const { return {"Not checked yet.", palette::DIM}; }
    UpdateLine operator()(const u::Checking&) const { return {"Looking for a new version...", palette::DIM}; }
    UpdateLine operator()(const u::Downloading& d) const {
      return {fmt::format("Downloading the new version: {}", percent_text(d.fraction)), palette::ACCENT};
    }
    UpdateLine operator()(const u::UpToDate&) const {
      return {"You have the newest version.", palette::DONE};
    }
    UpdateLine operator()(const u::Downloaded& d) const {
      return {fmt::format("{} is downloaded and applies on the next start.", d.version), palette::ACCENT};
    }
    UpdateLine operator()(const u::NeedsNewerLauncher& n) const {
      return {fmt::format("{} needs a newer Tollen Launcher. Install the latest one to get it.", n.version),
              palette::ACCENT};
    }
    UpdateLine operator()(const u::Failed& f) const { return {f.text, palette::ERROR}; }
  };
  return std::visit(Visit{}, state);
}

UpdateRowLook update_row_look(const UpdateState& state, bool busy, bool game_running) {
  namespace u = update_state;
  // A downloaded update can be applied only while no job or game runs.
  if (std::holds_alternative<u::Downloaded>(state))
    return {UpdateControls::ApplyAndNotes, !busy && !game_running, false};
  if (std::holds_alternative<u::Checking>(state) || std::holds_alternative<u::Downloading>(state))
    return {UpdateControls::Spinner, false, false};
  // Every other state, Failed and UpToDate included, offers Check now, greyed when there is no
  // release address.
  return {UpdateControls::CheckNow, false,
          !std::holds_alternative<u::NoReleaseAddress>(state) && !busy && !game_running};
}

bool shows_update_options(const UpdateState& state) {
  return !std::holds_alternative<update_state::NoReleaseAddress>(state);
}

}  // namespace loader::app::pages
