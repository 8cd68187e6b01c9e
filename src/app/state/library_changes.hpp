// Changes of the wardrobe's skin and cape libraries (imports, names, what is worn, removals,
// exports) run on jobs, one at a time in the order asked: each starts from the library as the
// changes before it left it, so two asked at once (several files imported together) never both
// start from the same copy and lose one. The window applies each change's answer when it comes:
// the library as the change left it, then what follows in the window (the pick, the notice, the
// face, the roster), and then the next change starts. (The page's own field edits, such as its
// search texts, are something else: see wardrobe_edits.hpp.)
//
//   change_skin_library(state, [file](wardrobe::SkinLibrary& library, const fs::path& home) ->
//   AfterLibraryChange {
//     auto id = wardrobe::import_skin_file(library, home, file);      // on the job
//     if (!id) return change_failed(id.error());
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
#include <string_view>
#include <variant>

#include "app/state/task_message.hpp"
#include "wardrobe/capes.hpp"
#include "wardrobe/skins.hpp"

namespace loader::app {

class LauncherState;

// A change of a copy of the library, on a job. The library functions change the copy only once
// their files are written, so the copy is always what the disk holds; the change returns what
// the window does once the copy is held (empty: nothing more).
using SkinLibraryChange =
    std::function<AfterLibraryChange(wardrobe::SkinLibrary&, const std::filesystem::path& data_home)>;
using CapeLibraryChange =
    std::function<AfterLibraryChange(wardrobe::CapeLibrary&, const std::filesystem::path& data_home)>;

// The library the change under way leaves, told to the window's close as well as sent: a close
// waits for it before it makes the changes still waiting.
struct ChangeUnderWay {
  std::filesystem::path file;  // the library's
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  std::optional<std::variant<wardrobe::SkinLibrary, wardrobe::CapeLibrary>> library;  // none: it failed
};

// The changes asked for and not yet started, and whether one is under way.
struct LibraryChangeQueue {
  std::deque<std::variant<SkinLibraryChange, CapeLibraryChange>> waiting;
  bool running = false;
  std::shared_ptr<ChangeUnderWay> under_way;
  bool busy() const { return running || !waiting.empty(); }
};

// Queues a change of the skin or cape library; it starts once the changes asked before it have
// been applied.
void change_skin_library(LauncherState& state, SkinLibraryChange change);
void change_cape_library(LauncherState& state, CapeLibraryChange change);

// What follows a change that failed: its error as a notice.
AfterLibraryChange change_failed(std::string text);
// The refusal of a file chosen to import, naming the file (several are chosen at once):
// "{file name} was not added. {why}"
std::string not_added(const std::filesystem::path& file, std::string_view why);

// The change under way has ended (its answer applied, or its job failed): the next one starts,
// or, with none left, the game start that waited for them.
void library_change_ended(LauncherState& state);
// A change whose job failed: the reason as a notice, and it has ended.
void library_change_failed(LauncherState& state, std::string text);
// Starts the next change waiting, unless one is under way or a game start writes the library.
void start_next_library_change(LauncherState& state);

void apply_message(LauncherState& state, message::LibraryChanged& m);

// The window's close: the changes still waiting are made on a job, one after another once the
// change under way has ended, from the library it left, so that nothing the player asked for is
// dropped; the close waits for them (a bounded time). What they would show in the window is not
// shown: the window is going.
void finish_library_changes(LauncherState& state);

}  // namespace loader::app
