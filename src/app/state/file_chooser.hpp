// The window's own file chooser, for a desktop without a chooser of its own: one folder's
// listing (folders first, then the files the filter lets through), the way up, a typed
// location, several files picked at once or one file name to save as. Only this state and its
// moves; the dialog that draws it lives with the other dialogs.
#pragma once

#include <cstddef>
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
};

// A listing stops here; a folder with more shows the first ones and says so.
inline constexpr std::size_t CHOOSER_ENTRY_LIMIT = 5000;
inline constexpr std::size_t CHOOSER_SCAN_LIMIT = 100'000;

// Opens on the request's start folder when it is one, else on `home`, the user's home folder.
FileChooser open_file_chooser(FileDialogRequest request, const std::filesystem::path& home);

// Lists that folder (links resolved first, so a link back to an ancestor lands there rather
// than ever deeper). A folder that cannot be read stays shown empty with the reason.
void enter_folder(FileChooser& chooser, const std::filesystem::path& folder);
void go_to_parent(FileChooser& chooser);
// Goes where the location field points ("~" is the home folder; a relative location is taken
// from the folder shown). A file there: its folder, with that file picked or named.
void go_to_location(FileChooser& chooser);
// A click on an entry: a folder is entered; a file is picked (added to or taken from the
// picks when opening several, the name to save as otherwise).
void click_entry(FileChooser& chooser, std::size_t index);

// What the dialog's main button answers now: the chosen paths, or none while it cannot answer
// (nothing picked, no usable name, or an existing file whose replacement is not confirmed
// yet: then `replace` holds it, and the next confirm answers with it).
std::optional<std::vector<std::filesystem::path>> confirm_choice(FileChooser& chooser);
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
// Applies one step; a confirm that can answer gives the chosen paths.
std::optional<std::vector<std::filesystem::path>> apply_chooser_step(FileChooser& chooser, ChooserStep step);

// The name or text as it can be shown: invalid UTF-8 and control characters become U+FFFD.
std::string displayable(std::string_view text);
// Whether the request's filter lets a file of that name through (no filter: every file).
bool filter_accepts(const FileDialogRequest& request, const std::filesystem::path& name);

}  // namespace loader::app
