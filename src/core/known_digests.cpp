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

void KnownDigests::add(const FileIdentity& identity, std::string_view sha256_hex, std::int64_t read_after) {
  if (const auto bytes = sha256_from_hex(sha256_hex)) add(identity, *bytes, read_after);
}

void KnownDigests::add(const FileIdentity& identity, const Sha256Bytes& sha256, std::int64_t read_after) {
  if (identity.ctime_ns >= read_after) return;
  const Key key{identity.device, identity.inode};
  Shard& s = shard(key);
  std::lock_guard lock(s.mu);
  s.map.insert_or_assign(key, Known{identity, sha256});
}

std::optional<std::string> KnownDigests::find(const FileIdentity& identity) const {
  const Key key{identity.device, identity.inode};
  Sha256Bytes found{};
  {
    const Shard& s = shard(key);
    std::shared_lock lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end() || it->second.identity != identity) return std::nullopt;
    found = it->second.sha256;
  }
  return hex_encode(found);
}

std::size_t KnownDigests::size() const {
  std::size_t n = 0;
  for (const Shard& s : shards_) {
    std::shared_lock lock(s.mu);
    n += s.map.size();
  }
  return n;
}

}  // namespace loader::core
