// Bringing the installed game to a live release: the delta road (file list, the files the
// player already has, the rest as objects, a bundle folder assembled from hard links) with
// the whole game archive as the fallback, and finish_update, which turns any verified
// bundle folder into the pending version.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/progress.hpp"
#include "net/download.hpp"
#include "platform/disk.hpp"
#include "store/bundle.hpp"
#include "store/data_lock.hpp"
#include "update/delta.hpp"
#include "update/live_release.hpp"

namespace loader::update {

inline constexpr std::string_view ASSEMBLED_FOLDER = "assembled";

struct InstalledFile {
  std::filesystem::path path;
  std::uint64_t size = 0;  // as the installed manifest lists it
  // When the file was looked at beforehand: its length if it is a regular file (links
  // followed), none otherwise. plan_delta looks at the others itself.
  bool examined = false;
  std::optional<std::uint64_t> length{};
};
// SHA-256 (lowercase hex) to a file of the installed version with that content.
using InstalledMap = std::unordered_map<std::string, InstalledFile>;

struct DeltaPlan {
  // (entry path, an existing file with the entry's content), in list order.
  std::vector<std::pair<std::string, std::filesystem::path>> reuse;
  // One entry per distinct digest still to fetch, in list order.
  std::vector<Entry> download;
};

// Empty when the folder's manifest.json is missing or damaged; unsafe paths and malformed
// digests are left out.
InstalledMap installed_files_by_digest(const std::filesystem::path& version_folder);

// Sizes decide for installed files; a kept object of the right size is hashed too, and one
// whose content differs is removed. Fails only when the kept objects it would use cannot be
// flushed to disk.
std::expected<DeltaPlan, std::string> plan_delta(const std::vector<Entry>& entries,
                                                 const InstalledMap& installed,
                                                 const std::filesystem::path& objects_folder);

// Makes `target` a hard link to `source`: 0, or the errno of the failure.
using LinkFunction =
    std::function<int(const std::filesystem::path& source, const std::filesystem::path& target)>;
LinkFunction system_link();

std::expected<void, std::string> assemble_update(
    const std::filesystem::path& live, const std::filesystem::path& assembled,
    const std::vector<Entry>& entries,
    const std::vector<std::pair<std::string, std::filesystem::path>>& reuse,
    const std::filesystem::path& objects_folder, const core::ProgressSink& sink,
    const LinkFunction& link = system_link());

// How finish_update may treat the folder it is handed (see store::LinkInOptions).
struct FinishOptions {
  // The caller removes the folder afterwards: it may become the new version itself.
  bool consume_folder = false;
  // Its files' contents are on disk already.
  bool contents_durable = false;
  // Digests of its files taken earlier in this run.
  core::KnownDigests* known = nullptr;
};

// Verifies the bundle folder, copies it into versions/<v> unless an equal copy is there,
// and makes v the pending version (current and previous unchanged). Returns v.
// `stop` ends the checks and the copy early; nothing is made pending.
store::BundleResult<std::string> finish_update(
    const std::filesystem::path& home, const std::filesystem::path& folder, const store::BundleTrust& trust,
    const core::ProgressSink& sink, std::stop_token stop,
    const platform::FreeSpaceProbe& probe = platform::system_free_space(), const FinishOptions& options = {});

inline constexpr std::string_view UPDATE_STOPPED = "The game update was stopped.";

struct GameUpdateOptions {
  // Ends the update: transfers end, no further step starts, and a stopped delta update does
  // not fall back to the whole archive (UPDATE_STOPPED).
  std::stop_token stop{};
  // Where the notice of a failed delta goes (standard error).
  std::function<void(std::string_view)> notice;
  ObjectDownloadOptions objects{};
  // Where the digests of the new version's files taken on the delta road go (none: they go
  // with the update), so that a later check in this run need not read the files again.
  core::KnownDigests* known = nullptr;
  // The address of the release's launcher archive when it is not the running launcher: a game
  // signed with a key this launcher does not trust is told to need it (untrusted_game_text).
  std::optional<std::string> newer_launcher{};
  LinkFunction link = system_link();
  platform::FreeSpaceProbe probe = platform::system_free_space();
};

// A bundle check's refusal of an update, in words: a game signed with a key this launcher does
// not trust, while the release offers another launcher, needs that launcher, and is told where it
// is; anything else is fmt_bundle_error's.
std::string untrusted_game_text(const store::BundleError& error,
                                const std::optional<std::string>& newer_launcher);

// An unpacked or assembled update must hold a bundle of the version its release names; the
// refusal names both.
std::expected<void, std::string> check_bundle_version(const std::filesystem::path& folder,
                                                      const std::string& version);

// The data lock for a change to the release's version, taken once the release's record is
// checked (the folders below are named from it: an unchecked one never reaches the disk); a
// wait for the lock is told through `sink`.
std::expected<store::DataLock, std::string> lock_for_release(const std::filesystem::path& home,
                                                             const LiveRelease& release,
                                                             const core::ProgressSink& sink);

// Installs the release's version as the pending one (or leaves it current). A text only
// when the whole-archive fallback failed too, or when the update was stopped.
std::expected<void, std::string> update_game(const net::DownloadClient& client, const LiveEndpoint& endpoint,
                                             const std::filesystem::path& home, const LiveRelease& release,
                                             const store::BundleTrust& trust, const core::ProgressSink& sink,
                                             const GameUpdateOptions& options = {});

}  // namespace loader::update
