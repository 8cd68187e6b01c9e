#include "update/game_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "archive/safe_path.hpp"
#include "archive/unpack.hpp"
#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "core/folder_copy.hpp"
#include "core/hex.hpp"
#include "core/known_digests.hpp"
#include "core/path_error.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "platform/fd.hpp"
#include "platform/process_init.hpp"
#include "platform/remove_tree.hpp"
#include "store/data_home.hpp"
#include "store/data_lock.hpp"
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

// A regular file's length, links followed; none for anything else.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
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

std::expected<void, std::string> unsafe_path(std::string_view path) {
  return std::unexpected(fmt::format("The game file list names an unsafe path ({}).", path));
}

// Where each list entry's file comes from: the path of a file the new version reuses (an
// installed one, or an object kept from an earlier run), or none for an object this run fetches.
using SourceOf = std::function<std::optional<std::string>(std::size_t entry)>;

// Runs a task beside the caller until join() (or the end of its scope); where no thread can
// be had it runs at once on this one.
class Beside {
 public:
  template <class Task>
  explicit Beside(const Task& task) : task_([&task](std::stop_token) { task(); }) {
    if (!task_.started()) task();
  }
  void join() { task_.join(); }

 private:
  core::BesideTask task_;
};

}  // namespace

LinkFunction system_link() {
  return [](const fs::path& source, const fs::path& target) {
    return ::link(source.c_str(), target.c_str()) == 0 ? 0 : errno;
  };
}

namespace {

// The installed version's files by content, as its manifest lists them: for each digest one
// file (the last listed), with its listed size. Unsafe paths and malformed digests are left out.
// A file's path is made only when it is asked for, and digests are kept as their bytes: a
// version of many files weighs little here.
class InstalledFiles {
 public:
  InstalledFiles() = default;
  explicit InstalledFiles(const fs::path& version_folder) : folder_(version_folder.native()) {
    if (folder_.size() > 1 && folder_.ends_with('/')) folder_.pop_back();
    auto bytes = core::read_file(version_folder / store::MANIFEST_FILE, MAX_MANIFEST_BYTES);
    if (!bytes) return;
    auto read = store::parse_manifest_each(*bytes, [&](const store::FileEntry& file) {
      if (file.path.ends_with('/')) return;
      const auto digest = digest_bytes(file.sha256);
      // A safe path is already its components joined, as a path made from them would be.
      if (!digest || archive::path_fault(file.path)) return;
      files_.push_back({file.path, file.size});
      by_digest_.insert_or_assign(*digest, static_cast<std::uint32_t>(files_.size() - 1));
    });
    if (!read) *this = InstalledFiles();
    files_.shrink_to_fit();
  }

  // The file listed with the entry's content and size. The file itself is not looked at here:
  // what is placed from it is looked at through the placed file (EarlyAssembly).
  std::optional<std::uint32_t> fitting(const Entry& entry) const {
    const auto digest = digest_bytes(entry.sha256);
    if (!digest) return std::nullopt;
    auto it = by_digest_.find(*digest);
    if (it == by_digest_.end() || files_[it->second].size != entry.size) return std::nullopt;
    return it->second;
  }
  std::string path(std::uint32_t i) const { return folder_ + '/' + files_[i].path; }
  std::size_t size() const { return files_.size(); }
  // Once a plan is made, only the files' paths are asked for.
  void forget_contents() { by_digest_ = {}; }
  template <class Each>
  void each(Each&& each) const {
    for (const auto& [digest, i] : by_digest_) each(core::hex_encode(digest), files_[i].size, path(i));
  }

 private:
  using Digest = core::Sha256Bytes;
  struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept {
      std::size_t h = 0;
      std::memcpy(&h, d.data(), sizeof h);
      return h;
    }
  };
  struct File {
    std::string path;  // below the folder
    std::uint64_t size = 0;
  };
  // A digest as 64 lowercase hexadecimal digits, as its bytes.
  static std::optional<Digest> digest_bytes(std::string_view hex) {
    return is_lower_hex_digest(hex) ? core::sha256_from_hex(hex) : std::nullopt;
  }

  std::string folder_;
  std::vector<File> files_;
  std::unordered_map<Digest, std::uint32_t, DigestHash> by_digest_;
};

// Where each list entry's file comes from: an installed file (its index), an object kept from
// an earlier run, or an object to fetch, each distinct one once in `download`.
constexpr std::uint32_t FETCHED = UINT32_MAX;
constexpr std::uint32_t KEPT = UINT32_MAX - 1;
struct PlannedSources {
  std::vector<std::uint32_t> source;
  std::vector<Entry> download;
};

// A list's entry, as the parsed list holds it or made from the compact one.
const Entry& list_entry(const std::vector<Entry>& list, std::size_t i) {
  return list[i];
}
Entry list_entry(const CompactFileList& list, std::size_t i) {
  return list.entry(i);
}

