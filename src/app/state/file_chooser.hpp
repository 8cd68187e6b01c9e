// The window's own file chooser, for a desktop without a chooser of its own: one folder's
// listing (folders first, then the files the filter lets through), the way up, a typed
// location, several files picked at once or one file name to save as. Only this state and its
// moves; the dialog that draws it lives with the other dialogs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/state/desktop.hpp"

namespace loader::app {

struct ChooserEntry {
  std::string name;            // as shown: valid UTF-8 without control characters
  std::filesystem::path path;  // the real one
  bool folder = false;
  bool selected = false;
  bool operator==(const ChooserEntry&) const = default;
};

struct FileChooser {
  FileDialogRequest request;
  std::filesystem::path folder;       // the folder listed, links resolved
  std::vector<ChooserEntry> entries;  // folders first, then files; each by name
  bool truncated = false;             // more entries than are listed
  std::optional<std::string> error;   // why the folder or the typed location failed
  std::string location;               // the location field, as the player edits it
  std::string file_name;              // the save dialog's name field
  std::filesystem::path home;         // the user's home folder, which "~" stands for
  // A save over an existing file waits for the player to confirm this path.
  std::optional<std::filesystem::path> replace;
  // Another folder's listing is on its way: the list shows it loading, and what is shown
  // (folder, location, entries) stays the last folder listed until it comes.
  bool listing = false;
  // The looks at the disk asked for; only the newest one's answer is taken.
  std::uint64_t looks = 0;
};

// A look at the disk that a move of the chooser needs, made on a job: a folder to list, a
// typed location to go to, or the file a save would write.
struct ChooserLook {
  enum class Kind : std::uint8_t { Folder, Location, SaveTarget };
  Kind kind = Kind::Folder;
  FileDialogRequest request;   // what a listing lets through
  std::filesystem::path path;  // the folder, the location as a path, or the file to save
  std::uint64_t number = 0;
};

struct FolderListing {
  std::filesystem::path folder;  // links resolved
  std::vector<ChooserEntry> entries;
  bool truncated = false;
  std::optional<std::string> error;  // a folder that cannot be read (to the end)
};

// What a look found.
struct ChooserSeen {
  ChooserLook::Kind kind = ChooserLook::Kind::Folder;
  std::uint64_t number = 0;
  // Folder and Location: the folder listed (none: the location leads nowhere, `error` says so).
  std::optional<FolderListing> listing;
  std::optional<std::string> error;
  // Location: the file it names in the folder listed (its name as it is on disk), and whether
  // a file is there (links followed).
  std::optional<std::string> located_file;
  bool located_is_file = false;
  // SaveTarget: what is at the path.
  std::filesystem::path target;
  bool target_is_folder = false;
  bool target_exists = false;
};

// A listing stops here; a folder with more shows the first ones and says so.
inline constexpr std::size_t CHOOSER_ENTRY_LIMIT = 5000;
inline constexpr std::size_t CHOOSER_SCAN_LIMIT = 100'000;

// Opens on the request's start folder when it is one, else on `home`, the user's home folder.
// Lists that folder: made on a job.
FileChooser open_file_chooser(FileDialogRequest request, const std::filesystem::path& home);

// Lists a folder (links resolved first, so a link back to an ancestor lands there rather than
// ever deeper), or looks where a location or a save leads. Touches the disk: made on a job.
ChooserSeen look_at_disk(const ChooserLook& look);

// Takes a look's answer when it is the newest asked for: a folder that cannot be read stays
// shown empty with the reason; a location that leads nowhere leaves the folder shown and says
// so. A location naming a file that the filter lets through opens it, as Enter on a typed file
// does in a desktop chooser (a save dialog takes its name instead). A save target that may be
// written gives the chosen path; an existing file is asked about first (`replace`), and
// written over on the next confirm of that same path.
std::optional<std::vector<std::filesystem::path>> apply_chooser_seen(FileChooser& chooser, ChooserSeen seen);

// Whether the dialog's main button can answer now (nothing picked, no usable name, or a
// listing on its way: it cannot).
bool can_confirm(const FileChooser& chooser);

// What the dialog's controls ask of it, applied by the dispatcher after the frame.
namespace chooser_step {
struct Parent {
  bool operator==(const Parent&) const = default;
};
// The location field, confirmed.
struct Location {
  std::string text;
  bool operator==(const Location&) const = default;
};
struct Click {
  std::size_t index = 0;
  bool operator==(const Click&) const = default;
};
// The save dialog's name field, changed.
struct FileName {
  std::string text;
  bool operator==(const FileName&) const = default;
};
// "Keep it": the file that exists is not replaced.
struct KeepFile {
  bool operator==(const KeepFile&) const = default;
};
// The main button (or Enter in the name field).
struct Confirm {
  bool operator==(const Confirm&) const = default;
};
}  // namespace chooser_step
using ChooserStep = std::variant<chooser_step::Parent, chooser_step::Location, chooser_step::Click,
                                 chooser_step::FileName, chooser_step::KeepFile, chooser_step::Confirm>;
// What a step leads to: the chosen paths (a confirm that can answer), or a look at the disk to
// make, whose answer apply_chooser_seen takes. Moves within what is listed (picks, the name
// field) are made at once.
struct ChooserNext {
  std::optional<std::vector<std::filesystem::path>> chosen;
  std::optional<ChooserLook> look;
};
// Up goes to the parent of the folder shown; a click on a folder enters it; a location ("~" is
// the home folder, a relative one is taken from the folder shown) goes to a folder, or to the
// folder of a file there, with that file opened or named.
ChooserNext apply_chooser_step(FileChooser& chooser, ChooserStep step);

// The name or text as it can be shown: invalid UTF-8 and control characters become U+FFFD.
std::string displayable(std::string_view text);
// Whether the request's filter lets a file of that name through (no filter: every file).
bool filter_accepts(const FileDialogRequest& request, const std::filesystem::path& name);

}  // namespace loader::app
