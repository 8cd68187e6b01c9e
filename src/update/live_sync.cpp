/*
 * Runs one live sync under the data lock. It fetches latest.json and checks it, compares the
 * running program's digest with the release's launcher digest, and clears stale artifact folders.
 * Then it takes one of two roads. When the launcher differs and self-update is allowed, it
 * downloads, checks and marks executable the release's launcher and returns its path for a
 * restart. Otherwise it updates or mends the game, makes the pending version current, keeps the
 * shader pack in step and optionally prepares the game. After each long step a set stop token
 * turns the result into UPDATE_STOPPED.
 */
#include "update/live_sync.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/path_error.hpp"
#include "core/step_seam.hpp"
#include "game/prepare.hpp"
#include "game/vantide.hpp"
#include "platform/paths.hpp"
#include "platform/program_names.hpp"
#include "store/data_lock.hpp"
#include "store/versions.hpp"
#include "update/live_artifact.hpp"
#include "update/repair.hpp"
#include "update/shader_pack.hpp"

namespace loader::update {

namespace fs = std::filesystem;

namespace {

// The live folder that holds the running program, when it lies inside the live folder.
std::optional<fs::path> running_program_folder(const fs::path& live, const fs::path& program) {
  // Both paths are made canonical so that links or ".." cannot misplace the program; if either
  // path cannot be resolved, no folder is kept.
  std::error_code ec;
  const fs::path real_live = fs::canonical(live, ec);
  if (ec) return std::nullopt;
  const fs::path real_program = fs::canonical(program, ec);
  if (ec || !path_lies_inside(real_program, real_live)) return std::nullopt;
  // For live=/h/live and program=/h/live/abc/launcher, `below` is "abc/launcher", and the folder
  // returned is live/"abc". It is built from the unresolved `live` so that it compares equal to
  // the entries listed from it.
  const fs::path below = real_program.lexically_relative(real_live);
  if (below.empty() || *below.begin() == ".") return std::nullopt;
  return live / *below.begin();
}

}  // namespace

// The running program's own folder is always kept, so a launcher started from a downloaded folder
// is not deleted under itself.
void clean_live_folder(const fs::path& home, const std::vector<fs::path>& keep,
                       const fs::path& running_program) {
  const fs::path live = home / LIVE_FOLDER;
  std::vector<fs::path> kept = keep;
  if (auto folder = running_program_folder(live, running_program)) kept.push_back(*folder);
  std::error_code ec;
  // A live folder that cannot be opened, for example one that does not exist yet, leaves nothing
  // to clean.
  fs::directory_iterator it(live, ec);
  if (ec) return;
  // Entries are gathered before any removal so that removing does not disturb the iteration; a
  // listing error stops with what was gathered so far.
  std::vector<fs::path> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) {
    bool keep_it = false;
    // Exact path equality, so keep entries must be built as home/LIVE_FOLDER/name, as live_folder
    // does.
    for (const auto& k : kept) keep_it = keep_it || entry == k;
    // The live folder may be a link to one the player shares with other things: only the
    // artifact folders go.
    if (keep_it || !is_live_folder_name(entry.filename().native())) continue;
    remove_live_folder(entry);
  }
}

