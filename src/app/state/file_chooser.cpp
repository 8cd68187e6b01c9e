/*
 * Keeps the built-in file chooser's state and applies its moves. apply_chooser_step makes picks
 * and name edits at once, and for anything that needs the disk returns a ChooserLook stamped with
 * the incremented chooser.looks counter. look_at_disk carries that look out: it lists a folder,
 * resolves a typed location, or inspects a save target. apply_chooser_seen then takes the answer
 * only while its number still equals chooser.looks. While a Folder or Location look is pending,
 * `listing` is set, and both clicks and confirm are refused.
 */
#include "app/state/file_chooser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include "core/text.hpp"

namespace loader::app {

namespace fs = std::filesystem;

namespace {

// Written by displayable in place of each control character.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// ASCII-only and locale-free, so the bytes of multibyte UTF-8 names pass through unchanged.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool less_by_name(const ChooserEntry& a, const ChooserEntry& b) {
  // Folders sort before files: true only when a is a folder and b is not.
  if (a.folder != b.folder) return a.folder;
  // Letters compare without case first, so "b.png" sits between "A.png" and "C.png".
  auto ka = a.name, kb = b.name;
  std::transform(ka.begin(), ka.end(), ka.begin(), lower);
  std::transform(kb.begin(), kb.end(), kb.begin(), lower);
  if (ka != kb) return ka < kb;
  // Names equal after folding fall back to the raw path bytes, keeping the order strict; "Readme"
  // precedes "readme" because 'R' is 0x52 and 'r' is 0x72.
  return a.path.native() < b.path.native();
}

std::string reason_of(const std::error_code& ec) {
  std::string text = ec.message();
  // Capitalises the system message so it reads as a sentence after the colon it is placed behind.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  // A missing or unreadable path yields false through ec instead of throwing.
  return fs::is_directory(path, ec);
}

// The real folder behind a path: links and "..", "." resolved.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  auto real = fs::canonical(path, ec);
  // canonical fails when the path cannot be resolved; the fallback only normalises the text, so
  // "/a/b/../c" becomes "/a/c" without touching links.
  if (ec) return fs::absolute(path, ec).lexically_normal();
  return real;
}

// A location as the player typed it: "~" or "~/..." from the home folder, a relative one from
// the folder shown.
fs::path location_path(const FileChooser& chooser) {
  std::string_view text = core::trim_white_space(chooser.location);
  // Only "~" and "~/" are expanded; "~name" is taken as a relative path under the folder shown.
  if (text == "~") return chooser.home;
  // "~/Pictures" drops its first two characters and becomes home / "Pictures".
  if (text.starts_with("~/")) return chooser.home / fs::path(text.substr(2));
  fs::path typed{std::string(text)};
  if (typed.is_absolute()) return typed;
  return chooser.folder / typed;
}

FolderListing list_folder(const FileDialogRequest& request, const fs::path& folder) {
  FolderListing listing;
  listing.folder = resolved(folder);
  std::error_code ec;
  fs::directory_iterator it(listing.folder, fs::directory_options::none, ec);
  // The resolved folder is still returned, so show_listing displays it empty with the reason.
  if (ec) {
    listing.error = fmt::format("This folder cannot be read: {}.", reason_of(ec));
    return listing;
  }
  const bool folders_only = request.kind == FileDialogRequest::Kind::Folder;
  // Entries the filter leaves out still take time to look at: a huge folder is cut short.
  std::size_t looked_at = 0;
  // increment(ec) ends the loop on a mid-way error, keeping the entries already gathered; the
  // error is added after the loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // This limit counts every entry looked at, hidden and filtered ones included, while
    // CHOOSER_ENTRY_LIMIT counts only kept ones.
    if (++looked_at > CHOOSER_SCAN_LIMIT) {
      listing.truncated = true;
      break;
    }
    const fs::path& path = it->path();
    std::string raw = path.filename().native();
    // Hidden entries stay hidden, as in the desktop's own choosers; a typed location reaches them.
    if (raw.empty() || raw.front() == '.') continue;
    std::error_code kind_ec;
    // Links are followed for what they point at; one that points nowhere is left out.
    bool is_dir = it->is_directory(kind_ec);
    bool file = !is_dir && it->is_regular_file(kind_ec);
    // Folders are always kept; a file needs a file-picking request, a regular file and the
    // filter's approval.
    if (!is_dir && (folders_only || !file || !filter_accepts(request, path))) continue;
    // Checked before the push, so at most CHOOSER_ENTRY_LIMIT entries are kept, and truncated is
    // set only when one more would have been added.
    if (listing.entries.size() == CHOOSER_ENTRY_LIMIT) {
      listing.truncated = true;
      break;
    }
    listing.entries.push_back({displayable(raw), path, is_dir, false});
  }
  if (ec) listing.error = fmt::format("This folder could not be read to the end: {}.", reason_of(ec));
  // Sorting follows collection, so a truncated listing holds the first entries in directory order,
  // not the first by name.
  std::sort(listing.entries.begin(), listing.entries.end(), less_by_name);
  return listing;
}

