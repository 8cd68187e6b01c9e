#include "core/folder_copy.hpp"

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

}  // namespace

std::expected<void, std::error_code> copy_folder(const fs::path& source, const fs::path& target,
                                                 const FolderCopyPolicy& policy) {
  // Only into a folder of our own: a link standing in the target, at any depth, is replaced,
  // never written through.
  if (auto made = platform::make_own_folder(target); !made) return made;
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
      if (auto copied = copy_folder(from, to, policy); !copied) return copied;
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

}  // namespace loader::core
