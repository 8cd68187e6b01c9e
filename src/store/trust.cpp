#include "store/trust.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <span>
#include <sstream>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "core/known_digests.hpp"
#include "core/path_error.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "store/bundle.hpp"
#include "store/version_folder.hpp"

namespace loader::store {

namespace fs = std::filesystem;
using platform::Distrust;

namespace {

constexpr std::uint64_t MAX_MANIFEST_BYTES = 64ull << 20;

std::string mode_text(mode_t mode) {
  return fmt::format("{:04o}", static_cast<unsigned>(mode & 07777));
}

std::string owner_text(uid_t uid) {
  if (auto entry = platform::password_entry(uid); entry && !entry->name.empty())
    return fmt::format("{}, user id {}", entry->name, uid);
  return fmt::format("user id {}", uid);
}

std::string home_folder_text() {
  const fs::path home = platform::password_home_folder();
  return home.empty() ? std::string("~") : home.string();
}

// What the refusal is about, and so what the player can do instead.
enum class Remedy { Home, InsideHome, Bundle, Vantide };

std::string elsewhere(Remedy remedy) {
  switch (remedy) {
    case Remedy::Bundle:
      return "install from a folder of your own (install DIR)";
    case Remedy::Vantide:
      return "point Revovavoviv at Vantide's files in a folder of your own (REVOVAVOVIV_VANTIDE_FILES)";
    case Remedy::Home:
    case Remedy::InsideHome:
      break;
  }
  return "choose another data home (REVOVAVOVIV_HOME)";
}

// A path as a shell reads it back: as it is when it holds only safe characters, else in single
// quotes (a space, a quote, a dollar sign).
std::string shell_quoted(const std::string& path) {
  const bool plain = !path.empty() && std::ranges::all_of(path, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
  });
  if (plain) return path;
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// Modes the player cannot change with chmod: the mount's options decide them.
std::string mount_advice(const Distrust& d, Remedy remedy) {
  return fmt::format(
      "Modes on its {} file system come from the options it is mounted with, which chmod cannot change: "
      "mount it with umask=022 or with a uid of your own, or {}.",
      d.modes_fixed_by, elsewhere(remedy));
}

// An entry that fails the rule, and the player's link in the data home that led to it.
struct Fault {
  Distrust d;
  std::optional<fs::path> link{};
};

std::string advice(const Fault& fault, Remedy remedy) {
  const Distrust& d = fault.d;
  const bool mine = d.owner == ::geteuid();
  if (d.why == Distrust::Why::Writable && !d.modes_fixed_by.empty()) return mount_advice(d, remedy);
  if (fault.link) {
    if (d.why == Distrust::Why::Writable && mine)
      return fmt::format("Change the mode of {0} (chmod go-w {1}), change or remove the link {2}, or {3}.",
                         d.path.string(), shell_quoted(d.path.string()), fault.link->string(),
                         elsewhere(remedy));
    return fmt::format("Change or remove the link {}, or {}.", fault.link->string(), elsewhere(remedy));
  }
  switch (d.why) {
    case Distrust::Why::Writable:
    case Distrust::Why::Unlisted:
      // Only its owner may change its mode.
      if (mine)
        return fmt::format("Change its mode (chmod go-w {}), or {}.", shell_quoted(d.path.string()),
                           elsewhere(remedy));
      break;
    case Distrust::Why::Hidden: {
      const std::string home = home_folder_text();
      switch (remedy) {
        case Remedy::Home:
          return fmt::format("A data home inside your home folder ({}) works (REVOVAVOVIV_HOME).", home);
        case Remedy::InsideHome:
          return fmt::format("Keep it inside your home folder ({}), which works, or {}.", home,
                             elsewhere(remedy));
        case Remedy::Bundle:
          return fmt::format("A bundle inside your home folder ({}) works (install DIR).", home);
        case Remedy::Vantide:
          return fmt::format("Vantide's files inside your home folder ({}) work (REVOVAVOVIV_VANTIDE_FILES).",
                             home);
      }
      break;
    }
    case Distrust::Why::Unmapped:
      return "Run it with your user mapped (unshare --user --map-current-user), or outside a user namespace.";
    case Distrust::Why::Owner:
      if (remedy == Remedy::InsideHome)
        return "Move it out of the data home, or choose another data home (REVOVAVOVIV_HOME).";
      break;
    case Distrust::Why::Unseen:
      break;
  }
  if (remedy == Remedy::Home) return "Choose a data home of your own (REVOVAVOVIV_HOME).";
  return capitalised(elsewhere(remedy)) + ".";
}

std::string fault_fact(const Fault& fault) {
  if (!fault.link) return distrust_fact(fault.d);
  return fmt::format("{} leads to a place that is not yours alone: {}", fault.link->string(),
                     distrust_fact(fault.d));
}

// "{lead}: {fact}. {advice}", or the failed look as a path failure.
std::string refusal(std::string_view lead, const Fault& fault, Remedy remedy) {
  const Distrust& d = fault.d;
  if (d.why == Distrust::Why::Unseen)
    return fmt::format("{}: could not look at {} ({}).", lead, d.path.string(), d.error.message());
  return fmt::format("{}: {}. {}", lead, fault_fact(fault), advice(fault, remedy));
}

std::string refusal(std::string_view lead, const Distrust& d, Remedy remedy) {
  return refusal(lead, Fault{d}, remedy);
}

// Lock and holder files (data.lock, data.lock.owner and their temporaries and claims,
// loader.lock, window-files.lock, ...): their opener refuses another user's in its own words.
bool is_lock_entry(std::string_view name) {
  return name.find(".lock") != std::string_view::npos;
}

// Whether the entry lies inside the folder (or is it).
bool lies_within(const fs::path& entry, const fs::path& folder) {
  auto rel = entry.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

// Every entry of an open folder that is not the player's alone (the lock and holder files aside),
// in name order; a link there is followed, and a fault where it leads is the link's. It stops
// after an entry of another user's: no mode the player changes mends that one.
void collect_faults(const platform::TrustedEntry& folder, std::vector<Fault>& faults) {
  struct stat st {};
  if (!folder.complete || ::fstat(folder.fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  platform::UniqueFd listing(::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
  if (dir == nullptr) {
    faults.push_back({Distrust{Distrust::Why::Unseen, folder.path, 0, 0, platform::last_errno(), {}}});
    return;
  }
  (void)listing.release();
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && !is_lock_entry(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    Fault fault;
    std::optional<Distrust> distrust = platform::distrust_at(::dirfd(dir), name, folder.path / name);
    struct stat entry {};
    if (!distrust && ::fstatat(::dirfd(dir), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(entry.st_mode)) {
      // The player's own link (a game folder kept on another disk): where it leads must be
      // the player's alone too.
      if (auto followed = platform::open_trusted_at(folder, name); !followed) {
        distrust = followed.error();
        fault.link = folder.path / name;
      }
    }
    // What cannot even be looked at (a loop of links) leads nowhere: its use tells it. A link back
    // to what is told already (the folder itself) adds nothing.
    if (!distrust || distrust->why == Distrust::Why::Unseen) continue;
    if (std::ranges::any_of(faults, [&](const Fault& f) { return f.d.path == distrust->path; })) continue;
    fault.d = std::move(*distrust);
    const bool others = fault.d.why != Distrust::Why::Writable;
    faults.push_back(std::move(fault));
    if (others) break;
  }
  ::closedir(dir);
}

// A file of the data home that other users could write: one of them may have opened it then and
// write it still, which no mode changed later takes back; files installed anew are no one's.
std::string reinstall_advice(const fs::path& home, std::string_view them, std::string_view command) {
  return fmt::format(
      "Closing {0} is not enough, as another user may hold a file there open for writing since: close "
      "{0} ({1}), then install the game again into fresh files (remove {2} and run install DIR), or choose "
      "another data home (REVOVAVOVIV_HOME).",
      them, command, shell_quoted((home / VERSIONS_FOLDER).string()));
}

// Several open entries, one command for them all: the data home with everything in it, and each
// place outside it that a link of the player's leads to.
std::string open_entries_refusal(std::string_view lead, const fs::path& home,
                                 const std::vector<Fault>& faults) {
  constexpr std::size_t NAMED = 3;
  std::string named;
  for (std::size_t i = 0; i < faults.size() && i < NAMED; ++i) {
    if (i > 0) named += i + 1 == faults.size() ? " and " : ", ";
    named += fmt::format("{} (mode {})", faults[i].d.path.string(), mode_text(faults[i].d.mode));
  }
  if (faults.size() > NAMED) named += fmt::format(" and {} more", faults.size() - NAMED);
  const std::string fact = fmt::format("other users may change {} entries: {}", faults.size(), named);

  for (const Fault& f : faults)
    if (!f.d.modes_fixed_by.empty())
      return fmt::format("{}: {}. {}", lead, fact, mount_advice(f.d, Remedy::Home));
  const bool all_mine = std::ranges::all_of(faults, [](const Fault& f) { return f.d.owner == ::geteuid(); });
  if (!all_mine) return fmt::format("{}: {}. Choose a data home of your own (REVOVAVOVIV_HOME).", lead, fact);
  std::vector<fs::path> roots{home};
  for (const Fault& f : faults)
    if (std::ranges::none_of(roots, [&](const fs::path& r) { return lies_within(f.d.path, r); }))
      roots.push_back(f.d.path);
  std::string command = "chmod -R go-w";
  for (const fs::path& root : roots) {
    command += ' ';
    command += shell_quoted(root.string());
  }
  if (std::ranges::any_of(faults, [](const Fault& f) { return S_ISREG(f.d.mode); }))
    return fmt::format("{}: {}. {}", lead, fact, reinstall_advice(home, "them", command));
  return fmt::format("{}: {}. Change their modes ({}), or choose another data home (REVOVAVOVIV_HOME).", lead,
                     fact, command);
}

}  // namespace

std::string distrust_fact(const Distrust& d) {
  switch (d.why) {
    case Distrust::Why::Owner:
      if (S_ISLNK(d.mode))
        return fmt::format("{} is a link another user made ({})", d.path.string(), owner_text(d.owner));
      return fmt::format("{} belongs to another user ({}, mode {})", d.path.string(), owner_text(d.owner),
                         mode_text(d.mode));
    case Distrust::Why::Hidden:
      return fmt::format("the sandbox or container this runs in hides who owns {} (it shows as {}, mode {})",
                         d.path.string(), owner_text(d.owner), mode_text(d.mode));
    case Distrust::Why::Unmapped:
      return fmt::format(
          "the user namespace this runs in maps no user, so who owns {} cannot be told (it "
          "shows as {}, mode {})",
          d.path.string(), owner_text(d.owner), mode_text(d.mode));
    case Distrust::Why::Writable:
      return fmt::format("other users may change {} (owner {}, mode {})", d.path.string(),
                         owner_text(d.owner), mode_text(d.mode));
    case Distrust::Why::Unlisted:
      return fmt::format(
          "its group may change {} (owner {}, mode {}), and who is in that group cannot be told: the list of "
          "users could not be read ({})",
          d.path.string(), owner_text(d.owner), mode_text(d.mode), d.error.message());
    case Distrust::Why::Unseen:
      break;
  }
  return fmt::format("{} could not be looked at ({})", d.path.string(), d.error.message());
}

std::expected<std::optional<platform::TrustedEntry>, std::string> trust_data_home(const fs::path& home) {
  const std::string lead = fmt::format("The data home {} is not yours alone", home.string());
  auto opened = platform::open_trusted(home, platform::OpenEnd::Tell);
  // A data home that cannot be reached is told by what tries to use it.
  if (!opened && opened.error().why == Distrust::Why::Unseen) return std::nullopt;
  if (!opened) return std::unexpected(refusal(lead, opened.error(), Remedy::Home));
  std::vector<Fault> faults;
  if (opened->open_end) {
    // Only its owner can close it, and only where the mount lets modes change: what it holds is
    // looked at only then (a /tmp given as the data home holds everyone's files).
    const Distrust& open = *opened->open_end;
    if (open.owner != ::geteuid() || !open.modes_fixed_by.empty())
      return std::unexpected(refusal(lead, open, Remedy::Home));
    faults.push_back({open});
  }
  collect_faults(*opened, faults);
  // The versions folder's entries too: the pointers and each version the game runs from.
  const bool foreign = !faults.empty() && faults.back().d.why != Distrust::Why::Writable;
  if (!foreign)
    if (auto versions = platform::open_trusted_at(*opened, VERSIONS_FOLDER, platform::OpenEnd::Tell))
      collect_faults(*versions, faults);
  std::erase_if(faults, [](const Fault& f) { return f.d.why == Distrust::Why::Unseen; });
  if (faults.empty()) {
    if (!opened->complete) return std::nullopt;
    return std::move(*opened);
  }
  const Fault& last = faults.back();
  if (faults.size() == 1 && last.d.why == Distrust::Why::Writable && !last.link && S_ISREG(last.d.mode) &&
      last.d.owner == ::geteuid() && last.d.modes_fixed_by.empty())
    return std::unexpected(fmt::format(
        "{}: {}. {}", lead, distrust_fact(last.d),
        reinstall_advice(opened->path, "it", "chmod go-w " + shell_quoted(last.d.path.string()))));
  if (last.d.why != Distrust::Why::Writable || faults.size() == 1)
    return std::unexpected(
        refusal(lead, last,
                last.link || (lies_within(last.d.path, opened->path) && last.d.path != opened->path)
                    ? Remedy::InsideHome
                    : Remedy::Home));
  return std::unexpected(open_entries_refusal(lead, opened->path, faults));
}

std::expected<void, std::string> trust_start(std::string_view subject, const fs::path& program,
                                             std::initializer_list<fs::path> folders) {
  const std::string lead = fmt::format("{} will not start", subject);
  auto folder = platform::open_trusted(program.parent_path());
  if (!folder) return std::unexpected(refusal(lead, folder.error(), Remedy::InsideHome));
  if (folder->complete) {
    auto file = platform::open_trusted_at(*folder, program.filename());
    if (!file) return std::unexpected(refusal(lead, file.error(), Remedy::InsideHome));
  }
  for (const fs::path& given : folders)
    if (auto opened = platform::open_trusted(given); !opened)
      return std::unexpected(refusal(lead, opened.error(), Remedy::InsideHome));
  return {};
}

namespace {

// The SHA-256 the manifest in the open bundle folder lists for `name`, or the refusal.
std::expected<FileEntry, std::string> listed_entry(int folder, const fs::path& bundle,
                                                   const std::string& name) {
  const fs::path manifest_path = bundle / MANIFEST_FILE;
  platform::UniqueFd manifest(::openat(folder, std::string(MANIFEST_FILE).c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (manifest && ::fstat(manifest.get(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    manifest.reset();
  }
  if (!manifest) {
    if (errno == ENOENT)
      return std::unexpected(fmt_bundle_error(BundleError::plain(BundleError::Kind::NoManifest)));
    return std::unexpected(core::path_failure("read", manifest_path, platform::last_errno()));
  }
  auto bytes = platform::read_all(manifest.get(), MAX_MANIFEST_BYTES);
  if (!bytes) return std::unexpected(core::path_failure("read", manifest_path, bytes.error()));
  std::optional<FileEntry> found;
  auto parsed = parse_manifest_each(*bytes, [&](const FileEntry& entry) {
    if (!found && entry.path == name) found = entry;
  });
  if (!parsed)
    return std::unexpected(
        fmt_bundle_error(BundleError::with_text(BundleError::Kind::ManifestDamaged, parsed.error().text())));
  if (!found)
    return std::unexpected(fmt_bundle_error(BundleError::with_text(BundleError::Kind::ExtraFile, name)));
  return *found;
}

// The digests of programs read whole before, one line each: "<device> <inode> <size> <mtime ns>
// <ctime ns> <sha256>". A program whose file still has that identity (the same inode, and a change
// time no one but root can set back) still has those bytes.
constexpr std::uint64_t MAX_REMEMBERED_BYTES = 64 << 10;
constexpr std::size_t REMEMBERED_PROGRAMS = 8;

struct RememberedDigest {
  core::FileIdentity identity;
  std::string sha256;
};

std::vector<RememberedDigest> read_remembered(const fs::path& file) {
  std::vector<RememberedDigest> out;
  if (file.empty()) return out;
  auto text = core::read_file(file, MAX_REMEMBERED_BYTES, core::Links::Refuse);
  if (!text) return out;
  std::istringstream lines(*text);
  RememberedDigest r;
  while (lines >> r.identity.device >> r.identity.inode >> r.identity.size >> r.identity.mtime_ns >>
         r.identity.ctime_ns >> r.sha256)
    if (r.sha256.size() == 64) out.push_back(r);
  return out;
}

bool remembered_digest_is(const fs::path& file, const core::FileIdentity& identity, std::string_view sha256) {
  return std::ranges::any_of(read_remembered(file), [&](const RememberedDigest& r) {
    return r.identity == identity && r.sha256 == sha256;
  });
}

// Kept only for a file whose last change came before its reading began (`read_after`, a change
// stamp): one changed in the same tick of its clock would keep its identity with other bytes.
void remember_digest(const fs::path& file, const core::FileIdentity& identity, const std::string& sha256,
                     std::int64_t read_after) {
  if (file.empty() || identity.ctime_ns >= read_after) return;
  std::vector<RememberedDigest> kept = read_remembered(file);
  std::erase_if(kept, [&](const RememberedDigest& r) {
    return r.identity.device == identity.device && r.identity.inode == identity.inode;
  });
  kept.push_back({identity, sha256});
  if (kept.size() > REMEMBERED_PROGRAMS) kept.erase(kept.begin(), kept.end() - REMEMBERED_PROGRAMS);
  std::string text;
  for (const RememberedDigest& r : kept)
    text += fmt::format("{} {} {} {} {} {}\n", r.identity.device, r.identity.inode, r.identity.size,
                        r.identity.mtime_ns, r.identity.ctime_ns, r.sha256);
  // A memory that cannot be written costs only the next look its reading.
  (void)core::write_file_atomic(file, text);
}

}  // namespace

std::expected<CheckedProgram, ProgramRefused> check_program(std::string_view subject, const fs::path& program,
                                                            std::initializer_list<fs::path> folders,
                                                            const fs::path& remembered) {
  const std::string lead = fmt::format("{} will not start", subject);
  auto refused = [](std::string text) { return std::unexpected(ProgramRefused{false, std::move(text)}); };
  auto folder = platform::open_trusted(program.parent_path());
  if (!folder) return refused(refusal(lead, folder.error(), Remedy::InsideHome));
  if (!folder->complete) return std::unexpected(ProgramRefused{true, {}});
  const std::string name = program.filename().string();
  const fs::path path = folder->path / name;
  // Never through a link, only a regular file: a pipe put there would hold the hashing for ever.
  platform::UniqueFd fd(
      ::openat(folder->fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd) {
    if (errno == ENOENT || errno == ELOOP) return std::unexpected(ProgramRefused{true, {}});
    return refused(fmt::format("{}: {}", lead, core::PathError{platform::last_errno(), path}.detail()));
  }
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(ProgramRefused{true, {}});
  if (auto distrust = platform::distrust_of(fd.get(), path))
    return refused(refusal(lead, *distrust, Remedy::InsideHome));
  // Before the bytes are read: from here until the start no writer gets at them unseen.
  const auto leased = platform::hold_against_writers(fd.get());
  if (!leased) return refused(start_failure(subject, path, leased.error()));
  std::vector<platform::TrustedEntry> opened_folders;
  for (const fs::path& given : folders) {
    auto opened = platform::open_trusted(given);
    if (!opened) return refused(refusal(lead, opened.error(), Remedy::InsideHome));
    opened_folders.push_back(std::move(*opened));
  }

  auto listed = listed_entry(folder->fd.get(), folder->path, name);
  if (!listed) return refused(std::move(listed.error()));

  // Manifests carry no modes: the program is made executable for whoever may read it (first, so
  // that the identity remembered below is the one the next check finds).
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = mode | S_IXUSR | ((mode & (S_IRGRP | S_IROTH)) >> 2);
  if (wanted != mode && ::fchmod(fd.get(), wanted) != 0)
    return refused(fmt::format("{}: {}", lead, core::PathError{platform::last_errno(), path}.detail()));

  const auto identity = core::file_identity(fd.get());
  if (!identity || !remembered_digest_is(remembered, *identity, listed->sha256)) {
    platform::UniqueFd stamped(::openat(folder->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto read_after = stamped ? core::change_stamp_now(stamped.get()) : std::nullopt;
    std::vector<std::uint8_t> buffer(core::FILE_DIGEST_CHUNK);
    core::Digest digest(core::DigestKind::Sha256);
    auto read = core::digest_descriptor(fd.get(), digest, buffer);
    if (!read) return refused(fmt::format("{}: {}", lead, core::PathError{read.error(), path}.detail()));
    if (*read != listed->size || digest.finish_hex() != listed->sha256)
      return refused(fmt_bundle_error(BundleError::with_text(BundleError::Kind::ChecksumMismatch, name)));
    if (identity && read_after) remember_digest(remembered, *identity, listed->sha256, *read_after);
  }
  return CheckedProgram{std::move(fd), path, std::move(opened_folders), *leased};
}

std::string start_failure(std::string_view subject, const fs::path& program, std::error_code error) {
  const fs::path bundle = program.parent_path();
  if (error == std::errc::text_file_busy)
    return fmt::format(
        "{} will not start: another process holds {} open for writing, so it could change as it starts, "
        "and closing it now would not tell what it wrote. Remove {} and install the game again (install "
        "DIR): fresh files are files no other process holds.",
        subject, program.string(), bundle.string());
  if (error == std::error_code(ESTALE, std::generic_category()))
    return fmt::format(
        "{} will not start: {} is no longer the file that was checked. Remove {} and install the game "
        "again (install DIR), and keep the folders above it yours alone.",
        subject, program.string(), bundle.string());
  return fmt::format("{} could not start: {}", subject, error.message());
}

std::expected<void, std::string> trust_shipped_bundle(const fs::path& bundle) {
  const std::string lead = fmt::format("The game bundle {} beside the program is not used", bundle.string());
  auto program_folder = platform::open_trusted(bundle.parent_path());
  if (!program_folder) return std::unexpected(refusal(lead, program_folder.error(), Remedy::Bundle));
  for (const fs::path& rest :
       {fs::path(bundle.filename()), bundle.filename() / MANIFEST_FILE, bundle.filename() / SIGNATURE_FILE}) {
    auto entry = platform::open_trusted_at(*program_folder, rest);
    if (!entry) return std::unexpected(refusal(lead, entry.error(), Remedy::Bundle));
  }
  return {};
}

std::expected<void, std::string> trust_vantide_files(const fs::path& folder,
                                                     std::initializer_list<fs::path> files) {
  const std::string lead = fmt::format("Vantide's game files in {} are not used", folder.string());
  if (auto opened = platform::open_trusted(folder); !opened)
    return std::unexpected(refusal(lead, opened.error(), Remedy::Vantide));
  for (const fs::path& file : files)
    if (auto opened = platform::open_trusted(file); !opened)
      return std::unexpected(refusal(lead, opened.error(), Remedy::Vantide));
  return {};
}

}  // namespace loader::store
