// File access shared by the wardrobe's libraries and caches: reads take only regular files (a
// pipe or device never blocks a read), each with a cap, and follow no link unless the player
// chose the file; writes go through a temporary sibling that is flushed and renamed over the
// target.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace loader::wardrobe {

// At most `max_bytes` bytes from the start of a regular file.
std::expected<std::string, std::error_code> read_regular_prefix(const std::filesystem::path& path,
                                                                std::uint64_t max_bytes);

// read_regular_prefix for a picture file the player chose (or one of ours it may stand in
// for): a link is followed to the file it names, which must still be a regular file.
std::expected<std::string, std::error_code> read_chosen_prefix(const std::filesystem::path& path,
                                                               std::uint64_t max_bytes);

// A whole regular file of at most `max_bytes` bytes (file_too_large beyond).
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes);

// Writes a new temporary sibling, flushes it and renames it over `target`, taking turns with
// the other writers that name the same `turn` (empty: none; core::write_file_atomic).
std::expected<void, std::string> write_replacing(const std::filesystem::path& target, std::string_view bytes,
                                                 const std::filesystem::path& turn = {});

// Creates a folder with its parents.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder);

// The system's own text for an error.
std::string io_text(const std::error_code& ec);

}  // namespace loader::wardrobe
