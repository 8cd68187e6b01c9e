/*
 * Opens web addresses and folders for the player through a Desktop, and turns a file dialog
 * request into the Desktop's own dialogs. Every address passes link_allowed, a prefix test against
 * the allow-list, before it is opened, whether directly or on a job. A folder is created, made
 * absolute and checked to be a folder before it is shown; on a job, a failure comes back as a
 * JobFailed message shown as a notice. InertDesktop answers every dialog with nothing chosen.
 */
#include "app/state/links.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "app/state/job_failure.hpp"
#include "app/state/launcher_state.hpp"
#include "platform/remove_tree.hpp"

namespace loader::app {

// A prefix match only: an address equal to a prefix passes, and an empty address matches no
// prefix.
bool link_allowed(std::string_view address) {
  for (std::string_view prefix : LINK_ALLOW_LIST)
    if (address.starts_with(prefix)) return true;
  return false;
}

void open_link(Desktop& desktop, std::string_view address) {
  if (link_allowed(address)) desktop.open(address);
}

std::expected<void, std::string> open_folder(Desktop& desktop, const std::filesystem::path& folder) {
  // The folder is created first. A creation failure is kept and reported only if no folder is
  // there afterwards.
  const auto made = platform::make_folders(folder);
  std::error_code ec;
  // A relative path would be read against the opener's own working folder.
  auto absolute = std::filesystem::absolute(folder, ec);
  if (ec)
    return std::unexpected(
        fmt::format("The folder {} could not be opened ({}).", folder.string(), ec.message()));
  // Whatever is there now that is not a folder (a file, a link to one) is not shown: the
  // file manager would open, or run, the file instead.
  if (!std::filesystem::is_directory(absolute, ec)) {
    // taken means something occupies the path, even a dangling link, since symlink_status does not
    // follow links. If taken, or if creation succeeded, the reason is "something else is in its
    // place"; otherwise it is the creation's own error.
    const bool taken = std::filesystem::exists(std::filesystem::symlink_status(absolute, ec));
    return std::unexpected(
        fmt::format("The folder {} could not be opened ({}).", absolute.string(),
                    taken || made ? std::string("something else is in its place") : made.error().message()));
  }
  if (auto shown = desktop.show_folder(absolute.string()); !shown)
    return std::unexpected(
        fmt::format("The folder {} could not be opened ({}).", absolute.string(), shown.error()));
  return {};
}

void open_link_on_job(LauncherState& state, std::string address) {
  // Checked before the job is started, so a refused address never starts one.
  if (!link_allowed(address)) return;
  // The job captures the desktop handle and the address by value and does not reach into the
  // state.
  state.start_job(show_as_notice, [desktop = state.desktop_handle(),
                                   address = std::move(address)](const JobLink&) { desktop->open(address); });
}

void open_folder_on_job(LauncherState& state, std::filesystem::path folder) {
  // The press is answered at once: the file manager takes its time to show.
  state.push_notice(NoticeKind::Information, fmt::format("Opening {} in the file manager.", folder.string()));
  state.start_job(show_as_notice,
                  [desktop = state.desktop_handle(), folder = std::move(folder)](const JobLink& link) {
                    // Only a failure is reported from the job: the opening was already told by the
                    // notice above.
                    if (auto opened = open_folder(*desktop, folder); !opened)
                      post_and_repaint(link, message::JobFailed{show_as_notice, std::move(opened.error())});
                  });
}

}  // namespace loader::app

namespace loader::app {

std::optional<std::filesystem::path> InertDesktop::choose_folder(
    std::string_view, const std::optional<std::filesystem::path>&) {
  return std::nullopt;
}

std::vector<std::filesystem::path> InertDesktop::open_files(std::string_view, const DialogFilter&) {
  return {};
}

std::optional<std::filesystem::path> InertDesktop::save_file(std::string_view, std::string_view,
                                                             const DialogFilter&) {
  return std::nullopt;
}

// request.start goes only to the folder chooser and file_name only to the save dialog. A cancelled
// dialog gives an empty list; this function never returns nullopt.
std::optional<std::vector<std::filesystem::path>> Desktop::file_dialog(const FileDialogRequest& request) {
  std::vector<std::string_view> extensions(request.extensions.begin(), request.extensions.end());
  DialogFilter filter{request.filter_name, std::move(extensions)};
  std::vector<std::filesystem::path> chosen;
  switch (request.kind) {
    case FileDialogRequest::Kind::Folder:
      if (auto folder = choose_folder(request.title, request.start)) chosen.push_back(std::move(*folder));
      break;
    case FileDialogRequest::Kind::OpenFiles:
      chosen = open_files(request.title, filter);
      break;
    case FileDialogRequest::Kind::SaveFile:
      if (auto file = save_file(request.title, request.file_name, filter)) chosen.push_back(std::move(*file));
      break;
  }
  return chosen;
}

std::shared_ptr<Desktop> inert_desktop() {
  return std::make_shared<InertDesktop>();
}

}  // namespace loader::app
