#include "store/bundle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "core/hex.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "core/worker_pool.hpp"
#include "platform/fd.hpp"
#include "store/versions.hpp"

namespace loader::store {

namespace fs = std::filesystem;
using Kind = BundleError::Kind;

void describe_json(core::json::RecordSpec<FileEntry>& spec) {
  spec.name("struct FileEntry")
      .field("path", &FileEntry::path)
      .field("sha256", &FileEntry::sha256)
      .field("size", &FileEntry::size);
}

void describe_json(core::json::RecordSpec<Manifest>& spec) {
  spec.name("struct Manifest")
      .field("version", &Manifest::version)
      .field("game", &Manifest::game)
      .field("min_loader", &Manifest::min_loader)
      .field("engine_commit", &Manifest::engine_commit, {.has_default = true})
      .field("notes", &Manifest::notes, {.has_default = true})
      .field("files", &Manifest::files);
}

std::string fmt_bundle_error(const BundleError& e) {
  switch (e.kind) {
    case Kind::Io:
      if (e.path.empty()) return e.io.message();
      return core::path_failure(e.text.empty() ? std::string_view("use") : std::string_view(e.text), e.path,
                                e.io);
    case Kind::NoManifest:
      // Which folder was taken for a bundle: a folder chosen by mistake is seen at once.
      if (e.path.empty()) return "This game bundle has no manifest.";
      return fmt::format("This game bundle has no manifest: {} holds no {}.", e.path.string(), MANIFEST_FILE);
    case Kind::ManifestDamaged:
      return fmt::format("This game bundle's manifest is damaged ({}).", e.text);
    case Kind::Unsigned:
      return "This game bundle is not signed, so it was not installed.";
    case Kind::BadSignature:
      return "This game bundle's signature is not valid, so it was not installed.";
    case Kind::UnsafePath:
      return fmt::format("This game bundle names an unsafe path ({}).", e.text);
    case Kind::ChecksumMismatch:
      return fmt::format("A game file does not match its checksum ({}).", e.text);
    case Kind::ExtraFile:
      return fmt::format("The game folder holds a file the bundle does not list ({}).", e.text);
    case Kind::LoaderTooOld:
      return fmt::format("This game needs loader {} or newer. Update Tollen.", e.text);
    case Kind::AlreadyInstalled:
      return fmt::format("Version {} is already installed.", e.text);
    case Kind::NotEnoughSpace:
      return fmt::format("Not enough disk space: {} needed, {} free.", core::size_text(e.needed),
                         core::size_text(e.free));
    case Kind::NoEarlierVersion:
      return "There is no earlier version to go back to.";
    case Kind::NameTaken:
      // Reads as the already-installed refusal, naming what stands there instead.
      return fmt::format(
          "Version {} is already installed ({} is {} the launcher did not make; nothing was changed).",
          core::lossy_utf8(e.path.filename().native()), core::lossy_utf8(e.path.native()), e.text);
    case Kind::InstalledNotTrusted:
      return fmt::format(
          "The installed game ({}) is not signed with the key this launcher trusts, so it cannot start. A "
          "new "
          "release of Tollen, or installing it again, mends this.",
          e.text);
  }
  return {};
}

BundleError as_installed_version_error(BundleError error, std::string_view version) {
  if (error.kind == Kind::Unsigned || error.kind == Kind::BadSignature)
    return BundleError::with_text(Kind::InstalledNotTrusted, core::lossy_utf8(version));
  return error;
}

bool is_safe_manifest_path(std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos || path.front() == '/') return false;
  std::size_t first_end = path.find('/');
  std::string_view first = path.substr(0, first_end);
  auto is_ascii_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (first.size() >= 2 && is_ascii_letter(first[0]) && first[1] == ':') return false;
  if (first == ".") return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

namespace {

// The manifest read from its bytes, its files read one by one as they are parsed (a long list
// never stands whole as parsed values): `on_file` sees each, and the manifest keeps them only
// with `keep_files`.
std::expected<Manifest, core::json::JsonError> read_manifest(
    std::string_view bytes, bool keep_files, const std::function<void(const FileEntry&)>& on_file) {
  std::vector<FileEntry> files;
  if (keep_files) {
    // Room for as many files as the bytes name digests, and no more than they could hold, so
    // that a long list is not copied as it grows.
    std::size_t digests = 0;
    for (auto at = bytes.find("\"sha256\""); at != std::string_view::npos;
         at = bytes.find("\"sha256\"", at + 1))
      ++digests;
    files.reserve(std::min(digests, bytes.size() / 80));
  }
  static constexpr std::string_view FILES[] = {"files"};
  auto value = core::json::parse_streaming(
      bytes, FILES, [&](core::json::Value&& item) -> std::expected<void, core::json::JsonError> {
        FileEntry entry;
        if (auto read = core::json::read_value(item, entry); !read) return read;
        if (on_file) on_file(entry);
        if (keep_files) files.push_back(std::move(entry));
        return {};
      });
  if (!value) return std::unexpected(value.error());
  Manifest manifest;
  if (auto read = core::json::read_value(*value, manifest); !read) return std::unexpected(read.error());
  if (!manifest.files.empty()) {
    // A manifest written as an array: its files came with the record.
    if (on_file)
      for (const FileEntry& entry : manifest.files) on_file(entry);
    if (!keep_files) manifest.files.clear();
  } else {
    manifest.files = std::move(files);
  }
  return manifest;
}

}  // namespace

std::expected<Manifest, core::json::JsonError> parse_manifest(std::string_view bytes) {
  return read_manifest(bytes, true, {});
}

std::expected<Manifest, core::json::JsonError> parse_manifest_each(
    std::string_view bytes, const std::function<void(const FileEntry&)>& on_file) {
  return read_manifest(bytes, false, on_file);
}

BundleResult<void> check_manifest_signature(const BundleTrust& trust, std::string_view manifest_bytes,
                                            std::string_view signature) {
  if (trust.kind == BundleTrust::Kind::Developer) return {};
  if (!core::is_valid_utf8(signature))
    return std::unexpected(BundleError::plain(BundleError::Kind::Unsigned));
  auto raw = core::hex_decode(core::trim_white_space(signature));
  if (!raw || raw->size() != 64) return std::unexpected(BundleError::plain(BundleError::Kind::BadSignature));
  core::Ed25519Signature sig{};
  std::copy_n(reinterpret_cast<const std::uint8_t*>(raw->data()), sig.size(), sig.begin());
  if (!core::ed25519_verify(trust.release_key, manifest_bytes, sig))
    return std::unexpected(BundleError::plain(BundleError::Kind::BadSignature));
  return {};
}

std::uint64_t total_size(const std::vector<FileEntry>& entries) {
  std::uint64_t sum = 0;
  for (const auto& e : entries) sum = core::saturating_add(sum, e.size);
  return sum;
}

namespace {

// Far above any real manifest (about 150 bytes a file), low enough that a hostile one
// cannot exhaust memory before it is refused.
constexpr std::uint64_t MAX_MANIFEST_BYTES = 64ull << 20;
constexpr std::uint64_t MAX_SIGNATURE_BYTES = 1 << 20;

// Reads manifest.json or manifest.sig whole. Like a game file, anything but a regular file
// is refused: a pipe planted under either name would otherwise hang every check.
std::expected<std::string, std::error_code> read_bundle_file(const fs::path& path, std::uint64_t max_bytes) {
  return core::read_file(path, max_bytes);
}

bool is_missing(std::error_code ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// The signature file's text, once it verified.
std::expected<std::string, BundleError> check_signature(const fs::path& bundle, const BundleTrust& trust,
                                                        std::string_view manifest_bytes) {
  auto sig_text = read_bundle_file(bundle / SIGNATURE_FILE, MAX_SIGNATURE_BYTES);
  if (!sig_text) {
    if (sig_text.error() == std::errc::file_too_large)
      return std::unexpected(BundleError::plain(Kind::BadSignature));
    return std::unexpected(BundleError::plain(Kind::Unsigned));
  }
  if (auto checked = check_manifest_signature(trust, manifest_bytes, *sig_text); !checked)
    return std::unexpected(checked.error());
  return std::move(*sig_text);
}

std::error_code walk(const fs::path& dir, std::vector<std::string>& out) {
  return visit_tree(dir, [&](std::string_view relative, TreeItem item) {
    if (item != TreeItem::Folder) out.push_back(core::lossy_utf8(relative));
    return true;
  });
}

using Buffer = std::vector<std::uint8_t>;

// The reading buffer of this thread's hashing, whichever check it hashes for: one per pool
// thread, not one per file or per kind of check.
Buffer& thread_buffer() {
  thread_local Buffer buffer(core::FILE_DIGEST_CHUNK);
  return buffer;
}

// Where a check finds the digests taken earlier in the run, and keeps those it takes itself:
// `read_after` is the change stamp taken before its first read (none: nothing is kept). Without
// `look_up` the files are only read (they were looked up already).
struct Remembered {
  core::KnownDigests* known = nullptr;
  std::optional<std::int64_t> read_after{};
  bool look_up = true;
};

// What stands where a regular file should, as a reader of regular files says it.
std::error_code not_a_file(mode_t mode) {
  return S_ISDIR(mode) ? std::make_error_code(std::errc::is_a_directory) : core::not_a_regular_file();
}

// The file of an open descriptor, when it is a regular file, with its status.
std::expected<platform::UniqueFd, std::error_code> regular_file(int fd, struct stat& status) {
  platform::UniqueFd file(fd);
  if (!file) return std::unexpected(platform::last_errno());
  if (::fstat(file.get(), &status) != 0) return std::unexpected(platform::last_errno());
  if (!S_ISREG(status.st_mode)) return std::unexpected(not_a_file(status.st_mode));
  return file;
}

// Opens for reading, non-blocking: a pipe in the file's place never holds the open, and anything
// but a regular file is refused once opened. O_NONBLOCK changes nothing for a regular file.
constexpr int GAME_FILE_OPEN = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Reads the open file (of `size` bytes when opened) to its end into `digest`.
std::expected<std::uint64_t, std::error_code> digest_open_file(int fd, off_t size, core::Digest& digest,
                                                               Buffer& buffer,
                                                               const core::ChunkCallback& on_chunk) {
  // A file that one read takes whole gains nothing from read-ahead advice.
  if (static_cast<std::uint64_t>(size) > buffer.size()) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return core::digest_descriptor(fd, digest, buffer, on_chunk);
}

// Keeps a digest taken from a whole read of the file opened as `status`. The identity it had when
// it was opened is the one remembered: a change while it was read, or later, moves its change time
// to the stamp taken before the read or past it, so the digest never stands for the changed file.
// The digest as hex digits or as its bytes.
template <class Sha256>
void keep_digest(core::KnownDigests& known, const struct stat& status, std::uint64_t read,
                 const Sha256& sha256, std::int64_t read_after) {
  if (read == static_cast<std::uint64_t>(status.st_size))
    known.add(core::file_identity(status), sha256, read_after);
}

// The file at `path` below the open folder `folder` (or AT_FDCWD). `stop` lets a parallel check
// give up on files nobody will look at any more.
std::expected<FileHash, std::error_code> hash_with_buffer(int folder, const char* path, Buffer& buffer,
                                                          const ByteCallback& on_bytes, std::stop_token stop,
                                                          const Remembered& remembered = {}) {
  // The file is looked at first (links followed), so that a device is never even opened; a file
  // known by its identity is judged by that look alone.
  struct stat looked {};
  if (::fstatat(folder, path, &looked, 0) != 0) return std::unexpected(platform::last_errno());
  if (!S_ISREG(looked.st_mode)) return std::unexpected(not_a_file(looked.st_mode));
  if (remembered.known != nullptr && remembered.look_up) {
    if (auto digest = remembered.known->find(core::file_identity(looked))) {
      if (on_bytes) on_bytes(static_cast<std::uint64_t>(looked.st_size));
      return FileHash{std::move(*digest), static_cast<std::uint64_t>(looked.st_size)};
    }
  }
  struct stat status {};
  auto opened = regular_file(::openat(folder, path, GAME_FILE_OPEN), status);
  if (!opened) return std::unexpected(opened.error());
  // Another file swapped in since the look is not the one looked at.
  if (status.st_dev != looked.st_dev || status.st_ino != looked.st_ino)
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  core::Digest digest(core::DigestKind::Sha256);
  auto read = digest_open_file(opened->get(), status.st_size, digest, buffer, [&](std::size_t n) {
    if (on_bytes) on_bytes(n);
    return !stop.stop_requested();
  });
  if (!read) return std::unexpected(read.error());
  FileHash out{digest.finish_hex(), *read};
  if (remembered.read_after)
    keep_digest(*remembered.known, status, *read, out.sha256, *remembered.read_after);
  return out;
}

bool matches(const std::expected<FileHash, std::error_code>& hash, const FileEntry& entry) {
  return hash && hash->bytes == entry.size && hash->sha256 == entry.sha256;
}

unsigned hash_worker_count(std::size_t files, unsigned wanted) {
  if (wanted == 0) wanted = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  return static_cast<unsigned>(std::min<std::size_t>(wanted, files));
}

// The listed files a check reads, by their index; none: all of them.
struct Selection {
  const std::vector<std::size_t>* only = nullptr;
  std::size_t all = 0;
  std::size_t size() const { return only != nullptr ? only->size() : all; }
  std::size_t operator[](std::size_t k) const { return only != nullptr ? (*only)[k] : k; }
};

// Where the first listed file that does not match is: its index, none when all match.
using FirstMismatch = std::optional<std::size_t>;

// Judges each listed file that `known` holds by the digest remembered for it, on this thread: a
// look at a file costs less than handing it to another thread. The first that does not match is
// returned (`unread` then holds the files before it that must still be read); else every file
// that must be read is in `unread`.
FirstMismatch check_known_files(int bundle, const std::vector<FileEntry>& files,
                                const core::KnownDigests& known, core::ProgressReporter& reporter,
                                const std::stop_token& stop, std::vector<std::size_t>& unread) {
  for (std::size_t i = 0; i < files.size() && !stop.stop_requested(); ++i) {
    struct stat looked {};
    const auto digest = ::fstatat(bundle, files[i].path.c_str(), &looked, 0) == 0 && S_ISREG(looked.st_mode)
                            ? known.find(core::file_identity(looked))
                            : std::nullopt;
    if (!digest) {
      unread.push_back(i);
      continue;
    }
    if (static_cast<std::uint64_t>(looked.st_size) != files[i].size || *digest != files[i].sha256) return i;
    reporter.add_bytes(files[i].size);
    reporter.file_done();
  }
  return std::nullopt;
}

// Reads the selected files in order on the calling thread.
FirstMismatch check_files_in_order(int bundle, const std::vector<FileEntry>& files, Selection selected,
                                   core::ProgressReporter& reporter, const Remembered& remembered,
                                   const std::stop_token& stop) {
  Buffer buffer(core::FILE_DIGEST_CHUNK);
  for (std::size_t k = 0; k < selected.size(); ++k) {
    const FileEntry& entry = files[selected[k]];
    auto hash = hash_with_buffer(
        bundle, entry.path.c_str(), buffer, [&](std::uint64_t n) { reporter.add_bytes(n); }, stop,
        remembered);
    if (!matches(hash, entry)) return selected[k];
    reporter.file_done();
  }
  return std::nullopt;
}

// Reads the selected files on several threads of the worker pool. The first failing file in list
// order is the one reported, whatever order the threads finish in; the sink stays on this
// thread. None when no worker could be started (the caller then reads them in order itself).
std::optional<FirstMismatch> check_files_in_parallel(int bundle, const std::vector<FileEntry>& files,
                                                     Selection selected, core::ProgressReporter& reporter,
                                                     unsigned workers, const Remembered& remembered,
                                                     const std::stop_token& stop) {
  core::PoolOptions options{.workers = workers, .stop = stop};
  const std::size_t done_before = reporter.files_done();
  const std::uint64_t bytes_before = reporter.bytes_done();
  options.on_progress = [&](const core::PoolProgress& p) {
    reporter.set_done(done_before + p.tasks_done, bytes_before + p.bytes);
  };
  auto checked =
      core::run_ordered(selected.size(), options,
                        [&](std::size_t k, core::TaskContext& task) -> std::expected<void, std::monostate> {
                          const FileEntry& entry = files[selected[k]];
                          auto hash = hash_with_buffer(
                              bundle, entry.path.c_str(), thread_buffer(),
                              [&](std::uint64_t n) { task.add_bytes(n); }, task.stop(), remembered);
                          if (!matches(hash, entry)) return std::unexpected(std::monostate{});
                          return {};
                        });
  if (checked) return FirstMismatch{};
  const auto& failure = checked.error();
  if (failure.fault == core::PoolFault::ThreadNotStarted) return std::nullopt;
  return FirstMismatch{selected[failure.index]};
}

}  // namespace

namespace {

struct FolderItem {
  std::string key;  // the name as the listing sorts it
  std::string name;
  TreeItem item;
};

// One folder's entries read from its listing: the kind comes with the name on most file
// systems, so no file is examined one by one.
std::error_code read_folder(const fs::path& folder, std::vector<FolderItem>& items) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::error_code(err, std::generic_category());
  }
  std::error_code ec;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) ec = std::error_code(errno, std::generic_category());
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ec = std::error_code(errno, std::generic_category());
        break;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    const TreeItem item = type == DT_DIR   ? TreeItem::Folder
                          : type == DT_REG ? TreeItem::File
                                           : TreeItem::Other;
    items.push_back({core::lossy_utf8(name), std::string(name), item});
  }
  ::closedir(dir);
  return ec;
}

