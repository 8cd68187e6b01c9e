#include "update/game_update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "archive/safe_path.hpp"
#include "archive/unpack.hpp"
#include "core/atomic_file.hpp"
#include "core/known_digests.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "platform/fd.hpp"
#include "store/install.hpp"
#include "store/versions.hpp"
#include "update/live_artifact.hpp"

namespace loader::update {

namespace fs = std::filesystem;
using store::BundleError;
using store::BundleResult;

namespace {

constexpr std::uint64_t MAX_MANIFEST_BYTES = 64ull << 20;

using platform::errno_text;

// The length of a regular file, links followed; none for anything else.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// A hard link is refused by these for reasons a copy does not share: another file system,
// one without links, or a file with too many links already.
bool copy_can_replace_link(int err) {
  return err == EXDEV || err == EPERM || err == EMLINK || err == EOPNOTSUPP || err == ENOSYS;
}

// Fractions of finish_update never go down, though the steps it calls each count from 0.
class MonotonicProgress {
 public:
  explicit MonotonicProgress(const core::ProgressSink& sink) : sink_(sink) {}
  void send(std::string_view text, float fraction) {
    if (!std::isnan(fraction)) last_ = std::max(last_, std::clamp(fraction, 0.0f, 1.0f));
    if (sink_) sink_(text, last_);
  }
  void raise_to(float fraction) { last_ = std::max(last_, fraction); }
  float last() const { return last_; }
  // A sink for a nested step whose fraction x is mapped by `map` first.
  template <class Map>
  core::ProgressSink mapped(Map map) {
    return [this, map](std::string_view text, float x) { send(text, std::isnan(x) ? x : map(x)); };
  }

 private:
  const core::ProgressSink& sink_;
  float last_ = 0.0f;
};

struct PathHash {
  std::size_t operator()(const fs::path& p) const { return fs::hash_value(p); }
};

std::expected<void, std::string> unsafe_path(std::string_view path) {
  return std::unexpected(fmt::format("The game file list names an unsafe path ({}).", path));
}

// Reads and hashes the files the new version reuses while the objects download, so the check
// of the assembled folder does not read them again afterwards. What it could not hash (or
// what changed since) the check reads itself.
class ReuseHasher {
 public:
  ReuseHasher(const std::vector<Entry>& entries, const std::vector<std::pair<std::string, fs::path>>& reuse,
              core::KnownDigests& known) {
    std::unordered_map<std::string_view, std::uint64_t> sizes;
    sizes.reserve(entries.size());
    for (const Entry& e : entries) sizes.emplace(e.path, e.size);
    std::unordered_set<fs::path, PathHash> seen;
    std::vector<std::pair<std::uint64_t, const fs::path*>> order;
    for (const auto& [entry, file] : reuse)
      if (seen.insert(file).second) order.emplace_back(sizes[entry], &file);
    // The largest first, so no thread is left with a big file at the end.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    files_.reserve(order.size());
    for (const auto& [size, file] : order) files_.push_back(*file);
    if (files_.empty()) return;
    try {
      thread_ = std::jthread([this, &known](std::stop_token stop) {
        try {
          // The object downloads mostly wait on the network and the disk: leave them two cores.
          const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 3u, 8u);
          core::PoolOptions pool{.workers = cores - 2, .stop = stop};
          (void)core::run_each(files_.size(), pool,
                               [&](std::size_t i, core::TaskContext& task) -> std::expected<void, int> {
                                 store::remember_file_digest(files_[i], known, task.stop());
                                 return {};
                               });
        } catch (...) {
          // Nothing remembered is lost; the check hashes the rest.
        }
      });
    } catch (const std::exception&) {
      // No thread: the check hashes every file itself.
    }
  }
  ReuseHasher(const ReuseHasher&) = delete;
  ReuseHasher& operator=(const ReuseHasher&) = delete;
  ~ReuseHasher() { stop(); }

  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  void stop() {
    thread_.request_stop();
    wait();
  }

