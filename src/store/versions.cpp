#include "store/versions.hpp"

#include <array>
#include <functional>
#include <set>

#include "core/atomic_file.hpp"
#include "core/path_error.hpp"
#include "core/step_seam.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "platform/remove_tree.hpp"
#include "store/data_lock.hpp"
#include "store/running_game.hpp"

namespace loader::store {

namespace fs = std::filesystem;
using Kind = BundleError::Kind;

namespace {
constexpr std::uint64_t MAX_POINTERS_BYTES = 1 << 20;
// As a bundle's own check allows.
constexpr std::uint64_t MAX_MANIFEST_BYTES = 64ull << 20;

// Staging folders being filled right now, by their full paths. The mutex also spans a
// prune's check and removal of each entry, so a claim cannot slip in between them.
std::mutex& claims_mutex() {
  static std::mutex m;
  return m;
}
std::set<fs::path>& claimed() {
  static std::set<fs::path> s;
  return s;
}
// Two spellings of one data home (relative, through a link) must meet in one key.
fs::path claim_key(const fs::path& folder) {
  std::error_code ec;
  fs::path parent = fs::weakly_canonical(folder.parent_path(), ec);
  if (ec) parent = fs::absolute(folder.parent_path(), ec).lexically_normal();
  return parent / folder.filename();
}
}  // namespace

void describe_json(core::json::RecordSpec<Pointers>& spec) {
  spec.name("struct Pointers")
      .field("current", &Pointers::current)
      .field("previous", &Pointers::previous)
      .field("pending", &Pointers::pending);
}

fs::path staging_dir(const fs::path& data_home, std::string_view version) {
  return versions_dir(data_home) / (std::string(STAGING_PREFIX) + std::string(version));
}

std::mutex& install_lock() {
  static std::mutex m;
  return m;
}

namespace {
// Mistyped: read, but a pointer of another JSON type was dropped, so which versions the file
// named is not wholly known.
enum class PointersFile { Missing, Read, Mistyped, Damaged };

// `unsafe` receives the pointers that were dropped, for the operation that would use them.
PointersFile load_pointers(const fs::path& data_home, Pointers& out, Pointers* unsafe = nullptr) {
  out = {};
  auto bytes = core::read_file(versions_dir(data_home) / POINTERS_FILE, MAX_POINTERS_BYTES);
  if (!bytes)
    return bytes.error() == std::errc::no_such_file_or_directory ? PointersFile::Missing
                                                                 : PointersFile::Damaged;
  // Read member by member (in any order, or as the array of the three in order; a member given
  // twice makes the file damaged), so that each value is judged on its own below.
  auto parsed = core::json::parse(*bytes);
  if (!parsed) return PointersFile::Damaged;
  constexpr std::array<std::optional<std::string> Pointers::*, 3> POINTERS = {
      &Pointers::current, &Pointers::previous, &Pointers::pending};
  constexpr std::array<std::string_view, 3> KEYS = {"current", "previous", "pending"};
  std::array<const core::json::Value*, 3> values{};
  using Kind = core::json::Value::Kind;
  if (parsed->kind == Kind::Object) {
    for (const auto& member : parsed->members)
      for (std::size_t i = 0; i < KEYS.size(); ++i) {
        if (member.key != KEYS[i]) continue;
        if (values[i] != nullptr) return PointersFile::Damaged;
        values[i] = &member.value;
      }
  } else if (parsed->kind == Kind::Array && parsed->items.size() <= values.size()) {
    for (std::size_t i = 0; i < parsed->items.size(); ++i) values[i] = &parsed->items[i];
  } else {
    return PointersFile::Damaged;
  }
  // Each pointer names one folder directly below versions: anything else (another JSON type,
  // an absolute path, one that climbs out, a separator, the launcher's own files) would lead
  // every reader astray. It is dropped on its own, so the others still say what is installed.
  bool mistyped = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == nullptr || values[i]->kind == Kind::Null) continue;
    if (values[i]->kind != Kind::String) {
      mistyped = true;
      continue;
    }
    if (is_version_folder_name(values[i]->text))
      out.*POINTERS[i] = values[i]->text;
    else if (unsafe)
      (*unsafe).*POINTERS[i] = values[i]->text;
  }
  return mistyped ? PointersFile::Mistyped : PointersFile::Read;
}
}  // namespace

