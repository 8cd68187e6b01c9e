// Installing a verified bundle as a new version: copied into a staging folder, verified
// again there, moved to its final name, and only then made current under the install lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "core/progress.hpp"
#include "platform/disk.hpp"
#include "store/bundle.hpp"

namespace loader::store {

inline constexpr std::string_view SHIPPED_BUNDLE_FOLDER = "bundle";

// Under the data lock. A version folder that the pointers name and that passes its check is
// AlreadyInstalled; another version folder of the launcher's under that name is replaced by a
// fresh copy; a file, a link or a folder the launcher did not make there is NameTaken.
// `stop` ends the checks and the copy early: nothing is installed.
BundleResult<std::string> install_bundle(
    const std::filesystem::path& data_home, const std::filesystem::path& bundle, const BundleTrust& trust,
    std::stop_token stop, const platform::FreeSpaceProbe& probe = platform::system_free_space());

// The copy phase: disk space, staging copy, check of the copy, rename into versions (an old
// version folder of that name is exchanged with the checked copy and left under the staging
// name until the caller has written the pointers and calls discard_replaced).
// The caller has verified the source and passes its manifest, and holds a FolderClaim on
// versions/<version> until the pointers name it, so no prune removes it in between.
BundleResult<void> copy_bundle_to_versions(
    const std::filesystem::path& data_home, const std::filesystem::path& source, const Manifest& manifest,
    const BundleTrust& trust, core::ProgressSink sink, std::stop_token stop,
    const platform::FreeSpaceProbe& probe = platform::system_free_space());

// The copy phase without copying, for a source folder that is the caller's own and that
// nothing writes to any more (an assembled or unpacked update): every file is hard-linked
// into the staging folder, the staging folder is verified (the one digest check of its
// files) and renamed into versions. `head` is the source's manifest as verify_manifest read
// it. None when linking is not possible here (another file system, a file system without
// links, something in the source that is not a plain file or folder): nothing is left
// behind, and the caller copies instead. The caller holds a FolderClaim on versions/<version>.
struct LinkInOptions {
  // The source folder becomes the staging folder by a rename (the caller would remove it
  // right after anyway); where that cannot be done its files are linked as usual.
  bool move_source = false;
  // The source files' contents reached the disk when they were written (each flushed, or the
  // file system flushed): only the new folders are flushed, not the whole file system.
  bool contents_durable = false;
  // Digests of the source's files taken earlier in this run (see verify_bundle).
  core::KnownDigests* known = nullptr;
  // The source's manifest as checked before (see verify_manifest).
  CheckedManifest* memo = nullptr;
};

// Removes the version folder a copy phase replaced, once the pointers are written.
void discard_replaced(const std::filesystem::path& data_home, std::string_view version);

std::optional<BundleResult<void>> link_bundle_to_versions(const std::filesystem::path& data_home,
                                                          const std::filesystem::path& source,
                                                          const Manifest& head, const BundleTrust& trust,
                                                          std::string_view label, core::ProgressSink sink,
                                                          std::stop_token stop,
                                                          const LinkInOptions& options = {});

// Copies the bundle folder `source` into the new folder `name` of the open folder `target_parent`
// (the versions folder), through descriptors on both sides; anything but a folder or a regular
// file ends the copy.
std::expected<void, std::error_code> copy_tree(const std::filesystem::path& source, int target_parent,
                                               const std::string& name, core::ProgressReporter& reporter);

struct CopyFileOptions {
  // The copy's permission bits; none: 0755 when the source has an execute bit, else 0644, so
  // every road gives a game file the same mode whatever the folder it came from.
  std::optional<unsigned> mode{};
  // Flushes the copy to disk before it is closed (through the descriptor that wrote it).
  bool flush = false;
};

// Streams through one 1 MiB buffer. An existing target is replaced, never written through: it
// may be a link to another version's file.
std::expected<void, std::error_code> copy_file_chunked(const std::filesystem::path& source,
                                                       const std::filesystem::path& target,
                                                       const ByteCallback& on_bytes,
                                                       const CopyFileOptions& options = {});

// The mode a game file gets from its source's permission bits: 0755 with an execute bit, else 0644.
unsigned game_file_mode(unsigned source_mode);

bool manifests_equal(const Manifest& a, const Manifest& b);

// Bytes free to this user on the volume that holds the path (measured at its nearest
// existing ancestor); none when that cannot be found.
std::optional<std::uint64_t> free_disk_space(
    const std::filesystem::path& path, const platform::FreeSpaceProbe& probe = platform::system_free_space());

// S + S / 10 for the listed sizes, saturating.
std::uint64_t install_space_needed(const Manifest& manifest);

// The `bundle` folder beside the given program file, when it holds a manifest.json file.
std::optional<std::filesystem::path> shipped_bundle_dir_beside(const std::filesystem::path& program);
// The same beside the running program.
std::optional<std::filesystem::path> shipped_bundle_dir();

// None when there is nothing to install (no shipped bundle, an unreadable manifest, a
// current version at least as new, or the shipped version already pending).
std::optional<BundleResult<std::string>> install_shipped_bundle(
    const std::filesystem::path& data_home, const BundleTrust& trust,
    const std::optional<std::filesystem::path>& shipped,
    const platform::FreeSpaceProbe& probe = platform::system_free_space());
std::optional<BundleResult<std::string>> install_shipped_bundle(const std::filesystem::path& data_home,
                                                                const BundleTrust& trust);

}  // namespace loader::store