// `installed(entry)`: the index of an installed file with the entry's content, if any.
template <class List, class Installed>
std::expected<PlannedSources, std::string> plan_sources(const List& entries, Installed&& installed,
                                                        const fs::path& objects_folder) {
  PlannedSources plan;
  plan.source.reserve(entries.size());
  // Kept objects are looked up by name in one open folder, not by walking the whole path each
  // time; when the folder is missing nothing was kept.
  const int objects_fd = ::open(objects_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool no_objects = objects_fd < 0 && errno == ENOENT;
  platform::UniqueFd objects(objects_fd);
  // Kept objects come from a run that may have been cut off before its flush: what is built from
  // them counts on their bytes being on disk, so one flush vouches for them before they are
  // used. Opened before they are looked at, the first flush since they were written.
  std::optional<core::FileSystemFlush> flush;
  if (!no_objects) {
    auto opened = core::FileSystemFlush::open(objects_folder);
    if (!opened)
      return std::unexpected(core::path_failure("save the game files in", objects_folder, opened.error()));
    flush.emplace(std::move(*opened));
  }
  auto kept_size = [&](const Entry& entry) -> std::optional<std::uint64_t> {
    if (no_objects) return std::nullopt;
    if (!objects) return regular_file_size(objects_folder / entry.sha256);
    struct stat st {};
    if (::fstatat(objects.get(), entry.sha256.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))
      return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  };
  // A kept object may come from a run cut off before its flush to disk: its content is
  // checked before it is used, and one that fails goes (it is fetched again).
  bool kept_any = false;
  std::unordered_set<std::string> intact_kept;  // identical files share one object
  auto kept_intact = [&](const Entry& entry) {
    if (kept_size(entry) != entry.size) return false;
    if (intact_kept.contains(entry.sha256)) return true;
    const fs::path file = objects_folder / entry.sha256;
    if (core::sha256_file_hex(file) != entry.sha256) {
      (void)::unlink(file.c_str());
      return false;
    }
    kept_any = true;
    intact_kept.insert(entry.sha256);
    return true;
  };
  std::unordered_set<std::string> queued;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = list_entry(entries, i);
    if (kept_intact(entry)) {
      plan.source.push_back(KEPT);
      continue;
    }
    if (std::optional<std::uint32_t> file = installed(entry)) {
      plan.source.push_back(*file);
      continue;
    }
    plan.source.push_back(FETCHED);
    if (queued.insert(entry.sha256).second) plan.download.push_back(entry);
  }
  if (kept_any) {
    if (auto flushed = flush->run(); !flushed)
      return std::unexpected(core::path_failure("save the game files in", objects_folder, flushed.error()));
  }
  return plan;
}

// The listed entry of `path`; none when the list does not name it.
std::optional<std::size_t> listed_at(const CompactFileList& entries, std::string_view path) {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries.path(i) == path) return i;
  return std::nullopt;
}

// What a signed build does before it fetches the rest of a game: reads the listed manifest and
// its signature (their objects fetched first, unless the player has them) and checks that a key
// it trusts signed it. A game it would refuse once assembled is refused now (`refused`), without
// fetching the rest, nor the whole archive of the same game. A list without a signature is left to
// the check of the assembled folder. The objects fetched here are kept ones from then on.
std::expected<void, std::string> check_listed_signature(const net::DownloadClient& client,
                                                        const LiveEndpoint& endpoint, const fs::path& objects,
                                                        const CompactFileList& entries, PlannedSources& plan,
                                                        const store::BundleTrust& trust,
                                                        const GameUpdateOptions& options, bool& refused) {
  if (trust.kind != store::BundleTrust::Kind::Signed) return {};
  const auto manifest = listed_at(entries, store::MANIFEST_FILE);
  const auto signature = listed_at(entries, store::SIGNATURE_FILE);
  if (!manifest || !signature) return {};
  std::vector<Entry> first;
  for (std::size_t i : {*manifest, *signature})
    if (plan.source[i] == FETCHED && (first.empty() || first.front().sha256 != entries.sha256(i)))
      first.push_back(entries.entry(i));
  ObjectDownloadOptions object_options = options.objects;
  if (options.stop.stop_possible()) object_options.stop = options.stop;
  if (auto got = download_objects(client, endpoint, objects, first, {}, object_options); !got) return got;
  for (const Entry& fetched : first)
    std::erase_if(plan.download, [&](const Entry& e) { return e.sha256 == fetched.sha256; });
  for (std::size_t i : {*manifest, *signature})
    if (plan.source[i] == FETCHED) plan.source[i] = KEPT;
  // Read from the objects, as the list names them; an installed file of the same content (the
  // installed game's own manifest) says nothing new, and the check of the assembled folder judges
  // whatever does not read as listed.
  std::string texts[2];
  for (int k = 0; k < 2; ++k) {
    const std::size_t i = k == 0 ? *manifest : *signature;
    if (plan.source[i] != KEPT) return {};
    auto text = core::read_file(objects / entries.sha256(i), entries.file_size(i));
    if (!text || core::sha256_hex(*text) != entries.sha256(i)) return {};
    texts[k] = std::move(*text);
  }
  if (auto signed_by = store::check_manifest_signature(trust, texts[0], texts[1]); !signed_by) {
    refused = true;
    return std::unexpected(untrusted_game_text(signed_by.error(), options.newer_launcher));
  }
  return {};
}

}  // namespace

