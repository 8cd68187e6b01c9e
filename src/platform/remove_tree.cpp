#include "platform/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/trust.hpp"

namespace loader::platform {

namespace fs = std::filesystem;

namespace {

// Folders of the walk that keep their listing open; deeper ones are closed on the way down and
// found again through ".." on the way up, so a tree of any depth needs at most this many
// descriptors plus two.
constexpr std::size_t KEEP_OPEN = 32;

std::error_code errno_code() {
  return std::error_code(errno, std::generic_category());
}

std::unexpected<std::error_code> failed() {
  return std::unexpected(errno_code());
}

int open_folder_nofollow(int at, const char* name) {
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

struct Level {
  dev_t dev;
  ino_t ino;
  std::string name;  // in its parent
  DIR* dir;          // null while closed to bound the descriptors
};

// Empties and removes one folder, which `parent` holds under `name`, and which is open as `fd`.
class Walk {
 public:
  explicit Walk(int parent) : parent_(parent) {}
  ~Walk() {
    for (auto& level : levels_)
      if (level.dir != nullptr) ::closedir(level.dir);
  }

  std::expected<void, std::error_code> run(UniqueFd fd, const std::string& name) {
    if (auto pushed = push(fd.release(), name); !pushed) return pushed;
    while (!levels_.empty()) {
      Level& current = levels_.back();
      errno = 0;
      const dirent* entry = ::readdir(current.dir);
      if (entry == nullptr) {
        if (errno != 0) return failed();
        if (auto up = leave_empty_folder(); !up) return up;
        continue;
      }
      const char* entry_name = entry->d_name;
      if (std::strcmp(entry_name, ".") == 0 || std::strcmp(entry_name, "..") == 0) continue;
      if (auto done = remove_entry(current, entry_name, entry->d_type); !done) return done;
    }
    return {};
  }

 private:
  std::expected<void, std::error_code> push(int fd, std::string name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      auto ec = errno_code();
      ::close(fd);
      return std::unexpected(ec);
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      auto ec = errno_code();
      ::close(fd);
      return std::unexpected(ec);
    }
    levels_.push_back(Level{st.st_dev, st.st_ino, std::move(name), dir});
    return {};
  }

  std::expected<void, std::error_code> remove_entry(Level& current, const char* name, unsigned char type) {
    const int at = ::dirfd(current.dir);
    bool folder = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return failed();
      }
      folder = S_ISDIR(st.st_mode);
    }
    if (!folder) {
      if (::unlinkat(at, name, 0) == 0 || errno == ENOENT) return {};
      if (errno != EISDIR) return failed();
    }
    // An empty folder goes at once; one with entries is entered.
    if (::unlinkat(at, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
    if (errno != ENOTEMPTY && errno != EEXIST) return failed();
    const int child = open_folder_nofollow(at, name);
    if (child < 0) return failed();
    std::string child_name(name);  // `name` lives in the listing that may close now
    if (levels_.size() >= KEEP_OPEN) {
      ::closedir(current.dir);
      current.dir = nullptr;
    }
    return push(child, std::move(child_name));
  }

  // The current folder is empty: remove it from its parent and go on listing the parent.
  std::expected<void, std::error_code> leave_empty_folder() {
    Level& current = levels_.back();
    if (levels_.size() == 1) {
      const std::string name = std::move(current.name);
      ::closedir(current.dir);
      levels_.clear();
      if (::unlinkat(parent_, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return failed();
      return {};
    }
    Level& parent = levels_[levels_.size() - 2];
    if (parent.dir == nullptr) {
      const int fd = ::openat(::dirfd(current.dir), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return failed();
      struct stat st {};
      if (::fstat(fd, &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino) {
        // The tree was moved while it was being removed: stop rather than remove elsewhere.
        ::close(fd);
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      parent.dir = ::fdopendir(fd);
      if (parent.dir == nullptr) {
        auto ec = errno_code();
        ::close(fd);
        return std::unexpected(ec);
      }
    }
    const std::string name = std::move(current.name);
    ::closedir(current.dir);
    levels_.pop_back();
    if (::unlinkat(::dirfd(levels_.back().dir), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return failed();
    return {};
  }

  int parent_;
  std::vector<Level> levels_;
};

// The path's parent and last name, for the calls that take a path: "a/b/" and "a/b/." name b.
struct Split {
  fs::path parent;
  std::string name;
};
std::expected<Split, std::error_code> split(const fs::path& path) {
  fs::path p = path.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  const std::string name = p.filename().native();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  fs::path parent = p.parent_path();
  if (parent.empty()) parent = ".";
  return Split{std::move(parent), name};
}

std::expected<UniqueFd, std::error_code> open_path_folder(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return failed();
  return fd;
}

// The names of `path` below `base`, or invalid_argument when it does not lie there.
std::expected<std::vector<std::string>, std::error_code> names_below(const fs::path& base,
                                                                     const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(base.lexically_normal());
  std::vector<std::string> names;
  if (relative.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  for (const auto& part : relative) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    names.push_back(name);
  }
  return names;
}

}  // namespace

bool may_follow_link_at(int at, const std::string& name) {
  struct stat link {};
  if (::fstatat(at, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) return false;
  // The link and the folder it stands in judged as the data home's own entries are.
  return !distrust_at(at, name, name) && !distrust_of(at, ".");
}

std::expected<UniqueFd, std::error_code> open_folder_at(int at, const std::string& name) {
  UniqueFd fd(open_folder_nofollow(at, name.c_str()));
  if (fd) return fd;
  if (errno != ELOOP && errno != ENOTDIR) return failed();
  const int err = errno;
  // Nobody but the player (or root) can swap this link: the folder it stands in is theirs alone.
  if (!may_follow_link_at(at, name)) return std::unexpected(std::error_code(err, std::generic_category()));
  fd.reset(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return failed();
  return fd;
}

std::expected<UniqueFd, std::error_code> open_folder_below(const fs::path& base, const fs::path& path) {
  std::vector<std::string> names;
  if (path.lexically_normal() != base.lexically_normal()) {
    auto below = names_below(base, path);
    if (!below) return std::unexpected(below.error());
    names = std::move(*below);
  }
  auto current = open_path_folder(base.empty() ? fs::path(".") : base);
  if (!current) return current;
  for (const auto& name : names) {
    auto next = open_folder_at(current->get(), name);
    if (!next) return next;
    current = std::move(next);
  }
  return current;
}

std::expected<void, std::error_code> remove_tree_at(int at, const std::string& name) {
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return failed();
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(at, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    if (errno != EISDIR) return failed();
  }
  if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
  if (errno != ENOTEMPTY && errno != EEXIST) return failed();
  UniqueFd fd(open_folder_nofollow(at, name.c_str()));
  if (!fd) {
    // Swapped for a link or a file since it was looked at: that entry goes, never its target.
    if (errno != ELOOP && errno != ENOTDIR) return failed();
    if (::unlinkat(at, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    return failed();
  }
  Walk walk(at);
  return walk.run(std::move(fd), name);
}

std::expected<void, std::error_code> remove_below(const fs::path& base, const fs::path& path) {
  auto parts = split(path);
  if (!parts) return std::unexpected(parts.error());
  // The base itself is never removed through this.
  if (auto below = names_below(base, path); !below || below->empty())
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto parent = open_folder_below(base, parts->parent);
  if (!parent) {
    if (parent.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(parent.error());
  }
  return remove_tree_at(parent->get(), parts->name);
}

std::expected<void, std::error_code> remove_tree(const fs::path& path) {
  auto parts = split(path);
  if (!parts) return std::unexpected(parts.error());
  auto parent = open_path_folder(parts->parent);
  if (!parent) {
    if (parent.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(parent.error());
  }
  return remove_tree_at(parent->get(), parts->name);
}

std::expected<void, std::error_code> make_folders(const fs::path& path) {
  // The umask narrows it further and is never widened: a chmod after the mkdir would undo a
  // strict one, and would follow a link put in the folder's place meanwhile.
  constexpr mode_t MODE = 0755;
  const fs::path folder = path.empty() ? fs::path(".") : path;
  if (::mkdir(folder.c_str(), MODE) == 0) return {};
  const int err = errno;
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  const fs::path parent = folder.parent_path();
  if (err != ENOENT || parent.empty() || parent == folder)
    return std::unexpected(std::error_code(err, std::generic_category()));
  if (auto made = make_folders(parent); !made) return made;
  return make_folders(folder);
}

std::expected<UniqueFd, std::error_code> make_own_folder_at(int at, const std::string& name) {
  // Twice at most: whatever stood in the way is gone after the first round, unless someone
  // puts it back, and then the open's error stands.
  for (int round = 0;; ++round) {
    if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) return failed();
    UniqueFd fd(open_folder_nofollow(at, name.c_str()));
    if (fd) return fd;
    if ((errno != ELOOP && errno != ENOTDIR) || round == 1) return failed();
    if (auto removed = remove_tree_at(at, name); !removed) return std::unexpected(removed.error());
  }
}

std::expected<void, std::error_code> make_own_folder(const fs::path& path) {
  auto parts = split(path);
  if (!parts) return std::unexpected(parts.error());
  if (auto made = make_folders(parts->parent); !made) return made;
  auto parent = open_path_folder(parts->parent);
  if (!parent) return std::unexpected(parent.error());
  auto made = make_own_folder_at(parent->get(), parts->name);
  if (!made) return std::unexpected(made.error());
  return {};
}

}  // namespace loader::platform
