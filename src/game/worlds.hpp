// The player's solo worlds under game/saves, and the folder-size walks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace loader::game {

struct WorldEntry {
  std::string name;  // the folder name, invalid UTF-8 replaced
  std::filesystem::path path;
  std::optional<std::filesystem::path> icon;
  std::uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> last_played;  // level.dat's modification time
};

// The game folder inside the data home, and its saves folder.
std::filesystem::path game_dir(const std::filesystem::path& home);
std::filesystem::path saves_dir(const std::filesystem::path& home);

// A world folder's name as the player may give it: 1 to 255 bytes of UTF-8, not "." or "..",
// none of / : \ or NUL, not starting with "-".
bool is_world_folder_name(std::string_view name);

// The listing of a saves folder; entries are read as next_world asks for them.
class SavesListing {
 public:
  explicit SavesListing(const std::filesystem::path& saves);  // a folder that cannot be listed lists nothing
  ~SavesListing();
  SavesListing(const SavesListing&) = delete;
  SavesListing& operator=(const SavesListing&) = delete;

 private:
  friend std::optional<WorldEntry> next_world(SavesListing& listing);
  friend std::vector<WorldEntry> list_worlds(const std::filesystem::path& home);
  std::filesystem::path saves_;
  void* dir_ = nullptr;  // DIR*
};

// The next world of the listing: a folder (not a link) holding a regular file level.dat.
std::optional<WorldEntry> next_world(SavesListing& listing);

// Most recently played first, then worlds without a time; ties by name in byte order.
void sort_worlds(std::vector<WorldEntry>& worlds);

// Every world of the data home, sorted.
std::vector<WorldEntry> list_worlds(const std::filesystem::path& home);

// Bytes of a world folder: files and links count their own listed size; links are never followed.
std::uint64_t world_size(const std::filesystem::path& folder);
// Bytes of a folder for the storage rows: links count nothing and are never followed. `stop`
// ends the walk early, with what was counted so far.
std::uint64_t folder_size(const std::filesystem::path& folder, std::stop_token stop);

}  // namespace loader::game
