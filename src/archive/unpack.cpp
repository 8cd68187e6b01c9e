#include "archive/unpack.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "archive/safe_path.hpp"
#include "archive/zip_reader.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "platform/fd.hpp"
#include "platform/program_names.hpp"
#include "platform/remove_tree.hpp"

namespace loader::archive {
namespace {

constexpr std::string_view DAMAGED = "The update archive is damaged.";
constexpr std::string_view TOO_BIG =
    "The update archive unpacks to more than a game should, so it was not unpacked.";
constexpr std::string_view UNSAFE = "The update archive holds an unsafe path, so it was not unpacked.";
constexpr std::string_view LINK = "The update archive holds a link, so it was not unpacked.";
constexpr std::string_view NO_BUNDLE = "The update archive does not hold a game bundle.";
constexpr std::size_t COPY_BUFFER = 64 * 1024;

std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

std::unexpected<std::string> could_not_unpack(const std::error_code& error) {
  return std::unexpected(fmt::format("Could not unpack the update ({}).", error.message()));
}
std::unexpected<std::string> could_not_unpack_errno() {
  return could_not_unpack(std::error_code(errno, std::system_category()));
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Closes now, reporting the error a delayed write may surface only here.
  bool close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// Creates folders and files below one root folder through descriptors, never following a link,
// so nothing can land outside the root whatever is on disk.
class TargetWriter {
 public:
  explicit TargetWriter(Fd root) : root_(std::move(root)) {}

  // The descriptor of the folder made of these components below the root, creating what is missing.
  std::expected<int, std::error_code> folder(std::span<const std::string> components) {
    if (components.empty()) return root_.get();
    if (std::equal(components.begin(), components.end(), cached_.begin(), cached_.end()))
      return cached_fd_.get();
    Fd current;
    int at = root_.get();
    for (const auto& name : components) {
      // At most 0755 (a loose umask must not let other users rename game files away), and never
      // wider than the umask allows.
      if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(std::error_code(errno, std::system_category()));
      }
      Fd next(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) return std::unexpected(std::error_code(errno, std::system_category()));
      current = std::move(next);
      at = current.get();
    }
    cached_.assign(components.begin(), components.end());
    cached_fd_ = std::move(current);
    return cached_fd_.get();
  }

 private:
  Fd root_;
  std::vector<std::string> cached_;
  Fd cached_fd_;
};

bool has_execute_bit(const ZipEntry& entry) {
  const auto mode = entry_unix_mode(entry);
  return entry.host_system == HOST_UNIX && mode && (*mode & 0111) != 0;
}

// What two entries may clash over: the path below the target, joined with '/'.
std::string joined(std::span<const std::string> components) {
  std::string out;
  for (const auto& c : components) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

struct Clash {
  std::size_t entry = 0;  // position in archive order
  std::error_code error;
};
struct WritePlan {
  std::optional<Clash> clash;
};

// The first entry that, written in order, would meet an earlier entry's file or folder in its
// way: a file over a file or folder (EEXIST), a folder at or below a file (ENOTDIR).
WritePlan plan_writes(const std::vector<ArchiveEntry>& entries, std::size_t depth) {
  enum class Kind { Folder, File };
  std::unordered_map<std::string, Kind> seen;
  seen.reserve(entries.size() * 2);
  const auto clash = [](std::size_t k, std::errc e) { return WritePlan{Clash{k, std::make_error_code(e)}}; };
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const ArchiveEntry& entry = entries[k];
    if (entry.components.size() <= depth) continue;
    const auto path = std::span(entry.components).subspan(depth);
    const std::size_t folders = entry.is_folder ? path.size() : path.size() - 1;
    std::string key;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (!key.empty()) key += '/';
      key += path[i];
      const auto it = seen.find(key);
      if (i < folders) {
        if (it != seen.end() && it->second == Kind::File) return clash(k, std::errc::not_a_directory);
        if (it == seen.end()) seen.emplace(key, Kind::Folder);
      } else {
        if (it != seen.end()) return clash(k, std::errc::file_exists);
        seen.emplace(key, Kind::File);
      }
    }
  }
  return {};
}

// What one writing thread keeps between its entries: the last folder it opened and its buffer.
struct FolderCache {
  std::string folder;  // joined components; valid when fd is open
  Fd fd;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(COPY_BUFFER);
};

// One cache per entry being written, handed from entry to entry; never more than the threads.
class FolderCaches {
 public:
  explicit FolderCaches(int root) : root_(root) {}
  std::unique_ptr<FolderCache> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return std::make_unique<FolderCache>();
    auto out = std::move(free_.back());
    free_.pop_back();
    return out;
  }
  void give(std::unique_ptr<FolderCache> cache) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(cache));
  }
  int root() const { return root_; }

 private:
  int root_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<FolderCache>> free_;
};