 private:
  std::vector<fs::path> files_;
  std::jthread thread_;
};

}  // namespace

LinkFunction system_link() {
  return [](const fs::path& source, const fs::path& target) {
    return ::link(source.c_str(), target.c_str()) == 0 ? 0 : errno;
  };
}

InstalledMap installed_files_by_digest(const fs::path& version_folder) {
  InstalledMap map;
  auto bytes = core::read_file(version_folder / store::MANIFEST_FILE, MAX_MANIFEST_BYTES);
  if (!bytes) return map;
  auto manifest = store::parse_manifest(*bytes);
  if (!manifest) return map;
  for (const store::FileEntry& file : manifest->files) {
    if (file.path.ends_with('/') || !is_lower_hex_digest(file.sha256)) continue;
    auto components = archive::safe_path_components(file.path);
    if (!components) continue;
    fs::path full = version_folder;
    for (const auto& c : *components) full /= c;
    map.insert_or_assign(file.sha256, InstalledFile{std::move(full), file.size});
  }
  return map;
}

DeltaPlan plan_delta(const std::vector<Entry>& entries, const InstalledMap& installed,
                     const fs::path& objects_folder) {
  DeltaPlan plan;
  std::unordered_set<std::string_view> queued;
  for (const Entry& entry : entries) {
    fs::path kept = objects_folder / entry.sha256;
    if (regular_file_size(kept) == entry.size) {
      plan.reuse.emplace_back(entry.path, std::move(kept));
      continue;
    }
    if (auto it = installed.find(entry.sha256); it != installed.end() && it->second.size == entry.size &&
                                                regular_file_size(it->second.path) == entry.size) {
      plan.reuse.emplace_back(entry.path, it->second.path);
      continue;
    }
    if (queued.insert(entry.sha256).second) plan.download.push_back(entry);
  }
  return plan;
}