std::string untrusted_game_text(const store::BundleError& error,
                                const std::optional<std::string>& newer_launcher) {
  if (error.kind == store::BundleError::Kind::BadSignature && newer_launcher)
    return fmt::format(
        "This game is signed with a key this launcher does not trust, so it was not installed. It needs the "
        "newer launcher the update server offers at {}.",
        *newer_launcher);
  return store::fmt_bundle_error(error);
}

InstalledMap installed_files_by_digest(const fs::path& version_folder) {
  InstalledMap map;
  InstalledFiles(version_folder).each([&](std::string digest, std::uint64_t size, std::string path) {
    map.insert_or_assign(std::move(digest), InstalledFile{fs::path(std::move(path)), size});
  });
  return map;
}

std::expected<DeltaPlan, std::string> plan_delta(const std::vector<Entry>& entries,
                                                 const InstalledMap& installed,
                                                 const fs::path& objects_folder) {
  std::vector<const fs::path*> files;
  auto planned = plan_sources(
      entries,
      [&](const Entry& entry) -> std::optional<std::uint32_t> {
        auto it = installed.find(entry.sha256);
        if (it == installed.end() || it->second.size != entry.size) return std::nullopt;
        const InstalledFile& file = it->second;
        if ((file.examined ? file.length : regular_file_size(file.path)) != entry.size) return std::nullopt;
        files.push_back(&file.path);
        return static_cast<std::uint32_t>(files.size() - 1);
      },
      objects_folder);
  if (!planned) return std::unexpected(std::move(planned.error()));
  DeltaPlan plan;
  plan.reuse.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint32_t source = planned->source[i];
    if (source == KEPT)
      plan.reuse.emplace_back(entries[i].path, objects_folder / entries[i].sha256);
    else if (source != FETCHED)
      plan.reuse.emplace_back(entries[i].path, *files[source]);
  }
  plan.download = std::move(planned->download);
  return plan;
}

namespace {

// Steps of the assembly before any file: an old assembled folder goes (only when it is a
// plain folder inside the live folder), and the folder is made anew.
std::expected<void, std::string> prepare_assembled(const fs::path& live, const fs::path& assembled) {
  std::error_code ec;
  auto status = fs::symlink_status(assembled, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(core::path_failure("examine", assembled, ec));
  if (!ec && fs::exists(status)) {
    const fs::path real_live = fs::canonical(live, ec);
    if (ec) return std::unexpected(core::path_failure("examine", live, ec));
    const fs::path real_assembled = fs::canonical(assembled, ec);
    if (ec) return std::unexpected(core::path_failure("examine", assembled, ec));
    if (fs::is_symlink(status) || !path_lies_inside(real_assembled, real_live))
      return std::unexpected(std::string(UNSAFE_DOWNLOAD_FOLDER));
    if (auto removed = remove_in_live_folder(live, assembled); !removed)
      return std::unexpected(core::path_failure("remove", assembled, removed.error()));
  }
  if (auto made = platform::make_folders(assembled); !made)
    return std::unexpected(core::path_failure("create the folder", assembled, made.error()));
  return {};
}

// A file's permission bits; none when it cannot be examined.
std::optional<unsigned> mode_of(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 07777);
}

// The mode of an entry's source when it is known without a look at it (`listed`: the mode the
// entry wants); none: looked at when it is placed.
using ModeOf = std::function<std::optional<unsigned>(std::size_t entry, unsigned listed)>;

// Places list entries below the assembled folder, one at a time, from a reused file or the
// entry's object: a hard link, else a copy.
class FilePlacer {
 public:
  FilePlacer(const fs::path& assembled, const SourceOf& source_of, const fs::path& objects_folder,
             const LinkFunction& link, ModeOf planned_mode = {})
      : assembled_(assembled),
        objects_folder_(objects_folder),
        link_(link),
        source_of_(source_of),
        planned_mode_(std::move(planned_mode)) {}

  bool is_reused(std::size_t i) const { return source_of_(i).has_value(); }

  // Where an entry's file goes below the assembled folder; none for an unsafe path.
  std::optional<std::string> target(std::string_view path) const {
    if (path.ends_with('/') || archive::path_fault(path)) return std::nullopt;
    std::string target = assembled_.native();
    (target += '/') += path;
    return target;
  }

