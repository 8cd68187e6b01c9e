#include "core/known_digests.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/hex.hpp"

namespace loader::core {

namespace {
std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
}  // namespace

FileIdentity file_identity(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim),
                      nanoseconds(status.st_ctim)};
}

std::optional<FileIdentity> file_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return file_identity(st);
}

std::optional<std::int64_t> change_stamp_now(int folder) {
  struct stat st {};
  if (::fstat(folder, &st) != 0 || ::fchmod(folder, st.st_mode & 07777) != 0 || ::fstat(folder, &st) != 0)
    return std::nullopt;
  return nanoseconds(st.st_ctim);
}

void KnownDigests::add(const FileIdentity& identity, std::string sha256_hex, std::int64_t read_after) {
  const auto bytes = sha256_from_hex(sha256_hex);
  if (!bytes || identity.ctime_ns >= read_after) return;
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
