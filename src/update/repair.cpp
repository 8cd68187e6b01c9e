#include "update/repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "archive/safe_path.hpp"
#include "archive/unpack.hpp"
#include "core/digest.hpp"
#include "core/path_error.hpp"
#include "core/step_seam.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "platform/remove_tree.hpp"
#include "store/data_lock.hpp"
#include "store/install.hpp"
#include "store/running_game.hpp"
#include "store/versions.hpp"
#include "update/delta.hpp"
#include "update/live_artifact.hpp"

namespace loader::update {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> stopped() {
  return std::unexpected(std::string(UPDATE_STOPPED));
}

// Whether the installed file at the entry's path holds exactly the entry's content. Anything but
// a regular file of the listed size is not, without reading it.
bool holds_entry(const fs::path& file, const Entry& entry, std::vector<std::uint8_t>& buffer,
                 core::TaskContext& task) {
  auto opened = store::open_game_file(file);
  if (!opened) return false;
  const int fd = *opened;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == entry.size;
  if (same) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    core::Digest digest(core::DigestKind::Sha256);
    auto read = core::digest_descriptor(fd, digest, buffer, [&](std::size_t n) {
      task.add_bytes(n);
      return !task.stop_requested();
    });
    same = read && *read == entry.size && digest.finish_hex() == entry.sha256;
  }
  ::close(fd);
  return same;
}

// The installed files that already hold what the release lists at their own paths, by the
// release's digest: the files the repair keeps. Every listed file is read once.
std::expected<InstalledMap, std::string> intact_files(const fs::path& version_dir,
                                                      const std::vector<Entry>& entries,
                                                      const core::ProgressSink& sink, std::stop_token stop) {
  std::uint64_t bytes = 0;
  for (const Entry& e : entries) bytes = core::saturating_add(bytes, e.size);
  core::ProgressReporter reporter(sink ? sink : core::ignore_progress(), "Checking installed game files",
                                  entries.size(), bytes);
  reporter.emit_progress(true);
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  core::PoolOptions pool{.workers = std::min<std::size_t>(workers, std::max<std::size_t>(entries.size(), 1)),
                         .stop = stop};
  pool.on_progress = [&](const core::PoolProgress& p) { reporter.set_done(p.tasks_done, p.bytes); };
  // Where each entry's installed copy would be; none for a path no bundle may hold.
  std::vector<std::optional<fs::path>> files(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto components = archive::safe_path_components(entries[i].path);
    if (!components || entries[i].path.ends_with('/')) continue;
    fs::path file = version_dir;
    for (const auto& c : *components) file /= c;
    files[i] = std::move(file);
  }
  std::vector<std::vector<std::uint8_t>> buffers(pool.workers);
  auto outcomes = core::run_each(entries.size(), pool,
                                 [&](std::size_t i, core::TaskContext& task) -> std::expected<bool, int> {
                                   if (!files[i]) return false;
                                   auto& buffer = buffers[task.worker()];
                                   if (buffer.empty()) buffer.resize(core::FILE_DIGEST_CHUNK);
                                   return holds_entry(*files[i], entries[i], buffer, task);
                                 });
  if (stop.stop_requested()) return stopped();
  reporter.emit_progress(true);
  InstalledMap intact;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A file that could not be looked at is fetched like a damaged one.
    if (!outcomes[i] || !*outcomes[i]) continue;
    const Entry& entry = entries[i];
    intact.insert_or_assign(entry.sha256, InstalledFile{std::move(*files[i]), entry.size, true, entry.size});
  }
  return intact;
}

// Puts a checked bundle folder of the current version in place of versions/<version>: hard links
// where they can be made, else a copy; either way the whole folder is checked first and then
// exchanged with the old one in one step. The pointers name the version already and stay.
std::expected<void, std::string> replace_current_version(const fs::path& home, const fs::path& folder,
                                                         const std::string& version,
                                                         const store::BundleTrust& trust,
                                                         const core::ProgressSink& sink, std::stop_token stop,
                                                         const GameUpdateOptions& options,
                                                         const FinishOptions& finish) {
  store::CheckedManifest memo;
  // The manifest is kept once, in the memo, which the check of the linked folder takes.
  if (auto head = store::verify_manifest_into(folder, trust, memo); !head)
    return std::unexpected(store::fmt_bundle_error(head.error()));
  if (auto named = check_bundle_version(folder, version); !named) return named;
  auto claim = store::FolderClaim::take(store::versions_dir(home) / version);
  if (!claim)
    return std::unexpected(
        fmt::format("Another change of version {} is under way. Try again once it has finished.", version));
  const core::ProgressSink checking = sink ? sink : core::ignore_progress();
  auto linked = store::link_bundle_to_versions(home, folder, memo.manifest, trust,
                                               "Checking the mended game files", checking, stop,
                                               {.move_source = finish.consume_folder,
                                                .contents_durable = finish.contents_durable,
                                                .known = finish.known,
                                                .memo = &memo});
  if (linked && !*linked) return std::unexpected(store::fmt_bundle_error(linked->error()));
  if (!linked) {
    auto manifest = store::verify_bundle(folder, trust, "Checking the mended game files", checking, stop, 0,
                                         finish.known, &memo);
    if (!manifest) return std::unexpected(store::fmt_bundle_error(manifest.error()));
    if (auto copied =
            store::copy_bundle_to_versions(home, folder, *manifest, trust, checking, stop, options.probe);
        !copied)
      return std::unexpected(store::fmt_bundle_error(copied.error()));
  }
  core::step_reached("repair:replaced");
  // The damaged folder waited under the staging name until now.
  store::discard_replaced(home, version);
  return {};
}

}  // namespace

