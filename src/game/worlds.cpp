#include "game/worlds.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "core/text.hpp"
#include "core/worker_pool.hpp"

namespace loader::game {

namespace {

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Each open level holds a descriptor; deeper folders than this are not counted, so a hostile
// tree cannot use up the process's descriptors.
constexpr std::size_t MAX_WALK_DEPTH = 256;

// Sums the sizes under a folder without recursion and without following links. Each entry is
// looked at through its parent's descriptor, so no path is built and a link swapped in
// during the walk cannot redirect it.
std::uint64_t walk_size(const std::filesystem::path& folder, bool count_links, const std::stop_token& stop) {
  int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return 0;
  DIR* first = ::fdopendir(root);
  if (!first) {
    ::close(root);
    return 0;
  }
  std::uint64_t total = 0;
  std::vector<DIR*> stack{first};
  while (!stack.empty()) {
    if (stop.stop_requested()) {
      for (DIR* open : stack) ::closedir(open);
      break;
    }
    DIR* dir = stack.back();
    dirent* entry = ::readdir(dir);
    if (!entry) {
      ::closedir(dir);
      stack.pop_back();
      continue;
    }
    if (is_dot_entry(entry->d_name)) continue;
    int dfd = ::dirfd(dir);
    auto descend = [&] {
      if (stack.size() >= MAX_WALK_DEPTH) return;
      int child = ::openat(dfd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) return;
      if (DIR* sub = ::fdopendir(child))
        stack.push_back(sub);
      else
        ::close(child);
    };
    if (entry->d_type == DT_DIR) {
      descend();
      continue;
    }
    struct stat st {};
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      if (count_links) total = core::saturating_add(total, static_cast<std::uint64_t>(st.st_size));
    } else if (S_ISDIR(st.st_mode)) {
      descend();  // a file system that does not give entry types
    } else {
      total = core::saturating_add(total, static_cast<std::uint64_t>(st.st_size));
    }
  }
  return total;
}

bool is_plain_file(const std::filesystem::path& path, struct stat* out = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (out) *out = st;
  return true;
}

}  // namespace

std::filesystem::path game_dir(const std::filesystem::path& home) {
  return home / "game";
}

std::filesystem::path saves_dir(const std::filesystem::path& home) {
  return game_dir(home) / "saves";
}

bool is_world_folder_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  if (name.front() == '-' || !core::is_valid_utf8(name)) return false;
  return name.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos;
}

SavesListing::SavesListing(const std::filesystem::path& saves) : saves_(saves) {
  dir_ = ::opendir(saves.c_str());
}

SavesListing::~SavesListing() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

namespace {

// The next world of the listing with everything but its size.
std::optional<WorldEntry> next_world_unsized(DIR* dir, const std::filesystem::path& saves) {
  if (!dir) return std::nullopt;
  while (dirent* entry = ::readdir(dir)) {
    if (is_dot_entry(entry->d_name)) continue;
    std::filesystem::path path = saves / entry->d_name;
    struct stat st {};
    // A link in saves is not a world folder: the walk never leaves the saves folder.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    struct stat level {};
    if (!is_plain_file(path / "level.dat", &level)) continue;
    WorldEntry world;
    world.name = core::lossy_utf8(entry->d_name);
    world.last_played =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(level.st_mtim.tv_sec) + std::chrono::nanoseconds(level.st_mtim.tv_nsec)));
    if (is_plain_file(path / "icon.png")) world.icon = path / "icon.png";
    world.path = std::move(path);
    return world;
  }
  return std::nullopt;
}

}  // namespace

std::optional<WorldEntry> next_world(SavesListing& listing) {
  auto world = next_world_unsized(static_cast<DIR*>(listing.dir_), listing.saves_);
  if (world) world->size = world_size(world->path);
  return world;
}

void sort_worlds(std::vector<WorldEntry>& worlds) {
  std::stable_sort(worlds.begin(), worlds.end(), [](const WorldEntry& a, const WorldEntry& b) {
    if (a.last_played.has_value() != b.last_played.has_value()) return a.last_played.has_value();
    if (a.last_played && *a.last_played != *b.last_played) return *a.last_played > *b.last_played;
    return a.name < b.name;  // std::string compares as unsigned bytes
  });
}

std::vector<WorldEntry> list_worlds(const std::filesystem::path& home) {
  std::vector<WorldEntry> worlds;
  {
    SavesListing listing(saves_dir(home));
    while (auto world = next_world_unsized(static_cast<DIR*>(listing.dir_), listing.saves_))
      worlds.push_back(std::move(*world));
  }
  // The worlds are measured side by side: each walk waits mostly on the file system.
  const std::size_t workers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
  std::vector<std::uint8_t> measured(worlds.size(), 0);
  (void)core::run_each(worlds.size(), {.workers = workers},
                       [&](std::size_t i, core::TaskContext&) -> std::expected<void, int> {
                         worlds[i].size = world_size(worlds[i].path);
                         measured[i] = 1;
                         return {};
                       });
  // Without a worker to be had, this thread measures what is left.
  for (std::size_t i = 0; i < worlds.size(); ++i)
    if (measured[i] == 0) worlds[i].size = world_size(worlds[i].path);
  sort_worlds(worlds);
  return worlds;
}

std::uint64_t world_size(const std::filesystem::path& folder) {
  return walk_size(folder, true, std::stop_token{});
}

std::uint64_t folder_size(const std::filesystem::path& folder, std::stop_token stop) {
  return walk_size(folder, false, stop);
}

}  // namespace loader::game
