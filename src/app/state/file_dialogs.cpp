#include "app/state/file_dialogs.hpp"

#include <system_error>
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
    // A start folder that is not there is not offered.
    std::error_code ec;
    if (request.start && !std::filesystem::is_directory(*request.start, ec)) request.start.reset();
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

// The action that opened the chooser runs again and takes the answer from its dialog at once.
void file_chosen(LauncherState& state, double input_time, std::vector<std::filesystem::path> paths) {
  auto* open = state.modal ? std::get_if<modal::FileChooser>(&*state.modal) : nullptr;
  if (open == nullptr) return;
  Action asked_by = std::move(open->asked_by);
  state.modal.reset();
  state.chooser_answer = std::move(paths);
  run_action(state, input_time, std::move(asked_by));
  // An arm that stopped before its dialog leaves nothing for a later one.
  state.chooser_answer.reset();
}

void take_chooser_step(LauncherState& state, double input_time, ChooserStep step) {
  auto* open = state.modal ? std::get_if<modal::FileChooser>(&*state.modal) : nullptr;
  if (open == nullptr) return;
  auto next = apply_chooser_step(open->chooser, std::move(step));
  if (next.chosen) return file_chosen(state, input_time, std::move(*next.chosen));
  if (!next.look) return;
  state.start_job(JobKind::ChooserLook, [look = std::move(*next.look)](const JobLink& link) {
    post_and_repaint(link, message::ChooserLooked{look_at_disk(look)});
  });
}

void apply_message(LauncherState& state, message::ChooserLooked& m) {
  auto* open = state.modal ? std::get_if<modal::FileChooser>(&*state.modal) : nullptr;
  // The chooser was closed meanwhile: its look has nothing to show.
  if (open == nullptr) return;
  if (auto chosen = apply_chooser_seen(open->chooser, std::move(m.seen)))
    file_chosen(state, 0, std::move(*chosen));
}

}  // namespace loader::app
