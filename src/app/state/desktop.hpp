// What the window asks of the desktop around it: file dialogs, opening folders and web pages
// in the user's programs, and the clipboard. One interface, so the actions run headless in
// tests with a fake and the program uses the desktop's own choosers and xdg-open.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loader::app {

// A file dialog's filter: its name and the extensions it shows (without the dot).
struct DialogFilter {
  std::string_view name;
  std::vector<std::string_view> extensions;
};

// One file dialog, whoever shows it: the desktop's own chooser or the window's.
struct FileDialogRequest {
  enum class Kind : std::uint8_t { Folder, OpenFiles, SaveFile };
  Kind kind = Kind::OpenFiles;
  std::string title{};
  std::string filter_name{};              // with `extensions`; none for a folder
  std::vector<std::string> extensions{};  // without the dot
  std::string file_name{};                // the name a save dialog proposes
  std::optional<std::filesystem::path> start{};
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The dialogs are modal: the window waits while one is open. A cancelled dialog gives none
  // (or no files). A folder dialog starts in `start` when given, else where the desktop
  // puts it.
  virtual std::optional<std::filesystem::path> choose_folder(
      std::string_view title, const std::optional<std::filesystem::path>& start = std::nullopt) = 0;
  virtual std::vector<std::filesystem::path> open_files(std::string_view title,
                                                        const DialogFilter& filter) = 0;
  virtual std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view file_name,
                                                         const DialogFilter& filter) = 0;

  // The request through the desktop's own dialog: the chosen paths (empty when cancelled),
  // or none when the desktop has no dialog of its own to show, so the window shows its own
  // chooser. By default one of the three dialogs above.
  virtual std::optional<std::vector<std::filesystem::path>> file_dialog(const FileDialogRequest& request);

  // Hands a folder path or a web address to the user's default program and returns at once;
  // whether that program starts or fails is not reported.
  virtual void open(std::string_view target) = 0;
  // Hands a folder to the file manager: the failure in words when the desktop says at once that
  // nothing opens it (no program opens folders), else success. By default as `open`.
  virtual std::expected<void, std::string> show_folder(std::string_view folder) {
    open(folder);
    return {};
  }

  virtual void set_clipboard_text(std::string_view text) = 0;
};

// A desktop where every dialog is cancelled and nothing opens: for a state without a window, and
// the base of one that only takes note of what it is asked.
class InertDesktop : public Desktop {
 public:
  std::optional<std::filesystem::path> choose_folder(std::string_view,
                                                     const std::optional<std::filesystem::path>&) override;
  std::vector<std::filesystem::path> open_files(std::string_view, const DialogFilter&) override;
  std::optional<std::filesystem::path> save_file(std::string_view, std::string_view,
                                                 const DialogFilter&) override;
  void open(std::string_view) override {}
  void set_clipboard_text(std::string_view) override {}
};
std::shared_ptr<Desktop> inert_desktop();

}  // namespace loader::app
