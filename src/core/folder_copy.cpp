#include "core/folder_copy.hpp"

namespace loader::core {

namespace fs = std::filesystem;

namespace {

std::expected<void, std::error_code> replace_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(to, ec))) fs::remove(to, ec);
  ec.clear();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

}  // namespace

std::expected<void, std::error_code> copy_folder(const fs::path& source, const fs::path& target,
                                                 const FolderCopyPolicy& policy) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(ec);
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