void show_listing(FileChooser& chooser, FolderListing listing) {
  chooser.folder = std::move(listing.folder);
  chooser.location = displayable(chooser.folder.native());
  chooser.entries = std::move(listing.entries);
  chooser.truncated = listing.truncated;
  chooser.error = std::move(listing.error);
  // A pending overwrite question belonged to the folder shown before.
  chooser.replace.reset();
}

ChooserLook look_for(FileChooser& chooser, ChooserLook::Kind kind, fs::path path) {
  // Save-target looks leave the list usable. Every look increments looks, so any answer still
  // outstanding is dropped.
  if (kind != ChooserLook::Kind::SaveTarget) chooser.listing = true;
  return ChooserLook{kind, chooser.request, std::move(path), ++chooser.looks};
}

// The name the save dialog answers with: the filter's extension added when it has none of them.
std::optional<fs::path> save_name(FileChooser& chooser) {
  std::string name{core::trim_white_space(chooser.file_name)};
  // An empty name fails without an error message.
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." ||
      name == "..") {
    chooser.error = "Give the file a name without \"/\".";
    return std::nullopt;
  }
  fs::path file{name};
  if (!chooser.request.extensions.empty() && !filter_accepts(chooser.request, file))
    file += "." + chooser.request.extensions.front();
  return file;
}

}  // namespace

std::string displayable(std::string_view text) {
  std::string valid = core::lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    auto c = static_cast<unsigned char>(valid[i]);
    // Bytes below 0x20 and DEL are the C0 controls.
    if (c < 0x20 || c == 0x7F) {
      out += REPLACEMENT;
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      // U+0080 to U+009F: the C1 controls.
      out += REPLACEMENT;
      // The control's two UTF-8 bytes (0xC2, then 0x80 to 0x9F) become one replacement, so the
      // continuation byte is skipped.
      ++i;
    } else {
      out += valid[i];
    }
  }
  return out;
}

bool filter_accepts(const FileDialogRequest& request, const fs::path& name) {
  if (request.extensions.empty()) return true;
  std::string ext = name.extension().string();
  // extension() keeps the dot, so a name with no extension, or ending in a bare ".", is refused.
  if (ext.size() < 2) return false;
  ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), lower);
  // Taken by value so lowering the case leaves the request unchanged.
  for (std::string wanted : request.extensions) {
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), lower);
    if (ext == wanted) return true;
  }
  return false;
}

FileChooser open_file_chooser(FileDialogRequest request, const fs::path& home) {
  FileChooser chooser;
  chooser.file_name = request.file_name;
  chooser.home = home;
  // The start folder is used only when it exists as a folder; this first listing is made right
  // here.
  fs::path start = request.start && is_folder(*request.start) ? *request.start : home;
  chooser.request = std::move(request);
  show_listing(chooser, list_folder(chooser.request, start));
  return chooser;
}

ChooserSeen look_at_disk(const ChooserLook& look) {
  using Kind = ChooserLook::Kind;
  ChooserSeen seen;
  seen.kind = look.kind;
  seen.number = look.number;
  switch (look.kind) {
    case Kind::Folder:
      seen.listing = list_folder(look.request, look.path);
      break;
    case Kind::Location:
      // A location naming a folder lists it. Otherwise, for "/home/u/skin.png", "/home/u" is
      // listed and "skin.png" is remembered.
      if (is_folder(look.path)) {
        seen.listing = list_folder(look.request, look.path);
      } else if (look.path.has_filename() && is_folder(look.path.parent_path())) {
        seen.listing = list_folder(look.request, look.path.parent_path());
        seen.located_file = look.path.filename().native();
        std::error_code ec;
        // A missing file reads false here, and apply_chooser_seen reports it.
        seen.located_is_file = fs::is_regular_file(look.path, ec);
      } else {
        seen.error = fmt::format("There is no folder at {}.", displayable(look.path.native()));
      }
      break;
    case Kind::SaveTarget: {
      seen.target = look.path;
      seen.target_is_folder = is_folder(look.path);
      std::error_code ec;
      // symlink_status does not follow links, so a dangling link counts as existing, while
      // is_folder follows links.
      seen.target_exists = fs::exists(fs::symlink_status(look.path, ec));
      break;
    }
  }
  return seen;
}