// A folder's descriptor is closed before its subfolders are read, so any depth takes one.
std::error_code visit_below(const fs::path& folder, std::string& relative, const TreeVisitor& visit,
                            bool& stop) {
  std::vector<FolderItem> items;
  if (auto ec = read_folder(folder, items)) return ec;
  std::sort(items.begin(), items.end(),
            [](const FolderItem& a, const FolderItem& b) { return a.key < b.key; });
  const std::size_t length = relative.size();
  for (const FolderItem& entry : items) {
    if (length != 0) relative += '/';
    relative += entry.name;
    if (!visit(relative, entry.item)) {
      stop = true;
      return {};
    }
    if (entry.item == TreeItem::Folder) {
      if (auto ec = visit_below(folder / entry.name, relative, visit, stop); ec || stop) return ec;
    }
    relative.resize(length);
  }
  return {};
}

}  // namespace

std::error_code visit_tree(const fs::path& root, const TreeVisitor& visit) {
  std::string relative;
  bool stop = false;
  return visit_below(root, relative, visit, stop);
}

namespace {

// A manifest without its file list.
Manifest head_of(const Manifest& m) {
  return Manifest{m.version, m.game, m.min_loader, m.engine_commit, m.notes, {}};
}

// With `memo_taken`, the manifest the memo keeps (as read before, or newly read into an empty
// memo) is not copied out of it: the result has no files, and *memo_taken says so.
BundleResult<Manifest> check_manifest(const fs::path& bundle, const BundleTrust& trust, CheckedManifest* memo,
                                      bool keep_files, bool* memo_taken = nullptr) {
  // The very bytes the memo's manifest was read from passed every check below under this
  // trust, with the same signature: their digest, taken as the file streams past, tells them
  // without holding them.
  const bool signed_bundle = trust.kind == BundleTrust::Kind::Signed;
  if (memo != nullptr && !memo->bytes_sha256.empty() &&
      (!signed_bundle || read_bundle_file(bundle / SIGNATURE_FILE, MAX_SIGNATURE_BYTES) == memo->signature)) {
    std::uint64_t read = 0;
    auto digest = core::file_digest_hex(bundle / MANIFEST_FILE, core::DigestKind::Sha256, [&](std::size_t n) {
      read += n;
      return read <= MAX_MANIFEST_BYTES;
    });
    if (digest && *digest == memo->bytes_sha256) {
      if (memo_taken == nullptr) return memo->manifest;
      *memo_taken = true;
      return head_of(memo->manifest);
    }
  }
  auto bytes = read_bundle_file(bundle / MANIFEST_FILE, MAX_MANIFEST_BYTES);
  if (!bytes) {
    if (is_missing(bytes.error())) {
      BundleError missing = BundleError::plain(Kind::NoManifest);
      missing.path = bundle;
      return std::unexpected(std::move(missing));
    }
    return std::unexpected(BundleError::io_error(bytes.error(), bundle / MANIFEST_FILE, "read"));
  }
  std::string signature;
  if (signed_bundle) {
    auto checked = check_signature(bundle, trust, *bytes);
    if (!checked) return std::unexpected(checked.error());
    signature = std::move(*checked);
  }
  // The checks below depend on nothing but the bytes.
  const bool fills_memo = memo != nullptr && memo->bytes_sha256.empty();
  const std::string bytes_sha256 = fills_memo ? core::sha256_hex(*bytes) : std::string();
  // The first listed path that is not safe, told once the manifest's own fields are judged.
  std::optional<std::string> unsafe;
  auto manifest = read_manifest(*bytes, keep_files, [&](const FileEntry& entry) {
    if (!unsafe && !is_safe_manifest_path(entry.path)) unsafe = entry.path;
  });
  // Read: the bytes are not needed any more, and may be many.
  std::string().swap(*bytes);
  if (!manifest)
    return std::unexpected(BundleError::with_text(Kind::ManifestDamaged, manifest.error().text()));
  if (manifest->game != BUNDLE_GAME_VERSION)
    return std::unexpected(
        BundleError::with_text(Kind::ManifestDamaged, fmt::format("built for game {}", manifest->game)));
  if (!core::is_plain_folder_name(manifest->version))
    return std::unexpected(BundleError::with_text(Kind::UnsafePath, manifest->version));
  if (manifest->version.size() > MAX_VERSION_BYTES)
    return std::unexpected(BundleError::with_text(
        Kind::ManifestDamaged, fmt::format("its version is {} bytes long, and a version may have at most {}",
                                           manifest->version.size(), MAX_VERSION_BYTES)));
  // Installed as versions/<version>, it would stand where the launcher keeps its own files.
  if (is_reserved_version_name(manifest->version))
    return std::unexpected(BundleError::with_text(
        Kind::ManifestDamaged,
        fmt::format("its version {} is a name the launcher keeps for its own files", manifest->version)));
  switch (core::check_min_loader(manifest->min_loader)) {
    case core::MinLoader::Unreadable:
      return std::unexpected(BundleError::with_text(Kind::ManifestDamaged, "version numbers"));
    case core::MinLoader::TooOld:
      return std::unexpected(BundleError::with_text(Kind::LoaderTooOld, manifest->min_loader));
    case core::MinLoader::Met:
      break;
  }
  if (unsafe) return std::unexpected(BundleError::with_text(Kind::UnsafePath, std::move(*unsafe)));
  // A memo once filled stays as it is: a caller may hold its manifest.
  if (fills_memo) {
    memo->bytes_sha256 = bytes_sha256;
    memo->signature = std::move(signature);
    if (memo_taken != nullptr) {
      memo->manifest = std::move(*manifest);
      *memo_taken = true;
      return head_of(memo->manifest);
    }
    memo->manifest = *manifest;
  }
  return std::move(*manifest);
}

}  // namespace