  // Linked files add their whole size to `on_bytes`, copied ones each chunk.
  template <class OnBytes>
  std::expected<void, std::string> place(std::size_t i, const Entry& entry, OnBytes&& on_bytes) {
    const auto placed = this->target(entry.path);
    if (!placed) return unsafe_path(entry.path);
    const std::string& target = *placed;
    const std::string source = source_of_(i).value_or((objects_folder_ / entry.sha256).native());
    // Most entries share a few folders: create each once, not once per file.
    if (std::string_view parent(target.data(), target.rfind('/')); !made_folders_.contains(parent)) {
      if (auto made = platform::make_folders(parent); !made)
        return std::unexpected(core::path_failure("create the folder", fs::path(parent), made.error()));
      made_folders_.emplace(parent);
    }
    // A link shares its source's mode: where the list wants another (an object of an executable
    // and of a plain file alike, or an installed file of another mode), the file is copied.
    const unsigned mode = listed_mode(entry);
    const auto source_mode = planned_mode_ ? planned_mode_(i, mode) : std::nullopt;
    if ((source_mode ? source_mode : mode_of(source)) == mode && link_(source, target) == 0) {
      on_bytes(entry.size);
      return {};
    }
    // Whatever kept the link from being made (another file system, one without links, a file
    // with too many links, a refusal of its own), a copy may still be made; if the copy fails
    // too, its own cause is the one worth telling.
    auto copied =
        store::copy_file_chunked(source, target, [&](std::uint64_t n) { on_bytes(n); }, {.mode = mode});
    if (!copied)
      return std::unexpected(
          fmt::format("Could not place a game file ({}): {}", entry.path, copied.error().message()));
    return {};
  }

