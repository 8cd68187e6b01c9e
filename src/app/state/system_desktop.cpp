#include "app/state/system_desktop.hpp"

#include <new>

#include "core/worker_pool.hpp"
#include "platform/desktop.hpp"

namespace loader::app {

namespace {

platform::FileChooserRequest platform_request(const FileDialogRequest& request) {
  using Kind = platform::FileChooserRequest::Kind;
  Kind kind = Kind::OpenFiles;
  if (request.kind == FileDialogRequest::Kind::Folder) kind = Kind::Folder;
  if (request.kind == FileDialogRequest::Kind::SaveFile) kind = Kind::SaveFile;
  return {.kind = kind,
          .title = request.title,
          .filter_name = request.filter_name,
          .extensions = request.extensions,
          .file_name = request.file_name,
          .start_folder = request.start};
}

FileDialogRequest request_of(FileDialogRequest::Kind kind, std::string_view title,
                             const DialogFilter* filter) {
  FileDialogRequest request{.kind = kind, .title = std::string(title)};
  if (filter != nullptr) {
    request.filter_name = std::string(filter->name);
    for (auto ext : filter->extensions) request.extensions.emplace_back(ext);
  }
  return request;
}

std::optional<std::filesystem::path> first(std::optional<std::vector<std::filesystem::path>> chosen) {
  if (!chosen || chosen->empty()) return std::nullopt;
  return std::move(chosen->front());
}

// How long an opener that has not ended is waited for before the folder counts as shown: it may
// run the file manager itself until that closes.
constexpr std::chrono::milliseconds OPENER_ANSWER{3'000};

// Reaped on the pool, so the window never waits for the opener; without a thread to be had the
// child stays unreaped until the launcher ends rather than block the window.
void reap_later(platform::ChildProcess opener) {
  auto* held = new (std::nothrow) platform::ChildProcess(std::move(opener));
  if (held == nullptr) return;
  (void)core::shared_thread_pool().submit([held] {
    (void)held->wait();
    delete held;
  });
}

class SystemDesktop final : public Desktop {
 public:
  explicit SystemDesktop(std::function<void(std::string_view)> clipboard)
      : clipboard_(std::move(clipboard)) {}

  std::optional<std::vector<std::filesystem::path>> file_dialog(const FileDialogRequest& request) override {
    auto chosen = platform::run_file_chooser(platform_request(request));
    if (!chosen) return std::nullopt;
    return std::move(*chosen);
  }

  std::optional<std::filesystem::path> choose_folder(
      std::string_view title, const std::optional<std::filesystem::path>& start) override {
    auto request = request_of(FileDialogRequest::Kind::Folder, title, nullptr);
    request.start = start;
    return first(file_dialog(request));
  }
  std::vector<std::filesystem::path> open_files(std::string_view title, const DialogFilter& filter) override {
    return file_dialog(request_of(FileDialogRequest::Kind::OpenFiles, title, &filter))
        .value_or(std::vector<std::filesystem::path>{});
  }
  std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view file_name,
                                                 const DialogFilter& filter) override {
    auto request = request_of(FileDialogRequest::Kind::SaveFile, title, &filter);
    request.file_name = std::string(file_name);
    return first(file_dialog(request));
  }
  void open(std::string_view target) override {
    auto opener = platform::open_with_default_program(target);
    if (opener) reap_later(std::move(*opener));
  }
  // Called on a job: the opener's answer is waited for a moment, so that one that cannot open
  // folders at all is told.
  std::expected<void, std::string> show_folder(std::string_view folder) override {
    auto opened = platform::open_folder_with_default_program(folder, OPENER_ANSWER);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (*opened) reap_later(std::move(**opened));
    return {};
  }
  void set_clipboard_text(std::string_view text) override {
    if (clipboard_) clipboard_(text);
  }

 private:
  std::function<void(std::string_view)> clipboard_;
};

}  // namespace

std::shared_ptr<Desktop> system_desktop(std::function<void(std::string_view)> set_clipboard_text) {
  return std::make_shared<SystemDesktop>(std::move(set_clipboard_text));
}

}  // namespace loader::app
