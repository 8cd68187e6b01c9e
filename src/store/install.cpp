#include "store/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "core/folder_copy.hpp"
#include "core/step_seam.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "core/worker_pool.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "platform/remove_tree.hpp"
#include "store/data_home.hpp"
#include "store/data_lock.hpp"
#include "store/versions.hpp"

namespace loader::store {

namespace fs = std::filesystem;
using Kind = BundleError::Kind;

namespace {
std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so a failing close is seen (the data may not have reached the disk).
  std::error_code close() {
    int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? last_error() : std::error_code{};
  }

 private:
  int fd_;
};

// Puts a checked staging folder in place as versions/<v>. A version folder of the launcher's
// already there (left by a killed install, or damaged) is exchanged with it in one step, so the
// name never stands empty and a kill at any moment leaves a whole version under it; the old
// folder stays under the staging name until the pointers are written (discard_replaced). Anything
// else there is the player's and is left alone.
BundleResult<void> place_version(int versions, const fs::path& staging, const fs::path& target) {
  if (auto foreign = foreign_entry(target)) return std::unexpected(BundleError::name_taken(target, *foreign));
  auto failed = [&](int err) -> BundleResult<void> {
    return std::unexpected(BundleError::io_error(std::error_code(err, std::generic_category()), target,
                                                 "move the checked copy to"));
  };
  // Both names in the one open versions folder, never through a link put in its place.
  const std::string from_name = staging.filename().native();
  const std::string to_name = target.filename().native();
  const char* from = from_name.c_str();
  const char* to = to_name.c_str();
  if (::renameat(versions, from, versions, to) == 0) return {};
  if (errno != EEXIST && errno != ENOTEMPTY) return failed(errno);
  if (::renameat2(versions, from, versions, to, RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return failed(errno);
  // A file system that cannot exchange: the old folder goes first.
  if (auto removed = platform::remove_tree_at(versions, to_name); !removed)
    return std::unexpected(BundleError::io_error(removed.error(), target, "remove the damaged copy"));
  if (::renameat(versions, from, versions, to) != 0) return failed(errno);
  return {};
}

// The versions folder of the data home, opened without following another user's link.
BundleResult<platform::UniqueFd> open_versions(const fs::path& data_home, const fs::path& staging) {
  auto opened = platform::open_folder_below(data_home, versions_dir(data_home));
  if (!opened)
    return std::unexpected(BundleError::io_error(opened.error(), staging, "copy the game files into"));
  return std::move(*opened);
}

}  // namespace

unsigned game_file_mode(unsigned source_mode) {
  return (source_mode & 0111) != 0 ? 0755u : 0644u;
}

std::expected<void, std::error_code> copy_file_chunked(const fs::path& source, const fs::path& target,
                                                       const ByteCallback& on_bytes,
                                                       const CopyFileOptions& options) {
  auto opened = open_game_file(source);
  if (!opened) return std::unexpected(opened.error());
  Fd in(*opened);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(last_error());
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // A new file, never the old one truncated: a staging folder left behind may hold hard
  // links to an installed version's files. Owner-only until the copy is whole; the source's
  // permission bits come at the end.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return std::unexpected(last_error());
  std::vector<std::uint8_t> buffer(core::FILE_DIGEST_CHUNK);
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    const std::string_view chunk(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    if (auto w = platform::write_all(out.get(), chunk); !w) return w;
    if (on_bytes) on_bytes(static_cast<std::uint64_t>(n));
  }
  // Never writable by other users, whatever the umask where the bundle was unpacked; set-user-id
  // or sticky bits mean nothing to the game.
  if (::fchmod(out.get(), static_cast<mode_t>(options.mode.value_or(game_file_mode(st.st_mode)))) != 0)
    return std::unexpected(last_error());
  if (options.flush) {
    // A write-back error surfaces here; tests stand in for one through the step seam.
    if (auto injected = core::injected_failure("flush_file")) return std::unexpected(injected);
    if (::fsync(out.get()) != 0) return std::unexpected(last_error());
  }
  if (auto ec = out.close()) return std::unexpected(ec);
  return {};
}

std::expected<void, std::error_code> copy_tree(const fs::path& source, int target_parent,
                                               const std::string& name, core::ProgressReporter& reporter) {
  platform::UniqueFd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from) return std::unexpected(last_error());
  // Only regular files are copied: anything else ends the copy as a reader of game files would.
  auto copy = [&](const core::FileToCopy& file) -> std::expected<void, std::error_code> {
    if (auto r = core::copy_file_into(file.source, file.status, file.target_folder, file.name,
                                      {.on_bytes = [&](std::uint64_t n) { reporter.add_bytes(n); }});
        !r)
      return r;
    reporter.file_done();
    return {};
  };
  return core::copy_folder_at(from.get(), target_parent, name,
                              {.other = core::OtherEntry::PassOn, .copy_file = copy});
}

namespace {

enum class LinkTree { Done, NotPossible, Failed };

// The folders below `root` (relative, parents first); false when the tree holds anything but
// plain files and folders, or cannot be read.
bool plain_tree_folders(const fs::path& root, std::vector<fs::path>& folders) {
  bool plain = true;
  auto ec = visit_tree(root, [&](std::string_view relative, TreeItem item) {
    if (item == TreeItem::Folder) folders.emplace_back(relative);
    plain = item != TreeItem::Other;
    return plain;
  });
  return plain && !ec;
}

// Makes the folders' entries durable, several at a time: on a busy disk one flush after
// another costs more than the whole update.
std::expected<void, std::error_code> flush_folders(const fs::path& root,
                                                   const std::vector<fs::path>& folders) {
  core::PoolOptions pool{.workers = std::min<std::size_t>(8, folders.size() + 1)};
  auto outcomes =
      core::run_each(folders.size() + 1, pool,
                     [&](std::size_t i, core::TaskContext&) -> std::expected<void, std::error_code> {
                       return core::sync_folder(i == 0 ? root : root / folders[i - 1]);
                     });
  for (auto& outcome : outcomes)
    // A flush that never ran (no thread for it) leaves the folder as unsure as a failed one.
    if (!outcome)
      return std::unexpected(
          outcome.error().error.value_or(std::make_error_code(std::errc::resource_unavailable_try_again)));
  return {};
}

// A write-back error here means the copy may not be on the disk: no pointer may name it.
BundleError flush_error(const fs::path& staging, std::error_code ec) {
  return BundleError::io_error(ec, staging, "save the game files in");
}

// Mirrors the open source folder's folders and hard-links its files below the target, the new
// folder `name` of the open folder `target_parent`. Both sides go through descriptors, so a link
// put anywhere in either tree is never followed.
LinkTree link_tree(int source, int target_parent, const std::string& name, std::error_code& error) {
  const auto fail = [&](std::error_code ec) {
    error = ec;
    return LinkTree::Failed;
  };
  // At most 0755 (a loose umask must not let other users rename game files away), and never
  // wider than the umask allows.
  if (::mkdirat(target_parent, name.c_str(), 0755) != 0) return fail(last_error());
  platform::UniqueFd target(
      ::openat(target_parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!target) return fail(last_error());
  platform::UniqueFd listing(::openat(source, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
  if (dir == nullptr) return fail(last_error());
  listing.release();
  std::unique_ptr<DIR, int (*)(DIR*)> closing(dir, ::closedir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return fail(last_error());
      return LinkTree::Done;
    }
    const std::string entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    struct stat status {};
    if (::fstatat(source, entry_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_error());
    if (S_ISDIR(status.st_mode)) {
      platform::UniqueFd folder(
          ::openat(source, entry_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder) return fail(last_error());
      if (auto r = link_tree(folder.get(), target.get(), entry_name, error); r != LinkTree::Done) return r;
    } else if (S_ISREG(status.st_mode)) {
      // A link keeps its source's mode: a file of another mode than a game file gets is copied.
      const auto mode = static_cast<unsigned>(status.st_mode & 07777);
      if (game_file_mode(mode) != mode) return LinkTree::NotPossible;
      // The copy road may still work where links do not (EXDEV, EPERM, EMLINK and the like);
      // it reports its own error if it does not.
      if (::linkat(source, entry_name.c_str(), target.get(), entry_name.c_str(), 0) != 0)
        return LinkTree::NotPossible;
    } else {
      // A link or special file: the copy road decides what becomes of it.
      return LinkTree::NotPossible;
    }
  }
}

// The source folder's parent: inside the data home (a live folder) it is reached as every
// folder there is, else as the system resolves its path.
std::expected<platform::UniqueFd, std::error_code> open_source_parent(const fs::path& data_home,
                                                                      const fs::path& source) {
  const fs::path parent = source.lexically_normal().parent_path();
  const fs::path relative = parent.lexically_relative(data_home.lexically_normal());
  if (!relative.empty() && *relative.begin() != "..") return platform::open_folder_below(data_home, parent);
  platform::UniqueFd fd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return fd;
}

}  // namespace

std::optional<BundleResult<void>> link_bundle_to_versions(const fs::path& data_home, const fs::path& source,
                                                          const Manifest& head, const BundleTrust& trust,
                                                          std::string_view label, core::ProgressSink sink,
                                                          std::stop_token stop,
                                                          const LinkInOptions& options) {
  const fs::path versions = versions_dir(data_home);
  const fs::path staging = staging_dir(data_home, head.version);
  auto claim = FolderClaim::take(staging);
  if (!claim)
    return BundleResult<void>(std::unexpected(BundleError::with_text(Kind::AlreadyInstalled, head.version)));
  remove_tree(data_home, staging);
  auto versions_fd = platform::open_folder_below(data_home, versions);
  if (!versions_fd)
    return BundleResult<void>(std::unexpected(BundleError::io_error(versions_fd.error(), staging, "fill")));
  const std::string staging_name = staging.filename().native();
  std::vector<fs::path> folders;
  const bool plain = plain_tree_folders(source, folders);
  const auto moved = [&] {
    auto parent = open_source_parent(data_home, source);
    return parent && ::renameat(parent->get(), source.lexically_normal().filename().c_str(),
                                versions_fd->get(), staging_name.c_str()) == 0;
  };
  // A link or special file in the source goes the copy road, moved or not.
  if (!(plain && options.move_source && moved())) {
    std::error_code error;
    platform::UniqueFd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    switch (from ? link_tree(from.get(), versions_fd->get(), staging_name, error) : LinkTree::NotPossible) {
      case LinkTree::Done:
        break;
      case LinkTree::NotPossible:
        remove_tree(data_home, staging);
        return std::nullopt;
      case LinkTree::Failed:
        remove_tree(data_home, staging);
        return BundleResult<void>(std::unexpected(BundleError::io_error(error, staging, "fill")));
    }
  }
  auto fail = [&](BundleError e) -> std::optional<BundleResult<void>> {
    remove_tree(data_home, staging);
    return BundleResult<void>(std::unexpected(std::move(e)));
  };
  // What is checked here is what the rename puts in place: the same files, not a copy.
  if (auto checked =
          verify_bundle_as(staging, trust, head, label, std::move(sink), stop, options.known, options.memo);
      !checked)
    return fail(checked.error());
  auto flushed =
      options.contents_durable && plain ? flush_folders(staging, folders) : core::sync_file_system(staging);
  if (!flushed) return fail(flush_error(staging, flushed.error()));
  core::step_reached("install:staged");
  if (auto placed = place_version(versions_fd->get(), staging, versions / head.version); !placed)
    return fail(placed.error());
  // Until the folder's new entry is on the disk, no pointer may name it; it stays unnamed for
  // the next prune (or the next install of the version) to take.
  if (auto flushed = core::sync_folder(versions); !flushed)
    return fail(flush_error(versions, flushed.error()));
  return BundleResult<void>();
}

bool manifests_equal(const Manifest& a, const Manifest& b) {
  return a == b;
}

std::optional<std::uint64_t> free_disk_space(const fs::path& path, const platform::FreeSpaceProbe& probe) {
  auto free = probe(path);
  if (!free) return std::nullopt;
  return *free;
}

std::uint64_t install_space_needed(const Manifest& manifest) {
  std::uint64_t s = total_size(manifest.files);
  return core::saturating_add(s, s / 10);
}

BundleResult<void> copy_bundle_to_versions(const fs::path& data_home, const fs::path& source,
                                           const Manifest& manifest, const BundleTrust& trust,
                                           core::ProgressSink sink, std::stop_token stop,
                                           const platform::FreeSpaceProbe& probe) {
  const fs::path versions = versions_dir(data_home);
  std::uint64_t need = install_space_needed(manifest);
  if (auto free = free_disk_space(versions, probe); free && *free < need)
    return std::unexpected(BundleError::not_enough_space(need, *free));

  const fs::path staging = staging_dir(data_home, manifest.version);
  // Another install of this same version is filling the folder right now.
  auto claim = FolderClaim::take(staging);
  if (!claim) return std::unexpected(BundleError::with_text(Kind::AlreadyInstalled, manifest.version));
  remove_tree(data_home, staging);

  auto fail = [&](BundleError e) -> BundleResult<void> {
    remove_tree(data_home, staging);
    return std::unexpected(std::move(e));
  };
  const std::string staging_name = staging.filename().native();
  platform::UniqueFd versions_fd;

  std::uint64_t extra_files = 0;
  std::uint64_t extra_bytes = 0;
  for (auto name : {MANIFEST_FILE, SIGNATURE_FILE}) {
    std::error_code ec;
    auto size = fs::file_size(source / name, ec);
    if (ec) continue;
    ++extra_files;
    extra_bytes = core::saturating_add(extra_bytes, size);
  }
  std::optional<core::FileSystemFlush> flush;
  struct stat made {};
  {
    core::ProgressSink copy_sink = core::remapped_sink(sink, 0.4f, 0.3f);
    core::ProgressReporter reporter(copy_sink, "Installing game files",
                                    core::saturating_add(manifest.files.size(), extra_files),
                                    core::saturating_add(total_size(manifest.files), extra_bytes));
    reporter.emit_progress(true);
    if (stop.stop_requested())
      return fail(BundleError::io_error(std::make_error_code(std::errc::operation_canceled)));
    // Never with the data home: one moved away meanwhile is not made anew in its old place.
    if (::mkdir(versions.c_str(), 0755) != 0 && errno != EEXIST)
      return fail(BundleError::io_error(last_error(), staging, "copy the game files into"));
    auto opened_versions = open_versions(data_home, staging);
    if (!opened_versions) return fail(opened_versions.error());
    versions_fd = std::move(*opened_versions);
    if (::mkdirat(versions_fd.get(), staging_name.c_str(), 0755) != 0 && errno != EEXIST)
      return fail(BundleError::io_error(last_error(), staging, "copy the game files into"));
    if (::fstatat(versions_fd.get(), staging_name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(BundleError::io_error(last_error(), staging, "copy the game files into"));
    if (!S_ISDIR(made.st_mode))
      return fail(BundleError::io_error(std::make_error_code(std::errc::not_a_directory), staging,
                                        "copy the game files into"));
    // Opened before the copy: a flush opened after it would miss a write-back error during it.
    auto opened = core::FileSystemFlush::open(staging);
    if (!opened) return fail(flush_error(staging, opened.error()));
    flush.emplace(std::move(*opened));
    auto copied = copy_tree(source, versions_fd.get(), staging_name, reporter);
    reporter.emit_progress(true);
    if (!copied) return fail(BundleError::io_error(copied.error(), staging, "copy the game files into"));
  }
  // A folder moved or removed under the copy is told as what it is, not as a bundle that lacks
  // its files: the copy went on in the folder it began in, which the checks below read by its path.
  if (struct stat now{};
      ::lstat(staging.c_str(), &now) != 0 || now.st_dev != made.st_dev || now.st_ino != made.st_ino)
    return fail(BundleError::io_error(std::make_error_code(std::errc::no_such_file_or_directory), staging,
                                      "copy the game files into"));
  auto copy = verify_bundle(staging, trust, "Checking installed game files",
                            core::remapped_sink(sink, 0.29f, 0.7f), stop);
  if (!copy) return fail(copy.error());
  if (!manifests_equal(*copy, manifest))
    return fail(BundleError::with_text(Kind::ChecksumMismatch, std::string(MANIFEST_FILE)));
  // A version that the pointers name after a power cut has its files' contents too, not
  // just their names.
  if (auto flushed = flush->run(); !flushed) return fail(flush_error(staging, flushed.error()));
  core::step_reached("install:staged");
  if (auto placed = place_version(versions_fd.get(), staging, versions / manifest.version); !placed)
    return fail(placed.error());
  if (auto flushed = core::sync_folder(versions); !flushed)
    return fail(flush_error(versions, flushed.error()));
  return {};
}

void discard_replaced(const fs::path& data_home, std::string_view version) {
  const fs::path staging = staging_dir(data_home, version);
  // Unless an install of that version fills it again right now.
  if (auto claim = FolderClaim::take(staging)) remove_tree(data_home, staging);
}

BundleResult<std::string> install_bundle(const fs::path& data_home, const fs::path& bundle,
                                         const BundleTrust& trust, std::stop_token stop,
                                         const platform::FreeSpaceProbe& probe) {
  auto manifest = verify_bundle(bundle, trust, "Checking game files", core::ignore_progress(), stop);
  if (!manifest) return std::unexpected(manifest.error());
  const std::string& v = manifest->version;
  auto data_lock = DataLock::take(data_home);
  if (!data_lock) return std::unexpected(BundleError::io_error(data_lock.error()));
  const fs::path versions = versions_dir(data_home);
  if (auto made = make_data_folder(data_home, VERSIONS_FOLDER); !made)
    return std::unexpected(BundleError::io_error(made.error()));
  std::error_code ec;
  const fs::path target = versions / v;
  // A file, a link or a folder the launcher did not make is the player's: nothing changes.
  if (auto foreign = foreign_entry(target)) return std::unexpected(BundleError::name_taken(target, *foreign));
  // Only a whole copy that the pointers name is installed: a version folder left by a killed
  // install, or a damaged one, is replaced by a fresh copy.
  if (fs::is_directory(fs::symlink_status(target, ec))) {
    const Pointers pointers = read_pointers(data_home);
    if (pointers.current == v || pointers.previous == v || pointers.pending == v) {
      auto installed =
          verify_bundle(target, trust, "Checking installed game files", core::ignore_progress(), stop);
      if (installed && installed->version == v)
        return std::unexpected(BundleError::with_text(Kind::AlreadyInstalled, v));
    }
  }
  // From the rename into place until the pointers name it, the new folder is named by
  // nothing, and another operation's prune would take it.
  auto claim = FolderClaim::take(target);
  if (!claim) return std::unexpected(BundleError::with_text(Kind::AlreadyInstalled, v));

  if (auto copied =
          copy_bundle_to_versions(data_home, bundle, *manifest, trust, core::ignore_progress(), stop, probe);
      !copied)
    return std::unexpected(copied.error());

  core::step_reached("install:placed");
  std::lock_guard lock(install_lock());
  const PointersForChange old = read_pointers_for_change(data_home);
  Pointers next = advance_pointers(old.pointers, v);
  if (auto written = write_pointers(next, data_home); !written) {
    // The pointers on disk are unchanged. When they name this version (it replaced a damaged
    // copy), the fresh copy is what they name now; otherwise it goes.
    const Pointers& p = old.pointers;
    if (!old.damaged && p.current != v && p.previous != v && p.pending != v) remove_tree(data_home, target);
    return std::unexpected(pointers_write_error(data_home, written.error()));
  }
  core::step_reached("install:pointed");
  discard_replaced(data_home, v);
  // Damaged pointers named versions that are not known now: none of them is taken.
  if (!old.damaged) prune_versions(data_home, next);
  return v;
}

std::optional<fs::path> shipped_bundle_dir_beside(const fs::path& program) {
  fs::path dir = program.parent_path() / SHIPPED_BUNDLE_FOLDER;
  std::error_code ec;
  if (fs::is_regular_file(dir / MANIFEST_FILE, ec)) return dir;
  return std::nullopt;
}

std::optional<fs::path> shipped_bundle_dir() {
  auto program = platform::own_program_path();
  if (!program) return std::nullopt;
  return shipped_bundle_dir_beside(*program);
}

std::optional<BundleResult<std::string>> install_shipped_bundle(const fs::path& data_home,
                                                                const BundleTrust& trust,
                                                                const std::optional<fs::path>& shipped,
                                                                const platform::FreeSpaceProbe& probe) {
  if (!shipped) return std::nullopt;
  auto bytes = core::read_file(*shipped / MANIFEST_FILE, 64ull << 20);
  if (!bytes) return std::nullopt;
  auto manifest = parse_manifest(*bytes);
  if (!manifest) return std::nullopt;
  const std::string& w = manifest->version;
  // What is installed is decided under the same lock as the install itself.
  auto data_lock = DataLock::take(data_home);
  if (!data_lock) return BundleResult<std::string>(std::unexpected(BundleError::io_error(data_lock.error())));
  Pointers pointers = read_pointers(data_home);
  if (pointers.current && current_version_dir(data_home) && !core::is_newer_version(w, *pointers.current))
    return std::nullopt;
  if (pointers.pending == w) return std::nullopt;
  // Installed as the program starts, before anything could ask it to stop.
  return install_bundle(data_home, *shipped, trust, std::stop_token{}, probe);
}

std::optional<BundleResult<std::string>> install_shipped_bundle(const fs::path& data_home,
                                                                const BundleTrust& trust) {
  return install_shipped_bundle(data_home, trust, shipped_bundle_dir());
}

}  // namespace loader::store