std::optional<std::vector<fs::path>> apply_chooser_seen(FileChooser& chooser, ChooserSeen seen) {
  // An older look's answer: a newer move has taken the chooser elsewhere.
  if (seen.number != chooser.looks) return std::nullopt;
  if (seen.kind == ChooserLook::Kind::SaveTarget) {
    if (seen.target_is_folder) {
      chooser.error = fmt::format("\"{}\" is a folder. Choose another name.",
                                  displayable(seen.target.filename().native()));
      return std::nullopt;
    }
    // An existing file is replaced only once the player said so for this very path.
    if (seen.target_exists && chooser.replace != seen.target) {
      chooser.replace = seen.target;
      return std::nullopt;
    }
    return std::vector<fs::path>{std::move(seen.target)};
  }
  // Only Folder and Location answers get here; the loading flag is cleared even when the location
  // led nowhere.
  chooser.listing = false;
  if (!seen.listing) {
    chooser.error = std::move(seen.error);
    return std::nullopt;
  }
  // show_listing clears error, so the errors set below are the only ones left shown.
  show_listing(chooser, std::move(*seen.listing));
  if (!seen.located_file) return std::nullopt;
  switch (chooser.request.kind) {
    case FileDialogRequest::Kind::SaveFile:
      // The name is placed in the field, not confirmed.
      chooser.file_name = displayable(*seen.located_file);
      break;
    case FileDialogRequest::Kind::OpenFiles: {
      // A typed file is opened whether or not it is listed (a hidden one is not).
      fs::path file = chooser.folder / *seen.located_file;
      if (!seen.located_is_file)
        chooser.error = fmt::format("There is no file at {}.", displayable(file.native()));
      else if (!filter_accepts(chooser.request, file))
        chooser.error = fmt::format("\"{}\" is not a {} file.", displayable(*seen.located_file),
                                    displayable(chooser.request.filter_name));
      else
        return std::vector<fs::path>{std::move(file)};
      break;
    }
    case FileDialogRequest::Kind::Folder:
      break;
  }
  return std::nullopt;
}

bool can_confirm(const FileChooser& chooser) {
  // A pending listing blocks the button for every kind of request.
  if (chooser.listing) return false;
  switch (chooser.request.kind) {
    case FileDialogRequest::Kind::Folder:
      return !chooser.folder.empty();
    case FileDialogRequest::Kind::OpenFiles:
      return std::any_of(chooser.entries.begin(), chooser.entries.end(),
                         [](const ChooserEntry& e) { return e.selected; });
    case FileDialogRequest::Kind::SaveFile:
      return !core::trim_white_space(chooser.file_name).empty();
  }
  return false;
}

ChooserNext apply_chooser_step(FileChooser& chooser, ChooserStep step) {
  namespace cs = chooser_step;
  using Kind = ChooserLook::Kind;
  ChooserNext next;
  if (std::holds_alternative<cs::Parent>(step)) {
    // A root's parent_path equals itself ("/" gives "/"), so Up at the root makes no look.
    if (chooser.folder.has_parent_path() && chooser.folder.parent_path() != chooser.folder)
      next.look = look_for(chooser, Kind::Folder, chooser.folder.parent_path());
  } else if (auto* location = std::get_if<cs::Location>(&step)) {
    chooser.location = std::move(location->text);
    // A blank location is stored but makes no look.
    if (!core::trim_white_space(chooser.location).empty())
      next.look = look_for(chooser, Kind::Location, location_path(chooser));
  } else if (auto* click = std::get_if<cs::Click>(&step)) {
    // What is listed belongs to the folder shown; while another loads it is not picked from.
    if (click->index < chooser.entries.size() && !chooser.listing) {
      ChooserEntry& entry = chooser.entries[click->index];
      if (entry.folder) {
        next.look = look_for(chooser, Kind::Folder, entry.path);
      } else if (chooser.request.kind == FileDialogRequest::Kind::OpenFiles) {
        entry.selected = !entry.selected;
      } else if (chooser.request.kind == FileDialogRequest::Kind::SaveFile) {
        // A save keeps one selection and mirrors it into the name field.
        for (auto& other : chooser.entries) other.selected = false;
        entry.selected = true;
        chooser.file_name = entry.name;
        chooser.replace.reset();
      }
    }
  } else if (auto* name = std::get_if<cs::FileName>(&step)) {
    if (name->text != chooser.file_name) {
      chooser.file_name = std::move(name->text);
      chooser.replace.reset();
      chooser.error.reset();
      // A save's look under way was for the name before.
      if (!chooser.listing) ++chooser.looks;
    }
  } else if (std::holds_alternative<cs::KeepFile>(step)) {
    chooser.replace.reset();
  } else if (can_confirm(chooser)) {
    switch (chooser.request.kind) {
      case FileDialogRequest::Kind::Folder:
        next.chosen = std::vector<fs::path>{chooser.folder};
        break;
      case FileDialogRequest::Kind::OpenFiles: {
        std::vector<fs::path> picked;
        for (const auto& entry : chooser.entries)
          if (entry.selected) picked.push_back(entry.path);
        next.chosen = std::move(picked);
        break;
      }
      case FileDialogRequest::Kind::SaveFile:
        // Whether the file is there (or is a folder) is looked at on the disk.
        if (auto file = save_name(chooser))
          next.look = look_for(chooser, Kind::SaveTarget, chooser.folder / *file);
        break;
    }
  }
  return next;
}

}  // namespace loader::app
