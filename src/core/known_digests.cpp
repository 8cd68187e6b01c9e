#include "core/known_digests.hpp"

#include <sys/stat.h>

namespace loader::core {

std::optional<FileIdentity> file_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void KnownDigests::add(const FileIdentity& identity, std::string sha256_hex) {
  std::lock_guard lock(mu_);
  map_.insert_or_assign(Key{identity.device, identity.inode}, Known{identity, std::move(sha256_hex)});
}

std::optional<std::string> KnownDigests::find(const FileIdentity& identity) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(Key{identity.device, identity.inode});
  if (it == map_.end() || it->second.identity != identity) return std::nullopt;
  return it->second.sha256_hex;
}

std::size_t KnownDigests::size() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

}  // namespace loader::core
