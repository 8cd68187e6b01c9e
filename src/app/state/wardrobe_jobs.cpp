/*
 * Runs the wardrobe's library edits one at a time. edit_skins and edit_capes queue an edit, and
 * start_next_edit starts the front one only while none runs, handing its job a copy of the
 * picker's library. The job edits that copy, records the outcome in the shared EditUnderWay, and
 * posts WardrobeEdited. Applying that message installs the copy, runs the edit's follow-up and
 * calls wardrobe_edit_ended, which starts the next edit or releases a game start that waited. At
 * close, finish_wardrobe_edits waits a bounded time for the running edit, then makes the waiting
 * edits directly.
 */
#include "app/state/wardrobe_jobs.hpp"

#include <utility>

#include "app/state/jobs.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/overloaded.hpp"
#include "app/state/play_state.hpp"

namespace loader::app {

namespace {

// Tells the window's close how the edit under way ended.
void tell_close(EditUnderWay& under_way,
                std::optional<std::variant<wardrobe::SkinLibrary, wardrobe::CapeLibrary>> library) {
  // Under the lock, library and ended change together for the waiter in finish_wardrobe_edits.
  // ended is set even with no library, so a close never waits out the whole bound for an edit that
  // failed.
  std::lock_guard lock(under_way.mutex);
  under_way.library = std::move(library);
  under_way.ended = true;
  under_way.ended_cv.notify_all();
}

// The job of one edit, on a copy of the library the window holds now.
template <class Library, class Edit>
std::function<void(const JobLink&)> edit_job(const Library& held, Edit edit, std::filesystem::path home,
                                             std::shared_ptr<EditUnderWay> under_way) {
  // The library is captured by value, so the job edits its own copy; the window's library changes
  // only when WardrobeEdited replaces it.
  return [library = held, edit = std::move(edit), home = std::move(home),
          under_way = std::move(under_way)](const JobLink& link) mutable {
    WardrobeEditEnd then;
    try {
      then = edit(library, home);
    } catch (...) {
      // On a throw the close learns there is no new library and keeps the window's own. The
      // exception is rethrown so the job still ends as failed.
      tell_close(*under_way, std::nullopt);
      throw;
    }
    // The close is told before the message is posted: if the window closes before the message is
    // applied, the waiting edits still start from this edit's result.
    tell_close(*under_way, library);
    post_and_repaint(link, message::WardrobeEdited{std::move(library), std::move(then)});
  };
}

void start_next_edit(LauncherState& state) {
  WardrobeEditQueue& queue = state.wardrobe.edits;
  // With one edit at a time, each starts from the library the previous one left, because that
  // edit's message is applied before wardrobe_edit_ended calls this again.
  if (queue.running || queue.waiting.empty()) return;
  auto edit = std::move(queue.waiting.front());
  queue.waiting.pop_front();
  queue.running = true;
  // Each edit gets a fresh EditUnderWay shared with its job, so a close waits only on the edit
  // running now.
  queue.under_way = std::make_shared<EditUnderWay>();
  auto job = std::visit(Overloaded{
                            [&](SkinEdit& e) {
                              return edit_job(state.wardrobe.skin_picker.library, std::move(e),
                                              state.data_home(), queue.under_way);
                            },
                            [&](CapeEdit& e) {
                              return edit_job(state.wardrobe.cape_picker.library, std::move(e),
                                              state.data_home(), queue.under_way);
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
  // running is cleared first so start_next_edit can take the next waiting edit. The held game
  // start goes ahead only when busy() is false: nothing running and nothing waiting.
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
  // An empty follow-up means the edit has nothing more to do in the window.
  if (m.then) m.then(state);
  wardrobe_edit_ended(state);
}

void finish_wardrobe_edits(LauncherState& state) {
  WardrobeEditQueue& queue = state.wardrobe.edits;
  // With nothing waiting, the close returns at once and does not wait for the edit under way.
  if (queue.waiting.empty()) return;
  wardrobe::SkinLibrary skins = state.wardrobe.skin_picker.library;
  wardrobe::CapeLibrary capes = state.wardrobe.cape_picker.library;
  // A running edit's library is newer than the picker's, so once it ends, its result replaces the
  // matching copy. An empty result means it failed, and the picker's copy stays.
  if (queue.running && queue.under_way) {
    EditUnderWay& under_way = *queue.under_way;
    std::unique_lock lock(under_way.mutex);
    // An edit still writing after the bound may yet change the files: the waiting ones, made
    // from the library as it was before, would write over that.
    if (!under_way.ended_cv.wait_for(lock, JOB_STOP_LIMIT, [&] { return under_way.ended; })) return;
    if (under_way.library)
      std::visit(Overloaded{[&](wardrobe::SkinLibrary& l) { skins = std::move(l); },
                            [&](wardrobe::CapeLibrary& l) { capes = std::move(l); }},
                 *under_way.library);
  }
  const std::filesystem::path& home = state.data_home();
  // std::exchange empties the queue while the loop takes its edits. Each follow-up is discarded,
  // because nothing is shown in a closing window.
  for (auto& edit : std::exchange(queue.waiting, {})) {
    try {
      std::visit(
          Overloaded{[&](SkinEdit& e) { (void)e(skins, home); }, [&](CapeEdit& e) { (void)e(capes, home); }},
          edit);
    } catch (...) {
      // One edit that cannot be made does not keep the next from being made.
    }
  }
}

}  // namespace loader::app
