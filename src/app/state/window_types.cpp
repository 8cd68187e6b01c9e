/*
 * Maps a start-page name to a Page, and identifies a folder by its device and inode numbers.
 */
#include "app/state/window_types.hpp"

#include <sys/stat.h>

#include <string_view>

namespace loader::app {

Page start_page_from(const char* value) {
  if (value == nullptr) return Page::Home;
  std::string_view v(value);
  if (v == "characters") return Page::Characters;
  if (v == "wardrobe" || v == "skins" || v == "capes") return Page::Wardrobe;
  if (v == "settings") return Page::Settings;
  if (v == "about") return Page::About;
  return Page::Home;
}

std::optional<FolderIdentity> folder_identity(const std::filesystem::path& folder) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link is identified itself; any failure gives none.
  if (::lstat(folder.c_str(), &st) != 0) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace loader::app