std::expected<void, std::string> assemble_update(const fs::path& live, const fs::path& assembled,
                                                 const std::vector<Entry>& entries,
                                                 const std::vector<std::pair<std::string, fs::path>>& reuse,
                                                 const fs::path& objects_folder,
                                                 const core::ProgressSink& sink, const LinkFunction& link) {
  core::ProgressSink out = sink ? sink : core::ignore_progress();
  std::uint64_t bytes_total = 0;
  for (const Entry& e : entries) bytes_total = core::saturating_add(bytes_total, e.size);
  core::ProgressReporter reporter(out, "Assembling game update files", entries.size(), bytes_total);
  reporter.emit(true);

  std::error_code ec;
  auto status = fs::symlink_status(assembled, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  if (!ec && fs::exists(status)) {
    const fs::path real_live = fs::canonical(live, ec);
    if (ec) return std::unexpected(ec.message());
    const fs::path real_assembled = fs::canonical(assembled, ec);
    if (ec) return std::unexpected(ec.message());
    if (fs::is_symlink(status) || !path_lies_inside(real_assembled, real_live))
      return std::unexpected(std::string(UNSAFE_DOWNLOAD_FOLDER));
    if (auto removed = archive::remove_path(assembled); !removed)
      return std::unexpected(removed.error().message());
  }
  fs::create_directories(assembled, ec);
  if (ec) return std::unexpected(ec.message());

  std::unordered_map<std::string_view, const fs::path*> reused;
  reused.reserve(reuse.size());
  for (const auto& [path, file] : reuse) reused.emplace(path, &file);
  std::unordered_set<fs::path, PathHash> made_folders;

  for (const Entry& entry : entries) {
    auto components = archive::safe_path_components(entry.path);
    if (!components || entry.path.ends_with('/')) return unsafe_path(entry.path);
    fs::path target = assembled;
    for (const auto& c : *components) target /= c;
    auto it = reused.find(entry.path);
    const fs::path source = it != reused.end() ? *it->second : objects_folder / entry.sha256;
    // Most entries share a few folders: create each once, not once per file.
    if (fs::path parent = target.parent_path(); !made_folders.contains(parent)) {
      fs::create_directories(parent, ec);
      if (ec) return std::unexpected(ec.message());
      made_folders.insert(std::move(parent));
    }

    const int link_error = link(source, target);
    if (link_error == 0) {
      reporter.add_bytes(entry.size);
    } else {
      std::string cause;
      if (copy_can_replace_link(link_error)) {
        auto copied =
            store::copy_file_chunked(source, target, [&](std::uint64_t n) { reporter.add_bytes(n); });
        if (!copied) cause = copied.error().message();
      } else {
        cause = errno_text(link_error);
      }
      if (!cause.empty())
        return std::unexpected(fmt::format("Could not place a game file ({}): {}", entry.path, cause));
    }
    reporter.file_done();
  }
  reporter.emit(true);
  return {};
}

BundleResult<std::string> finish_update(const fs::path& home, const fs::path& folder,
                                        const store::BundleTrust& trust, const core::ProgressSink& sink,
                                        const platform::FreeSpaceProbe& probe, const FinishOptions& options) {
  MonotonicProgress progress(sink);
  auto ready = [&](const std::string& v) -> BundleResult<std::string> {
    progress.send("Game update ready", 1.0f);
    return v;
  };
  const fs::path versions = store::versions_dir(home);
  auto make_versions = [&]() -> BundleResult<void> {
    std::error_code ec;
    fs::create_directories(versions, ec);
    if (ec) return std::unexpected(BundleError::io_error(ec));
    return {};
  };
  auto absent = [](const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    return ec || !fs::exists(status);
  };

  // A new version goes in by hard links, checked once in place; only where links cannot be
  // made is it checked, copied and checked again. The manifest read here decides nothing
  // that the check of the linked folder does not confirm.
  std::optional<store::FolderClaim> claim;
  std::optional<std::string> placed;
  if (auto head = store::verify_manifest(folder, trust); head && absent(versions / head->version)) {
    if (auto made = make_versions(); !made) return std::unexpected(made.error());
    // From the placing until the pointers name it, no prune of this process may take the folder.
    claim = store::FolderClaim::take(versions / head->version);
    if (!claim)
      return std::unexpected(BundleError::with_text(BundleError::Kind::AlreadyInstalled, head->version));
    auto linked = store::link_bundle_to_versions(home, folder, *head, trust, "Checking downloaded game files",
                                                 progress.mapped([](float x) { return 0.99f * x; }),
                                                 {.move_source = options.consume_folder,
                                                  .contents_durable = options.contents_durable,
                                                  .known = options.known});
    if (linked) {
      if (!*linked) return std::unexpected(linked->error());
      placed = head->version;
    } else {
      claim.reset();
    }
  }

  if (!placed) {
    auto manifest = store::verify_bundle(folder, trust, "Checking downloaded game files",
                                         progress.mapped([](float x) { return 0.3f * x; }), 0, options.known);
    if (!manifest) return std::unexpected(manifest.error());
    const std::string v = manifest->version;
    if (auto made = make_versions(); !made) return std::unexpected(made.error());
    const fs::path target = versions / v;
    claim = store::FolderClaim::take(target);
    if (!claim) return std::unexpected(BundleError::with_text(BundleError::Kind::AlreadyInstalled, v));

    if (absent(target)) {
      auto copied = store::copy_bundle_to_versions(home, folder, *manifest, trust,
                                                   progress.mapped([](float x) { return x; }), probe);
      if (!copied) return std::unexpected(copied.error());
    } else if (store::read_pointers(home).current == v) {
      return ready(v);
    } else {
      auto installed = store::verify_bundle(target, trust, "Checking installed game files",
                                            progress.mapped([](float x) { return 0.3f + 0.1f * x; }));
      if (!installed || !store::manifests_equal(*installed, *manifest)) {
        {
          std::lock_guard lock(store::install_lock());
          if (store::read_pointers(home).current == v) return ready(v);
          if (auto removed = archive::remove_path(target); !removed)
            return std::unexpected(BundleError::io_error(removed.error()));
        }
        auto copied = store::copy_bundle_to_versions(
            home, folder, *manifest, trust,
            progress.mapped([](float x) { return 0.4f + 0.59f * std::max(0.0f, (x - 0.3f) / 0.7f); }), probe);
        if (!copied) return std::unexpected(copied.error());
      }
    }
    placed = v;
  }
  const std::string& v = *placed;

  std::lock_guard lock(store::install_lock());
  store::Pointers pointers = store::read_pointers(home);
  if (pointers.current == v) return ready(v);
  pointers.pending = v;
  progress.raise_to(0.99f);
  progress.send("Finishing game installation", progress.last());
  if (auto written = store::write_pointers(pointers, home); !written)
    return std::unexpected(BundleError::io_error(written.error()));
  store::prune_versions(home, pointers);
  return ready(v);
}

std::expected<void, std::string> update_game(const net::DownloadClient& client, const LiveEndpoint& endpoint,
                                             const fs::path& home, const LiveRelease& release,
                                             const store::BundleTrust& trust, const core::ProgressSink& sink,
                                             const GameUpdateOptions& options) {
  // The folders below are named from the record: an unchecked one never reaches the disk.
  if (auto valid = validate_live_release(release); !valid) return valid;
  const fs::path live = live_folder(home, release.game.sha256);
  const fs::path assembled = live / ASSEMBLED_FOLDER;

  if (release.files) {
    if (sink) sink("Comparing game files with the installed version", 0.0f);
    auto delta = [&]() -> std::expected<void, std::string> {
      auto list = fetch_file_list(client, endpoint, release);
      if (!list) return std::unexpected(std::move(list.error()));
      auto current = store::current_version_dir(home);
      std::error_code ec;
      fs::create_directories(live, ec);
      if (ec) return std::unexpected(ec.message());
      const InstalledMap installed = current ? installed_files_by_digest(*current) : InstalledMap{};
      const fs::path objects = live / OBJECTS_FOLDER;
      DeltaPlan plan = plan_delta(list->files, installed, objects);
      fs::create_directories(objects, ec);
      if (ec) return std::unexpected(ec.message());
      core::KnownDigests known;
      ReuseHasher hasher(list->files, plan.reuse, known);
      ObjectDownloadOptions object_options = options.objects;
      object_options.known = &known;
      if (auto got = download_objects(client, endpoint, objects, plan.download, sink, object_options); !got)
        return got;
      // Linked files are objects flushed when stored, or installed files: their contents are
      // on disk already. A copied file is not.
      bool all_linked = true;
      const LinkFunction link = [&](const fs::path& source, const fs::path& target) {
        const int err = options.link(source, target);
        if (err != 0) all_linked = false;
        return err;
      };
      if (auto built = assemble_update(live, assembled, list->files, plan.reuse, objects, sink, link); !built)
        return built;
      hasher.wait();
      auto finished =
          finish_update(home, assembled, trust, sink, options.probe,
                        {.consume_folder = true, .contents_durable = all_linked, .known = &known});
      (void)archive::remove_path(assembled);
      if (!finished) return std::unexpected(store::fmt_bundle_error(finished.error()));
      return {};
    }();
    if (delta) return {};
    const std::string notice = fmt::format(
        "Updating changed files failed ({}); downloading the whole game instead.\n", delta.error());
    if (options.notice) {
      options.notice(notice);
    } else {
      std::fputs(notice.c_str(), stderr);
      std::fflush(stderr);
    }
  }

  (void)archive::remove_path(assembled);
  auto files = download_live_artifact(client, endpoint, home, release.game, sink);
  if (!files) return std::unexpected(std::move(files.error()));
  // The unpacked files were flushed before the folder was marked complete.
  auto finished = finish_update(home, *files, trust, sink, options.probe, {.contents_durable = true});
  if (!finished) return std::unexpected(store::fmt_bundle_error(finished.error()));
  return {};
}

}  // namespace loader::update