BundleResult<Manifest> verify_manifest(const fs::path& bundle, const BundleTrust& trust,
                                       CheckedManifest* memo) {
  return check_manifest(bundle, trust, memo, true);
}

BundleResult<Manifest> verify_manifest_into(const fs::path& bundle, const BundleTrust& trust,
                                            CheckedManifest& memo) {
  bool memo_taken = false;
  return check_manifest(bundle, trust, &memo, true, &memo_taken);
}

BundleResult<Manifest> verify_manifest_head(const fs::path& bundle, const BundleTrust& trust) {
  return check_manifest(bundle, trust, nullptr, false);
}

std::expected<std::vector<std::string>, std::error_code> list_bundle_files(const fs::path& bundle) {
  std::vector<std::string> out;
  if (auto ec = walk(bundle, out)) return std::unexpected(ec);
  std::erase_if(out, [](const std::string& p) { return p == MANIFEST_FILE || p == SIGNATURE_FILE; });
  return out;
}

BundleResult<void> check_unlisted_files(const fs::path& bundle, const std::vector<FileEntry>& entries) {
  std::unordered_set<std::string_view> listed;
  listed.reserve(entries.size());
  for (const auto& e : entries) listed.insert(e.path);
  auto found = list_bundle_files(bundle);
  if (!found) return std::unexpected(BundleError::io_error(found.error(), bundle, "list the files in"));
  for (const auto& path : *found)
    if (!listed.contains(path)) return std::unexpected(BundleError::with_text(Kind::ExtraFile, path));
  return {};
}

