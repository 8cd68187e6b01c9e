// Whether only this process's user (and root) can change what lies at a path: every folder on
// the way from the root, every link followed and the entry itself, looked at through folder
// descriptors so that nothing is judged by one name and then used by another. Facts only: the
// store words them.
//
// The rule, in one sentence: an entry is the user's alone when its owner is the user or root and
// nobody else may write it; write by a group counts as closed only when that group's one member
// is the user, listed or by primary group; a folder others may write is passed on the way only
// when it is sticky and the next step is the user's; inside a user namespace, an owner it cannot
// map counts as root above the user's home folder. ("The user's" means the user's alone by the
// rule's first clause: the next step may be root's too.)
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fd.hpp"

namespace loader::platform {

// Why an entry cannot be relied on.
struct Distrust {
  enum class Why {
    Owner,     // it belongs to another user
    Hidden,    // the user namespace this runs in cannot map its owner: a sandbox hides who it is
    Unmapped,  // the user namespace this runs in maps no user, or not this one: no owner can be told
    Writable,  // other users may write it (or, a folder, add and remove its entries)
    Unlisted,  // its group may write it, and who is in that group cannot be told (`error`: the
               // password database could not be listed)
    Unseen,    // it could not be looked at (`error`)
  };
  Why why = Why::Unseen;
  std::filesystem::path path;  // as reached: the links before it followed
  uid_t owner = 0;
  mode_t mode = 0;  // type and permission bits
  std::error_code error;
  // Writable: the type of the file system it lies on when that mount's options, not chmod, decide
  // its modes ("vfat", "fuseblk"); empty elsewhere.
  std::string modes_fixed_by;
  friend bool operator==(const Distrust&, const Distrust&) = default;
};

// An entry reached through trusted entries only, held open (O_PATH: neither read nor followed).
struct TrustedEntry {
  UniqueFd fd;
  std::filesystem::path path;  // where it lies, every link on the way followed
  // False when the walk ended early at a missing entry: `fd` and `path` are then the deepest
  // one that exists, the place where the rest would be made.
  bool complete = true;
  // OpenEnd::Tell: the end's own fault when other users may write it (it is still opened).
  std::optional<Distrust> open_end{};
};

// Whether an end that others may write stops the walk, or is opened and told in open_end (for a
// caller that looks on before it refuses, to name every open entry at once).
enum class OpenEnd { Refuse, Tell };

// Walks `path` (made absolute) from the root by the rule above. The entry at the end may not be
// open to others at all, sticky or not, wherever the walk ends (at a link to ".", say).
std::expected<TrustedEntry, Distrust> open_trusted(const std::filesystem::path& path,
                                                   OpenEnd open_end = OpenEnd::Refuse);

// The same from an entry open_trusted gave, down the relative `rest` (a link leading elsewhere
// is walked from the root). A folder that must not be open to others even when sticky (one
// whose names the launcher makes) is checked as the end of a walk of its own.
std::expected<TrustedEntry, Distrust> open_trusted_at(const TrustedEntry& from,
                                                      const std::filesystem::path& rest,
                                                      OpenEnd open_end = OpenEnd::Refuse);

// A folder open_trusted walked to, held for one command: while it lives, a walk to a path below
// `given` (the path that walk was given) goes on from the held folder rather than from the root
// again, as open_trusted_at would. One at a time; a long-lived process (the window) holds none,
// so each of its looks judges the way anew.
class HeldWalk {
 public:
  HeldWalk(std::filesystem::path given, TrustedEntry entry);
  ~HeldWalk();
  HeldWalk(const HeldWalk&) = delete;
  HeldWalk& operator=(const HeldWalk&) = delete;
};

// As open_trusted, making each missing folder on the way (mkdirat from the last folder the walk
// opened, at most 0755 and never wider than the umask allows) and walking on into it, so nothing
// is made through a link another user put in the way. Incomplete only past an entry that is not
// a folder.
std::expected<TrustedEntry, Distrust> make_trusted_folders(const std::filesystem::path& path);

// The end's rule for the entry `name` of an open folder, not followed when it is a link (whose
// owner alone is judged): none when it is to be trusted, or gone. `path` names it in the answer.
std::optional<Distrust> distrust_at(int folder, const std::string& name, const std::filesystem::path& path);

// The end's rule for an entry already open (`fd`, a folder say), named `path` in the answer.
std::optional<Distrust> distrust_of(int fd, const std::filesystem::path& path);

// The user's home folder by the password database (in a user namespace that maps the user from
// another id, that id's); empty when it names none. The folders above it are those a user
// namespace's unmapped owner is taken for root on.
std::filesystem::path password_home_folder();

// Of a /proc/self/mountinfo text, the type of the file system mounted as device `dev` when its
// mount's options fix its modes (FAT, exFAT, NTFS, a FUSE block device, SMB); empty otherwise.
std::string modes_fixed_by_mount(std::string_view mountinfo, dev_t dev);

}  // namespace loader::platform
