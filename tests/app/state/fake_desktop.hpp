// A desktop that records what the window asked of it and answers dialogs from a script.
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/state/desktop.hpp"

namespace loader::app::testing {

class FakeDesktop final : public Desktop {
 public:
  struct Dialog {
    std::string kind;  // "folder", "files" or "save"
    std::string title;
    std::string filter;
    std::vector<std::string> extensions;
    std::string file_name;  // or the folder a folder dialog starts in
  };
  std::vector<Dialog> dialogs;
  // Answers, in order; a dialog without an answer is cancelled.
  std::deque<std::vector<std::filesystem::path>> answers;
  // False: a desktop without a chooser of its own, so the window shows its own.
  bool own_dialogs = true;
  std::vector<std::string> opened;
  std::vector<std::string> clipboard;

  std::optional<std::filesystem::path> choose_folder(
      std::string_view title, const std::optional<std::filesystem::path>& start) override {
    dialogs.push_back({"folder", std::string(title), "", {}, start ? start->string() : ""});
    auto chosen = next();
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
  }
  std::vector<std::filesystem::path> open_files(std::string_view title, const DialogFilter& filter) override {
    dialogs.push_back({"files", std::string(title), std::string(filter.name), extensions(filter), ""});
    return next();
  }
  std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view file_name,
                                                 const DialogFilter& filter) override {
    dialogs.push_back(
        {"save", std::string(title), std::string(filter.name), extensions(filter), std::string(file_name)});
    auto chosen = next();
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
  }
  std::optional<std::vector<std::filesystem::path>> file_dialog(const FileDialogRequest& request) override {
    if (own_dialogs) return Desktop::file_dialog(request);
    return std::nullopt;
  }
  void open(std::string_view target) override { opened.emplace_back(target); }
  void set_clipboard_text(std::string_view text) override { clipboard.emplace_back(text); }

 private:
  std::vector<std::filesystem::path> next() {
    if (answers.empty()) return {};
    auto chosen = std::move(answers.front());
    answers.pop_front();
    return chosen;
  }
  static std::vector<std::string> extensions(const DialogFilter& filter) {
    return {filter.extensions.begin(), filter.extensions.end()};
  }
};

}  // namespace loader::app::testing