 private:
  const fs::path& assembled_;
  const fs::path& objects_folder_;
  const LinkFunction& link_;
  const SourceOf& source_of_;
  ModeOf planned_mode_;
  std::set<std::string, std::less<>> made_folders_;
};

std::uint64_t total_size(const std::vector<Entry>& entries) {
  std::uint64_t total = 0;
  for (const Entry& e : entries) total = core::saturating_add(total, e.size);
  return total;
}

// The reused files are placed while the objects download (they need nothing of them), each linked
// as it is; then each is looked at, and read once, through the placed file, so that the check of
// the assembled folder need not read it again. What the plan took from the installed manifest is
// confirmed there, where the file is used: one of another mode than the list gives is replaced by
// a copy of that mode, and one that cannot be placed, or is not a regular file of the listed length
// once placed, gives way to the entry's object (settle() names those entries). The rest, and every
// message, once the download has ended well. Failures are reported as the one-pass assembly would:
// the first in list order, and only after the download's own.
class EarlyAssembly {
 public:
  // `reused`: each reused file once, as the (size, entry) of an entry that reuses it.
  EarlyAssembly(const fs::path& live, const fs::path& assembled, const CompactFileList& entries,
                FilePlacer& placer, std::vector<std::pair<std::uint64_t, std::size_t>> reused,
                core::KnownDigests& known)
      : live_(live),
        assembled_(assembled),
        entries_(entries),
        placer_(placer),
        placed_(entries.size(), UNPLACED),
        reused_(std::move(reused)),
        known_(known) {
    // The largest first, so no thread is left with a big file at the end.
    std::stable_sort(reused_.begin(), reused_.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // No thread to be had: settle() places the reused files itself.
    task_.emplace([this](std::stop_token stop) { run(std::move(stop)); });
  }
  EarlyAssembly(const EarlyAssembly&) = delete;
  EarlyAssembly& operator=(const EarlyAssembly&) = delete;
  ~EarlyAssembly() { stop(); }

  // For a download that failed: the folder is left to the whole-archive road, which removes it.
  void stop() {
    stop_ = true;
    task_->request_stop();
    task_->join();
  }

  // Once the download has ended well: waits until the reused files are placed and looked at.
  // The entries whose placed file was not what the plan counted on are returned: they are to be
  // fetched, and placed from their objects by finish().
  std::vector<std::size_t> settle() {
    task_->join();
    if (!started_) run({});
    std::vector<std::size_t> again;
    if (prepare_failure_) return again;
    for (std::size_t i = 0; i < placed_.size(); ++i)
      if (placed_[i] == REFETCH) again.push_back(i);
    return again;
  }

  // The rest of the assembly, on the caller's thread and with its sink: after settle(), with the
  // objects of the entries it named fetched and their sources told so.
  std::expected<void, std::string> finish(const core::ProgressSink& sink) {
    core::ProgressReporter reporter(sink ? sink : core::ignore_progress(), "Assembling game update files",
                                    entries_.size(), entries_.total_size());
    reporter.emit_progress(true);
    if (prepare_failure_) return std::unexpected(std::move(*prepare_failure_));
    reporter.set_done(files_, bytes_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (placed_[i] == CHECKED) continue;
      if (auto r = placer_.place(i, entries_.entry(i), [&](std::uint64_t n) { reporter.add_bytes(n); }); !r)
        return r;
      reporter.file_done();
    }
    reporter.emit_progress(true);
    return {};
  }

 private:
  // Where each entry stands.
  enum : std::uint8_t { UNPLACED, PLACED, CHECKED, REFETCH };

  void run(std::stop_token stop) noexcept {
    try {
      started_ = true;
      if (auto prepared = prepare_assembled(live_, assembled_); !prepared) {
        prepare_failure_ = std::move(prepared.error());
        return;
      }
      for (std::size_t i = 0; i < entries_.size() && !stop_; ++i) {
        if (!placer_.is_reused(i)) continue;
        const Entry entry = entries_.entry(i);
        if (auto r = placer_.place(i, entry, [](std::uint64_t) {}); !r) {
          // Its object is placed instead, which tells its own failure.
          placed_[i] = REFETCH;
          continue;
        }
        placed_[i] = PLACED;
        ++files_;
        bytes_ += entry.size;
      }
      look_at_placed(std::move(stop));
    } catch (const std::exception& e) {
      prepare_failure_ = fmt::format("Could not place the game files ({})", e.what());
    }
  }

  // Looks at each placed file, and reads each reused file, where it was placed. A link changes a
  // file's change time, so identities are taken only after the last link, against a stamp taken
  // after it too; whatever is not read here (or changed since), the check reads itself.
  void look_at_placed(std::stop_token stop) {
    if (stop_) return;
    platform::UniqueFd folder(::open(assembled_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
      prepare_failure_ = core::path_failure("examine", assembled_, platform::last_errno());
      return;
    }
    const auto read_after = core::change_stamp_now(folder.get());
    if (!reused_.empty()) {
      // The object downloads mostly wait on the network and the disk: leave them two cores.
      const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 3u, 8u);
      const std::size_t workers = std::min<std::size_t>(cores - 2, reused_.size());
      // One task per worker, each taking the next file in order until none is left: the pool keeps
      // nothing per file, however many files there are.
      std::atomic<std::size_t> next = 0;
      // Whatever a worker did not reach is looked at below.
      (void)core::run_pool(
          workers, {.workers = workers, .stop = std::move(stop)}, [&](std::size_t, core::TaskContext& task) {
            for (std::size_t i = next++; i < reused_.size() && !task.stop().stop_requested(); i = next++) {
              const std::size_t entry = reused_[i].second;
              if (placed_[entry] == PLACED) look_at_placed_file(folder.get(), entry, read_after, task.stop());
            }
            return true;
          });
    }
    // The other entries of a file placed more than once, and any a worker did not reach.
    for (std::size_t i = 0; i < placed_.size() && !stop_; ++i)
      if (placed_[i] == PLACED) look_at_placed_file(folder.get(), i, std::nullopt, {});
  }

  // The placed file of entry `i` (its path is a safe one below the folder), looked at through the
  // descriptor it is read by; with `read_after`, read into `known_` too.
  void look_at_placed_file(int folder, std::size_t i, std::optional<std::int64_t> read_after,
                           std::stop_token stop) {
    const Entry entry = entries_.entry(i);
    const auto refetch = [&] {
      (void)::unlinkat(folder, entry.path.c_str(), 0);
      placed_[i] = REFETCH;
      --files_;
      bytes_ -= entry.size;
    };
    struct stat status {};
    // Gone, changed or replaced since its version's manifest was written: the entry's object takes
    // its place.
    auto file = store::open_placed_file(folder, entry.path.c_str(), status);
    if (!file || static_cast<std::uint64_t>(status.st_size) != entry.size) return refetch();
    if (const unsigned mode = listed_mode(entry); (status.st_mode & 07777) != mode) {
      // A link shares its source's mode: the entry gets a copy of its own, flushed as the links'
      // sources were.
      if (!core::copy_file_into(file->get(), status, folder, entry.path, {.mode = mode, .flush = true}))
        return refetch();
    } else if (read_after) {
      store::remember_file_digest(file->get(), status, known_, *read_after, std::move(stop));
    }
    placed_[i] = CHECKED;
  }

  const fs::path& live_;
  const fs::path& assembled_;
  const CompactFileList& entries_;
  FilePlacer& placer_;
  // Each entry's own byte: the workers of look_at_placed write their entries' at once.
  std::vector<std::uint8_t> placed_;
  std::vector<std::pair<std::uint64_t, std::size_t>> reused_;
  core::KnownDigests& known_;
  std::atomic<bool> stop_ = false;
  bool started_ = false;
  // What kept the reused files from being placed at all.
  std::optional<std::string> prepare_failure_;
  std::atomic<std::uint64_t> bytes_ = 0;
  std::atomic<std::size_t> files_ = 0;
  // Last: it is joined before the members it reads go.
  std::optional<core::BesideTask> task_;
};

}  // namespace

std::expected<void, std::string> assemble_update(const fs::path& live, const fs::path& assembled,
                                                 const std::vector<Entry>& entries,
                                                 const std::vector<std::pair<std::string, fs::path>>& reuse,
                                                 const fs::path& objects_folder,
                                                 const core::ProgressSink& sink, const LinkFunction& link) {
  core::ProgressReporter reporter(sink ? sink : core::ignore_progress(), "Assembling game update files",
                                  entries.size(), total_size(entries));
  reporter.emit_progress(true);
  if (auto prepared = prepare_assembled(live, assembled); !prepared) return prepared;
  std::unordered_map<std::string_view, const fs::path*> reused;
  reused.reserve(reuse.size());
  for (const auto& [path, file] : reuse) reused.emplace(path, &file);
  const SourceOf source_of = [&](std::size_t i) -> std::optional<std::string> {
    auto it = reused.find(entries[i].path);
    if (it == reused.end()) return std::nullopt;
    return it->second->native();
  };
  FilePlacer placer(assembled, source_of, objects_folder, link);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto r = placer.place(i, entries[i], [&](std::uint64_t n) { reporter.add_bytes(n); }); !r) return r;
    reporter.file_done();
  }
  reporter.emit_progress(true);
  return {};
}

