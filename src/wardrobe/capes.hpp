// The player's cape library: 64 x 32 RGBA cape pictures under <data>/capes, each named by
// the SHA-256 of its PNG bytes, listed in capes/library.json with a name and at most one
// selected cape; and the cape PNG rule that turns any accepted cape picture into that atlas.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace loader::wardrobe {

struct Cape {
  std::string id;  // 64 hex digits
  std::string name;
  friend bool operator==(const Cape&, const Cape&) = default;
};
void describe_json(core::json::RecordSpec<Cape>& spec);

struct CapeLibrary {
  std::vector<Cape> capes;
  std::optional<std::string> selected;
  // As for the skin library: set when loading failed, and every edit is then refused.
  std::optional<std::string> load_failure;
};
void describe_json(core::json::RecordSpec<CapeLibrary>& spec);

// A normalised cape: 64 x 32, 8-bit RGBA, rows from the top.
struct CapeAtlas {
  static constexpr std::uint32_t WIDTH = 64;
  static constexpr std::uint32_t HEIGHT = 32;
  std::array<std::uint8_t, WIDTH * HEIGHT * 4> pixels{};
  friend bool operator==(const CapeAtlas&, const CapeAtlas&) = default;
};

inline constexpr std::uint64_t CAPE_PNG_LIMIT = 1'048'576;

// The file the library is kept in.
std::filesystem::path cape_library_file(const std::filesystem::path& data);
std::expected<CapeLibrary, std::string> load_cape_library(const std::filesystem::path& data);
CapeLibrary held_cape_library(const std::filesystem::path& data);
std::expected<void, std::string> save_cape_library(const std::filesystem::path& data,
                                                   const CapeLibrary& library);
// An independent copy of the entries and the selection (and of a standing load failure).
CapeLibrary clone_capes(const CapeLibrary& library);

std::expected<std::string, std::string> add_cape(CapeLibrary& library, const std::filesystem::path& data,
                                                 std::string_view name, const CapeAtlas& atlas);
std::expected<std::string, std::string> import_cape_file(CapeLibrary& library,
                                                         const std::filesystem::path& data,
                                                         const std::filesystem::path& file);
std::expected<void, std::string> delete_cape(CapeLibrary& library, const std::filesystem::path& data,
                                             std::string_view id);
std::expected<void, std::string> select_cape(CapeLibrary& library, const std::filesystem::path& data,
                                             std::optional<std::string_view> id);

std::expected<std::string, std::string> load_cape(const std::filesystem::path& data, std::string_view id);
std::expected<std::string, std::string> read_cape_file(const std::filesystem::path& file);
// <data>/capes/<id in lower case>.png; none when the id breaks the id rule.
std::optional<std::filesystem::path> cape_path(const std::filesystem::path& data, std::string_view id);
std::expected<CapeAtlas, std::string> normalize_cape_png(std::string_view bytes);

}  // namespace loader::wardrobe