std::expected<int, std::error_code> open_game_file(const fs::path& path) {
  auto fd = core::open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  return fd->release();
}

std::expected<FileHash, std::error_code> hash_file_with_progress(const fs::path& path,
                                                                 const ByteCallback& on_bytes) {
  Buffer buffer(core::FILE_DIGEST_CHUNK);
  return hash_with_buffer(AT_FDCWD, path.c_str(), buffer, on_bytes, std::stop_token{});
}

std::expected<platform::UniqueFd, std::error_code> open_placed_file(int folder, const char* path,
                                                                    struct stat& status) {
  // Opened without a look first, since a device node (which only root can make) is all that
  // opening could reach beyond a file or a pipe.
  return regular_file(::openat(folder, path, GAME_FILE_OPEN | O_NOFOLLOW), status);
}

void remember_file_digest(int fd, const struct stat& status, core::KnownDigests& known,
                          std::int64_t read_after, std::stop_token stop) {
  core::Digest digest(core::DigestKind::Sha256);
  auto read = digest_open_file(fd, status.st_size, digest, thread_buffer(),
                               [&](std::size_t) { return !stop.stop_requested(); });
  if (!read) return;
  const std::string bytes = digest.finish_bytes();
  core::Sha256Bytes sha256{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), sha256.size()), sha256.begin());
  keep_digest(known, status, *read, sha256, read_after);
}