std::expected<void, std::string> check_bundle_version(const fs::path& folder, const std::string& version) {
  constexpr std::uint64_t MAX_HEAD_BYTES = 64ull << 20;  // as a bundle's own check allows
  const fs::path manifest = folder / store::MANIFEST_FILE;
  std::error_code ec;
  const auto size = fs::file_size(manifest, ec);
  if (ec || size > MAX_HEAD_BYTES)
    return std::unexpected(std::string("The update archive does not hold a game bundle."));
  const std::string damaged = "The update's manifest is damaged.";
  auto bytes = core::read_file(manifest, MAX_HEAD_BYTES);
  if (!bytes) return std::unexpected(damaged);
  // Only the version is wanted: the file list is parsed (it must be whole) but not kept.
  static constexpr std::string_view FILES[] = {"files"};
  auto value = core::json::parse_streaming(
      *bytes, FILES, [](core::json::Value&&) -> std::expected<void, core::json::JsonError> { return {}; });
  if (!value || value->kind != core::json::Value::Kind::Object) return std::unexpected(damaged);
  const core::json::Value* head_version = value->find("version");
  if (head_version == nullptr || head_version->kind != core::json::Value::Kind::String)
    return std::unexpected(damaged);
  if (head_version->text != version)
    return std::unexpected(fmt::format(
        "The update is not the version it says it is ({} was named, its game bundle is {}), so it was not "
        "installed.",
        version, head_version->text));
  return {};
}

