#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/hex.hpp"
#include "platform/fd.hpp"
#include "platform/random.hpp"

namespace loader::core {

namespace fs = std::filesystem;

namespace {
using platform::write_all;

fs::path random_sibling(const fs::path& target) {
  std::string tag(8, '\0');
  if (!platform::secure_random(std::span(reinterpret_cast<std::uint8_t*>(tag.data()), tag.size())))
    tag = std::to_string(::getpid());
  // Appended piece by piece: g++ 12 warns (-Wrestrict, wrongly) about "." + std::string.
  std::string name = target.filename().native();
  name.append(".").append(hex_encode(tag)).append(".tmp");
  return target.parent_path() / name;
}
}  // namespace

fs::path json_tmp_sibling(const fs::path& target) {
  fs::path out = target;
  out.replace_extension("json.tmp");
  return out;
}

namespace {
// Calls `flush` (fsync or syncfs) on the folder; the errno it left, or 0.
std::expected<int, std::error_code> flush_folder_with(const fs::path& folder, int (*flush)(int)) {
  platform::UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(platform::last_errno());
  return flush(fd.get()) == 0 ? 0 : errno;
}
}  // namespace

std::expected<void, std::error_code> sync_folder(const fs::path& folder) {
  auto err = flush_folder_with(folder, ::fsync);
  if (!err) return std::unexpected(err.error());
  // Some file systems cannot flush a folder; the rename has happened all the same.
  if (*err != 0 && *err != EINVAL) return std::unexpected(std::error_code(*err, std::generic_category()));
  return {};
}

std::expected<void, std::error_code> sync_file_system(const fs::path& folder) {
  auto err = flush_folder_with(folder, ::syncfs);
  if (!err) return std::unexpected(err.error());
  if (*err != 0) return std::unexpected(std::error_code(*err, std::generic_category()));
  return {};
}

namespace {
// Opens the temporary, emptied, holding an exclusive lock on the file its name refers to.
// Writers that share a fixed temporary name (the window and a command saving the same
// state file) then take turns: without it, one could empty the file the other is about
// to rename into place, and a reader would find the target half written.
std::expected<int, std::error_code> open_temp_locked(const fs::path& temp, mode_t mode) {
  for (;;) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return std::unexpected(platform::last_errno());
    int rc;
    do rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    // A file system without locks keeps the plain behaviour rather than refusing to save.
    bool current = rc != 0;
    if (!current) {
      struct stat held {};
      struct stat named {};
      if (::fstat(fd, &held) != 0) {
        auto ec = platform::last_errno();
        ::close(fd);
        return std::unexpected(ec);
      }
      if (::lstat(temp.c_str(), &named) == 0) {
        current = held.st_dev == named.st_dev && held.st_ino == named.st_ino;
      } else if (errno != ENOENT) {
        auto ec = platform::last_errno();
        ::close(fd);
        return std::unexpected(ec);
      }
    }
    if (current) {
      if (::ftruncate(fd, 0) != 0) {
        auto ec = platform::last_errno();
        ::close(fd);
        return std::unexpected(ec);
      }
      return fd;
    }
    // The writer before us renamed this file into place while we waited: start afresh.
    ::close(fd);
  }
}
}  // namespace

namespace {
// Writes into the locked temporary, flushes it and renames it over the target; the
// temporary is unlinked or renamed while the lock is still held, so it is ours.
std::expected<void, std::error_code> commit_locked(int fd, const fs::path& temp, const fs::path& target,
                                                   std::string_view bytes, mode_t mode) {
  // O_CREAT's mode is masked by the umask, and an existing temp keeps its old mode.
  ::fchmod(fd, mode);
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = std::unexpected(platform::last_errno());
  if (written && ::rename(temp.c_str(), target.c_str()) != 0)
    written = std::unexpected(platform::last_errno());
  if (!written) ::unlink(temp.c_str());
  ::close(fd);
  if (!written) return written;
  (void)sync_folder(target.parent_path());
  return {};
}
}  // namespace

std::expected<void, std::error_code> write_file_atomic(const fs::path& target, std::string_view bytes,
                                                       const AtomicWriteOptions& options) {
  fs::path temp = options.temp.empty() ? random_sibling(target) : options.temp;
  auto opened = open_temp_locked(temp, options.mode);
  if (!opened) return std::unexpected(opened.error());
  return commit_locked(*opened, temp, target, bytes, options.mode);
}

std::expected<void, std::error_code> update_file_atomic(const fs::path& target, std::uint64_t max_bytes,
                                                        const FileChange& change,
                                                        const AtomicWriteOptions& options) {
  if (options.temp.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto opened = open_temp_locked(options.temp, options.mode);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  auto drop = [&](std::error_code ec) {
    ::unlink(options.temp.c_str());
    ::close(fd);
    return std::unexpected(ec);
  };
  std::optional<std::string> current;
  if (auto bytes = read_file(target, max_bytes)) {
    current = std::move(*bytes);
  } else if (bytes.error() != std::errc::no_such_file_or_directory) {
    return drop(bytes.error());
  }
  std::expected<std::string, std::error_code> next = std::unexpected(std::error_code{});
  try {
    next = change(current);
  } catch (...) {
    next = std::unexpected(std::make_error_code(std::errc::operation_canceled));
  }
  if (!next) return drop(next.error());
  return commit_locked(fd, options.temp, target, *next, options.mode);
}

std::expected<std::string, std::error_code> read_file(const fs::path& path, std::uint64_t max_bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(platform::last_errno());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(platform::last_errno());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  return platform::read_all(fd.get(), max_bytes);
}

}  // namespace loader::core
