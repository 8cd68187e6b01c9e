// The desktop's own programs: the file chooser (the desktop portal over the session bus, else
// zenity or kdialog) and xdg-open for folders and web pages. Programs are started with an
// argument list, never through a shell.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace loader::platform {

struct FileChooserRequest {
  enum class Kind { Folder, OpenFiles, SaveFile };
  Kind kind = Kind::OpenFiles;
  std::string title{};
  std::string filter_name{};              // with `extensions`; none for a folder
  std::vector<std::string> extensions{};  // without the dot
  std::string file_name{};                // the name a save dialog proposes
  std::optional<std::filesystem::path> start_folder{};
};

// No desktop chooser could be shown (no portal, no zenity or kdialog, or none would start).
struct NoFileChooser {
  std::string reason;
};

// The chosen paths in the dialog's order; empty when the player cancelled. A chosen item that
// is no file on this computer (a network place the desktop offers) is its address as the
// desktop gave it, never an absolute path.
std::expected<std::vector<std::filesystem::path>, NoFileChooser> run_file_chooser(
    const FileChooserRequest& request);

// The argument lists given to the command-line choosers (after the program name).
std::vector<std::string> zenity_arguments(const FileChooserRequest& request);
std::vector<std::string> kdialog_arguments(const FileChooserRequest& request,
                                           const std::filesystem::path& home);
// Their standard output: one path a line, the final newline dropped.
std::vector<std::filesystem::path> chooser_output_paths(std::string_view output);

// Finds an executable file of that name in PATH.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Starts `xdg-open target` without waiting. The caller collects its end (the child's
// destructor waits for it), off any thread that must not wait. A failure to start is
// reported but callers may drop it.
std::expected<ChildProcess, std::string> open_with_default_program(std::string_view target);

// Starts `xdg-open folder` and waits at most `bound` for its answer. Its failure in words when it
// ends unsuccessfully by then (xdg-open's exit 3, "no method available": no program on this
// computer opens folders); when it ended well, nothing; when it still runs (it may run the file
// manager itself, to its end), the opener, for the caller to reap.
std::expected<std::optional<ChildProcess>, std::string> open_folder_with_default_program(
    std::string_view folder, std::chrono::milliseconds bound);
// What xdg-open's exit status says went wrong.
std::string xdg_open_failure(const ExitStatus& status);

}  // namespace loader::platform
