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

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool less_by_name(const ChooserEntry& a, const ChooserEntry& b) {
  if (a.folder != b.folder) return a.folder;
  // Letters compare without case first, so "b.png" sits between "A.png" and "C.png".
  auto ka = a.name, kb = b.name;
  std::transform(ka.begin(), ka.end(), ka.begin(), lower);
  std::transform(kb.begin(), kb.end(), kb.begin(), lower);
  if (ka != kb) return ka < kb;
  return a.path.native() < b.path.native();
}

std::string reason_of(const std::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The real folder behind a path: links and "..", "." resolved.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  auto real = fs::canonical(path, ec);
  if (ec) return fs::absolute(path, ec).lexically_normal();
  return real;
}

// A location as the player typed it: "~" or "~/..." from the home folder, a relative one from
// the folder shown.
fs::path location_path(const FileChooser& chooser) {
  std::string_view text = core::trim_white_space(chooser.location);
  if (text == "~") return chooser.home;
  if (text.starts_with("~/")) return chooser.home / fs::path(text.substr(2));
  fs::path typed{std::string(text)};
  if (typed.is_absolute()) return typed;
  return chooser.folder / typed;
}

void list_folder(FileChooser& chooser) {
  chooser.entries.clear();
  chooser.truncated = false;
  chooser.error.reset();
  chooser.replace.reset();
  std::error_code ec;
  fs::directory_iterator it(chooser.folder, fs::directory_options::none, ec);
  if (ec) {
    chooser.error = fmt::format("This folder cannot be read: {}.", reason_of(ec));
    return;
  }
  const bool folders_only = chooser.request.kind == FileDialogRequest::Kind::Folder;
  // Entries the filter leaves out still take time to look at: a huge folder is cut short.
  std::size_t looked_at = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (++looked_at > CHOOSER_SCAN_LIMIT) {
      chooser.truncated = true;
      break;
    }
    const fs::path& path = it->path();
    std::string raw = path.filename().native();
    // Hidden entries stay hidden, as in the desktop's own choosers; a typed location reaches them.
    if (raw.empty() || raw.front() == '.') continue;
    std::error_code kind_ec;
    // Links are followed for what they point at; one that points nowhere is left out.
    bool folder = it->is_directory(kind_ec);
    bool file = !folder && it->is_regular_file(kind_ec);
    if (!folder && (folders_only || !file || !filter_accepts(chooser.request, path))) continue;
    if (chooser.entries.size() == CHOOSER_ENTRY_LIMIT) {
      chooser.truncated = true;
      break;
    }
    chooser.entries.push_back({displayable(raw), path, folder, false});
  }
  if (ec) chooser.error = fmt::format("This folder could not be read to the end: {}.", reason_of(ec));
  std::sort(chooser.entries.begin(), chooser.entries.end(), less_by_name);
}

// The name the save dialog answers with: the filter's extension added when it has none of them.
std::optional<fs::path> save_name(FileChooser& chooser) {
  std::string name{core::trim_white_space(chooser.file_name)};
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
    if (c < 0x20 || c == 0x7F) {
      out += REPLACEMENT;
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      // U+0080 to U+009F: the C1 controls.
      out += REPLACEMENT;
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
  if (ext.size() < 2) return false;
  ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), lower);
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
  fs::path start = request.start && is_folder(*request.start) ? *request.start : home;
  chooser.request = std::move(request);
  enter_folder(chooser, start);
  return chooser;
}

void enter_folder(FileChooser& chooser, const fs::path& folder) {
  chooser.folder = resolved(folder);
  chooser.location = displayable(chooser.folder.native());
  list_folder(chooser);
}

void go_to_parent(FileChooser& chooser) {
  if (chooser.folder.has_parent_path() && chooser.folder.parent_path() != chooser.folder)
    enter_folder(chooser, chooser.folder.parent_path());
}

void go_to_location(FileChooser& chooser) {
  if (core::trim_white_space(chooser.location).empty()) return;
  fs::path target = location_path(chooser);
  if (is_folder(target)) return enter_folder(chooser, target);
  fs::path parent = target.parent_path();
  if (target.has_filename() && is_folder(parent)) {
    std::string name = target.filename().native();
    enter_folder(chooser, parent);
    if (chooser.request.kind == FileDialogRequest::Kind::SaveFile) {
      chooser.file_name = displayable(name);
      return;
    }
    for (auto& entry : chooser.entries)
      if (!entry.folder && entry.path.filename() == name) entry.selected = true;
    return;
  }
  chooser.error = fmt::format("There is no folder at {}.", displayable(target.native()));
}

void click_entry(FileChooser& chooser, std::size_t index) {
  if (index >= chooser.entries.size()) return;
  ChooserEntry& entry = chooser.entries[index];
  if (entry.folder) {
    fs::path next = entry.path;
    return enter_folder(chooser, next);
  }
  switch (chooser.request.kind) {
    case FileDialogRequest::Kind::OpenFiles:
      entry.selected = !entry.selected;
      break;
    case FileDialogRequest::Kind::SaveFile:
      for (auto& other : chooser.entries) other.selected = false;
      entry.selected = true;
      chooser.file_name = entry.name;
      chooser.replace.reset();
      break;
    case FileDialogRequest::Kind::Folder:
      break;
  }
}

bool can_confirm(const FileChooser& chooser) {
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

std::optional<std::vector<fs::path>> confirm_choice(FileChooser& chooser) {
  switch (chooser.request.kind) {
    case FileDialogRequest::Kind::Folder:
      if (chooser.folder.empty()) return std::nullopt;
      return std::vector<fs::path>{chooser.folder};
    case FileDialogRequest::Kind::OpenFiles: {
      std::vector<fs::path> picked;
      for (const auto& entry : chooser.entries)
        if (entry.selected) picked.push_back(entry.path);
      if (picked.empty()) return std::nullopt;
      return picked;
    }
    case FileDialogRequest::Kind::SaveFile: {
      auto name = save_name(chooser);
      if (!name) return std::nullopt;
      fs::path target = chooser.folder / *name;
      if (is_folder(target)) {
        chooser.error = fmt::format("\"{}\" is a folder. Choose another name.", displayable(name->native()));
        return std::nullopt;
      }
      std::error_code ec;
      bool exists = fs::exists(fs::symlink_status(target, ec));
      // An existing file is replaced only once the player said so for this very path.
      if (exists && chooser.replace != target) {
        chooser.replace = target;
        return std::nullopt;
      }
      return std::vector<fs::path>{target};
    }
  }
  return std::nullopt;
}

std::optional<std::vector<fs::path>> apply_chooser_step(FileChooser& chooser, ChooserStep step) {
  namespace cs = chooser_step;
  if (std::holds_alternative<cs::Parent>(step)) {
    go_to_parent(chooser);
  } else if (auto* location = std::get_if<cs::Location>(&step)) {
    chooser.location = std::move(location->text);
    go_to_location(chooser);
  } else if (auto* click = std::get_if<cs::Click>(&step)) {
    if (click->index < chooser.entries.size()) click_entry(chooser, click->index);
  } else if (auto* name = std::get_if<cs::FileName>(&step)) {
    if (name->text != chooser.file_name) {
      chooser.file_name = std::move(name->text);
      chooser.replace.reset();
      chooser.error.reset();
    }
  } else if (std::holds_alternative<cs::KeepFile>(step)) {
    chooser.replace.reset();
  } else if (can_confirm(chooser)) {
    return confirm_choice(chooser);
  }
  return std::nullopt;
}

}  // namespace loader::app