namespace {

// Every listed file of the bundle and nothing else, each with its listed content.
BundleResult<void> check_bundle_files(const fs::path& bundle, const std::vector<FileEntry>& files,
                                      std::string_view label, core::ProgressSink sink, std::stop_token stop,
                                      unsigned hash_threads, core::KnownDigests* known) {
  core::ProgressReporter reporter(sink, std::string(label), files.size(), total_size(files));
  reporter.emit_progress(true);
  if (auto ok = check_unlisted_files(bundle, files); !ok) return std::unexpected(ok.error());
  // Each file is found below the folder opened once, not by its whole path.
  platform::UniqueFd folder(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder)
    return std::unexpected(BundleError::io_error(platform::last_errno(), bundle, "list the files in"));
  // The files read here are kept for a later check in this run, against a stamp taken before the
  // first of them is read (the folder is on their file system).
  Remembered remembered{known};
  if (known != nullptr) remembered.read_after = core::change_stamp_now(folder.get());
  // The files this run looked at already are looked at once more; the rest are read.
  std::vector<std::size_t> unread;
  FirstMismatch mismatch;
  Selection selected{.all = files.size()};
  if (known != nullptr) {
    mismatch = check_known_files(folder.get(), files, *known, reporter, stop, unread);
    selected.only = &unread;
    remembered.look_up = false;
  }
  const unsigned workers = hash_worker_count(selected.size(), hash_threads);
  std::optional<FirstMismatch> read;
  if (workers > 1)
    read = check_files_in_parallel(folder.get(), files, selected, reporter, workers, remembered, stop);
  if (!read) read = check_files_in_order(folder.get(), files, selected, reporter, remembered, stop);
  // The first in list order, whichever way it was found.
  if (*read && (!mismatch || **read < *mismatch)) mismatch = *read;
  if (stop.stop_requested())
    return std::unexpected(BundleError::io_error(std::make_error_code(std::errc::operation_canceled)));
  if (mismatch) return std::unexpected(BundleError::with_text(Kind::ChecksumMismatch, files[*mismatch].path));
  reporter.emit_progress(true);
  return {};
}

}  // namespace