Pointers read_pointers(const fs::path& data_home) {
  Pointers pointers;
  (void)load_pointers(data_home, pointers);
  return pointers;
}

PointersForChange read_pointers_for_change(const fs::path& data_home) {
  PointersForChange read;
  if (const auto file = load_pointers(data_home, read.pointers);
      file == PointersFile::Damaged || file == PointersFile::Mistyped) {
    read.damaged = true;
    (void)core::set_damaged_file_aside(versions_dir(data_home) / POINTERS_FILE);
  }
  return read;
}

std::expected<void, std::error_code> write_pointers(const Pointers& pointers, const fs::path& data_home) {
  auto bytes = core::json::write_pretty(pointers);
  if (!bytes) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  fs::path target = versions_dir(data_home) / POINTERS_FILE;
  return core::write_file_atomic(target, *bytes, {.turn = core::json_tmp_sibling(target)});
}

BundleError pointers_write_error(const fs::path& data_home, std::error_code ec) {
  return BundleError::io_error(ec, versions_dir(data_home) / POINTERS_FILE, "write");
}

Pointers advance_pointers(const Pointers& old, const std::string& version) {
  Pointers next;
  next.current = version;
  if (old.current && *old.current != version)
    next.previous = old.current;
  else if (old.previous && *old.previous != version)
    next.previous = old.previous;
  return next;
}

void remove_tree(const fs::path& data_home, const fs::path& folder) {
  // At any depth: std::filesystem::remove_all holds one descriptor per level.
  (void)platform::remove_below(data_home, folder);
}

bool is_version_entry(const fs::path& folder) {
  const std::string name = core::lossy_utf8(folder.filename().native());
  if (name.starts_with(STAGING_PREFIX) && name.size() > STAGING_PREFIX.size()) return true;
  if (!is_version_folder_name(name)) return false;
  // Never through a link: what a link points to is not the launcher's to judge.
  auto bytes = core::read_file(folder / MANIFEST_FILE, MAX_MANIFEST_BYTES, core::Links::Refuse);
  if (!bytes) return false;
  // Its files are read to judge the manifest whole, and not kept.
  auto manifest = parse_manifest_each(*bytes, {});
  return manifest && manifest->version == name;
}

std::optional<std::string> foreign_entry(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  if (fs::is_symlink(status)) return "a link";
  if (fs::is_regular_file(status)) return "a file";
  if (!fs::is_directory(status)) return "a special file";
  if (is_version_entry(path)) return std::nullopt;
  // A folder the pointers name was installed by the launcher, whatever became of its manifest.
  const Pointers named = read_pointers(path.parent_path().parent_path());
  const std::string name = core::lossy_utf8(path.filename().native());
  if (named.current == name || named.previous == name || named.pending == name) return std::nullopt;
  return "a folder";
}

namespace {
// The versions a running game or preparer runs from, which stay; none while one runs whose
// version is not known, when nothing may go.
std::optional<std::set<std::string>> versions_in_use(const fs::path& data_home) {
  std::set<std::string> in_use;
  for (const RunningGame& user : {running_game(data_home), running_preparation(data_home)}) {
    if (user.running && !user.known) return std::nullopt;
    if (user.version) in_use.insert(*user.version);
  }
  return in_use;
}

// A folder to remove goes under its staging name first: a removal cut short by a kill then
// leaves a folder the next prune still knows as the launcher's own, not a version folder
// without its manifest that it would have to leave for ever.
void remove_version_folder(const fs::path& data_home, const fs::path& folder, std::string_view name) {
  if (!name.starts_with(STAGING_PREFIX)) {
    const fs::path aside = staging_dir(data_home, name);
    if (!claimed().contains(claim_key(aside))) {
      remove_tree(data_home, aside);
      // Renamed within the folder that is open, never through a link put in its place.
      auto versions = platform::open_folder_below(data_home, versions_dir(data_home));
      if (versions && ::renameat(versions->get(), folder.filename().c_str(), versions->get(),
                                 aside.filename().c_str()) == 0) {
        (void)platform::remove_tree_at(versions->get(), aside.filename().native());
        return;
      }
    }
  }
  remove_tree(data_home, folder);
}

// The folder the launcher's own pending pointer named is the launcher's, whatever its manifest
// says now: once its check failed it goes, or every later install of that version would find a
// folder the launcher did not make in its place. A link or a file there is left alone.
void remove_failed_pending(const fs::path& data_home, const std::string& name, const Pointers& keep) {
  if (!is_version_folder_name(name) || keep.current == name || keep.previous == name) return;
  const auto in_use = versions_in_use(data_home);
  if (!in_use || in_use->contains(name)) return;
  const fs::path folder = versions_dir(data_home) / name;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  std::lock_guard lock(claims_mutex());
  if (claimed().contains(claim_key(folder))) return;
  remove_version_folder(data_home, folder, name);
}
}  // namespace

