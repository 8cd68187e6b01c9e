#include "app/state/file_dialogs.hpp"

#include <utility>

#include "app/state/dispatcher.hpp"
#include "app/state/launcher_state.hpp"

namespace loader::app {

std::vector<std::filesystem::path> ask_for_paths(LauncherState& state, FileDialogRequest request,
                                                 Action asked_by) {
  if (auto answer = std::exchange(state.chooser_answer, std::nullopt)) return std::move(*answer);
  if (state.file_dialog_open) {
    state.push_notice(NoticeKind::Information, std::string(FILE_DIALOG_OPEN));
    return {};
  }
  state.file_dialog_open = true;
  // The desktop's chooser is waited for on a job while the window goes on drawing; without one
  // the window's own chooser is made there too, as making it lists a folder.
  state.start_job(JobKind::FileDialog, [desktop = state.desktop_handle(), request = std::move(request),
                                        home = state.config().environment.home_folder,
                                        asked_by = std::move(asked_by)](const JobLink& link) mutable {
    message::FileDialogAnswered answered{{}, std::nullopt, std::move(asked_by)};
    if (auto chosen = desktop->file_dialog(request))
      answered.chosen = std::move(*chosen);
    else
      answered.own_chooser = open_file_chooser(std::move(request), home);
    post_and_repaint(link, std::move(answered));
  });
  return {};
}

void apply_message(LauncherState& state, message::FileDialogAnswered& m) {
  state.file_dialog_open = false;
  if (m.own_chooser) {
    state.modal = modal::FileChooser{std::move(*m.own_chooser), std::move(m.asked_by)};
    return;
  }
  // Cancelled: nothing happens.
  if (m.chosen.empty()) return;
  // The action that asked runs again and takes the answer at once.
  state.chooser_answer = std::move(m.chosen);
  run_action(state, 0, std::move(m.asked_by));
  state.chooser_answer.reset();
}

}  // namespace loader::app
