#include "app/state/file_dialogs.hpp"

#include <utility>

#include "app/state/launcher_state.hpp"

namespace loader::app {

std::vector<std::filesystem::path> ask_for_paths(LauncherState& state, FileDialogRequest request,
                                                 Action asked_by) {
  if (auto answer = std::exchange(state.chooser_answer, std::nullopt)) return std::move(*answer);
  if (auto chosen = state.desktop().file_dialog(request)) return std::move(*chosen);
  // No chooser of the desktop's: the window shows its own and answers after a later frame.
  state.modal = modal::FileChooser{
      open_file_chooser(std::move(request), state.config().environment.home_folder), std::move(asked_by)};
  return {};
}

}  // namespace loader::app
