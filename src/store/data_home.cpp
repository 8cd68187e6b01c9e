#include "store/data_home.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/paths.hpp"
#include "platform/remove_tree.hpp"
#include "store/trust.hpp"

namespace loader::store {

namespace fs = std::filesystem;

namespace {
fs::path given_data_home() {
  if (const char* home = std::getenv("REVOVAVOVIV_HOME"); home != nullptr && home[0] != '\0')
    return fs::path(home);
  if (auto base = platform::user_data_folder()) return *base / DATA_HOME_NAME;
  return fs::path(".") / DATA_HOME_NAME;
}

// The path without its "." steps ("/a/./b" is "/a/b"). ".." stays: after a link it does not
// mean the folder before it.
fs::path without_dot_steps(const fs::path& path) {
  fs::path out = path.root_path();
  for (const auto& step : path.relative_path())
    if (step != ".") out /= step;
  return out;
}
}  // namespace

fs::path data_home() {
  fs::path home = given_data_home();
  std::error_code ec;
  // Without a current folder (it was removed) the relative spelling is all there is.
  if (fs::path absolute = fs::absolute(home, ec); !ec) home = std::move(absolute);
  return without_dot_steps(home);
}

std::expected<platform::TrustedEntry, core::PathError> make_data_home(const fs::path& home) {
  auto made = platform::make_trusted_folders(home);
  if (!made) {
    const platform::Distrust& d = made.error();
    if (d.why == platform::Distrust::Why::Unseen) return std::unexpected(core::folder_error(home, d.error));
    return std::unexpected(core::PathError{core::said_error(distrust_fact(d)), home, "create the folder"});
  }
  struct stat st {};
  if (!made->complete || ::fstat(made->fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(core::folder_error(home, std::make_error_code(std::errc::not_a_directory)));
  return std::move(*made);
}

namespace {
// `name` in the data home `held` (named `home` in errors).
std::expected<void, core::PathError> make_folder_in(const fs::path& home, const platform::TrustedEntry& held,
                                                    std::string_view name) {
  const fs::path folder = home / name;
  const std::string entry(name);
  if (auto foreign = core::foreign_link(folder))
    return std::unexpected(core::PathError{*foreign, folder, "use"});
  if (::mkdirat(held.fd.get(), entry.c_str(), 0755) == 0) return {};
  if (errno != EEXIST) return std::unexpected(core::folder_error(folder, platform::last_errno()));
  // A folder, or the player's link to one, is kept as it is.
  struct stat st {};
  if (::fstatat(held.fd.get(), entry.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(core::folder_error(folder, std::make_error_code(std::errc::not_a_directory)));
}
}  // namespace

std::expected<void, core::PathError> make_data_folder(const fs::path& home, std::string_view name) {
  auto made = make_data_home(home);
  if (!made) return std::unexpected(made.error());
  return make_folder_in(home, *made, name);
}

std::expected<void, core::PathError> ensure_data_dirs(const fs::path& home) {
  auto made = make_data_home(home);
  if (!made) return std::unexpected(made.error());
  for (const char* name : {"versions", "game", "logs", "backups"})
    if (auto folder = make_folder_in(home, *made, name); !folder) return folder;
  return {};
}

}  // namespace loader::store
