// Mending the installed version in place: the files of the current version that are not what
// the live release of that same version holds are fetched again, by their digests and checked,
// a whole folder of the version is assembled and checked, and it takes the old folder's place
// in one step, so a kill at any moment leaves either the damaged folder or the mended one under
// the version's name, never half of each.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/progress.hpp"
#include "net/download.hpp"
#include "store/bundle.hpp"
#include "update/game_update.hpp"
#include "update/live_release.hpp"

namespace loader::update {

inline constexpr std::string_view REPAIR_GAME_RUNNING =
    "The game is running from the files to be mended. Close it, then try again.";
inline constexpr std::string_view REPAIR_PREPARATION_RUNNING =
    "Another Revovavoviv window or command is preparing the game from the files to be mended. Try again "
    "once it has finished.";

// Under the data lock. The current version must be the release's. On the list road every file
// of the release's list whose installed copy (same path) has another size or digest is fetched
// as an object; the rest are linked from the installed folder. Where the release offers no list,
// or that road fails, the whole game archive is fetched instead. Refused while a game or a
// preparation runs from the current version. `options.stop` ends it (UPDATE_STOPPED) with the
// installed folder untouched.
std::expected<void, std::string> repair_game(const net::DownloadClient& client, const LiveEndpoint& endpoint,
                                             const std::filesystem::path& home, const LiveRelease& release,
                                             const store::BundleTrust& trust, const core::ProgressSink& sink,
                                             const GameUpdateOptions& options = {});

}  // namespace loader::update
