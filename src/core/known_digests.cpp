#include "core/known_digests.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/hex.hpp"

namespace loader::core {

std::optional<FileIdentity> file_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void KnownDigests::add(const FileIdentity& identity, std::string sha256_hex) {
  const auto bytes = sha256_from_hex(sha256_hex);
  if (!bytes) return;
  const Known known{identity, *bytes};
  std::lock_guard lock(mu_);
  map_.insert_or_assign(Key{identity.device, identity.inode}, known);
}

std::optional<std::string> KnownDigests::find(const FileIdentity& identity) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(Key{identity.device, identity.inode});
  if (it == map_.end() || it->second.identity != identity) return std::nullopt;
  return hex_encode(it->second.sha256);
}

std::size_t KnownDigests::size() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

}  // namespace loader::core
