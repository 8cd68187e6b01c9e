// Game bundles: a folder of game files with manifest.json (every file with its size and
// SHA-256) and, when signed, manifest.sig (Ed25519 over the manifest's exact bytes).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/ed25519.hpp"
#include "core/json.hpp"
#include "core/known_digests.hpp"
#include "core/path_error.hpp"
#include "core/progress.hpp"
#include "platform/fd.hpp"

namespace loader::store {

inline constexpr std::string_view MANIFEST_FILE = "manifest.json";
inline constexpr std::string_view SIGNATURE_FILE = "manifest.sig";
inline constexpr std::string_view BUNDLE_GAME_VERSION = "26.3";
// The preparer's own data, copied into the prepare root before every preparer run.
inline constexpr std::string_view RESEARCH_LOCK_FILE = "research-lock.json";

struct FileEntry {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct Manifest {
  std::string version;
  std::string game;
  std::string min_loader;
  std::string engine_commit;
  std::vector<std::string> notes;
  std::vector<FileEntry> files;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

void describe_json(core::json::RecordSpec<FileEntry>& spec);
void describe_json(core::json::RecordSpec<Manifest>& spec);

// Which bundles verification accepts. The build decides: a release build passes its release
// key at every call, a developer build passes Developer.
struct BundleTrust {
  enum class Kind { Signed, Developer };
  Kind kind = Kind::Developer;
  core::Ed25519PublicKey release_key{};

  static BundleTrust signed_with(const core::Ed25519PublicKey& key) { return {Kind::Signed, key}; }
  static BundleTrust developer() { return {}; }
};

struct BundleError {
  enum class Kind {
    Io,
    NoManifest,
    ManifestDamaged,
    Unsigned,
    BadSignature,
    UnsafePath,
    ChecksumMismatch,
    ExtraFile,
    LoaderTooOld,
    AlreadyInstalled,
    NotEnoughSpace,
    NoEarlierVersion,
    // Something the launcher did not make stands where a version folder would go.
    NameTaken,
    // An installed version whose signature is missing or made with a key this build does not
    // trust; the text names the version.
    InstalledNotTrusted,
  };
  Kind kind = Kind::Io;
  std::error_code io;  // Io
  std::string text;    // the detail, path or version the variant carries; Io: what was being done
  std::uint64_t needed = 0;
  std::uint64_t free = 0;
  std::filesystem::path path;  // Io: the file or folder concerned (may be empty); NameTaken: where;
                               // NoManifest: the folder taken for a bundle (may be empty)

