#include "app/state/wardrobe_jobs.hpp"

#include <utility>

#include "app/state/launcher_state.hpp"
#include "app/state/overloaded.hpp"
#include "app/state/play_state.hpp"

namespace loader::app {

namespace {

// The job of one edit, on a copy of the library the window holds now.
template <class Library, class Edit>
std::function<void(const JobLink&)> edit_job(const Library& held, Edit edit, std::filesystem::path home) {
  return [library = held, edit = std::move(edit), home = std::move(home)](const JobLink& link) mutable {
    WardrobeEditEnd then = edit(library, home);
    post_and_repaint(link, message::WardrobeEdited{std::move(library), std::move(then)});
  };
}

void start_next_edit(LauncherState& state) {
  WardrobeEditQueue& queue = state.wardrobe.edits;
  if (queue.running || queue.waiting.empty()) return;
  auto edit = std::move(queue.waiting.front());
  queue.waiting.pop_front();
  queue.running = true;
  auto job =
      std::visit(Overloaded{
                     [&](SkinEdit& e) {
                       return edit_job(state.wardrobe.skin_picker.library, std::move(e), state.data_home());
                     },
                     [&](CapeEdit& e) {
                       return edit_job(state.wardrobe.cape_picker.library, std::move(e), state.data_home());
                     },
                 },
                 edit);
  // A job that cannot start fails at once, which ends it and starts the next.
  state.start_job(JobKind::WardrobeEdit, std::move(job));
}

}  // namespace

void edit_skins(LauncherState& state, SkinEdit edit) {
  state.wardrobe.edits.waiting.emplace_back(std::move(edit));
  start_next_edit(state);
}

void edit_capes(LauncherState& state, CapeEdit edit) {
  state.wardrobe.edits.waiting.emplace_back(std::move(edit));
  start_next_edit(state);
}

WardrobeEditEnd edit_failed(std::string text) {
  return [text = std::move(text)](LauncherState& state) mutable {
    state.push_notice(NoticeKind::Error, std::move(text));
  };
}

void wardrobe_edit_ended(LauncherState& state) {
  WardrobeEditQueue& queue = state.wardrobe.edits;
  queue.running = false;
  start_next_edit(state);
  if (!queue.busy() && queue.launch_waiting) {
    message::LaunchReady launch = std::move(*queue.launch_waiting);
    queue.launch_waiting.reset();
    apply_message(state, launch);
  }
}

void apply_message(LauncherState& state, message::WardrobeEdited& m) {
  std::visit(
      Overloaded{
          [&](wardrobe::SkinLibrary& library) { state.wardrobe.skin_picker.library = std::move(library); },
          [&](wardrobe::CapeLibrary& library) { state.wardrobe.cape_picker.library = std::move(library); },
      },
      m.library);
  if (m.then) m.then(state);
  wardrobe_edit_ended(state);
}

}  // namespace loader::app
