#include "platform/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace loader::platform {

namespace {

// Folders of the walk that keep their listing open; deeper ones are closed on the way down and
// found again through ".." on the way up, so a tree of any depth needs at most this many
// descriptors plus two.
constexpr std::size_t KEEP_OPEN = 32;

std::error_code errno_code() {
  return std::error_code(errno, std::generic_category());
}

struct Level {
  dev_t dev;
  ino_t ino;
  std::string name;  // in its parent
  DIR* dir;          // null while closed to bound the descriptors
};

class Walk {
 public:
  ~Walk() {
    for (auto& level : levels_)
      if (level.dir != nullptr) ::closedir(level.dir);
  }

  std::expected<void, std::error_code> run(const std::filesystem::path& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_code());
    if (auto pushed = push(fd, {}); !pushed) return pushed;
    while (!levels_.empty()) {
      Level& current = levels_.back();
      errno = 0;
      const dirent* entry = ::readdir(current.dir);
      if (entry == nullptr) {
        if (errno != 0) return std::unexpected(errno_code());
        if (auto up = leave_empty_folder(root); !up) return up;
        continue;
      }
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (auto done = remove_entry(current, name, entry->d_type); !done) return done;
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
        return std::unexpected(errno_code());
      }
      folder = S_ISDIR(st.st_mode);
    }
    if (!folder) {
      if (::unlinkat(at, name, 0) == 0 || errno == ENOENT) return {};
      if (errno != EISDIR) return std::unexpected(errno_code());
    }
    // An empty folder goes at once; one with entries is entered.
    if (::unlinkat(at, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
    if (errno != ENOTEMPTY && errno != EEXIST) return std::unexpected(errno_code());
    const int child = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) return std::unexpected(errno_code());
    std::string child_name(name);  // `name` lives in the listing that may close now
    if (levels_.size() >= KEEP_OPEN) {
      ::closedir(current.dir);
      current.dir = nullptr;
    }
    return push(child, std::move(child_name));
  }

  // The current folder is empty: remove it from its parent and go on listing the parent.
  std::expected<void, std::error_code> leave_empty_folder(const std::filesystem::path& root) {
    Level& current = levels_.back();
    if (levels_.size() == 1) {
      ::closedir(current.dir);
      levels_.clear();
      if (::rmdir(root.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_code());
      return {};
    }
    Level& parent = levels_[levels_.size() - 2];
    if (parent.dir == nullptr) {
      const int fd = ::openat(::dirfd(current.dir), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return std::unexpected(errno_code());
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
      return std::unexpected(errno_code());
    return {};
  }

  std::vector<Level> levels_;
};

}  // namespace

std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(errno_code());
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_code());
    return {};
  }
  Walk walk;
  return walk.run(path);
}

std::expected<void, std::error_code> make_folders(const std::filesystem::path& path) {
  // The umask narrows it further and is never widened: a chmod after the mkdir would undo a
  // strict one, and would follow a link put in the folder's place meanwhile.
  constexpr mode_t MODE = 0755;
  const std::filesystem::path folder = path.empty() ? std::filesystem::path(".") : path;
  if (::mkdir(folder.c_str(), MODE) == 0) return {};
  const int err = errno;
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  const std::filesystem::path parent = folder.parent_path();
  if (err != ENOENT || parent.empty() || parent == folder)
    return std::unexpected(std::error_code(err, std::generic_category()));
  if (auto made = make_folders(parent); !made) return made;
  return make_folders(folder);
}

std::expected<void, std::error_code> make_own_folder(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    if (auto removed = remove_tree(path); !removed) return removed;
  }
  return make_folders(path);
}

}  // namespace loader::platform
