#include "platform/trust.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/paths.hpp"

namespace loader::platform {

namespace fs = std::filesystem;

namespace {

// As the kernel allows in one path.
constexpr int MAX_LINKS = 40;

bool trusted_owner(uid_t uid) {
  return uid == ::geteuid() || uid == 0;
}

// The user's own group, as a user-private-group system makes it: writable by that group is
// writable by the user alone.
bool private_group(gid_t gid) {
  const auto user = password_entry(::geteuid());
  if (!user || user->group != gid) return false;
  const long hint = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    group entry{};
    group* found = nullptr;
    const int err = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == EINTR) continue;
    if (err != 0 || found == nullptr || found->gr_name == nullptr || user->name != found->gr_name)
      return false;
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
      if (user->name != *member) return false;
    return true;
  }
}

// Whether an access list may give write to others than the mode's group shows (its group bits
// are then the list's mask). Not knowing counts as having one.
bool has_access_list(int fd) {
  const std::string at = "/proc/self/fd/" + std::to_string(fd);
  if (::getxattr(at.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return true;
  return errno != ENODATA && errno != ENOTSUP;
}

// `end`: the rule of an entry at the end of a walk (no folder open to others, sticky or not);
// else that of a folder on the way. `fd` is the entry, open as O_PATH, for its access list.
std::optional<Distrust> judge(const struct stat& st, const fs::path& path, bool end, int fd) {
  if (!trusted_owner(st.st_uid)) return Distrust{Distrust::Why::Owner, path, st.st_uid, st.st_mode, {}};
  // A link's own mode means nothing: where it leads is walked in its turn.
  if (S_ISLNK(st.st_mode)) return std::nullopt;
  const mode_t open_bits = st.st_mode & (S_IWGRP | S_IWOTH);
  if (open_bits == 0) return std::nullopt;
  // Others may add entries to a sticky folder, but neither move nor remove ours.
  if (!end && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return std::nullopt;
  if ((open_bits & S_IWOTH) == 0 && private_group(st.st_gid) && !has_access_list(fd)) return std::nullopt;
  return Distrust{Distrust::Why::Writable, path, st.st_uid, st.st_mode, {}};
}

Distrust unseen(const fs::path& path, std::error_code error) {
  return Distrust{Distrust::Why::Unseen, path, 0, 0, error};
}

// The names of a path's steps, without the root and without "." (or the empty last step of a
// path that ends in a separator).
std::deque<std::string> steps_of(const fs::path& path) {
  std::deque<std::string> steps;
  for (const auto& part : path.relative_path())
    if (!part.empty() && part != ".") steps.push_back(part.native());
  return steps;
}

std::expected<TrustedEntry, Distrust> walk(UniqueFd at, fs::path real, std::deque<std::string> steps) {
  int links = 0;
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
    if (!next) {
      if (errno == ENOENT) return TrustedEntry{std::move(at), std::move(real), false};
      return std::unexpected(unseen(path, last_errno()));
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return std::unexpected(unseen(path, last_errno()));
    if (auto distrust = judge(st, path, end, next.get())) return std::unexpected(*distrust);
    if (S_ISLNK(st.st_mode)) {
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
        if (auto distrust = from_root()) return std::unexpected(*distrust);
      }
      continue;
    }
    if (!end && !S_ISDIR(st.st_mode))
      return std::unexpected(unseen(path, std::make_error_code(std::errc::not_a_directory)));
    at = std::move(next);
    real = path;
  }
  return TrustedEntry{std::move(at), std::move(real), true};
}

}  // namespace

std::expected<TrustedEntry, Distrust> open_trusted(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(unseen(path, ec));
  std::deque<std::string> steps = steps_of(absolute);
  UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!root || ::fstat(root.get(), &st) != 0) return std::unexpected(unseen("/", last_errno()));
  if (auto distrust = judge(st, "/", steps.empty(), root.get())) return std::unexpected(*distrust);
  return walk(std::move(root), "/", std::move(steps));
}

std::expected<TrustedEntry, Distrust> open_trusted_at(const TrustedEntry& from, const fs::path& rest) {
  if (rest.is_absolute()) return open_trusted(rest);
  UniqueFd start(::fcntl(from.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!start) return std::unexpected(unseen(from.path, last_errno()));
  if (!from.complete) return TrustedEntry{std::move(start), from.path, false};
  return walk(std::move(start), from.path, steps_of(rest));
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

}  // namespace loader::platform
