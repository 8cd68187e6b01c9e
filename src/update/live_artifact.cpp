#include "update/live_artifact.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "archive/unpack.hpp"
#include "core/atomic_file.hpp"
#include "core/hex.hpp"
#include "core/path_error.hpp"
#include "core/step_seam.hpp"
#include "core/text.hpp"
#include "platform/program_names.hpp"
#include "platform/remove_tree.hpp"
#include "store/bundle.hpp"
#include "store/data_lock.hpp"

namespace loader::update {

namespace fs = std::filesystem;

namespace {

bool is_regular_file_followed(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_hex_prefix(std::string_view digest) {
  if (digest.size() < 16) return false;
  for (char c : digest.substr(0, 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// A live folder is <home>/live/<name>: the data home its removals start from.
fs::path home_of(const fs::path& folder) {
  return folder.parent_path().parent_path();
}

// Removes the folder's completion marker, and makes sure the removal is on disk before the files
// it vouched for change: a power cut must never bring it back beside half-made files. Nothing there
// is no failure.
std::expected<void, std::error_code> remove_marker(const fs::path& folder) {
  // Opened before the removal, so that the flush covers it; the removal goes through the folder
  // reached without following another user's link.
  auto flush = core::FileSystemFlush::open(folder);
  if (!flush) return std::unexpected(flush.error());
  auto opened = platform::open_folder_below(home_of(folder), folder);
  if (!opened) return std::unexpected(opened.error());
  if (::unlinkat(opened->get(), std::string(LIVE_COMPLETE).c_str(), 0) != 0) {
    // Only a marker that is not there vouches for nothing; one that stays vouches on.
    if (errno == ENOENT) return {};
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return flush->sync_entries();
}

}  // namespace

bool is_live_folder_name(std::string_view name) {
  return name.size() == 16 && is_hex_prefix(name);
}

void remove_live_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(folder, ec))) {
    // The marker goes first: it must never vouch for files that are half removed. Where its
    // removal cannot be made sure, the folder stays whole.
    if (!remove_marker(folder)) return;
    core::step_reached("live:marker-removed");
  }
  (void)platform::remove_below(home_of(folder), folder);  // a link goes, never what it points to
}

std::expected<void, std::error_code> remove_in_live_folder(const fs::path& folder, const fs::path& path) {
  return platform::remove_below(home_of(folder), path);
}

std::expected<void, std::string> make_live_folder(const fs::path& folder) {
  // Only a folder of our own is written into: a link (or anything else) in its place goes.
  const fs::path live = folder.parent_path();
  if (auto made = platform::make_folders(live); !made)
    return std::unexpected(core::folder_error(folder, made.error()).message());
  auto parent = platform::open_folder_below(home_of(folder), live);
  if (!parent) return std::unexpected(core::folder_error(live, parent.error()).message());
  if (auto made = platform::make_own_folder_at(parent->get(), folder.filename().native()); !made)
    return std::unexpected(core::folder_error(folder, made.error()).message());
  return {};
}

fs::path live_folder(const fs::path& home, std::string_view digest) {
  return home / LIVE_FOLDER / std::string(digest.substr(0, 16));
}

bool path_lies_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

net::ByteProgress live_download_progress(const core::ProgressSink& sink, const Artifact& artifact) {
  return [&sink, size = artifact.size](std::uint64_t received) {
    if (!sink) return;
    sink(fmt::format("Downloading \u2014 {} / {}", core::size_text(received), core::size_text(size)),
         static_cast<float>(received) / static_cast<float>(size));
  };
}

std::expected<fs::path, std::string> download_live_artifact(const net::DownloadClient& client,
                                                            const LiveEndpoint& endpoint,
                                                            const fs::path& home, const Artifact& artifact,
                                                            const core::ProgressSink& sink,
                                                            std::stop_token stop) {
  // The folder name comes from the record: never let it reach outside live/.
  if (!is_hex_prefix(artifact.sha256)) return std::unexpected(std::string(RELEASE_INVALID_DOWNLOAD));
  auto data_lock = store::DataLock::take(home);
  if (!data_lock) return std::unexpected(data_lock.error().message());
  const fs::path folder = live_folder(home, artifact.sha256);
  if (auto made = make_live_folder(folder); !made) return std::unexpected(std::move(made.error()));
  std::error_code ec;

  const fs::path zip = folder / LIVE_DOWNLOAD;
  bool have_zip = false;
  if (is_regular_file_followed(zip)) {
    auto digest = sha256_file_hex(zip);
    if (!digest) return std::unexpected(std::move(digest.error()));
    // The record's digests are lowercase text: one spelt in capitals never matches.
    have_zip = *digest == artifact.sha256;
  }

  if (!have_zip) {
    // A failed or cancelled transfer drops the part file; download.zip only ever names a whole,
    // checked archive (an older one stays untouched until the new one is).
    auto file = net::PartFileWriter::create(zip, core::DigestKind::Sha256,
                                            {.part_path = folder / LIVE_DOWNLOAD_PART});
    if (!file) return std::unexpected(std::move(file.error()));
    // The step is shown before its request, so that a request failing before its first bytes is
    // not taken for the step before it.
    auto progress = live_download_progress(sink, artifact);
    progress(0);
    // Hashed on the way to the disk: an 8 GiB archive is not read back.
    auto got = net::download_to_writer(client, live_address(endpoint, artifact.path), *file, artifact.size,
                                       progress, std::move(stop));
    if (!got) return std::unexpected(std::move(got.error()));
    if (auto done =
            file->commit({.size = artifact.size, .digest_hex = artifact.sha256, .digest_exact_text = true});
        !done) {
      if (done.error().kind == net::CommitError::Kind::Io)
        return std::unexpected(std::move(done.error().detail));
      return std::unexpected(std::string(DOWNLOAD_CHECKSUM_FAILED));
    }
  }

  const fs::path files = folder / LIVE_FILES;
  const fs::path marker = folder / LIVE_COMPLETE;
  const bool launcher = artifact.path.ends_with("/launcher.zip");
  // The marker is trusted only beside the one file its archive must hold: a clean-up cut short
  // by an older build left the marker with half of the files.
  const fs::path required = files / (launcher ? platform::LAUNCHER_PROGRAM : store::MANIFEST_FILE);
  if (is_regular_file_followed(marker) && is_regular_file_followed(required)) return files;
  // Gone before the files change, so it never vouches for a half-made folder.
  if (auto removed = remove_marker(folder); !removed)
    return std::unexpected(core::path_failure("remove", marker, removed.error()));

  if (sink) sink("Unpacking downloaded files", 0.0f);

  auto status = fs::symlink_status(files, ec);
  if (!ec && fs::exists(status)) {
    const fs::path real_folder = fs::canonical(folder, ec);
    if (ec) return std::unexpected(core::path_failure("examine", folder, ec));
    const fs::path real_files = fs::canonical(files, ec);
    if (ec) return std::unexpected(core::path_failure("examine", files, ec));
    if (!path_lies_inside(real_files, real_folder))
      return std::unexpected(std::string(UNSAFE_DOWNLOAD_FOLDER));
    if (auto removed = remove_in_live_folder(folder, files); !removed)
      return std::unexpected(core::path_failure("remove", files, removed.error()));
  }

  core::step_reached("live:downloaded");
  // Opened before the unpacking, so that a write-back error during it is seen.
  auto flush = core::FileSystemFlush::open(folder);
  if (!flush) return std::unexpected(core::path_failure("save the unpacked files in", files, flush.error()));
  auto unpacked =
      launcher ? archive::unpack_launcher_archive(zip, files) : archive::unpack_game_archive(zip, files);
  if (!unpacked) return std::unexpected(std::move(unpacked.error()));
  core::step_reached("live:unpacked");

  // Unpacked files reach the disk before the marker that vouches for them; without the marker
  // the next run unpacks them again.
  if (auto flushed = flush->run(); !flushed)
    return std::unexpected(core::path_failure("save the unpacked files in", files, flushed.error()));
  const std::string name = folder.filename().string();
  if (auto written = core::write_file_atomic(marker, name); !written)
    return std::unexpected(core::path_failure("write", marker, written.error()));
  return files;
}

}  // namespace loader::update