std::expected<void, std::string> repair_game(const net::DownloadClient& client, const LiveEndpoint& endpoint,
                                             const fs::path& home, const LiveRelease& release,
                                             const store::BundleTrust& trust, const core::ProgressSink& sink,
                                             const GameUpdateOptions& options) {
  auto data_lock = lock_for_release(home, release, sink);
  if (!data_lock) return std::unexpected(data_lock.error());
  const std::stop_token stop = options.stop;
  auto version_dir = store::current_version_dir(home);
  if (!version_dir) return std::unexpected(store::no_current_version_text(home));
  const std::string version = version_dir->filename().string();
  if (version != release.version)
    return std::unexpected(fmt::format(
        "The update server offers version {}, not the installed {}, so its files cannot be fetched again.",
        release.version, version));
  // A running game or preparer reads these files; whoever cannot tell which version runs is
  // taken to be reading them.
  if (const store::RunningGame game = store::running_game(home);
      game.running && (!game.known || !game.version || *game.version == version))
    return std::unexpected(std::string(REPAIR_GAME_RUNNING));
  if (const store::RunningGame preparation = store::running_preparation(home);
      preparation.running && (!preparation.known || !preparation.version || *preparation.version == version))
    return std::unexpected(std::string(REPAIR_PREPARATION_RUNNING));

  const fs::path live = live_folder(home, release.game.sha256);
  const fs::path assembled = live / ASSEMBLED_FOLDER;
  if (release.files) {
    bool refused = false;
    auto listed = [&]() -> std::expected<void, std::string> {
      auto list = fetch_file_list(client, endpoint, release, stop);
      if (!list) return std::unexpected(std::move(list.error()));
      if (std::none_of(list->files.begin(), list->files.end(),
                       [](const Entry& e) { return e.path == store::MANIFEST_FILE; }))
        return std::unexpected(std::string(FILE_LIST_DAMAGED));
      if (auto made = make_live_folder(live); !made) return made;
      auto intact = intact_files(*version_dir, list->files, sink, stop);
      if (!intact) return std::unexpected(std::move(intact.error()));
      const fs::path objects = live / OBJECTS_FOLDER;
      auto plan = plan_delta(list->files, *intact, objects);
      if (!plan) return std::unexpected(std::move(plan.error()));
      if (auto made = platform::make_folders(objects); !made)
        return std::unexpected(core::path_failure("create the folder", objects, made.error()));
      ObjectDownloadOptions object_options = options.objects;
      if (stop.stop_possible()) object_options.stop = stop;
      if (auto got = download_objects(client, endpoint, objects, plan->download, sink, object_options); !got)
        return got;
      // Linked files are installed files or objects flushed when stored: their contents are on
      // disk already. A copied file is not.
      std::atomic<bool> all_linked = true;
      const LinkFunction link = [&](const fs::path& source, const fs::path& target) {
        const int err = options.link(source, target);
        if (err != 0) all_linked = false;
        return err;
      };
      if (auto built = assemble_update(live, assembled, list->files, plan->reuse, objects, sink, link);
          !built)
        return built;
      if (stop.stop_requested()) return stopped();
      if (auto named = check_bundle_version(assembled, release.version); !named) {
        refused = true;
        (void)archive::remove_path(assembled);
        return named;
      }
      auto replaced = replace_current_version(home, assembled, version, trust, sink, stop, options,
                                              {.consume_folder = true, .contents_durable = all_linked});
      (void)archive::remove_path(assembled);
      return replaced;
    }();
    if (listed) return {};
    if (refused) return listed;
    if (stop.stop_requested()) {
      // The objects that arrived whole stay for the next run; nothing else is left behind.
      (void)archive::remove_path(assembled);
      return stopped();
    }
    const std::string notice = fmt::format(
        "Fetching the damaged game files failed ({}); downloading the whole game instead.\n", listed.error());
    if (options.notice) {
      options.notice(notice);
    } else {
      std::fputs(notice.c_str(), stderr);
      std::fflush(stderr);
    }
  }

  (void)archive::remove_path(assembled);
  auto files = download_live_artifact(client, endpoint, home, release.game, sink, stop);
  if (stop.stop_requested()) return stopped();
  if (!files) return std::unexpected(std::move(files.error()));
  // The unpacked files were flushed before the folder was marked complete.
  return replace_current_version(home, *files, version, trust, sink, stop, options,
                                 {.contents_durable = true});
}

}  // namespace loader::update
