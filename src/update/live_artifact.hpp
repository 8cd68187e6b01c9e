// One release archive brought onto the disk and unpacked in its own folder under the data
// home's live folder, so an interrupted run picks up what an earlier run finished: a
// complete download is not fetched twice and an unpacked archive is not unpacked twice.
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/progress.hpp"
#include "net/download.hpp"
#include "update/live_release.hpp"

namespace loader::update {

inline constexpr std::string_view LIVE_FOLDER = "live";
inline constexpr std::string_view LIVE_DOWNLOAD = "download.zip";
inline constexpr std::string_view LIVE_DOWNLOAD_PART = "download.part";
inline constexpr std::string_view LIVE_FILES = "files";
inline constexpr std::string_view LIVE_COMPLETE = "complete";

inline constexpr std::string_view DOWNLOAD_CHECKSUM_FAILED = "The download checksum failed. Try again.";
inline constexpr std::string_view UNSAFE_DOWNLOAD_FOLDER = "Refusing to clean an unsafe download folder.";

// Whether a name in the live folder is one live_folder makes: 16 hexadecimal digits.
bool is_live_folder_name(std::string_view name);

// Removes an artifact's live folder: its complete marker first, then everything else (a link
// in its place is removed, never followed). A marker whose removal cannot be flushed to disk
// keeps the whole folder.
void remove_live_folder(const std::filesystem::path& folder);

// Creates an artifact's live folder (and its parents); a link or a file in its place is
// removed first, so nothing is ever written through it.
std::expected<void, std::string> make_live_folder(const std::filesystem::path& folder);

// Removes `path`, which lies in the live folder `folder` (<home>/live/<name>), as every removal
// below the data home goes: the folders from the data home down are opened without following
// another user's link, and the entry itself is never followed. Nothing there is success.
std::expected<void, std::error_code> remove_in_live_folder(const std::filesystem::path& folder,
                                                           const std::filesystem::path& path);

// home/live/<first 16 characters of the digest as written>. Not created here.
std::filesystem::path live_folder(const std::filesystem::path& home, std::string_view digest);

// The folder `files` of the artifact's live folder, holding the unpacked archive. `stop` ends the
// transfer (with the download's own sentence); a transfer that fails leaves no part file behind.
std::expected<std::filesystem::path, std::string> download_live_artifact(
    const net::DownloadClient& client, const LiveEndpoint& endpoint, const std::filesystem::path& home,
    const Artifact& artifact, const core::ProgressSink& sink, std::stop_token stop);

// "Downloading — {received} / {size}" at received / size.
net::ByteProgress live_download_progress(const core::ProgressSink& sink, const Artifact& artifact);

// Whether `inner` lies inside `outer` (or is it), compared component by component.
bool path_lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace loader::update
