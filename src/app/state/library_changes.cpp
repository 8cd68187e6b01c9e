/*
 * Runs the wardrobe's skin and cape library changes one at a time. Each change asked for is
 * queued, and start_next_change moves the front one onto a job that works on a copy of the library
 * the window holds. The job's answer comes back as a LibraryChanged message: apply_message stores
 * that library and runs what follows it, then library_change_ended clears the running flag and
 * starts the next change. A ChangeUnderWay, shared by the queue and the running job, records how
 * that job ended. At the window's close, finish_library_changes uses it to wait for the running
 * job, then makes every change still waiting on one job, starting from the library the running one
 * left.
 */
#include "app/state/library_changes.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/state/close_writes.hpp"
#include "app/state/file_chooser.hpp"
#include "app/state/jobs.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/overloaded.hpp"

namespace loader::app {

namespace {

// Tells the window's close how the change under way ended.
void tell_close(ChangeUnderWay& under_way,
                std::optional<std::variant<wardrobe::SkinLibrary, wardrobe::CapeLibrary>> library) {
  // The mutex is held while library and ended are both set, so a close waiting on ended_cv never
  // sees ended without the library that goes with it.
  std::lock_guard lock(under_way.mutex);
  under_way.library = std::move(library);
  under_way.ended = true;
  under_way.ended_cv.notify_all();
}

// The job of one change, on a copy of the library the window holds now.
template <class Library, class Change>
std::function<void(const JobLink&)> change_job(const Library& held, Change change, std::filesystem::path home,
                                               std::shared_ptr<ChangeUnderWay> under_way) {
  // The library is captured by value, so the change works on its own copy; the window's library is
  // replaced only when apply_message stores the answer.
  return [library = held, change = std::move(change), home = std::move(home),
          under_way = std::move(under_way)](const JobLink& link) mutable {
    AfterLibraryChange then;
    try {
      // A throwing change still tells the close that it ended, with no library, and the exception
      // is then rethrown so that the job itself fails.
      then = change(library, home);
    } catch (...) {
      tell_close(*under_way, std::nullopt);
      throw;
    }
    // The close is told before the message is posted, so a close waiting on this change can go on
    // from this library even though the window will never apply the message.
    tell_close(*under_way, library);
    post_and_repaint(link, message::LibraryChanged{std::move(library), std::move(then)});
  };
}

void start_next_change(LauncherState& state) {
  LibraryChangeQueue& queue = state.wardrobe.library_changes;
  // A game start selects the character's cape in the library: a change starts from what it left.
  if (queue.running || queue.waiting.empty() || state.play_flow.holds_cape_library()) return;
  auto change = std::move(queue.waiting.front());
  queue.waiting.pop_front();
  // running stays true from here until library_change_ended, and that is what keeps the changes
  // strictly one after another.
  queue.running = true;
  // Each change gets a fresh ChangeUnderWay; the queue keeps it only so that
  // finish_library_changes can find the one running.
  queue.under_way = std::make_shared<ChangeUnderWay>();
  // The library file is recorded so the close can wait on that path's writes.
  queue.under_way->file = std::holds_alternative<SkinLibraryChange>(change)
                              ? wardrobe::skin_library_file(state.data_home())
                              : wardrobe::cape_library_file(state.data_home());
  // Both lambdas return the same std::function type, so std::visit has a single result type
  // whichever alternative the change holds.
  auto job = std::visit(Overloaded{
                            [&](SkinLibraryChange& e) {
                              return change_job(state.wardrobe.skin_picker.library, std::move(e),
                                                state.data_home(), queue.under_way);
                            },
                            [&](CapeLibraryChange& e) {
                              return change_job(state.wardrobe.cape_picker.library, std::move(e),
                                                state.data_home(), queue.under_way);
                            },
                        },
                        change);
  // A job that cannot start fails at once, which ends it and starts the next.
  state.start_job(library_change_failed, std::move(job));
}

}  // namespace

void change_skin_library(LauncherState& state, SkinLibraryChange change) {
  // Queued at the back, so changes start in the order asked. If another change is running,
  // start_next_change does nothing and this one waits for library_change_ended.
  state.wardrobe.library_changes.waiting.emplace_back(std::move(change));
  start_next_change(state);
}

void change_cape_library(LauncherState& state, CapeLibraryChange change) {
  state.wardrobe.library_changes.waiting.emplace_back(std::move(change));
  start_next_change(state);
}

std::string not_added(const std::filesystem::path& file, std::string_view why) {
  return fmt::format("{} was not added. {}", displayable(file.filename().native()), why);
}

AfterLibraryChange change_failed(std::string text) {
  // mutable lets the stored text be moved into the notice rather than copied.
  return [text = std::move(text)](LauncherState& state) mutable {
    state.push_notice(NoticeKind::Error, std::move(text));
  };
}

void library_change_ended(LauncherState& state) {
  // running is cleared first, otherwise start_next_change would return at once. The play flow is
  // told only after the next change, if any, has been started.
  state.wardrobe.library_changes.running = false;
  start_next_change(state);
  state.play_flow.library_settled(state);
}

void library_change_failed(LauncherState& state, std::string text) {
  state.push_notice(NoticeKind::Error, std::move(text));
  library_change_ended(state);
}

void start_next_library_change(LauncherState& state) {
  start_next_change(state);
}

// The library in the answer replaces the picker's library, then the follow-up runs on it (it may
// be empty), and only then does the next change start.
void apply_message(LauncherState& state, message::LibraryChanged& m) {
  std::visit(
      Overloaded{
          [&](wardrobe::SkinLibrary& library) { state.wardrobe.skin_picker.library = std::move(library); },
          [&](wardrobe::CapeLibrary& library) { state.wardrobe.cape_picker.library = std::move(library); },
      },
      m.library);
  if (m.then) m.then(state);
  library_change_ended(state);
}

void finish_library_changes(LauncherState& state) {
  LibraryChangeQueue& queue = state.wardrobe.library_changes;
  // ended turns a ChangeUnderWay into a CloseWrites wait. It blocks until the change reports ended
  // or the deadline passes, and returns whether it ended.
  auto ended = [](std::shared_ptr<ChangeUnderWay> change) {
    return [change](CloseWrites::Clock::time_point deadline) {
      std::unique_lock lock(change->mutex);
      return change->ended_cv.wait_until(lock, deadline, [&] { return change->ended; });
    };
  };
  CloseWrites* close_writes = state.config().close_writes.get();
  // Only a running change still has a job to end; an under_way left over from a finished change is
  // ignored.
  std::shared_ptr<ChangeUnderWay> under_way = queue.running ? queue.under_way : nullptr;
  if (under_way && close_writes) close_writes->add(under_way->file, ended(under_way));
  // With nothing waiting, the close waits only for the running change.
  if (queue.waiting.empty()) return;

  const std::filesystem::path& home = state.data_home();
  auto made = std::make_shared<ChangeUnderWay>();
  // Which libraries the waiting changes touch decides which files the close waits on below.
  bool skins_waiting = false, capes_waiting = false;
  for (const auto& change : queue.waiting)
    (std::holds_alternative<SkinLibraryChange>(change) ? skins_waiting : capes_waiting) = true;
  // The job owns copies of both libraries and takes the whole waiting list, leaving the queue
  // empty, so nothing in the window starts these changes again.
  auto job = [skins = state.wardrobe.skin_picker.library, capes = state.wardrobe.cape_picker.library,
              waiting = std::exchange(queue.waiting, {}), home, under_way, made](const JobLink&) mutable {
    if (under_way) {
      // The waiting changes start from the library the one under way leaves, once it has left
      // it: made from the library as it was before, they would write over its change.
      std::unique_lock lock(under_way->mutex);
      under_way->ended_cv.wait(lock, [&] { return under_way->ended; });
      // A change that failed left no library, so the copies taken from the window stand.
      if (under_way->library)
        std::visit(Overloaded{[&](wardrobe::SkinLibrary& l) { skins = std::move(l); },
                              [&](wardrobe::CapeLibrary& l) { capes = std::move(l); }},
                   *under_way->library);
    }
    // The changes run in queue order on the same copies, so each one builds on the one before it;
    // their follow-ups are discarded.
    for (auto& change : waiting) {
      try {
        std::visit(Overloaded{[&](SkinLibraryChange& e) { (void)e(skins, home); },
                              [&](CapeLibraryChange& e) { (void)e(capes, home); }},
                   change);
      } catch (...) {
        // One change that cannot be made does not keep the next from being made.
      }
    }
    // made reports its end with no library: the close needs to know only that the writes are done.
    tell_close(*made, std::nullopt);
  };
  const bool started = state.start_job(library_change_failed, std::move(job));
  if (!close_writes) return;
  CloseWrites::Wait written = ended(made);
  // If the job never started, the wait answers false at once instead of waiting for an end that
  // cannot come.
  if (!started) written = [](CloseWrites::Clock::time_point) { return false; };
  // Both files share one wait, since one job writes them in turn.
  if (skins_waiting) close_writes->add(wardrobe::skin_library_file(home), written);
  if (capes_waiting) close_writes->add(wardrobe::cape_library_file(home), written);
}

}  // namespace loader::app
