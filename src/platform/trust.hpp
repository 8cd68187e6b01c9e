// Whether only this process's user (and root) can change what lies at a path: every folder on
// the way from the root, every link followed and the entry itself, looked at through folder
// descriptors so that nothing is judged by one name and then used by another. Facts only: the
// store words them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/fd.hpp"

namespace loader::platform {

// Why an entry cannot be relied on.
struct Distrust {
  enum class Why {
    Owner,     // it belongs to another user
    Writable,  // other users may write it (or, a folder, add and remove its entries)
    Unseen,    // it could not be looked at (`error`)
  };
  Why why = Why::Unseen;
  std::filesystem::path path;  // as reached: the links before it followed
  uid_t owner = 0;
  mode_t mode = 0;  // type and permission bits
  std::error_code error;
  friend bool operator==(const Distrust&, const Distrust&) = default;
};

// An entry reached through trusted entries only, held open (O_PATH: neither read nor followed).
struct TrustedEntry {
  UniqueFd fd;
  std::filesystem::path path;  // where it lies, every link on the way followed
  // False when the walk ended early at a missing entry: `fd` and `path` are then the deepest
  // one that exists, the place where the rest would be made.
  bool complete = true;
};

// Walks `path` (made absolute) from the root. Every entry on the way, every link followed and the
// entry at the end must belong to this process's user or to root. A folder on the way may be
// open to other users only when it is sticky (they may then add entries beside ours, but not
// move or remove ours); the entry at the end may not be open at all. Group write counts as
// closed only for the user's own private group (named after the user, the user's primary
// group, no other members, no access list).
std::expected<TrustedEntry, Distrust> open_trusted(const std::filesystem::path& path);

// The same from an entry open_trusted gave, down the relative `rest` (a link leading elsewhere
// is walked from the root). A folder that must not be open to others even when sticky (one
// whose names the launcher makes) is checked as the end of a walk of its own.
std::expected<TrustedEntry, Distrust> open_trusted_at(const TrustedEntry& from,
                                                      const std::filesystem::path& rest);

// The end's rule for the entry `name` of an open folder, not followed when it is a link (whose
// owner alone is judged): none when it is to be trusted, or gone. `path` names it in the answer.
std::optional<Distrust> distrust_at(int folder, const std::string& name, const std::filesystem::path& path);

// The end's rule for an entry already open (`fd`, a folder say), named `path` in the answer.
std::optional<Distrust> distrust_of(int fd, const std::filesystem::path& path);

}  // namespace loader::platform
