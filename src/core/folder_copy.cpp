#include "core/folder_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/remove_tree.hpp"

namespace loader::core {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::error_code> failed() {
  return std::unexpected(platform::last_errno());
}

// The names of an open folder, read through a descriptor of its own so that `folder` stays
// usable (and its position untouched) for the calls relative to it.
std::expected<std::vector<std::string>, std::error_code> list_names(int folder) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return failed();
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    auto ec = platform::last_errno();
    ::close(listing);
    return std::unexpected(ec);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(std::error_code(err, std::generic_category()));
  return names;
}

std::error_code kind_error(mode_t mode) {
  return S_ISDIR(mode) ? std::make_error_code(std::errc::is_a_directory) : not_a_regular_file();
}

// Copies the bytes from `in` to `out`: the kernel's copy first (it may share blocks on file
// systems that can), read and write where it cannot.
std::expected<void, std::error_code> copy_bytes(int in, int out, std::uint64_t size,
                                                const std::function<void(std::uint64_t)>& on_bytes) {
  constexpr std::size_t CHUNK = 1 << 20;
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, CHUNK * 8, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Another file system, or one that cannot: the plain road below, from where this stopped.
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
          errno == EPERM)
        break;
      return failed();
    }
    if (n == 0) {
      // Some files read short this way but not by read(2) (the size a file system reports may
      // be 0): what is left, if anything, goes the plain road.
      if (copied >= size) return {};
      break;
    }
    copied += static_cast<std::uint64_t>(n);
    if (on_bytes) on_bytes(static_cast<std::uint64_t>(n));
  }
  std::vector<char> buffer(CHUNK);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed();
    }
    if (n == 0) return {};
    if (auto written = platform::write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        !written)
      return written;
    if (on_bytes) on_bytes(static_cast<std::uint64_t>(n));
  }
}

std::expected<void, std::error_code> copy_entries(int source, int target, const FolderCopyPolicy& policy);

std::expected<void, std::error_code> copy_into_new_folder(int source, int target_parent,
                                                          const std::string& name,
                                                          const FolderCopyPolicy& policy) {
  auto made = platform::make_own_folder_at(target_parent, name);
  if (!made) return std::unexpected(made.error());
  return copy_entries(source, made->get(), policy);
}

std::expected<void, std::error_code> copy_entries(int source, int target, const FolderCopyPolicy& policy) {
  auto names = list_names(source);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    struct stat own {};
    if (::fstatat(source, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since the listing
      return failed();
    }
    if (S_ISDIR(own.st_mode)) {
      platform::UniqueFd folder(
          ::openat(source, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder) return failed();
      if (auto copied = copy_into_new_folder(folder.get(), target, name, policy); !copied) return copied;
      continue;
    }
    struct stat status {};
    auto opened = open_regular_file_at(source, name, status);
    if (!opened) {
      // A link to a folder would lead out of the source, and a pipe would block the copy.
      if (policy.other == OtherEntry::Skip) continue;
      if (policy.other == OtherEntry::Refuse && opened.error() == not_a_regular_file())
        return std::unexpected(std::make_error_code(std::errc::not_supported));
      return std::unexpected(opened.error());
    }
    platform::UniqueFd file(*opened);
    const FileToCopy entry{file.get(), status, target, name};
    auto copied =
        policy.copy_file ? policy.copy_file(entry) : copy_file_into(file.get(), status, target, name);
    if (!copied) return copied;
  }
  return {};
}

}  // namespace

std::expected<int, std::error_code> open_regular_file_at(int at, const std::string& name,
                                                         struct stat& status) {
  // The entry is looked at first, so that a device is never even opened.
  bool follow = false;
  if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return failed();
  if (S_ISLNK(status.st_mode)) {
    if (!platform::may_follow_link_at(at, name))
      return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    follow = true;
    if (::fstatat(at, name.c_str(), &status, 0) != 0) return failed();
  }
  if (!S_ISREG(status.st_mode)) return std::unexpected(kind_error(status.st_mode));
  // Non-blocking all the same: the entry may be swapped for a pipe between the look and the open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
  platform::UniqueFd fd(::openat(at, name.c_str(), flags));
  if (!fd) return failed();
  if (::fstat(fd.get(), &status) != 0) return failed();
  if (!S_ISREG(status.st_mode)) return std::unexpected(kind_error(status.st_mode));
  const int state = ::fcntl(fd.get(), F_GETFL);
  if (state < 0 || ::fcntl(fd.get(), F_SETFL, state & ~O_NONBLOCK) != 0) return failed();
  return fd.release();
}

std::expected<void, std::error_code> copy_file_into(int source, const struct stat& status, int target_folder,
                                                    const std::string& name, const FileCopyOptions& options) {
  // A new file, never the old one opened and truncated: a symbolic or hard link there would
  // carry the copy into someone else's file. Whatever is put back in its place between the
  // unlink and the create fails the create, which is tried once more.
  platform::UniqueFd out;
  for (int round = 0; !out; ++round) {
    if (::unlinkat(target_folder, name.c_str(), 0) != 0 && errno != ENOENT) return failed();
    out.reset(
        ::openat(target_folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out && (errno != EEXIST || round == 1)) return failed();
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  bool cloned = false;
  if (options.clone && ::ioctl(out.get(), FICLONE, source) == 0) {
    cloned = true;
    if (options.on_bytes) options.on_bytes(size);
  }
  if (!cloned) {
    ::posix_fadvise(source, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (auto copied = copy_bytes(source, out.get(), size, options.on_bytes); !copied) return copied;
  }
  // Never writable by other users; set-user-id or sticky bits mean nothing to a copy.
  const unsigned mode = options.mode.value_or((status.st_mode & 0111) != 0 ? 0755u : 0644u);
  if (::fchmod(out.get(), static_cast<mode_t>(mode)) != 0) return failed();
  if (options.flush && ::fsync(out.get()) != 0) return failed();
  return out.close();
}

std::expected<void, std::error_code> copy_folder_at(int source, int target_parent, const std::string& name,
                                                    const FolderCopyPolicy& policy) {
  return copy_into_new_folder(source, target_parent, name, policy);
}

std::expected<void, std::error_code> copy_folder(const fs::path& source, const fs::path& target,
                                                 const FolderCopyPolicy& policy) {
  platform::UniqueFd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from) return failed();
  // Only into a folder of our own: a link standing in the target, at any depth, is replaced,
  // never written through.
  fs::path target_path = target.lexically_normal();
  if (!target_path.has_filename()) target_path = target_path.parent_path();
  fs::path parent = target_path.parent_path();
  if (parent.empty()) parent = ".";
  if (auto made = platform::make_folders(parent); !made) return made;
  platform::UniqueFd into(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!into) return failed();
  return copy_folder_at(from.get(), into.get(), target_path.filename().native(), policy);
}

}  // namespace loader::core
