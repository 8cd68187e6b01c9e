#include "store/data_home.hpp"

#include <cstdlib>

#include "platform/paths.hpp"
#include "platform/remove_tree.hpp"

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

std::expected<void, core::PathError> make_data_folder(const fs::path& home, std::string_view name) {
  const fs::path folder = home / name;
  if (auto foreign = core::foreign_link(folder))
    return std::unexpected(core::PathError{*foreign, folder, "use"});
  if (auto made = platform::make_folders(folder); !made)
    return std::unexpected(core::folder_error(folder, made.error()));
  return {};
}

std::expected<void, core::PathError> ensure_data_dirs(const fs::path& home) {
  for (const char* name : {"versions", "game", "logs", "backups"})
    if (auto made = make_data_folder(home, name); !made) return made;
  return {};
}

}  // namespace loader::store