LiveSyncResult live_sync(const fs::path& home, bool self_update_allowed, bool provision,
                         const core::ProgressSink& sink, const LiveSyncOptions& options,
                         std::stop_token stop) {
  auto stopped = [&] { return std::unexpected(std::string(UPDATE_STOPPED)); };
  const store::LockWaitNotice notice = [&](std::string_view text) { sink(text, 0.0f); };
  // The lock is held until this function returns; while it waits, its notices go to the sink at
  // progress 0.
  auto data_lock = store::DataLock::take(home, notice);
  if (!data_lock) return std::unexpected(data_lock.error().message());
  sink("Checking for launcher and game updates", 0.0f);
  const net::DownloadClient client = [&] {
    net::DownloadClient made = net::new_download_client(options.agent);
    if (options.served_folder)
      made.served_from = net::ServedFolder{options.endpoint.base_url, *options.served_folder};
    return made;
  }();
  auto text =
      net::http_get_text(client, live_address(options.endpoint, "latest.json"), LATEST_JSON_LIMIT, stop);
  // Stop is checked before the transfer's error, so a stopped fetch reports UPDATE_STOPPED.
  if (stop.stop_requested()) return stopped();
  if (!text) return std::unexpected(text.error());
  auto release = parse_live_release(*text);
  // The reader's words name a line and column but no file: the sentence names the file.
  if (!release)
    return std::unexpected(fmt::format("The live release information in latest.json cannot be read ({}).",
                                       release.error().text()));
  if (auto valid = validate_live_release(*release); !valid) return std::unexpected(valid.error());

  fs::path program;
  if (options.running_program) {
    program = *options.running_program;
  } else {
    auto own = platform::own_program_path();
    if (!own) return std::unexpected(own.error().message());
    program = *own;
  }
  auto running_digest = sha256_file_hex(program);
  if (!running_digest) return std::unexpected(running_digest.error());
  // This compares the program's digest, launcher_sha256, not the digest of its archive
  // (launcher.sha256).
  const bool launcher_matches = *running_digest == release->launcher_sha256;

  const store::Pointers pointers = store::read_pointers(home);
  const bool game_changed = release_replaces(pointers.current, release->version);
  // If it matches, nothing is done. If it differs and self-update is refused, the caller is only
  // told the archive address. If it differs and self-update is allowed, the launcher road is
  // taken.
  const bool launcher_ok = launcher_matches || !self_update_allowed;
  if (!launcher_matches && !self_update_allowed && options.on_launcher_not_taken)
    options.on_launcher_not_taken(live_address(options.endpoint, release->launcher.path));

  std::vector<fs::path> keep;
  // Only the artifact folder the chosen road will use survives the clean, so its partial download
  // can carry on; every other artifact folder goes.
  if (!launcher_ok) keep.push_back(live_folder(home, release->launcher.sha256));
  if (game_changed || options.mend_current) keep.push_back(live_folder(home, release->game.sha256));
  clean_live_folder(home, keep, program);
  store::sweep_staging_leftovers(home);

  if (!launcher_ok) {
    if (options.on_launcher_road) options.on_launcher_road();
    auto folder = download_live_artifact(client, options.endpoint, home, release->launcher, sink, stop);
    if (stop.stop_requested()) return stopped();
    if (!folder) return std::unexpected(folder.error());
    const fs::path launcher = *folder / platform::LAUNCHER_PROGRAM;
    auto digest = sha256_file_hex(launcher);
    if (!digest) return std::unexpected(digest.error());
    // The archive's digest was checked while downloading; this checks the unpacked program itself
    // against the release.
    if (*digest != release->launcher_sha256) return std::unexpected(std::string(LAUNCHER_CHECKSUM_FAILED));
    // Archives carry no mode the restart could rely on.
    std::error_code ec;
    fs::permissions(launcher, fs::perms(0755), fs::perm_options::replace, ec);
    if (ec) return std::unexpected(core::path_failure("make a program of", launcher, ec));
    sink("Restarting the updated launcher", 1.0f);
    // The game is left untouched on this road.
    return launcher;
  }

  if (game_changed) {
    GameUpdateOptions game_update = options.game_update;
    game_update.stop = stop;
    // What the update checked, the check of the version made current need not read again.
    core::KnownDigests known;
    // `known` lives in this frame and stays valid through apply_pending_version below, which
    // receives the same pointer.
    if (game_update.known == nullptr) game_update.known = &known;
    // A game of a key this launcher does not trust needs the release's launcher, when it is another.
    if (!launcher_matches)
      game_update.newer_launcher = live_address(options.endpoint, release->launcher.path);
    auto updated = update_game(client, options.endpoint, home, *release, options.trust, sink, game_update);
    if (stop.stop_requested()) return stopped();
    if (!updated) return std::unexpected(updated.error());
    core::step_reached("live_sync:updated");
    // The unpacked game folder is dropped only after update_game succeeded and before the new
    // version is applied.
    remove_live_folder(live_folder(home, release->game.sha256));
    core::step_reached("live_sync:cleaned");
    if (auto applied = store::apply_pending_version(home, options.trust, stop, game_update.known); !applied) {
      // An apply failure caused by stopping is reported as stopped, not as a bundle error.
      if (stop.stop_requested()) return stopped();
      return std::unexpected(store::fmt_bundle_error(applied.error()));
    }
  } else if (options.mend_current) {
    GameUpdateOptions game_update = options.game_update;
    game_update.stop = stop;
    auto mended = repair_game(client, options.endpoint, home, *release, options.trust, sink, game_update);
    if (stop.stop_requested()) return stopped();
    if (!mended) return std::unexpected(mended.error());
    remove_live_folder(live_folder(home, release->game.sha256));
  }
  auto version = store::current_version_dir(home);
  // The pointers name no usable version, for instance on a first run that neither updated nor
  // mended.
  if (!version) return std::unexpected(std::string(GAME_INSTALLATION_MISSING));
  if (auto synced = sync_shader_pack(home, *version); !synced) return std::unexpected(synced.error());
  // A preparation another window or command runs is waited for, not run a second time.
  if (provision && !game::wait_for_preparation_elsewhere(home, notice, stop)) return stopped();
  // A false prepare check means the version still needs resources and preparation.
  if (provision && !game::run_prepare_check(*version, home)) {
    if (stop.stop_requested()) return stopped();
    game::ProvisionOptions provision_options = options.provision;
    provision_options.stop = stop;
    auto resources = game::provision_resources(home, sink, provision_options);
    if (!resources) return std::unexpected(resources.error());
    if (stop.stop_requested()) return stopped();
    if (auto prepared = game::prepare_game(home, *version, resources->game_files, resources->java_home, sink,
                                           notice, stop);
        !prepared) {
      if (stop.stop_requested()) return stopped();
      return std::unexpected(prepared.error());
    }
  }
  sink("Ready to play", 1.0f);
  // No path means the game is current and ready.
  return std::nullopt;
}

}  // namespace loader::update