// Opens an existing folder below the root without following links.
std::expected<int, std::error_code> open_folder(int root, std::span<const std::string> components,
                                                FolderCache& cache) {
  if (components.empty()) return root;
  std::string key = joined(components);
  if (cache.fd.get() >= 0 && cache.folder == key) return cache.fd.get();
  Fd current;
  int at = root;
  for (const auto& name : components) {
    Fd next(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    current = std::move(next);
    at = current.get();
  }
  cache.fd = std::move(current);
  cache.folder = std::move(key);
  return cache.fd.get();
}

// Takes n bytes from the archive's shared budget, or says that there are not so many left.
bool take_budget(std::atomic<std::uint64_t>& budget, std::uint64_t n) {
  std::uint64_t left = budget.load(std::memory_order_relaxed);
  do {
    if (n > left) return false;
  } while (!budget.compare_exchange_weak(left, left - n, std::memory_order_relaxed));
  return true;
}

std::expected<void, std::string> write_file_entry(const ZipArchive& zip, int root, const ArchiveEntry& entry,
                                                  std::span<const std::string> path, FolderCache& cache,
                                                  std::atomic<std::uint64_t>& budget,
                                                  const core::TaskContext& task) {
  auto parent = open_folder(root, path.first(path.size() - 1), cache);
  if (!parent) return could_not_unpack(parent.error());
  const ZipEntry& zip_entry = zip.entries()[entry.index];
  auto reader = zip.open_entry(entry.index);
  if (!reader) return fail(DAMAGED);
  const mode_t mode = has_execute_bit(zip_entry) ? 0755 : 0644;
  Fd file(::openat(*parent, path.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (file.get() < 0) return could_not_unpack_errno();
  // Exactly that mode, whatever the umask: every road gives a game file the same one.
  if (::fchmod(file.get(), mode) != 0) return could_not_unpack_errno();
  for (;;) {
    // An earlier entry failed: what this one would say is never reported.
    if (task.stop_requested()) return fail("stopped");
    auto n = (*reader)->read(cache.buffer);
    if (!n) return fail(DAMAGED);
    if (*n == 0) break;
    if (!take_budget(budget, *n)) return fail(TOO_BIG);
    const std::string_view chunk(reinterpret_cast<const char*>(cache.buffer.data()), *n);
    if (auto ok = platform::write_all(file.get(), chunk); !ok) return could_not_unpack(ok.error());
  }
  if (!file.close()) return could_not_unpack_errno();
  return {};
}

std::expected<void, std::string> unpack_with_cleanup(const std::filesystem::path& archive,
                                                     const std::filesystem::path& target,
                                                     std::uint64_t byte_limit, std::uint64_t entry_limit,
                                                     ArchiveKind kind) {
  if (auto removed = remove_path(target); !removed) return could_not_unpack(removed.error());
  auto result = unpack_archive(archive, target, byte_limit, entry_limit, kind);
  if (!result) (void)remove_path(target);
  return result;
}

}  // namespace

bool holds_launcher_exe(std::span<const ArchiveEntry> entries) {
  return std::any_of(entries.begin(), entries.end(), [](const ArchiveEntry& e) {
    return !e.is_folder && e.components.size() == 1 && e.components[0] == platform::LAUNCHER_PROGRAM;
  });
}

std::optional<std::size_t> bundle_root_depth(std::span<const ArchiveEntry> entries) {
  const auto file_with = [&](std::size_t count) {
    return std::any_of(entries.begin(), entries.end(), [&](const ArchiveEntry& e) {
      return !e.is_folder && e.components.size() == count && e.components.back() == "manifest.json";
    });
  };
  if (file_with(1)) return 0;
  if (entries.empty()) return std::nullopt;
  const auto& top = entries.front().components.front();
  for (const auto& e : entries) {
    if (e.components.front() != top) return std::nullopt;
    if (!e.is_folder && e.components.size() == 1) return std::nullopt;
  }
  if (file_with(2)) return 1;
  return std::nullopt;
}

std::expected<void, std::error_code> remove_path(const std::filesystem::path& path) {
  // Any depth with a few descriptors: a hostile archive's 30,000-level tree must not
  // outlast its own failed unpack.
  return platform::remove_tree(path);
}

std::expected<void, std::string> unpack_game_archive(const std::filesystem::path& archive,
                                                     const std::filesystem::path& target) {
  return unpack_with_cleanup(archive, target, GAME_ARCHIVE_MAX_BYTES, GAME_ARCHIVE_MAX_ENTRIES,
                             ArchiveKind::Game);
}

std::expected<void, std::string> unpack_launcher_archive(const std::filesystem::path& archive,
                                                         const std::filesystem::path& target) {
  return unpack_with_cleanup(archive, target, LAUNCHER_ARCHIVE_MAX_BYTES, LAUNCHER_ARCHIVE_MAX_ENTRIES,
                             ArchiveKind::Launcher);
}

std::expected<void, std::string> unpack_archive(const std::filesystem::path& archive,
                                                const std::filesystem::path& target, std::uint64_t byte_limit,
                                                std::uint64_t entry_limit, ArchiveKind kind,
                                                const UnpackOptions& options) {
  // First pass: everything is checked from the central directory; nothing is written.
  auto opened = core::open_regular_file(archive);
  if (!opened)
    return std::unexpected(fmt::format("Could not open the update archive ({}).", opened.error().message()));
  auto zip = ZipArchive::open(opened->release());
  if (!zip) return fail(DAMAGED);
  if (zip->declared_entry_count() > entry_limit) return fail(TOO_BIG);
  if (!zip->load_entries()) return fail(DAMAGED);

  std::vector<ArchiveEntry> entries;
  entries.reserve(zip->entries().size());
  std::uint64_t declared_total = 0;
  for (const ZipEntry& zip_entry : zip->entries()) {
    const std::string name = entry_name_text(zip_entry);
    auto components = safe_path_components(name);
    if (!components) return fail(UNSAFE);
    const auto mode = entry_unix_mode(zip_entry);
    const std::uint32_t type = mode ? (*mode & 0xF000) : 0;
    if (type != 0 && type != 0x4000 && type != 0x8000) return fail(LINK);
    entries.push_back(
        ArchiveEntry{std::move(*components), zip_entry.index, name.ends_with('/') || type == 0x4000});
    declared_total = core::saturating_add(declared_total, zip_entry.uncompressed_size);
  }
  if (declared_total > byte_limit) return fail(TOO_BIG);

  std::size_t depth = 0;
  if (kind == ArchiveKind::Launcher) {
    if (!holds_launcher_exe(entries))
      return std::unexpected(fmt::format("The launcher archive contains no {}.", platform::LAUNCHER_PROGRAM));
  } else {
    const auto found = bundle_root_depth(entries);
    if (!found) return fail(NO_BUNDLE);
    depth = *found;
  }

  // Second pass: writing.
  if (auto made = platform::make_folders(target); !made) return could_not_unpack(made.error());
  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return could_not_unpack_errno();
  const int root_fd = root.get();

  // Entries are written in parallel, so clashes between them (two files with one path, a file
  // where a folder must go) are found here, in archive order, with the error that writing in
  // order would meet; entries before the first clash cannot disturb each other.
  const WritePlan plan = plan_writes(entries, depth);
  std::size_t stop_at = plan.clash ? plan.clash->entry : entries.size();
  std::optional<std::string> stop_error;
  if (plan.clash) stop_error = could_not_unpack(plan.clash->error).error();

  // Folders first, on this thread and in order; each file's folder is then there.
  TargetWriter writer(std::move(root));
  std::vector<std::size_t> file_entries;
  for (std::size_t k = 0; k < stop_at; ++k) {
    const ArchiveEntry& entry = entries[k];
    if (entry.components.size() == depth) continue;
    const auto path = std::span(entry.components).subspan(depth);
    auto made = writer.folder(entry.is_folder ? path : path.first(path.size() - 1));
    if (!made) {
      stop_at = k;
      stop_error = could_not_unpack(made.error()).error();
      break;
    }
    if (!entry.is_folder) file_entries.push_back(k);
  }

  std::atomic<std::uint64_t> budget{byte_limit};
  FolderCaches caches(root_fd);
  core::PoolOptions pool{.workers = options.workers != 0 ? options.workers : std::min(usable_cores(), 8u)};
  auto written = core::run_ordered(
      file_entries.size(), pool,
      [&](std::size_t t, core::TaskContext& task) -> std::expected<void, std::string> {
        const ArchiveEntry& entry = entries[file_entries[t]];
        const auto path = std::span(entry.components).subspan(depth);
        auto cache = caches.take();
        auto result = write_file_entry(*zip, caches.root(), entry, path, *cache, budget, task);
        caches.give(std::move(cache));
        return result;
      });
  if (!written) {
    const auto& failure = written.error();
    switch (failure.fault) {
      case core::PoolFault::TaskFailed:
        return std::unexpected(*failure.error);
      case core::PoolFault::TaskThrew:
      case core::PoolFault::ThreadNotStarted:
      case core::PoolFault::Stopped:
        return std::unexpected(fmt::format("Could not unpack the update ({}).",
                                           failure.detail.empty() ? "stopped" : failure.detail));
    }
  }
  if (stop_error) return std::unexpected(std::move(*stop_error));
  return {};
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace loader::archive
