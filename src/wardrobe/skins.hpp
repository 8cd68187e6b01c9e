// The player's skin library: normalised skin PNGs under <data>/skins, each named by the
// SHA-256 of its encoded bytes, listed in skins/library.json with a name, an arm model and
// at most one selected (worn) skin. Edits change a copy, save it, and only then replace the
// held library, so memory and disk never disagree.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "wardrobe/png.hpp"

namespace loader::wardrobe {

enum class SkinModel { Classic, Slim };
std::span<const core::json::EnumVariant<SkinModel>> json_enum_variants(core::json::EnumTag<SkinModel>);

struct Skin {
  std::string id;  // 64 hex digits
  std::string name;
  SkinModel model = SkinModel::Classic;
  friend bool operator==(const Skin&, const Skin&) = default;
};
void describe_json(core::json::RecordSpec<Skin>& spec);

struct SkinLibrary {
  std::vector<Skin> skins;
  std::optional<std::string> selected;
  // Set when the file could not be loaded: the library is then held empty and every edit is
  // refused, so a damaged but recoverable file is never replaced. Not part of the file.
  std::optional<std::string> load_failure;
};
void describe_json(core::json::RecordSpec<SkinLibrary>& spec);

inline constexpr std::uint64_t SKIN_PNG_LIMIT = 262'144;

// 64 bytes, each 0-9, A-F or a-f.
bool is_library_id(std::string_view id);

// The file the library is kept in.
std::filesystem::path skin_library_file(const std::filesystem::path& data);
std::expected<SkinLibrary, std::string> load_skin_library(const std::filesystem::path& data);
// The library to hold for the window's life: the loaded one, or an empty one whose
// load_failure holds the error text.
SkinLibrary held_skin_library(const std::filesystem::path& data);
std::expected<void, std::string> save_skin_library(const std::filesystem::path& data,
                                                   const SkinLibrary& library);

std::expected<std::string, std::string> import_skin_file(SkinLibrary& library,
                                                         const std::filesystem::path& data,
                                                         const std::filesystem::path& file);
std::expected<void, std::string> rename_skin(SkinLibrary& library, const std::filesystem::path& data,
                                             std::string_view id, std::string_view name, SkinModel model);
std::expected<void, std::string> delete_skin(SkinLibrary& library, const std::filesystem::path& data,
                                             std::string_view id);
std::expected<void, std::string> select_skin(SkinLibrary& library, const std::filesystem::path& data,
                                             std::optional<std::string_view> id);

// The skin file's bytes once the PNG rule passed.
std::expected<std::string, std::string> load_skin(const std::filesystem::path& data, std::string_view id);
std::expected<std::string, std::string> read_skin_file(const std::filesystem::path& file);
// <data>/skins/<id in lower case>.png; none when the id breaks the id rule.
std::optional<std::filesystem::path> skin_path(const std::filesystem::path& data, std::string_view id);
std::expected<RgbaPicture, std::string> normalize_skin_png(std::string_view bytes);

// Shared with the cape library.
namespace detail {
// The file stem (name less its last extension) as UTF-8, invalid sequences replaced,
// cut to its first 64 characters.
std::string stem_name(const std::filesystem::path& file);
std::size_t count_chars(std::string_view utf8);
std::string first_chars(std::string_view utf8, std::size_t n);
std::string lower_id(std::string_view id);
std::string library_refused(std::string_view what, std::string_view failure);
}  // namespace detail

}  // namespace loader::wardrobe
