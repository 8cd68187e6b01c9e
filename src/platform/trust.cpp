#include "platform/trust.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.hpp"

namespace loader::platform {

namespace fs = std::filesystem;

namespace {

// As the kernel allows in one path.
constexpr int MAX_LINKS = 40;

// A small /proc file's text, or nothing.
std::optional<std::string> proc_text(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  auto text = read_all(fd.get(), 1 << 16);
  if (!text) return std::nullopt;
  return std::move(*text);
}

struct UidRange {
  uid_t inside = 0, outside = 0, count = 0;
};

// The lines of this process's user namespace map: none outside a user namespace (the first
// one's map is the identity of every id) or when it cannot be read.
std::vector<UidRange> namespace_map() {
  auto map = proc_text("/proc/self/uid_map");
  if (!map) return {};
  std::vector<UidRange> ranges;
  std::istringstream lines(*map);
  std::uint64_t inside = 0, outside = 0, count = 0;
  while (lines >> inside >> outside >> count)
    ranges.push_back({static_cast<uid_t>(inside), static_cast<uid_t>(outside), static_cast<uid_t>(count)});
  if (ranges.size() == 1 && ranges[0].inside == 0 && ranges[0].outside == 0 && ranges[0].count == 4294967295u)
    return {};
  return ranges;
}

// How the kernel shows an id a user namespace cannot map (a boot-time setting: read once).
uid_t overflow_uid() {
  static const uid_t overflow = [] {
    uid_t uid = 65534;
    if (auto text = proc_text("/proc/sys/kernel/overflowuid")) {
      while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
      std::from_chars(text->data(), text->data() + text->size(), uid);
    }
    return uid;
  }();
  return overflow;
}

// Whether this runs in a user namespace that does not map this user: its map still empty
// (`unshare --user` alone), or mapping other ids only (`--map-auto` maps the subordinate ones).
// This process then shows as the overflow user, as every owner outside the map does, so no owner
// can be told from this user.
bool maps_no_user() {
  if (::geteuid() != overflow_uid()) return false;
  const auto map = proc_text("/proc/self/uid_map");
  return map && (map->find_first_not_of(" \n") == std::string::npos || !namespace_map().empty());
}

// This user's home folders by the password database: its own id's and, when the user namespace
// maps it from another id (`unshare -r` makes it root), that one's, which is the last.
std::vector<fs::path> password_homes(const std::vector<UidRange>& map) {
  std::vector<uid_t> users{::geteuid()};
  for (const UidRange& range : map)
    if (users[0] >= range.inside && users[0] - range.inside < range.count &&
        range.outside + (users[0] - range.inside) != users[0])
      users.push_back(range.outside + (users[0] - range.inside));
  std::vector<fs::path> homes;
  for (uid_t uid : users)
    if (const auto user = password_entry(uid); user && !user->home.empty()) homes.push_back(user->home);
  return homes;
}

// Whether `path` lies above the user's home folder (as given and with its links followed), where a
// user namespace's system folders sit.
bool above_home(const fs::path& path, const std::vector<UidRange>& map) {
  auto strictly_above = [&](const fs::path& home) {
    const fs::path rel = home.lexically_normal().lexically_relative(path.lexically_normal());
    return !rel.empty() && rel != "." && *rel.begin() != "..";
  };
  for (const fs::path& home : password_homes(map)) {
    if (strictly_above(home)) return true;
    std::error_code ec;
    const fs::path real = fs::canonical(home, ec);
    if (!ec && strictly_above(real)) return true;
  }
  return false;
}

enum class OwnerIs { Trusted, Other, Hidden, Unmapped };

OwnerIs judge_owner(uid_t uid, const fs::path& path) {
  if (uid == ::geteuid() && maps_no_user()) return OwnerIs::Unmapped;
  if (uid == ::geteuid() || uid == 0) return OwnerIs::Trusted;
  if (uid != overflow_uid()) return OwnerIs::Other;
  // Outside a user namespace the overflow user is a real one.
  const std::vector<UidRange> map = namespace_map();
  if (map.empty()) return OwnerIs::Other;
  return above_home(path, map) ? OwnerIs::Trusted : OwnerIs::Hidden;
}

// Grows `buffer` for the re-entrant password and group calls: false once it is big enough and
// the call still fails.
bool grow(std::vector<char>& buffer, int err) {
  if (err != ERANGE || buffer.size() >= (1u << 20)) return false;
  buffer.resize(buffer.size() * 2);
  return true;
}

// Whether group `gid`'s one member is this user: every user listed in it, and every user whose
// primary group it is (the whole password database is read, as a careful SSH server does for
// the same rule), is this user, and there is one. This user's own primary group is known from
// its own entry, whether or not the database lists its users (a directory service may not); a
// listing that fails tells nothing, so it is the error.
std::expected<bool, std::error_code> group_of_user_alone(gid_t gid) {
  const uid_t self = ::geteuid();
  const auto user = password_entry(self);
  if (!user || user->name.empty()) return false;
  bool member = user->group == gid;
  std::vector<char> buffer(4096);
  for (;;) {
    group entry{};
    group* found = nullptr;
    const int err = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (grow(buffer, err) || err == EINTR) continue;
    if (err != 0 || found == nullptr) return false;
    for (char** listed = found->gr_mem; listed != nullptr && *listed != nullptr; ++listed) {
      if (user->name != *listed) return false;
      member = true;
    }
    break;
  }
  // The enumeration's place is shared by the whole process: one reader at a time.
  static std::mutex enumerating;
  std::lock_guard lock(enumerating);
  ::setpwent();
  bool others = false;
  int failed = 0;
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int err = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (grow(buffer, err)) continue;
    if (err == ENOENT && found == nullptr) break;  // the end
    if (err != 0 || found == nullptr) {
      failed = err != 0 ? err : EIO;
      break;
    }
    if (found->pw_gid != gid) continue;
    if (found->pw_uid != self) {
      others = true;
      break;
    }
    member = true;
  }
  ::endpwent();
  if (others) return false;
  if (failed != 0) return std::unexpected(std::error_code(failed, std::generic_category()));
  return member;
}

// Whether an access list may give write to others than the mode's group shows (its group bits
// are then the list's mask). Not knowing counts as having one.
bool has_access_list(int fd) {
  const std::string at = "/proc/self/fd/" + std::to_string(fd);
  if (::getxattr(at.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return true;
  return errno != ENODATA && errno != ENOTSUP;
}

std::string fixed_modes_of(dev_t dev) {
  auto mountinfo = proc_text("/proc/self/mountinfo");
  return mountinfo ? modes_fixed_by_mount(*mountinfo, dev) : std::string();
}

Distrust unseen(const fs::path& path, std::error_code error) {
  return Distrust{Distrust::Why::Unseen, path, 0, 0, error, {}};
}

// `end`: the rule of an entry at the end of a walk (no folder open to others, sticky or not);
// else that of a folder on the way. `fd` is the entry, open as O_PATH, for its access list.
std::optional<Distrust> judge(const struct stat& st, const fs::path& path, bool end, int fd) {
  switch (judge_owner(st.st_uid, path)) {
    case OwnerIs::Trusted:
      break;
    case OwnerIs::Other:
      return Distrust{Distrust::Why::Owner, path, st.st_uid, st.st_mode, {}, {}};
    case OwnerIs::Hidden:
      return Distrust{Distrust::Why::Hidden, path, st.st_uid, st.st_mode, {}, {}};
    case OwnerIs::Unmapped:
      return Distrust{Distrust::Why::Unmapped, path, st.st_uid, st.st_mode, {}, {}};
  }
  // A link's own mode means nothing: where it leads is walked in its turn.
  if (S_ISLNK(st.st_mode)) return std::nullopt;
  const mode_t open_bits = st.st_mode & (S_IWGRP | S_IWOTH);
  if (open_bits == 0) return std::nullopt;
  // Others may add entries to a sticky folder, but neither move nor remove ours: the walk goes
  // on only to an entry that passes this rule.
  if (!end && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return std::nullopt;
  if ((open_bits & S_IWOTH) == 0 && !has_access_list(fd)) {
    const auto alone = group_of_user_alone(st.st_gid);
    if (alone && *alone) return std::nullopt;
    if (!alone) return Distrust{Distrust::Why::Unlisted, path, st.st_uid, st.st_mode, alone.error(), {}};
  }
  return Distrust{Distrust::Why::Writable, path, st.st_uid, st.st_mode, {}, fixed_modes_of(st.st_dev)};
}

// The names of a path's steps, without the root and without "." (or the empty last step of a
// path that ends in a separator).
std::deque<std::string> steps_of(const fs::path& path) {
  std::deque<std::string> steps;
  for (const auto& part : path.relative_path())
    if (!part.empty() && part != ".") steps.push_back(part.native());
  return steps;
}

enum class Missing { Stop, Make };

// From `at` (judged already) the steps still to take.
std::expected<TrustedEntry, Distrust> walk(UniqueFd at, fs::path real, std::deque<std::string> steps,
                                           OpenEnd open_end, Missing missing) {
  int links = 0;
  std::optional<Distrust> told;
  auto refused_end = [&](const Distrust& d) {
    return d.why != Distrust::Why::Writable || open_end == OpenEnd::Refuse;
  };
  auto from_root = [&]() -> std::optional<Distrust> {
    at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    real = "/";
    struct stat st {};
    if (!at || ::fstat(at.get(), &st) != 0) return unseen(real, last_errno());
    return judge(st, real, steps.empty(), at.get());
  };
  while (!steps.empty()) {
    const std::string name = std::move(steps.front());
    steps.pop_front();
    const bool end = steps.empty();
    const fs::path path = name == ".." ? real.parent_path() : real / name;
    UniqueFd next(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT && missing == Missing::Make) {
      if (::mkdirat(at.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
        return std::unexpected(unseen(path, last_errno()));
      // Whatever stands there now, made here or raced in, is judged as anything met on the way.
      next.reset(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next) {
      if (errno == ENOENT) return TrustedEntry{std::move(at), std::move(real), false, {}};
      return std::unexpected(unseen(path, last_errno()));
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return std::unexpected(unseen(path, last_errno()));
    if (auto distrust = judge(st, path, end, next.get())) {
      if (!end || refused_end(*distrust)) return std::unexpected(*distrust);
      told = std::move(distrust);
    }
    if (S_ISLNK(st.st_mode)) {
      told.reset();
      if (++links > MAX_LINKS)
        return std::unexpected(unseen(path, std::make_error_code(std::errc::too_many_symbolic_link_levels)));
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(next.get(), "", target.data(), target.size());
      if (n < 0) return std::unexpected(unseen(path, last_errno()));
      target.resize(static_cast<std::size_t>(n));
      const fs::path leads_to(target);
      std::deque<std::string> more = steps_of(leads_to);
      steps.insert(steps.begin(), more.begin(), more.end());
      if (leads_to.is_absolute()) {
        if (auto distrust = from_root(); distrust && (!steps.empty() || refused_end(*distrust)))
          return std::unexpected(*distrust);
        else if (distrust)
          told = std::move(distrust);
      } else if (steps.empty()) {
        // A link to "." (or "./") ends the walk in the folder it lies in: judged as an end.
        struct stat here {};
        if (::fstat(at.get(), &here) != 0) return std::unexpected(unseen(real, last_errno()));
        if (auto distrust = judge(here, real, true, at.get())) {
          if (refused_end(*distrust)) return std::unexpected(*distrust);
          told = std::move(distrust);
        }
      }
      continue;
    }
    if (!end && !S_ISDIR(st.st_mode))
      return std::unexpected(unseen(path, std::make_error_code(std::errc::not_a_directory)));
    at = std::move(next);
    real = path;
  }
  return TrustedEntry{std::move(at), std::move(real), true, std::move(told)};
}

// The folder a HeldWalk holds, and the path its walk was given.
struct Held {
  fs::path given;
  TrustedEntry entry;
};
std::mutex held_guard;
std::shared_ptr<const Held> held_walk;

// What is left of `absolute` below the held folder, when it lies there.
std::optional<std::pair<std::shared_ptr<const Held>, fs::path>> below_held(const fs::path& absolute) {
  std::shared_ptr<const Held> held;
  {
    std::lock_guard lock(held_guard);
    held = held_walk;
  }
  // A way up is the kernel's to follow (after a link it leads elsewhere than the spelling says).
  auto up = [](const fs::path& step) { return step == ".."; };
  if (!held || std::ranges::any_of(absolute, up)) return std::nullopt;
  fs::path rest = absolute.lexically_relative(held->given);
  if (rest.empty() || std::ranges::any_of(rest, up)) return std::nullopt;
  return std::pair{std::move(held), std::move(rest)};
}

std::expected<TrustedEntry, Distrust> walk_from_root(const fs::path& path, OpenEnd open_end,
                                                     Missing missing) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(unseen(path, ec));
  if (auto below = below_held(absolute)) {
    const auto& [held, rest] = *below;
    UniqueFd start(::fcntl(held->entry.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!start) return std::unexpected(unseen(held->entry.path, last_errno()));
    return walk(std::move(start), held->entry.path, steps_of(rest), open_end, missing);
  }
  std::deque<std::string> steps = steps_of(absolute);
  UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!root || ::fstat(root.get(), &st) != 0) return std::unexpected(unseen("/", last_errno()));
  if (auto distrust = judge(st, "/", steps.empty(), root.get())) return std::unexpected(*distrust);
  return walk(std::move(root), "/", std::move(steps), open_end, missing);
}

}  // namespace

std::expected<TrustedEntry, Distrust> open_trusted(const fs::path& path, OpenEnd open_end) {
  return walk_from_root(path, open_end, Missing::Stop);
}

std::expected<TrustedEntry, Distrust> make_trusted_folders(const fs::path& path) {
  return walk_from_root(path, OpenEnd::Refuse, Missing::Make);
}

HeldWalk::HeldWalk(fs::path given, TrustedEntry entry) {
  auto held = std::make_shared<const Held>(Held{fs::absolute(given), std::move(entry)});
  std::lock_guard lock(held_guard);
  held_walk = std::move(held);
}

HeldWalk::~HeldWalk() {
  std::lock_guard lock(held_guard);
  held_walk.reset();
}

std::expected<TrustedEntry, Distrust> open_trusted_at(const TrustedEntry& from, const fs::path& rest,
                                                      OpenEnd open_end) {
  if (rest.is_absolute()) return open_trusted(rest, open_end);
  UniqueFd start(::fcntl(from.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!start) return std::unexpected(unseen(from.path, last_errno()));
  if (!from.complete) return TrustedEntry{std::move(start), from.path, false, {}};
  return walk(std::move(start), from.path, steps_of(rest), open_end, Missing::Stop);
}

std::optional<Distrust> distrust_at(int folder, const std::string& name, const fs::path& path) {
  UniqueFd entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!entry || ::fstat(entry.get(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return unseen(path, last_errno());
  }
  return judge(st, path, true, entry.get());
}

std::optional<Distrust> distrust_of(int fd, const fs::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unseen(path, last_errno());
  return judge(st, path, true, fd);
}

fs::path password_home_folder() {
  const std::vector<fs::path> homes = password_homes(namespace_map());
  return homes.empty() ? fs::path() : homes.back();
}

std::string modes_fixed_by_mount(std::string_view mountinfo, dev_t dev) {
  // File systems without Unix modes of their own: their mount's options (umask, uid) give
  // every entry its mode, and chmod changes nothing (or fails).
  static constexpr std::array<std::string_view, 9> FIXED{"vfat",    "msdos", "exfat", "ntfs",        "ntfs3",
                                                         "fuseblk", "cifs",  "smb3",  "fuse.ntfs-3g"};
  const std::string device = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
    std::istringstream fields(line);
    std::string id, parent, numbers;
    if (!(fields >> id >> parent >> numbers) || numbers != device) continue;
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream after(line.substr(dash + 3));
    std::string type;
    if (!(after >> type)) continue;
    for (std::string_view fixed : FIXED)
      if (type == fixed) return type;
    return {};
  }
  return {};
}

}  // namespace loader::platform