  static BundleError io_error(std::error_code ec) { return {Kind::Io, ec, {}, 0, 0, {}}; }
  static BundleError io_error(const core::PathError& e) {
    return {Kind::Io, e.code, std::string(e.doing), 0, 0, e.path};
  }
  static BundleError io_error(std::error_code ec, std::filesystem::path path, std::string_view doing) {
    return {Kind::Io, ec, std::string(doing), 0, 0, std::move(path)};
  }
  static BundleError with_text(Kind kind, std::string text) { return {kind, {}, std::move(text), 0, 0, {}}; }
  static BundleError plain(Kind kind) { return {kind, {}, {}, 0, 0, {}}; }
  static BundleError not_enough_space(std::uint64_t needed, std::uint64_t free) {
    return {Kind::NotEnoughSpace, {}, {}, needed, free, {}};
  }
  // `what` says what stands there: "a file", "a link", "a folder".
  static BundleError name_taken(std::filesystem::path where, std::string what) {
    return {Kind::NameTaken, {}, std::move(what), 0, 0, std::move(where)};
  }
  friend bool operator==(const BundleError&, const BundleError&) = default;
};

// The one text of each error, shared by the command line and the window.
std::string fmt_bundle_error(const BundleError& error);

// A check's error worded for a version that is already installed: a missing or foreign
// signature there keeps the game from starting, it is not a bundle refused at install.
BundleError as_installed_version_error(BundleError error, std::string_view version);

template <class T>
using BundleResult = std::expected<T, BundleError>;

// The manifest's rule for a file path: "/"-separated, no root, drive, backslash, leading
// "." or any "..".
bool is_safe_manifest_path(std::string_view path);

std::expected<Manifest, core::json::JsonError> parse_manifest(std::string_view bytes);
// The same, each listed file handed to `on_file` as it is read and not kept (a long list never
// stands whole in memory): the manifest comes with no files.
std::expected<Manifest, core::json::JsonError> parse_manifest_each(
    std::string_view bytes, const std::function<void(const FileEntry&)>& on_file);

// A manifest that passed verify_manifest, with the SHA-256 of the bytes it was read from: a
// later check that reads the very same bytes (under the same trust) takes it instead of parsing
// them again.
struct CheckedManifest {
  std::string bytes_sha256;
  std::string signature;  // the text of manifest.sig as checked (a signed bundle's)
  Manifest manifest;
};

// Whether `signature` (the text of a manifest.sig) signs `manifest_bytes` with a key `trust`
// holds: nothing (always, for Developer), else Unsigned or BadSignature as a bundle check says.
BundleResult<void> check_manifest_signature(const BundleTrust& trust, std::string_view manifest_bytes,
                                            std::string_view signature);

// Reads and checks manifest.json and manifest.sig; looks at no other file. With `memo`, a
// manifest read before from the same bytes is not parsed again, and a newly checked one is
// kept there when it holds none yet.
BundleResult<Manifest> verify_manifest(const std::filesystem::path& bundle, const BundleTrust& trust,
                                       CheckedManifest* memo = nullptr);
// The same checks, the manifest kept in `memo` and not copied out of it: the result comes
// without files (they are memo.manifest's), unless the memo holds the manifest of other bytes.
BundleResult<Manifest> verify_manifest_into(const std::filesystem::path& bundle, const BundleTrust& trust,
                                            CheckedManifest& memo);
// The same checks, keeping nothing of the file list (the manifest comes with no files): for a
// look at the version and whether it may start, which holds no more than the manifest's bytes.
BundleResult<Manifest> verify_manifest_head(const std::filesystem::path& bundle, const BundleTrust& trust);

// Full check: manifest, no unlisted file, every listed file hashed on `hash_threads`
// threads (0: one per processor, at most 8). The sink is called only on the calling thread.
// A file whose identity `known` holds (hashed earlier in this run and not changed since)
// is judged by that digest instead of being read again; the digest of a file it reads goes to
// `known` for a later check in this run, when the file had rested (KnownDigests::add).
// `stop` ends the hashing early with an Io error of operation_canceled (see was_stopped).
BundleResult<Manifest> verify_bundle(const std::filesystem::path& bundle, const BundleTrust& trust,
                                     std::string_view label, core::ProgressSink sink, std::stop_token stop,
                                     unsigned hash_threads = 0, core::KnownDigests* known = nullptr,
                                     CheckedManifest* memo = nullptr);
// The same checks for a bundle that must hold the manifest `expected`: one that holds another
// fails with a checksum mismatch on manifest.json. With `memo`, a manifest of the memo's bytes
// is neither parsed again nor copied.
BundleResult<void> verify_bundle_as(const std::filesystem::path& bundle, const BundleTrust& trust,
                                    const Manifest& expected, std::string_view label, core::ProgressSink sink,
                                    std::stop_token stop, core::KnownDigests* known = nullptr,
                                    CheckedManifest* memo = nullptr);
// Whether an error is a stopped operation's.
bool was_stopped(const BundleError& error);

// Manifest, no unlisted file, every listed file present with its listed size.
BundleResult<Manifest> quick_verify_bundle(const std::filesystem::path& bundle, const BundleTrust& trust);

enum class TreeItem { File, Folder, Other };
// Called with each entry's path below the root ("/" between the names as stored) and its
// kind (links are not followed: a link is Other); false stops the walk.
using TreeVisitor = std::function<bool(std::string_view relative, TreeItem item)>;
// Every entry below `root`, each folder's entries in name order (names taken as UTF-8, bad
// bytes replaced) and a folder before what it holds. The error is the first met reading a
// folder.
std::error_code visit_tree(const std::filesystem::path& root, const TreeVisitor& visit);

BundleResult<void> check_unlisted_files(const std::filesystem::path& bundle,
                                        const std::vector<FileEntry>& entries);

// Every file below the folder as a "/"-joined path, each folder's entries in ascending
// byte order, links listed but not followed, the top-level manifest files left out.
std::expected<std::vector<std::string>, std::error_code> list_bundle_files(
    const std::filesystem::path& bundle);

struct FileHash {
  std::string sha256;  // 64 lowercase hex digits
  std::uint64_t bytes = 0;
};
using ByteCallback = std::function<void(std::uint64_t)>;

// Streams the file through one 1 MiB buffer; the callback sees every chunk's length.
std::expected<FileHash, std::error_code> hash_file_with_progress(const std::filesystem::path& path,
                                                                 const ByteCallback& on_bytes);

// Opens a game file for reading (links followed). Anything but a regular file is refused:
// a pipe or device in a bundle folder would otherwise hang a check or never end.
std::expected<int, std::error_code> open_game_file(const std::filesystem::path& path);

// Opens a file the launcher placed itself below the open folder `folder` (or one AT_FDCWD takes)
// for reading, with its status: a link in its place is refused, and so is anything but a regular
// file.
std::expected<platform::UniqueFd, std::error_code> open_placed_file(int folder, const char* path,
                                                                    struct stat& status);

// Hashes the open file (its status taken when it was opened) into `known`, under that identity;
// `read_after` is a change stamp taken before it was read (core::change_stamp_now). A file changed
// at the stamp or later, or one that could not be read whole, is left out and will be read again
// by the check.
void remember_file_digest(int fd, const struct stat& status, core::KnownDigests& known,
                          std::int64_t read_after, std::stop_token stop);

// Sum of the listed sizes, saturating: a crafted manifest cannot wrap a huge total round.
std::uint64_t total_size(const std::vector<FileEntry>& entries);

}  // namespace loader::store
