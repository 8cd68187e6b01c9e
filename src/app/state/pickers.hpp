// The wardrobe's working state held by the window: the libraries as loaded, what the
// Wardrobe page has picked and is editing, the catalogue's download results, the picture
// caches behind the tiles and the list filters. GUI thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "app/state/effects.hpp"
#include "app/state/wardrobe_edits.hpp"
#include "wardrobe/capes.hpp"
#include "wardrobe/catalogue.hpp"
#include "wardrobe/skins.hpp"

namespace loader::app {

// A map by text, looked up by a view without making a string of it: the tiles in sight look
// their pictures up every frame.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
template <typename T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Uploads the wardrobe's pictures: 8-bit RGBA rows from the top, nearest-neighbour filter,
// clamped edges, no mipmaps. None when the device refused the picture.
class TextureUploader {
 public:
  virtual ~TextureUploader() = default;
  virtual std::shared_ptr<WindowTexture> upload(std::string_view name, std::uint32_t width,
                                                std::uint32_t height, std::span<const std::uint8_t> rgba) = 0;
};

struct SkinTexture {
  std::shared_ptr<WindowTexture> texture;
  std::uint32_t height = 64;  // 64, or 32 for a legacy picture
};

// A skin thumbnail: its texture, or why the picture cannot be shown.
using SkinThumb = std::variant<SkinTexture, std::string>;

// The shown picture of a skin: the texture (held alive by the cache) and its height.
struct SkinThumbView {
  WindowTexture* texture = nullptr;
  std::uint32_t height = 64;
  friend bool operator==(const SkinThumbView&, const SkinThumbView&) = default;
};

struct SkinPicker {
  wardrobe::SkinLibrary library;
  std::string name_field;
  std::string search;
  // The library's load error; while set the library is held empty and refuses every edit.
  std::optional<std::string> library_error;
  std::optional<std::string> picked;
  TextMap<SkinThumb> thumbnails;  // by skin id
  TextSet loading;                // skin ids whose pictures are being read
  wardrobe::SkinModel arm_model = wardrobe::SkinModel::Classic;
  bool confirm_remove = false;
};

struct CapePicker {
  wardrobe::CapeLibrary library;
  std::vector<wardrobe::CatalogCape> catalogue;
  std::string category = "All";
  std::string name_field;
  std::string search;  // shared by "Mine" and "Catalogue"
  std::vector<std::string> catalogue_errors;
  std::optional<std::string> library_error;
  std::optional<std::string> picked;  // a library cape id or a catalogue texture id
  // Keyed "true:<id>" for catalogue pictures and "false:<id>" for library ones.
  TextMap<std::shared_ptr<WindowTexture>> thumbnails;
  std::uint64_t catalogue_loaded = 0;
  std::uint64_t catalogue_total = 0;
  bool show_catalogue = false;
  bool picked_from_catalogue = false;
  bool confirm_remove = false;
  bool catalogue_requested = false;
  bool catalogue_loading = false;
  // The load under way was asked for again by the player ("Retry"), who is told how it ended.
  bool catalogue_retry = false;
  // Cape pictures being read, and those that were missing or not valid, by cache key. A
  // missing one is asked for again once something may have written it (`forget_missing_capes`).
  TextSet loading;
  TextSet missing;
};

// The cape cache key: "true:" or "false:" (from the catalogue or not), then the id.
std::string cape_picture_key(std::string_view id, bool from_catalogue);
// The missing pictures of the catalogue (or all of them) are looked for again.
void forget_missing_capes(CapePicker& editor, bool catalogue_only);

// Loads both libraries (a failed one is held empty with its error), the built-in catalogue,
// and picks what is worn. The catalogue is shown first when the player has no capes.
void load_wardrobe_pickers(SkinPicker& skins, CapePicker& capes, const std::filesystem::path& data_home);

// ---- picking (an id that is not found changes nothing) --------------------------------

void pick_skin(SkinPicker& editor, std::string_view id);
void pick_cape(CapePicker& editor, std::string_view id, bool from_catalogue);
void pick_imported_skin(SkinPicker& editor, std::string id);
void forget_removed_skin(SkinPicker& editor, std::string_view id);
void pick_first_cape(CapePicker& editor);
void pick_imported_cape(CapePicker& editor, std::string id);
void clear_cape_pick(CapePicker& editor);
void forget_removed_cape(CapePicker& editor, std::string_view id);

// A save of the picked cape as the player asked for it: the pick, its catalogue entry, the
// name field as typed.
struct CapeSave {
  std::optional<std::string> picked;
  bool from_catalogue = false;
  std::optional<wardrobe::CatalogCape> catalogue_entry;  // none: not in the catalogue
  std::string name;
};
CapeSave cape_save_of(const CapePicker& editor);
// A catalogue cape whose picture did not load, named, with what loads it again.
std::string catalogue_picture_failed(std::string_view cape_name, std::string cause);
// Names the cape after the trimmed name (bringing a catalogue pick into the library first) and
// optionally wears it; the cape's library id. Touches the disk: run on a job.
std::expected<std::string, std::string> save_cape(wardrobe::CapeLibrary& library,
                                                  const std::filesystem::path& data_home,
                                                  const CapeSave& save, bool wear);
// Shows a saved cape picked under "Mine".
void show_saved_cape(CapePicker& editor, std::string_view id);
// The three above at once, on the calling thread.
std::expected<void, std::string> save_picked_cape(CapePicker& editor, const std::filesystem::path& data_home,
                                                  bool wear);

// The picture file of a library cape or of a catalogue entry's cache.
std::optional<std::filesystem::path> cape_picture_path(const std::filesystem::path& data_home,
                                                       std::span<const wardrobe::CatalogCape> catalogue,
                                                       std::string_view id, bool from_catalogue);

// ---- thumbnails ----------------------------------------------------------------------

// Reads and checks a skin's picture (64 x 64 or 64 x 32); safe on any thread.
PictureOutcome read_skin_picture(const std::filesystem::path& data_home, std::string_view id);
// Reads and checks a cape's picture (the 64 x 32 atlas); safe on any thread.
PictureOutcome read_cape_picture(const std::filesystem::path& data_home,
                                 std::span<const wardrobe::CatalogCape> catalogue, std::string_view id,
                                 bool from_catalogue);
// Uploads what was read into the cache: a skin's failure is kept as its text, a cape's as
// missing until it is forgotten.
void store_skin_picture(SkinPicker& editor, TextureUploader& uploader, std::string_view id,
                        PictureOutcome picture);
void store_cape_picture(CapePicker& editor, TextureUploader& uploader, std::string_view id,
                        bool from_catalogue, PictureOutcome picture);

// Both at once, on the calling thread: read, checked and uploaded once per id.
std::expected<SkinThumbView, std::string> skin_thumbnail(SkinPicker& editor, TextureUploader& uploader,
                                                         const std::filesystem::path& data_home,
                                                         std::string_view id);
WindowTexture* cape_thumbnail(CapePicker& editor, TextureUploader& uploader,
                              const std::filesystem::path& data_home, std::string_view id,
                              bool from_catalogue);

// ---- filters -------------------------------------------------------------------------

// The full Unicode lower-case mapping, final sigma included. Broken UTF-8 is mended first.
std::string lower_text(std::string_view text);
// Whether the lower-cased name holds the already lower-cased search text.
bool name_matches(std::string_view name, std::string_view lowered_search);

// Lazy views in list order; `lowered_search` must outlive them.
inline auto filter_skins(const std::vector<wardrobe::Skin>& skins, std::string_view lowered_search) {
  return skins | std::views::filter([lowered_search](const wardrobe::Skin& s) {
           return name_matches(s.name, lowered_search);
         });
}
inline auto filter_capes(const std::vector<wardrobe::Cape>& capes, std::string_view lowered_search) {
  return capes | std::views::filter([lowered_search](const wardrobe::Cape& c) {
           return name_matches(c.name, lowered_search);
         });
}
inline auto filter_catalogue(const std::vector<wardrobe::CatalogCape>& catalogue, std::string_view category,
                             std::string_view lowered_search) {
  return catalogue | std::views::filter([category, lowered_search](const wardrobe::CatalogCape& c) {
           return (category == "All" || category == c.category) && name_matches(c.name, lowered_search);
         });
}

}  // namespace loader::app