namespace {
// Each real folder in versions/ (files and links of any kind aside) that this process has not
// claimed, with its name and the versions a running game or preparer uses, under the claims'
// lock; nothing while one runs whose version is not known.
void each_unclaimed_folder(const fs::path& data_home,
                           const std::function<void(const fs::path&, const std::string&,
                                                    const std::set<std::string>& in_use)>& visit) {
  const auto in_use = versions_in_use(data_home);
  if (!in_use) return;
  std::error_code ec;
  fs::directory_iterator it(versions_dir(data_home), ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    auto status = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (!fs::is_directory(status)) continue;
    std::lock_guard lock(claims_mutex());
    if (claimed().contains(claim_key(it->path()))) continue;
    visit(it->path(), core::lossy_utf8(it->path().filename().native()), *in_use);
  }
}
}  // namespace

void prune_versions(const fs::path& data_home, const Pointers& keep) {
  each_unclaimed_folder(
      data_home, [&](const fs::path& folder, const std::string& name, const std::set<std::string>& in_use) {
        auto named = [&](const std::optional<std::string>& p) { return p && *p == name; };
        if (named(keep.current) || named(keep.previous) || named(keep.pending) || in_use.contains(name))
          return;
        // The folder may be a link to one the player shares with other things: only what an
        // install makes goes. (Its manifest is read only for a folder that would go.)
        if (!is_version_entry(folder)) return;
        remove_version_folder(data_home, folder, name);
      });
}

void sweep_staging_leftovers(const fs::path& data_home) {
  std::lock_guard lock(install_lock());
  each_unclaimed_folder(
      data_home, [&](const fs::path& folder, const std::string& name, const std::set<std::string>& in_use) {
        if (!name.starts_with(STAGING_PREFIX) || name.size() == STAGING_PREFIX.size()) return;
        // A replaced copy a game or a preparer still runs from waits.
        if (in_use.contains(name.substr(STAGING_PREFIX.size()))) return;
        remove_tree(data_home, folder);
      });
}

std::string no_current_version_text(const fs::path& data_home) {
  const fs::path versions = versions_dir(data_home);
  if (auto foreign = core::foreign_link(versions))
    return core::PathError{*foreign, versions, "open the folder"}.message();
  if (auto in_the_way = core::what_stands_there(versions))
    return core::PathError{*in_the_way, versions, "open the folder"}.message();
  return "No bundle is installed.";
}

std::optional<fs::path> current_version_dir(const fs::path& data_home) {
  // Another user's link would lead to a game of theirs.
  if (core::foreign_link(versions_dir(data_home))) return std::nullopt;
  auto pointers = read_pointers(data_home);
  if (!pointers.current) return std::nullopt;
  fs::path dir = versions_dir(data_home) / *pointers.current;
  std::error_code ec;
  if (fs::is_regular_file(dir / MANIFEST_FILE, ec)) return dir;
  return std::nullopt;
}

FolderClaim::FolderClaim(FolderClaim&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}

FolderClaim& FolderClaim::operator=(FolderClaim&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::exchange(other.folder_, {});
  }
  return *this;
}

FolderClaim::~FolderClaim() {
  release();
}