BundleResult<std::string> finish_update(const fs::path& home, const fs::path& folder,
                                        const store::BundleTrust& trust, const core::ProgressSink& sink,
                                        std::stop_token stop, const platform::FreeSpaceProbe& probe,
                                        const FinishOptions& options) {
  auto data_lock = store::DataLock::take(home);
  if (!data_lock) return std::unexpected(BundleError::io_error(data_lock.error()));
  MonotonicProgress progress(sink);
  auto ready = [&](const std::string& v) -> BundleResult<std::string> {
    progress.send("Game update ready", 1.0f);
    return v;
  };
  const fs::path versions = store::versions_dir(home);
  auto make_versions = [&]() -> BundleResult<void> {
    if (auto made = store::make_data_folder(home, store::VERSIONS_FOLDER); !made)
      return std::unexpected(BundleError::io_error(made.error()));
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
  store::CheckedManifest memo;
  // The manifest checked is kept once, in the memo, which the check of the linked folder takes.
  std::optional<std::string> head_version;
  if (auto head = store::verify_manifest_into(folder, trust, memo)) head_version = std::move(head->version);
  if (head_version && absent(versions / *head_version)) {
    const store::Manifest& head = memo.manifest;
    if (auto made = make_versions(); !made) return std::unexpected(made.error());
    // From the placing until the pointers name it, no prune of this process may take the folder.
    claim = store::FolderClaim::take(versions / head.version);
    if (!claim)
      return std::unexpected(BundleError::with_text(BundleError::Kind::AlreadyInstalled, head.version));
    auto linked = store::link_bundle_to_versions(home, folder, head, trust, "Checking downloaded game files",
                                                 progress.mapped([](float x) { return 0.99f * x; }), stop,
                                                 {.move_source = options.consume_folder,
                                                  .contents_durable = options.contents_durable,
                                                  .known = options.known,
                                                  .memo = &memo});
    if (linked) {
      if (!*linked) return std::unexpected(linked->error());
      placed = head.version;
    } else {
      claim.reset();
    }
  }

  if (!placed) {
    auto manifest =
        store::verify_bundle(folder, trust, "Checking downloaded game files",
                             progress.mapped([](float x) { return 0.3f * x; }), stop, 0, options.known);
    if (!manifest) return std::unexpected(manifest.error());
    const std::string v = manifest->version;
    if (auto made = make_versions(); !made) return std::unexpected(made.error());
    const fs::path target = versions / v;
    // A file, a link or a folder the launcher did not make is the player's: nothing changes.
    if (auto foreign = store::foreign_entry(target))
      return std::unexpected(BundleError::name_taken(target, *foreign));
    claim = store::FolderClaim::take(target);
    if (!claim) return std::unexpected(BundleError::with_text(BundleError::Kind::AlreadyInstalled, v));

    if (absent(target)) {
      auto copied = store::copy_bundle_to_versions(home, folder, *manifest, trust,
                                                   progress.mapped([](float x) { return x; }), stop, probe);
      if (!copied) return std::unexpected(copied.error());
    } else if (store::read_pointers(home).current == v) {
      return ready(v);
    } else {
      auto installed = store::verify_bundle(target, trust, "Checking installed game files",
                                            progress.mapped([](float x) { return 0.3f + 0.1f * x; }), stop);
      if (!installed || !store::manifests_equal(*installed, *manifest)) {
        {
          std::lock_guard lock(store::install_lock());
          if (store::read_pointers(home).current == v) return ready(v);
        }
        // The damaged copy is exchanged for the checked one and goes once the pointers are written.
        auto copied = store::copy_bundle_to_versions(
            home, folder, *manifest, trust,
            progress.mapped([](float x) { return 0.4f + 0.59f * std::max(0.0f, (x - 0.3f) / 0.7f); }), stop,
            probe);
        if (!copied) return std::unexpected(copied.error());
      }
    }
    placed = v;
  }
  const std::string& v = *placed;
  // The checks are done: the file list goes before the old versions are looked at.
  memo = store::CheckedManifest();

  std::lock_guard lock(store::install_lock());
  const store::PointersForChange old = store::read_pointers_for_change(home);
  store::Pointers pointers = old.pointers;
  if (pointers.current == v) return ready(v);
  pointers.pending = v;
  progress.raise_to(0.99f);
  progress.send("Finishing game installation", progress.last());
  if (auto written = store::write_pointers(pointers, home); !written)
    return std::unexpected(store::pointers_write_error(home, written.error()));
  store::discard_replaced(home, v);
  // Damaged pointers named versions that are not known now: none of them is taken.
  if (!old.damaged) store::prune_versions(home, pointers);
  return ready(v);
}

std::expected<store::DataLock, std::string> lock_for_release(const fs::path& home, const LiveRelease& release,
                                                             const core::ProgressSink& sink) {
  if (auto valid = validate_live_release(release); !valid) return std::unexpected(valid.error());
  auto data_lock = store::DataLock::take(home, [&](std::string_view text) {
    if (sink) sink(text, 0.0f);
  });
  if (!data_lock) return std::unexpected(data_lock.error().message());
  return std::move(*data_lock);
}

std::expected<void, std::string> update_game(const net::DownloadClient& client, const LiveEndpoint& endpoint,
                                             const fs::path& home, const LiveRelease& release,
                                             const store::BundleTrust& trust, const core::ProgressSink& sink,
                                             const GameUpdateOptions& options) {
  auto data_lock = lock_for_release(home, release, sink);
  if (!data_lock) return std::unexpected(data_lock.error());
  const fs::path live = live_folder(home, release.game.sha256);
  const fs::path assembled = live / ASSEMBLED_FOLDER;

  if (release.files) {
    if (sink) sink("Comparing game files with the installed version", 0.0f);
    bool refused = false;
    auto delta = [&]() -> std::expected<void, std::string> {
      core::KnownDigests own_known;
      core::KnownDigests& known = options.known != nullptr ? *options.known : own_known;
      // Linked files are objects flushed when stored, or installed files: their contents are
      // on disk already. A copied file is not.
      std::atomic<bool> all_linked = true;
      // The new version's folder is assembled; what that took (the list, the installed files,
      // the plan) goes before the folder is checked, so that the two never weigh at once.
      auto assembled_whole = [&]() -> std::expected<void, std::string> {
        // The installed version's manifest is read while the list is on its way; nothing of it
        // is used unless the list arrives whole.
        InstalledFiles installed;
        auto read_installed = [&]() noexcept {
          try {
            if (auto current = store::current_version_dir(home)) {
              installed = InstalledFiles(*current);
            }
          } catch (...) {
            installed = InstalledFiles();  // nothing reused: every object is fetched
          }
        };
        std::optional<Beside> reading(std::in_place, read_installed);
        auto list = [&]() -> std::expected<CompactFileList, std::string> {
          auto text = fetch_file_list_text(client, endpoint, release, options.stop);
          // The two are not parsed at once: a long list and a long manifest would weigh together.
          reading.reset();
          if (!text) return std::unexpected(std::move(text.error()));
          auto r = parse_compact_file_list(*text);
          return r;
        }();
        // The list's text and the installed manifest's bytes are gone.
        platform::give_back_free_memory();
        if (!list) return std::unexpected(std::move(list.error()));
        // The list describes the whole bundle, its manifest included: one without it is damaged,
        // and the whole archive is fetched instead, as for any list refused.
        if (!list->names(store::MANIFEST_FILE)) return std::unexpected(std::string(FILE_LIST_DAMAGED));
        if (auto made = make_live_folder(live); !made) return made;
        const fs::path objects = live / OBJECTS_FOLDER;
        const CompactFileList& entries = *list;
        auto planned = plan_sources(
            entries, [&](const Entry& entry) { return installed.fitting(entry); }, objects);
        if (!planned) return std::unexpected(std::move(planned.error()));
        installed.forget_contents();
        PlannedSources& plan = *planned;
        if (auto made = platform::make_folders(objects); !made)
          return std::unexpected(core::path_failure("create the folder", objects, made.error()));
        if (auto trusted =
                check_listed_signature(client, endpoint, objects, entries, plan, trust, options, refused);
            !trusted)
          return trusted;
        const SourceOf source_of = [&](std::size_t i) -> std::optional<std::string> {
          const std::uint32_t source = plan.source[i];
          if (source == FETCHED) return std::nullopt;
          if (source == KEPT) return (objects / entries.sha256(i)).native();
          return installed.path(source);
        };
        // Each reused file once: an installed one by its place, a kept object by its name.
        std::vector<std::pair<std::uint64_t, std::size_t>> reused;
        {
          std::vector<bool> installed_seen(installed.size(), false);
          std::unordered_set<std::string_view> kept_seen;
          for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::uint32_t source = plan.source[i];
            if (source == FETCHED) continue;
            if (source == KEPT ? !kept_seen.insert(entries.digest_bytes(i)).second : installed_seen[source])
              continue;
            if (source != KEPT) installed_seen[source] = true;
            reused.emplace_back(entries.file_size(i), i);
          }
        }
        const LinkFunction link = [&](const fs::path& source, const fs::path& target) {
          const int err = options.link(source, target);
          if (err != 0) all_linked = false;
          return err;
        };
        // An object is made with OBJECT_MODE; a reused file is linked as it is, and its mode is
        // looked at through the placed link (EarlyAssembly).
        ModeOf planned_mode = [&](std::size_t i, unsigned listed) -> std::optional<unsigned> {
          return plan.source[i] == FETCHED ? OBJECT_MODE : listed;
        };
        FilePlacer placer(assembled, source_of, objects, link, std::move(planned_mode));
        EarlyAssembly assembly(live, assembled, entries, placer, std::move(reused), known);
        ObjectDownloadOptions object_options = options.objects;
        if (options.stop.stop_possible()) object_options.stop = options.stop;
        if (auto got = download_objects(client, endpoint, objects, plan.download, sink, object_options);
            !got) {
          assembly.stop();
          return got;
        }
        // A reused file that turned out not to be what the installed manifest says is fetched.
        if (const std::vector<std::size_t> again = assembly.settle(); !again.empty()) {
          std::unordered_set<std::string> queued;
          for (const Entry& e : plan.download) queued.insert(e.sha256);
          std::vector<Entry> more;
          for (std::size_t i : again) {
            plan.source[i] = FETCHED;
            if (queued.insert(entries.sha256(i)).second) more.push_back(entries.entry(i));
          }
          if (auto got = download_objects(client, endpoint, objects, more, sink, object_options); !got)
            return got;
        }
        return assembly.finish(sink);
      }();
      if (!assembled_whole) return assembled_whole;
      platform::give_back_free_memory();
      if (options.stop.stop_requested()) return std::unexpected(std::string(UPDATE_STOPPED));
      // The whole archive holds the same bundle: a release that is not what it says is refused
      // without it.
      if (auto named = check_bundle_version(assembled, release.version); !named) {
        refused = true;
        (void)remove_in_live_folder(live, assembled);
        return named;
      }
      auto finished =
          finish_update(home, assembled, trust, sink, options.stop, options.probe,
                        {.consume_folder = true, .contents_durable = all_linked, .known = &known});
      (void)remove_in_live_folder(live, assembled);
      if (!finished) return std::unexpected(untrusted_game_text(finished.error(), options.newer_launcher));
      return {};
    }();
    if (delta) return {};
    if (refused) return delta;
    if (options.stop.stop_requested()) {
      // The objects that arrived whole stay for the next run; nothing else is left behind.
      (void)remove_in_live_folder(live, assembled);
      return std::unexpected(std::string(UPDATE_STOPPED));
    }
    const std::string notice = fmt::format(
        "Updating changed files failed ({}); downloading the whole game instead.\n", delta.error());
    if (options.notice) {
      options.notice(notice);
    } else {
      std::fputs(notice.c_str(), stderr);
      std::fflush(stderr);
    }
  }

  (void)remove_in_live_folder(live, assembled);
  auto files = download_live_artifact(client, endpoint, home, release.game, sink, options.stop);
  if (options.stop.stop_requested()) return std::unexpected(std::string(UPDATE_STOPPED));
  if (!files) return std::unexpected(std::move(files.error()));
  if (auto named = check_bundle_version(*files, release.version); !named) return named;
  // The unpacked files were flushed before the folder was marked complete.
  auto finished = finish_update(home, *files, trust, sink, options.stop, options.probe,
                                {.contents_durable = true, .known = options.known});
  if (!finished) return std::unexpected(untrusted_game_text(finished.error(), options.newer_launcher));
  return {};
}

}  // namespace loader::update
