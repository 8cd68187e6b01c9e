// The wardrobe's edits of its libraries (imports, names, what is worn, removals, exports) run
// on jobs, one at a time in the order asked: each starts from the library as the edits before
// it left it, so two edits asked at once (several files imported together) never both start
// from the same copy and lose one. The window applies each edit's answer when it comes: the
// library as the edit left it, then what follows in the window (the pick, the notice, the face,
// the roster), and then the next edit starts.
//
//   edit_skins(state, [file](wardrobe::SkinLibrary& library, const fs::path& home) -> WardrobeEditEnd {
//     auto id = wardrobe::import_skin_file(library, home, file);      // on the job
//     if (!id) return edit_failed(id.error());
//     return [id = *id](LauncherState& state) { pick_imported_skin(...); };  // in the window
//   });
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "app/state/task_message.hpp"
#include "wardrobe/capes.hpp"
#include "wardrobe/skins.hpp"

namespace loader::app {

class LauncherState;

// An edit of a copy of the library on a job. The library functions change the copy only once
// their files are written, so the copy is always what the disk holds; the edit returns what
// the window does once the copy is held (empty: nothing more).
using SkinEdit =
    std::function<WardrobeEditEnd(wardrobe::SkinLibrary&, const std::filesystem::path& data_home)>;
using CapeEdit =
    std::function<WardrobeEditEnd(wardrobe::CapeLibrary&, const std::filesystem::path& data_home)>;

// The library the edit under way leaves, told to the window's close as well as sent: a close
// waits for it before it makes the edits still waiting.
struct EditUnderWay {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  std::optional<std::variant<wardrobe::SkinLibrary, wardrobe::CapeLibrary>> library;  // none: it failed
};

// The edits asked for and not yet started, and whether one is under way.
struct WardrobeEditQueue {
  std::deque<std::variant<SkinEdit, CapeEdit>> waiting;
  bool running = false;
  std::shared_ptr<EditUnderWay> under_way;
  // A game start that came while edits were under way: the start chooses the character's cape
  // in the cape library, so it waits until the edits before it are written and held.
  std::optional<message::LaunchReady> launch_waiting;
  bool busy() const { return running || !waiting.empty(); }
};

// Queues an edit of the skin or cape library; it starts once the edits asked before it have
// been applied.
void edit_skins(LauncherState& state, SkinEdit edit);
void edit_capes(LauncherState& state, CapeEdit edit);

// What follows an edit that failed: its error as a notice.
WardrobeEditEnd edit_failed(std::string text);

// The edit under way has ended (its answer applied, or its job failed): the next one starts,
// or, with none left, the game start that waited for them.
void wardrobe_edit_ended(LauncherState& state);

void apply_message(LauncherState& state, message::WardrobeEdited& m);

// The window's close: waits (a bounded time) for the edit under way, then makes the edits still
// waiting there and then, one after another, so that nothing the player asked for is dropped.
// What they would show in the window is not shown: the window is going.
void finish_wardrobe_edits(LauncherState& state);

}  // namespace loader::app
