// One run of the live sync: the release record, then either the launcher road (fetch the
// release's launcher and hand its path back for a restart) or the game road (update the game, or
// mend it when asked, make it current, keep the shader pack in step, and provision and prepare
// when asked, after a preparation another window or command runs has ended).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/progress.hpp"
#include "game/provision.hpp"
#include "net/http.hpp"
#include "store/bundle.hpp"
#include "update/game_update.hpp"
#include "update/live_release.hpp"

namespace loader::update {

struct LiveSyncOptions {
  LiveEndpoint endpoint;
  store::BundleTrust trust;
  game::ProvisionOptions provision;
  net::AgentOptions agent{};
  // The running launcher program; none: this process's own program file.
  std::optional<std::filesystem::path> running_program{};
  GameUpdateOptions game_update{};
  // Told when the run takes the launcher road: what fails after it is the launcher's own update,
  // and the game is left as it was.
  std::function<void()> on_launcher_road{};
  // The installed files failed their check: when the current version is the release's, its
  // files that differ are fetched again (update/repair.hpp). Another version is updated as ever.
  bool mend_current = false;
  // Told, when the launcher road is not taken, that the release names another launcher than the
  // running one: the address of its archive.
  std::function<void(const std::string& launcher_archive)> on_launcher_not_taken{};
  // A folder laid out as the service serves its files, read in place of the service: the same
  // release, file list, objects and archives, taken by the same readers.
  std::optional<std::filesystem::path> served_folder{};
};

inline constexpr std::string_view LAUNCHER_CHECKSUM_FAILED = "The launcher checksum failed.";
inline constexpr std::string_view GAME_INSTALLATION_MISSING = "The game installation is missing.";

// None: the game is current and ready. A path: the new launcher program to restart into.
using LiveSyncResult = std::expected<std::optional<std::filesystem::path>, std::string>;

// `stop` ends the sync at its next step or transfer (UPDATE_STOPPED or the transfer's own
// sentence); what it leaves on disk is whole, and the next sync picks up from it.
LiveSyncResult live_sync(const std::filesystem::path& home, bool self_update_allowed, bool provision,
                         const core::ProgressSink& sink, const LiveSyncOptions& options,
                         std::stop_token stop);

// Removes everything in home/live but the kept folders; links are removed, never followed.
void clean_live_folder(const std::filesystem::path& home, const std::vector<std::filesystem::path>& keep,
                       const std::filesystem::path& running_program);

}  // namespace loader::update
