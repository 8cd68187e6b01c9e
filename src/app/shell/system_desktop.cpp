#include "app/shell/system_desktop.hpp"

#include "platform/desktop.hpp"

namespace loader::app::shell {

namespace {

platform::FileChooserRequest request_of(platform::FileChooserRequest::Kind kind, std::string_view title,
                                        const DialogFilter* filter) {
  platform::FileChooserRequest request{.kind = kind, .title = std::string(title)};
  if (filter != nullptr) {
    request.filter_name = std::string(filter->name);
    for (auto ext : filter->extensions) request.extensions.emplace_back(ext);
  }
  return request;
}

class SystemDesktop final : public Desktop {
 public:
  SystemDesktop(std::function<void(std::string_view)> clipboard,
                std::function<void(std::string_view)> no_chooser)
      : clipboard_(std::move(clipboard)), no_chooser_(std::move(no_chooser)) {}

  std::optional<std::filesystem::path> choose_folder(
      std::string_view title, const std::optional<std::filesystem::path>& start) override {
    auto request = request_of(platform::FileChooserRequest::Kind::Folder, title, nullptr);
    request.start_folder = start;
    auto chosen = chosen_or_nothing(request);
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
  }
  std::vector<std::filesystem::path> open_files(std::string_view title, const DialogFilter& filter) override {
    return chosen_or_nothing(request_of(platform::FileChooserRequest::Kind::OpenFiles, title, &filter));
  }
  std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view file_name,
                                                 const DialogFilter& filter) override {
    auto request = request_of(platform::FileChooserRequest::Kind::SaveFile, title, &filter);
    request.file_name = std::string(file_name);
    auto chosen = chosen_or_nothing(request);
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
  }
  void open(std::string_view target) override { (void)platform::open_with_default_program(target); }
  void set_clipboard_text(std::string_view text) override {
    if (clipboard_) clipboard_(text);
  }

 private:
  // No chooser could be shown at all: the dialog counts as cancelled, and the window says why.
  std::vector<std::filesystem::path> chosen_or_nothing(const platform::FileChooserRequest& request) {
    auto chosen = platform::run_file_chooser(request);
    if (chosen) return std::move(*chosen);
    if (no_chooser_) no_chooser_(chosen.error().reason);
    return {};
  }

  std::function<void(std::string_view)> clipboard_;
  std::function<void(std::string_view)> no_chooser_;
};

}  // namespace

std::shared_ptr<Desktop> system_desktop(std::function<void(std::string_view)> set_clipboard_text,
                                        std::function<void(std::string_view reason)> no_chooser) {
  return std::make_shared<SystemDesktop>(std::move(set_clipboard_text), std::move(no_chooser));
}

}  // namespace loader::app::shell
