#include "core/folder_copy.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/remove_tree.hpp"

namespace loader::core {

namespace fs = std::filesystem;

namespace {

std::expected<void, std::error_code> replace_file(const fs::path& from, const fs::path& to) {
  // A new file, never the old one opened and truncated: a symbolic or hard link there would
  // carry the copy into someone else's file.
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(to, ec)) && !fs::remove(to, ec) && ec) return std::unexpected(ec);
  fs::copy_file(from, to, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

// Makes `folder` a real folder of our own inside its parent, which must exist: a folder below the
// target is never made with its parents, so a target moved away meanwhile ends the copy rather
// than the copy going on into a tree made anew in the old place.
std::expected<void, std::error_code> make_folder_inside(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    if (auto removed = platform::remove_tree(folder); !removed) return removed;
  }
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

std::expected<void, std::error_code> copy_entries(const fs::path& source, const fs::path& target,
                                                  const FolderCopyPolicy& policy);

}  // namespace

std::expected<void, std::error_code> copy_folder(const fs::path& source, const fs::path& target,
                                                 const FolderCopyPolicy& policy) {
  // Only into a folder of our own: a link standing in the target, at any depth, is replaced,
  // never written through.
  if (auto made = platform::make_own_folder(target); !made) return made;
  return copy_entries(source, target, policy);
}

namespace {

std::expected<void, std::error_code> copy_entries(const fs::path& source, const fs::path& target,
                                                  const FolderCopyPolicy& policy) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(ec);
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const fs::path& from = it->path();
    const fs::path to = target / from.filename();
    auto own = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (fs::is_directory(own)) {
      if (auto made = make_folder_inside(to); !made) return made;
      if (auto copied = copy_entries(from, to, policy); !copied) return copied;
      continue;
    }
    if (policy.other != OtherEntry::PassOn) {
      // A link to a folder would lead out of the source, and a pipe would block the copy.
      auto followed = fs::status(from, ec);
      if (ec || !fs::is_regular_file(followed)) {
        if (policy.other == OtherEntry::Skip) {
          ec.clear();
          continue;
        }
        if (ec) return std::unexpected(ec);
        return std::unexpected(std::make_error_code(fs::is_directory(followed) ? std::errc::is_a_directory
                                                                               : std::errc::not_supported));
      }
    }
    auto copied = policy.copy_file ? policy.copy_file(from, to) : replace_file(from, to);
    if (!copied) return copied;
  }
  if (ec) return std::unexpected(ec);
  return {};
}

}  // namespace

}  // namespace loader::core
