#include "app/state/file_dialogs.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "app/state/file_chooser.hpp"
#include "app/state/job_failure.hpp"
#include "app/state/launcher_state.hpp"

namespace loader::app {

namespace {

// The dialog's job failed: another dialog may be asked for.
void file_dialog_failed(LauncherState& state, std::string text) {
  state.file_dialog_open = false;
  show_as_notice(state, std::move(text));
}

// A look for the window's own chooser failed: the chooser says so and may be moved on.
void chooser_look_failed(LauncherState& state, std::string text) {
  if (!state.modal) return;
  if (auto* dialog = std::get_if<modal::FileChooser>(&*state.modal)) {
    dialog->chooser.listing = false;
    dialog->chooser.error = std::move(text);
  }
}

// What the player chose goes on, but what is no file on this computer (a network place the
// desktop's dialog offers, handed on as its address): that is said, not dropped unsaid. A
// cancelled dialog says nothing.
void take_chosen(LauncherState& state, std::vector<std::filesystem::path> chosen,
                 const AfterFileDialog& then) {
  std::vector<std::filesystem::path> local;
  for (auto& path : chosen) {
    if (path.is_absolute()) {
      local.push_back(std::move(path));
      continue;
    }
    state.push_notice(NoticeKind::Warning, fmt::format("{} is not on this computer: copy it here first, then "
                                                       "choose the copy.",
                                                       displayable(path.native())));
  }
  if (!local.empty() && then) then(state, std::move(local));
}

}  // namespace

void ask_for_paths(LauncherState& state, FileDialogRequest request, AfterFileDialog then) {
  if (state.file_dialog_open) {
    state.push_notice(NoticeKind::Information, std::string(FILE_DIALOG_OPEN));
    return;
  }
  state.file_dialog_open = true;
  // The desktop's chooser is waited for on a job while the window goes on drawing; without one
  // the window's own chooser is made there too, as making it lists a folder.
  state.start_job(file_dialog_failed, [desktop = state.desktop_handle(), request = std::move(request),
                                       home = state.config().environment.home_folder,
                                       then = std::move(then)](const JobLink& link) mutable {
    message::FileDialogAnswered answered{{}, std::nullopt, std::move(then)};
    // A start folder that is not there is not offered.
    std::error_code ec;
    if (request.start && !std::filesystem::is_directory(*request.start, ec)) request.start.reset();
    if (auto chosen = desktop->file_dialog(request))
      answered.chosen = std::move(*chosen);
    else
      answered.own_chooser = open_file_chooser(std::move(request), home);
    post_and_repaint(link, std::move(answered));
  });
}

void apply_message(LauncherState& state, message::FileDialogAnswered& m) {
  if (m.own_chooser) {
    // A dialog that opened while the desktop was asked (the release notes, say) stays: the
    // window's chooser shows once it has closed.
    state.chooser_waiting = modal::FileChooser{std::move(*m.own_chooser), std::move(m.then)};
    show_waiting_chooser(state);
    return;
  }
  state.file_dialog_open = false;
  take_chosen(state, std::move(m.chosen), std::move(m.then));
}

void show_waiting_chooser(LauncherState& state) {
  if (state.modal || !state.chooser_waiting) return;
  state.modal = std::move(*state.chooser_waiting);
  state.chooser_waiting.reset();
  state.file_dialog_open = false;
}

void file_chosen(LauncherState& state, std::vector<std::filesystem::path> paths) {
  auto* open = state.modal ? std::get_if<modal::FileChooser>(&*state.modal) : nullptr;
  if (open == nullptr) return;
  AfterFileDialog then = std::move(open->then);
  state.modal.reset();
  take_chosen(state, std::move(paths), std::move(then));
}

void take_chooser_step(LauncherState& state, ChooserStep step) {
  auto* open = state.modal ? std::get_if<modal::FileChooser>(&*state.modal) : nullptr;
  if (open == nullptr) return;
  auto next = apply_chooser_step(open->chooser, std::move(step));
  if (next.chosen) return file_chosen(state, std::move(*next.chosen));
  if (!next.look) return;
  state.start_job(chooser_look_failed, [look = std::move(*next.look)](const JobLink& link) {
    post_and_repaint(link, message::ChooserLooked{look_at_disk(look)});
  });
}

void apply_message(LauncherState& state, message::ChooserLooked& m) {
  auto* open = state.modal ? std::get_if<modal::FileChooser>(&*state.modal) : nullptr;
  // The chooser was closed meanwhile: its look has nothing to show.
  if (open == nullptr) return;
  if (auto chosen = apply_chooser_seen(open->chooser, std::move(m.seen)))
    file_chosen(state, std::move(*chosen));
}

}  // namespace loader::app
