#include "store/trust.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.hpp"
#include "store/bundle.hpp"
#include "store/version_folder.hpp"

namespace loader::store {

namespace fs = std::filesystem;
using platform::Distrust;

namespace {

std::string mode_text(mode_t mode) {
  return fmt::format("{:04o}", static_cast<unsigned>(mode & 07777));
}

std::string owner_text(uid_t uid) {
  if (auto entry = platform::password_entry(uid); entry && !entry->name.empty())
    return fmt::format("{}, user id {}", entry->name, uid);
  return fmt::format("user id {}", uid);
}

// What the player can do about it.
enum class Remedy { Home, InsideHome, Bundle };

std::string advice(const Distrust& d, Remedy remedy) {
  if (d.why == Distrust::Why::Writable) {
    const std::string change = fmt::format("Change its mode (chmod go-w {})", d.path.string());
    if (remedy == Remedy::Bundle) return change + ", or install from a folder of your own (install DIR).";
    return change + ", or choose another data home (REVOVAVOVIV_HOME).";
  }
  switch (remedy) {
    case Remedy::Bundle:
      return "Install from a folder of your own (install DIR).";
    case Remedy::InsideHome:
      return "Move it out of the data home, or choose another data home (REVOVAVOVIV_HOME).";
    case Remedy::Home:
      break;
  }
  return "Choose a data home of your own (REVOVAVOVIV_HOME).";
}

// "{lead}: {fact}. {advice}", or the failed look as a path failure.
std::string refusal(std::string_view lead, const Distrust& d, Remedy remedy) {
  if (d.why == Distrust::Why::Unseen)
    return fmt::format("{}: could not look at {} ({}).", lead, d.path.string(), d.error.message());
  return fmt::format("{}: {}. {}", lead, distrust_fact(d), advice(d, remedy));
}

// Lock and holder files (data.lock, data.lock.owner and their temporaries and claims,
// loader.lock, window-files.lock, ...): their opener refuses another user's in its own words.
bool is_lock_entry(std::string_view name) {
  return name.find(".lock") != std::string_view::npos;
}

// Whether the entry lies inside the folder: the remedy is then to move it out.
bool lies_below(const fs::path& entry, const fs::path& folder) {
  auto rel = entry.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

std::string distrust_fact(const Distrust& d) {
  switch (d.why) {
    case Distrust::Why::Owner:
      if (S_ISLNK(d.mode))
        return fmt::format("{} is a link another user made ({})", d.path.string(), owner_text(d.owner));
      return fmt::format("{} belongs to another user ({}, mode {})", d.path.string(), owner_text(d.owner),
                         mode_text(d.mode));
    case Distrust::Why::Writable:
      return fmt::format("other users may change {} (owner {}, mode {})", d.path.string(),
                         owner_text(d.owner), mode_text(d.mode));
    case Distrust::Why::Unseen:
      break;
  }
  return fmt::format("{} could not be looked at ({})", d.path.string(), d.error.message());
}

namespace {
// The first entry of an open folder that is not the player's alone (the lock and holder files
// aside); a link there is followed, and where it leads judged too. None when every one is.
std::optional<Distrust> first_distrusted_entry(const platform::TrustedEntry& folder) {
  struct stat st {};
  if (!folder.complete || ::fstat(folder.fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  platform::UniqueFd listing(::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return Distrust{Distrust::Why::Unseen, folder.path, 0, 0, platform::last_errno()};
  DIR* dir = ::fdopendir(listing.get());
  if (dir == nullptr) return Distrust{Distrust::Why::Unseen, folder.path, 0, 0, platform::last_errno()};
  (void)listing.release();
  std::optional<Distrust> found;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || is_lock_entry(name)) continue;
    std::optional<Distrust> distrust = platform::distrust_at(::dirfd(dir), name, folder.path / name);
    struct stat entry {};
    if (!distrust && ::fstatat(::dirfd(dir), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(entry.st_mode)) {
      // The player's own link (a game folder kept on another disk): where it leads must be
      // the player's alone too.
      if (auto followed = platform::open_trusted_at(folder, name); !followed) distrust = followed.error();
    }
    // What cannot even be looked at (a loop of links) leads nowhere: its use tells it.
    if (distrust && distrust->why != Distrust::Why::Unseen) {
      found = std::move(distrust);
      break;
    }
  }
  ::closedir(dir);
  return found;
}
}  // namespace

std::expected<void, std::string> trust_data_home(const fs::path& home) {
  const std::string lead = fmt::format("The data home {} is not yours alone", home.string());
  auto opened = platform::open_trusted(home);
  // A data home that cannot be reached is told by what tries to use it.
  if (!opened && opened.error().why == Distrust::Why::Unseen) return {};
  if (!opened) return std::unexpected(refusal(lead, opened.error(), Remedy::Home));
  auto refused = [&](const Distrust& d) {
    return std::unexpected(
        refusal(lead, d, lies_below(d.path, opened->path) ? Remedy::InsideHome : Remedy::Home));
  };
  if (auto distrust = first_distrusted_entry(*opened)) return refused(*distrust);
  // The versions folder's entries too: the pointers and each version the game runs from.
  if (auto versions = platform::open_trusted_at(*opened, VERSIONS_FOLDER)) {
    if (auto distrust = first_distrusted_entry(*versions)) return refused(*distrust);
  }
  return {};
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

}  // namespace loader::store
