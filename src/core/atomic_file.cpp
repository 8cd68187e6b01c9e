#include "core/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "core/hex.hpp"
#include "core/path_error.hpp"
#include "core/step_seam.hpp"
#include "platform/fd.hpp"
#include "platform/lock_file.hpp"
#include "platform/random.hpp"

namespace loader::core {

namespace fs = std::filesystem;

namespace {
using platform::write_all;

constexpr std::size_t TEMP_TAG_BYTES = 8;
constexpr std::string_view TEMP_SUFFIX = ".tmp";

fs::path random_sibling(const fs::path& target) {
  std::array<std::uint8_t, TEMP_TAG_BYTES> tag{};
  if (!platform::secure_random(tag)) {
    // Unique within this machine all the same: the process and a count of its own.
    static std::atomic<std::uint32_t> count{0};
    const std::uint64_t value = (static_cast<std::uint64_t>(::getpid()) << 32) | count.fetch_add(1);
    for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  // Appended piece by piece: g++ 12 warns (-Wrestrict, wrongly) about "." + std::string.
  std::string name = target.filename().native();
  name.append(".")
      .append(hex_encode(std::string_view(reinterpret_cast<const char*>(tag.data()), tag.size())))
      .append(TEMP_SUFFIX);
  return target.parent_path() / name;
}
}  // namespace

bool is_temp_sibling_name(std::string_view name, std::string_view target_name) {
  const std::size_t tag_digits = 2 * TEMP_TAG_BYTES;
  if (name.size() != target_name.size() + 1 + tag_digits + TEMP_SUFFIX.size() ||
      !name.starts_with(target_name) || !name.ends_with(TEMP_SUFFIX))
    return false;
  name.remove_prefix(target_name.size());
  return name.front() == '.' && is_lower_hex(name.substr(1, tag_digits));
}

void remove_temp_siblings(const fs::path& target) {
  const fs::path folder = target.parent_path();
  const std::string target_name = target.filename().native();
  platform::UniqueFd dir_fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return;
  DIR* dir = ::fdopendir(dir_fd.get());
  if (dir == nullptr) return;
  (void)dir_fd.release();
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(dir))
    if (is_temp_sibling_name(e->d_name, target_name)) found.emplace_back(e->d_name);
  for (const std::string& name : found) {
    // A writer holds its temporary's lock from creation to rename: one that can be locked now
    // was left by a writer that ended. Without locks nothing tells, and nothing goes.
    platform::UniqueFd fd(
        ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    auto locked = platform::lock_descriptor(fd.get(), platform::LockKind::Exclusive, platform::LockWait::No);
    if (!locked || *locked != platform::LockResult::Taken) continue;
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) != 0 ||
        ::fstatat(::dirfd(dir), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino || !S_ISREG(named.st_mode))
      continue;
    (void)::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

fs::path json_tmp_sibling(const fs::path& target) {
  fs::path out = target;
  out.replace_extension("json.tmp");
  return out;
}

namespace {
// Flushes an open folder's entries.
std::expected<void, std::error_code> sync_folder_fd(int fd) {
  // A write-back error surfaces here; tests stand in for one through the step seam.
  if (auto injected = injected_failure("sync_folder")) return std::unexpected(injected);
  // Some file systems cannot flush a folder; the rename has happened all the same.
  if (::fsync(fd) != 0 && errno != EINVAL) return std::unexpected(platform::last_errno());
  return {};
}
}  // namespace

std::expected<void, std::error_code> sync_folder(const fs::path& folder) {
  platform::UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(platform::last_errno());
  return sync_folder_fd(fd.get());
}

std::expected<void, std::error_code> sync_file_system(const fs::path& folder) {
  auto flush = FileSystemFlush::open(folder);
  if (!flush) return std::unexpected(flush.error());
  return flush->run();
}

std::expected<FileSystemFlush, std::error_code> FileSystemFlush::open(const fs::path& folder) {
  platform::UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(platform::last_errno());
  step_reached("sync_file_system:opened");
  return FileSystemFlush(std::move(fd));
}

std::expected<void, std::error_code> FileSystemFlush::run() const {
  // A write-back error surfaces here; tests stand in for one through the step seam.
  if (auto injected = injected_failure("sync_file_system")) return std::unexpected(injected);
  if (::syncfs(fd_.get()) != 0) return std::unexpected(platform::last_errno());
  return {};
}

std::expected<void, std::error_code> FileSystemFlush::sync_entries() const {
  return sync_folder_fd(fd_.get());
}

namespace {
// What stands where a regular file should: a folder, or anything else.
std::error_code kind_error(mode_t mode) {
  return S_ISDIR(mode) ? std::make_error_code(std::errc::is_a_directory) : not_a_regular_file();
}

// Takes the turn on `turn`: opened as every lock file is (made owner-only when missing, never
// through a link, another user's refused) and locked, and kept only while it still bears that
// name (the writer before may have removed it while this one waited: then afresh).
std::expected<platform::UniqueFd, std::error_code> take_turn(const fs::path& turn) {
  for (;;) {
    auto taken = platform::take_lock_file(turn, {.wait = platform::LockWait::Yes});
    if (!taken) {
      const platform::LockFileFault& fault = taken.error();
      // Named as itself: the file its writers take turns on, not the one they write.
      if (fault.kind == platform::LockFileFault::Kind::OtherOwner)
        return std::unexpected(said_error(fmt::format(
            "{}, the file its writers take turns on, belongs to another user; it can be removed once no "
            "other window or command is running",
            turn.string())));
      if (fault.kind == platform::LockFileFault::Kind::NotAFile)
        return std::unexpected(said_error(fmt::format(
            "{} stands at {}, the file its writers take turns on; remove it once no other window or command "
            "is running",
            S_ISDIR(fault.mode)   ? "a folder"
            : S_ISLNK(fault.mode) ? "a link"
                                  : "something that is not a file",
            turn.string())));
      return std::unexpected(std::error_code(fault.error, std::generic_category()));
    }
    // A file system without locks keeps the plain behaviour rather than refusing to save.
    if (taken->state != platform::LockedFile::State::Taken) return std::move(taken->fd);
    struct stat named {};
    if (::lstat(turn.c_str(), &named) == 0) {
      if (taken->file == platform::FileId{named.st_dev, named.st_ino}) return std::move(taken->fd);
    } else if (errno != ENOENT) {
      return std::unexpected(platform::last_errno());
    }
  }
}

// Lets the turn go: its file goes first, while it is still held, so the next writer finds it
// gone and makes its own.
void end_turn(const fs::path& turn, platform::UniqueFd& fd) {
  if (!fd) return;
  ::unlink(turn.c_str());
  fd.reset();
}

// A new temporary beside `target`, never a file that stood there: made with O_EXCL and
// O_NOFOLLOW under a random name, held (locked) until it is renamed, and given `mode`.
std::expected<std::pair<platform::UniqueFd, fs::path>, std::error_code> create_temp(const fs::path& target,
                                                                                    mode_t mode) {
  constexpr int ATTEMPTS = 64;
  std::error_code last = std::make_error_code(std::errc::file_exists);
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    fs::path temp = random_sibling(target);
    platform::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return std::unexpected(platform::last_errno());
    }
    // Another writer's sweep may take a temporary between its making and its lock for a
    // leftover, and remove it: this one then starts again under a new name.
    auto locked = platform::lock_descriptor(fd.get(), platform::LockKind::Exclusive, platform::LockWait::No);
    if (locked && *locked == platform::LockResult::HeldElsewhere) continue;
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) != 0) return std::unexpected(platform::last_errno());
    if (::lstat(temp.c_str(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      last = std::make_error_code(std::errc::no_such_file_or_directory);
      continue;
    }
    // Made owner-only whatever the umask, then given its mode: a file that cannot have the
    // mode asked for is not written at all.
    if (::fchmod(fd.get(), mode) != 0) {
      const std::error_code ec = platform::last_errno();
      ::unlink(temp.c_str());
      return std::unexpected(ec);
    }
    return std::pair{std::move(fd), std::move(temp)};
  }
  return std::unexpected(last);
}

// Writes into the new temporary, flushes it and renames it over the target; a temporary that
// is not renamed is removed.
std::expected<void, std::error_code> commit(platform::UniqueFd fd, const fs::path& temp,
                                            const fs::path& target, std::string_view bytes) {
  auto written = write_all(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = std::unexpected(platform::last_errno());
  step_reached("write_file_atomic:flushed");
  if (written && ::rename(temp.c_str(), target.c_str()) != 0)
    written = std::unexpected(platform::last_errno());
  if (!written) ::unlink(temp.c_str());
  fd.reset();
  if (!written) return written;
  // The new bytes are in place and every reader sees them: a failure of this flush cannot be
  // taken back, and at worst a power cut brings the earlier file back whole (for the version
  // pointers, ones whose current version every change keeps), so it is not told.
  (void)sync_folder(target.parent_path());
  return {};
}

std::expected<void, std::error_code> write_new(const fs::path& target, std::string_view bytes, mode_t mode) {
  remove_temp_siblings(target);
  auto temp = create_temp(target, mode);
  if (!temp) return std::unexpected(temp.error());
  return commit(std::move(temp->first), temp->second, target, bytes);
}
}  // namespace

std::expected<void, std::error_code> write_file_atomic(const fs::path& target, std::string_view bytes,
                                                       const AtomicWriteOptions& options) {
  platform::UniqueFd turn;
  if (!options.turn.empty()) {
    auto taken = take_turn(options.turn);
    if (!taken) return std::unexpected(taken.error());
    turn = std::move(*taken);
  }
  auto written = write_new(target, bytes, options.mode);
  end_turn(options.turn, turn);
  return written;
}

std::expected<void, std::error_code> update_file_atomic(const fs::path& target, std::uint64_t max_bytes,
                                                        const FileChange& change,
                                                        const AtomicWriteOptions& options) {
  if (options.turn.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto taken = take_turn(options.turn);
  if (!taken) return std::unexpected(taken.error());
  platform::UniqueFd turn = std::move(*taken);
  auto updated = [&]() -> std::expected<void, std::error_code> {
    std::optional<std::string> current;
    if (auto bytes = read_file(target, max_bytes)) {
      current = std::move(*bytes);
    } else if (bytes.error() != std::errc::no_such_file_or_directory) {
      return std::unexpected(bytes.error());
    }
    std::expected<std::string, std::error_code> next = std::unexpected(std::error_code{});
    try {
      next = change(current);
    } catch (...) {
      next = std::unexpected(std::make_error_code(std::errc::operation_canceled));
    }
    if (!next) return std::unexpected(next.error());
    return write_new(target, *next, options.mode);
  }();
  end_turn(options.turn, turn);
  return updated;
}

namespace {
class FileErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file"; }
  std::string message(int) const override { return "Not a regular file"; }
};
}  // namespace

namespace {
// Moves `from` to `to` only when `to` does not exist; the errno of a failure.
int rename_keeping(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: look first, then rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
}  // namespace

bool set_damaged_file_aside(const fs::path& file) {
  constexpr int MAX_COPIES = 1000;
  const std::string damaged = file.filename().string() + ".damaged";
  for (int n = 0; n < MAX_COPIES; ++n) {
    const std::string name = n == 0 ? damaged : damaged + "." + std::to_string(n);
    const int err = rename_keeping(file, file.parent_path() / name);
    if (err != EEXIST) return err == 0;
  }
  return false;
}

namespace {
const FileErrorCategory& file_error_category() {
  static const FileErrorCategory category;
  return category;
}
}  // namespace

std::error_code not_a_regular_file() {
  return std::error_code(1, file_error_category());
}

std::expected<platform::UniqueFd, std::error_code> open_regular_file(const fs::path& path, Links links) {
  const bool follow = links == Links::Follow;
  // The entry is looked at first, so that a device is never even opened.
  struct stat named {};
  if ((follow ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named)) != 0)
    return std::unexpected(platform::last_errno());
  if (!follow && S_ISLNK(named.st_mode))
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  if (!S_ISREG(named.st_mode)) return std::unexpected(kind_error(named.st_mode));
  // Non-blocking all the same: the entry may be swapped for a pipe between the look and the open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
  platform::UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return std::unexpected(platform::last_errno());
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(platform::last_errno());
  if (!S_ISREG(opened.st_mode)) return std::unexpected(kind_error(opened.st_mode));
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    return std::unexpected(platform::last_errno());
  return fd;
}

std::expected<std::string, std::error_code> read_file(const fs::path& path, std::uint64_t max_bytes,
                                                      Links links) {
  auto fd = open_regular_file(path, links);
  if (!fd) return std::unexpected(fd.error());
  return platform::read_all(fd->get(), max_bytes);
}

std::expected<std::string, std::error_code> read_file_prefix(const fs::path& path, std::uint64_t max_bytes,
                                                             Links links) {
  auto fd = open_regular_file(path, links);
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  char buffer[65536];
  while (out.size() < max_bytes) {
    const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, max_bytes - out.size()));
    const ssize_t n = ::read(fd->get(), buffer, ask);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(platform::last_errno());
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace loader::core
