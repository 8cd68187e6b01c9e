// Digests taken earlier in the same run, looked up by file identity: a file that is still the
// same inode with the same size, modification time and change time need not be read again to be
// checked. The change time is the one no one can set back (a change of content, of times or of
// links moves it to now), so a file rewritten with its old modification time put back is read
// again.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/hex.hpp"

namespace loader::core {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

FileIdentity file_identity(const struct stat& status);
// The identity of an open descriptor's file; none when it cannot be examined.
std::optional<FileIdentity> file_identity(int fd);

// The file system's own time now, as it stamps a change: the open folder's mode is set again (a
// change that leaves it as it was) and its change time read back. A change made to a file of that
// file system from now on is stamped at this time or later, however coarse its times are and
// whichever machine's clock stamps them; so a file whose change time is earlier than this shows
// any such change. None when the folder's mode cannot be set.
std::optional<std::int64_t> change_stamp_now(int folder);

// Thread-safe; the checks of many threads look up at once. Hard links share an inode, so a file
// hashed under one name is known under all.
class KnownDigests {
 public:
  // A digest that is not 64 hexadecimal digits is not remembered. `read_after` is a change stamp
  // (change_stamp_now) taken before the file was read: a file changed at that time or later is
  // not remembered, since a change in the same tick of its clock would leave its identity as it is.
  void add(const FileIdentity& identity, std::string_view sha256_hex, std::int64_t read_after);
  void add(const FileIdentity& identity, const Sha256Bytes& sha256, std::int64_t read_after);
  // The digest recorded for exactly this identity.
  std::optional<std::string> find(const FileIdentity& identity) const;
  std::size_t size() const;

 private:
  struct Key {
    std::uint64_t device;
    std::uint64_t inode;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::uint64_t>{}(k.inode * 0x9E3779B97F4A7C15ull ^ k.device);
    }
  };
  // The digest as its 32 bytes: a version of many files is remembered in little room.
  struct Known {
    FileIdentity identity;
    Sha256Bytes sha256{};
  };
  // Split by inode, so that the threads of a check seldom wait for one another.
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<Key, Known, KeyHash> map;
  };
  static constexpr std::size_t SHARDS = 16;
  const Shard& shard(const Key& key) const { return shards_[KeyHash{}(key) % SHARDS]; }
  Shard& shard(const Key& key) { return shards_[KeyHash{}(key) % SHARDS]; }
  std::array<Shard, SHARDS> shards_;
};

}  // namespace loader::core