BundleResult<Manifest> verify_bundle(const fs::path& bundle, const BundleTrust& trust, std::string_view label,
                                     core::ProgressSink sink, std::stop_token stop, unsigned hash_threads,
                                     core::KnownDigests* known, CheckedManifest* memo) {
  auto manifest = verify_manifest(bundle, trust, memo);
  if (!manifest) return manifest;
  if (auto checked =
          check_bundle_files(bundle, manifest->files, label, std::move(sink), stop, hash_threads, known);
      !checked)
    return std::unexpected(checked.error());
  return manifest;
}

BundleResult<void> verify_bundle_as(const fs::path& bundle, const BundleTrust& trust,
                                    const Manifest& expected, std::string_view label, core::ProgressSink sink,
                                    std::stop_token stop, core::KnownDigests* known, CheckedManifest* memo) {
  bool memo_taken = false;
  auto manifest = check_manifest(bundle, trust, memo, true, &memo_taken);
  if (!manifest) return std::unexpected(manifest.error());
  if ((memo_taken ? memo->manifest : *manifest) != expected)
    return std::unexpected(BundleError::with_text(Kind::ChecksumMismatch, std::string(MANIFEST_FILE)));
  return check_bundle_files(bundle, expected.files, label, std::move(sink), stop, 0, known);
}

bool was_stopped(const BundleError& error) {
  return error.kind == BundleError::Kind::Io && error.io == std::errc::operation_canceled;
}

BundleResult<Manifest> quick_verify_bundle(const fs::path& bundle, const BundleTrust& trust) {
  auto manifest = verify_manifest(bundle, trust);
  if (!manifest) return manifest;
  if (auto ok = check_unlisted_files(bundle, manifest->files); !ok) return std::unexpected(ok.error());
  for (const auto& entry : manifest->files) {
    std::error_code ec;
    auto size = fs::file_size(bundle / entry.path, ec);
    if (ec || size != entry.size)
      return std::unexpected(BundleError::with_text(Kind::ChecksumMismatch, entry.path));
  }
  return manifest;
}

}  // namespace loader::store
