// Digests taken earlier in the same run, looked up by file identity: a file that is still the
// same inode with the same size and modification time need not be read again to be checked.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/hex.hpp"

namespace loader::core {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of an open descriptor's file; none when it cannot be examined.
std::optional<FileIdentity> file_identity(int fd);

// Thread-safe. Hard links share an inode, so a file hashed under one name is known under all.
class KnownDigests {
 public:
  // A digest that is not 64 hexadecimal digits is not remembered.
  void add(const FileIdentity& identity, std::string sha256_hex);
  // The digest recorded for exactly this identity (same size and modification time too).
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
  mutable std::mutex mu_;
  std::unordered_map<Key, Known, KeyHash> map_;
};

}  // namespace loader::core
