// Turning an update archive into a folder: everything is checked against the central directory
// before the first write, real bytes are counted while writing, and on any failure the target
// folder is removed, so callers get either a whole folder or a message for the player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace loader::archive {

enum class ArchiveKind { Launcher, Game };

inline constexpr std::uint64_t LAUNCHER_ARCHIVE_MAX_BYTES = 134'217'728;
inline constexpr std::uint64_t LAUNCHER_ARCHIVE_MAX_ENTRIES = 1'000;
inline constexpr std::uint64_t GAME_ARCHIVE_MAX_BYTES = 8'589'934'592;
inline constexpr std::uint64_t GAME_ARCHIVE_MAX_ENTRIES = 100'000;

struct ArchiveEntry {
  std::vector<std::string> components;
  std::size_t index = 0;
  bool is_folder = false;
};

std::expected<void, std::string> unpack_game_archive(const std::filesystem::path& archive,
                                                     const std::filesystem::path& target);
std::expected<void, std::string> unpack_launcher_archive(const std::filesystem::path& archive,
                                                         const std::filesystem::path& target);

struct UnpackOptions {
  // Threads that decode entries at once; 0: one per usable core, at most 8.
  unsigned workers = 0;
};

// Unpacks into target without removing it first or afterwards (the two functions above do that).
// Entries are decoded on several threads; the failure reported is the first in archive order,
// as if they had been unpacked one after another.
std::expected<void, std::string> unpack_archive(const std::filesystem::path& archive,
                                                const std::filesystem::path& target, std::uint64_t byte_limit,
                                                std::uint64_t entry_limit, ArchiveKind kind,
                                                const UnpackOptions& options = {});

// The cores this process may run on (its affinity), at least 1.
unsigned usable_cores();

// Removes a file, a folder tree or a link (never what a link points to); a missing path is fine.
std::expected<void, std::error_code> remove_path(const std::filesystem::path& path);

// Some file entry is exactly the launcher program at the root.
bool holds_launcher_exe(std::span<const ArchiveEntry> entries);
// How many leading folders to strip so that manifest.json lands at the root of the target:
// 0 or 1, or none when the archive holds no game bundle.
std::optional<std::size_t> bundle_root_depth(std::span<const ArchiveEntry> entries);

}  // namespace loader::archive