std::optional<FolderClaim> FolderClaim::take(const fs::path& folder) {
  std::lock_guard lock(claims_mutex());
  fs::path key = claim_key(folder);
  if (!claimed().insert(key).second) return std::nullopt;
  return FolderClaim(std::move(key));
}

void FolderClaim::release() {
  if (folder_.empty()) return;
  std::lock_guard lock(claims_mutex());
  claimed().erase(folder_);
  folder_.clear();
}

BundleResult<std::optional<std::string>> apply_pending_version(const fs::path& data_home,
                                                               const BundleTrust& trust, std::stop_token stop,
                                                               core::KnownDigests* known) {
  auto data_lock = DataLock::take(data_home);
  if (!data_lock) return std::unexpected(BundleError::io_error(data_lock.error()));
  std::lock_guard lock(install_lock());
  // A damaged file names nothing pending: it is left as it is, since nothing is written.
  Pointers old;
  Pointers unsafe;
  (void)load_pointers(data_home, old, &unsafe);
  if (!old.pending && !unsafe.pending) return std::optional<std::string>{};
  const std::string v = old.pending ? *old.pending : *unsafe.pending;

  BundleError error;
  if (unsafe.pending) {
    error = BundleError::with_text(Kind::UnsafePath, v);
  } else {
    auto checked = verify_bundle(versions_dir(data_home) / v, trust, "Checking game files",
                                 core::ignore_progress(), stop, 0, known);
    // A check that was stopped found nothing wrong: the version stays pending.
    if (!checked && was_stopped(checked.error())) return std::unexpected(checked.error());
    if (!checked) {
      error = checked.error();
    } else if (checked->version != v) {
      error = BundleError::with_text(Kind::ChecksumMismatch, std::string(MANIFEST_FILE));
    } else {
      // Checked: the file list goes before the old versions are looked at.
      std::vector<FileEntry>().swap(checked->files);
      Pointers next = advance_pointers(old, v);
      core::step_reached("apply_pending_version:checked");
      if (auto written = write_pointers(next, data_home); !written)
        return std::unexpected(pointers_write_error(data_home, written.error()));
      core::step_reached("apply_pending_version:written");
      prune_versions(data_home, next);
      return std::optional<std::string>(v);
    }
  }
  // Set the failed version aside; its folder goes unless it is current. It goes before the
  // pointers are written: a kill in between leaves it pending, and the next apply fails its
  // check again, rather than a folder no pointer names that blocks the version's installs.
  Pointers next = old;
  if (next.previous == v) next.previous.reset();
  next.pending.reset();
  remove_failed_pending(data_home, v, next);
  (void)write_pointers(next, data_home);
  prune_versions(data_home, next);
  return std::unexpected(std::move(error));
}

BundleResult<std::string> roll_back(const fs::path& data_home, const BundleTrust& trust,
                                    std::stop_token stop) {
  auto data_lock = DataLock::take(data_home);
  if (!data_lock) return std::unexpected(BundleError::io_error(data_lock.error()));
  std::lock_guard lock(install_lock());
  Pointers old;
  Pointers unsafe;
  (void)load_pointers(data_home, old, &unsafe);
  if (unsafe.previous) return std::unexpected(BundleError::with_text(Kind::UnsafePath, *unsafe.previous));
  if (!old.previous) return std::unexpected(BundleError::plain(Kind::NoEarlierVersion));
  const std::string p = *old.previous;
  // An installed version, not a bundle refused at install: a missing or foreign signature is
  // told with its name.
  if (auto checked = quick_verify_bundle(versions_dir(data_home) / p, trust); !checked)
    return std::unexpected(as_installed_version_error(std::move(checked.error()), p));
  if (stop.stop_requested())
    return std::unexpected(BundleError::io_error(std::make_error_code(std::errc::operation_canceled)));
  Pointers next;
  next.current = p;
  next.previous = old.current;
  if (old.pending != p) next.pending = old.pending;
  core::step_reached("roll_back:checked");
  if (auto written = write_pointers(next, data_home); !written)
    return std::unexpected(pointers_write_error(data_home, written.error()));
  return p;
}

}  // namespace loader::store
