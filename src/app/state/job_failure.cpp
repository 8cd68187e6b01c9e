#include "app/state/job_failure.hpp"

#include <fmt/format.h>

#include "app/state/launcher_state.hpp"
#include "app/state/play_state.hpp"

namespace loader::app {

std::string job_failure_text(std::string_view cause) {
  return fmt::format("A background task stopped unexpectedly ({}).", cause);
}

void apply_message(LauncherState& state, message::JobFailed& m) {
  auto show_on_status = [&] {
    state.status_error = std::move(m.text);
    state.refresh_derived_status();
  };
  switch (m.kind) {
    case JobKind::LiveSync:
    case JobKind::VersionChange:
      state.job_progress.reset();
      show_on_status();
      return;
    case JobKind::Play:
      state.play.play_starting = false;
      state.play.launching_world = false;
      show_on_status();
      return;
    case JobKind::GameStart:
      game_start_ended(state);
      show_on_status();
      return;
    case JobKind::Restart:
      show_on_status();
      return;
    case JobKind::FileCheck:
      state.updates.file_check_running = false;
      show_on_status();
      return;
    case JobKind::LiveCheck:
      // A failed check is tried again at the next scheduled one, without a word.
      state.updates.live_check_running = false;
      return;
    case JobKind::RealmAsk:
      state.play.realm_ask_running = false;
      state.play.realm_status = {game::RealmStatus::Kind::NotAnswering, 0, 0};
      state.refresh_derived_status();
      return;
    case JobKind::StorageMeasure:
      state.updates.storage_measuring = false;
      state.push_notice(NoticeKind::Error, std::move(m.text));
      return;
    case JobKind::InstalledRead:
      state.installed_read_ended();
      return;
    case JobKind::AccountRead:
      state.account_read_ended();
      return;
    case JobKind::SignIn:
      if (state.modal)
        if (auto* dialog = std::get_if<modal::MicrosoftSignIn>(&*state.modal))
          dialog->error = std::move(m.text);
      return;
    case JobKind::CatalogueDownloads:
      state.wardrobe.cape_picker.catalogue_loading = false;
      state.wardrobe.cape_picker.catalogue_errors = {std::move(m.text)};
      return;
    case JobKind::Face:
    case JobKind::SessionRead:
      // Nothing waits on them: the face stays as it was, the panel stays signed out.
      return;
    case JobKind::Pictures:
      state.wardrobe.pictures_failed(m.text);
      return;
    case JobKind::LibraryChange:
      state.push_notice(NoticeKind::Error, std::move(m.text));
      library_change_ended(state);
      return;
    case JobKind::Log:
    case JobKind::KeyringChange:
    case JobKind::FileDialog:
    case JobKind::VantideFolderLook:
    case JobKind::Opener:
      if (m.kind == JobKind::FileDialog) state.file_dialog_open = false;
      state.push_notice(NoticeKind::Error, std::move(m.text));
      return;
    case JobKind::Roster:
      state.roster_view.roster_error = std::move(m.text);
      roster_change_ended(state);
      return;
    case JobKind::SettingsSave:
      // No write will answer: the next periodic save tries again.
      state.settings_saves.answered = state.settings_saves.asked;
      state.push_notice(NoticeKind::Error, fmt::format("Settings could not be saved: {}", m.text));
      return;
    case JobKind::HistorySave:
      // As a failed write: the history in memory stays, and the next finished game writes it.
      return;
    case JobKind::ChooserLook:
      if (state.modal)
        if (auto* dialog = std::get_if<modal::FileChooser>(&*state.modal)) {
          dialog->chooser.listing = false;
          dialog->chooser.error = std::move(m.text);
        }
      return;
  }
}

}  // namespace loader::app
