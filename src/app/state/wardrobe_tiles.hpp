// The Wardrobe page's tiles for one frame: the current list (skins, the player's capes or
// the catalogue), filtered by the search text, each with its picture, name and marks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/state/pickers.hpp"

namespace loader::app {

enum class WardrobeTab : std::uint8_t { Skins = 0, Capes = 1 };

namespace tile_picture {
struct SkinPicture {
  WindowTexture* texture = nullptr;
  std::uint32_t height = 64;
  wardrobe::SkinModel model = wardrobe::SkinModel::Classic;
};
struct CapePicture {
  WindowTexture* texture = nullptr;  // a 64 x 32 cape atlas
};
struct Glyph {
  char32_t glyph = 0;
};
struct Loading {};
}  // namespace tile_picture

using TilePicture = std::variant<tile_picture::SkinPicture, tile_picture::CapePicture, tile_picture::Glyph,
                                 tile_picture::Loading>;

// The leading tiles' glyphs and the glyph of a skin whose picture cannot be shown.
inline constexpr char32_t DEFAULT_SKIN_GLYPH = 0xE19F;
inline constexpr char32_t NO_CAPE_GLYPH = 0xE1B2;
inline constexpr char32_t BROKEN_SKIN_GLYPH = 0xE07B;

struct WardrobeTile {
  TilePicture picture;
  wardrobe::SkinModel model = wardrobe::SkinModel::Classic;  // a skin tile's own arm model
  std::string_view name;                                     // borrowed from the editors for the frame
  std::optional<std::string_view> id;
  bool from_catalogue = false;
  bool worn = false;
  bool picked = false;
};

// Which items of the current list pass the filters, as positions in their list (library or
// catalogue order). Kept from frame to frame and worked out again only when the list, its
// names or the filters change, so a long list costs no lower-casing while nothing changes.
class TileFilter {
 public:
  const std::vector<std::uint32_t>& passing(WardrobeTab tab, const SkinPicker& skins, const CapePicker& capes,
                                            std::string_view lowered_search);

 private:
  bool valid_ = false;
  std::uint64_t key_ = 0;
  std::vector<std::uint32_t> passing_;
};

// The current list as tiles, made one at a time: the leading tile (skins and "Mine") comes
// first, then the passing items. A page makes only the tiles in sight.
class TileList {
 public:
  TileList(WardrobeTab tab, const SkinPicker& skins, const CapePicker& capes,
           const std::vector<std::uint32_t>& passing)
      : tab_(tab), skins_(skins), capes_(capes), passing_(passing) {}
  std::size_t size() const { return passing_.size() + (leading() ? 1 : 0); }
  // Whether the list holds none of its own items.
  bool holds_no_items() const { return passing_.empty(); }
  // How many of its own items it shows (the leading tile aside).
  std::size_t items() const { return passing_.size(); }
  // The tile at `index`, its picture left to `resolve_tile_picture`.
  WardrobeTile tile(std::size_t index) const;

 private:
  bool leading() const { return tab_ == WardrobeTab::Skins || !capes_.show_catalogue; }
  WardrobeTab tab_;
  const SkinPicker& skins_;
  const CapePicker& capes_;
  const std::vector<std::uint32_t>& passing_;
};

// The hint under a list that holds none of its own items.
std::optional<std::string_view> empty_list_hint(WardrobeTab tab, bool show_catalogue, bool holds_no_items);

// The tiles of the current list. `lowered_search` is the search text lower-cased once.
// Without `uploader` the pictures are left for `resolve_tile_picture` (a page draws only the
// tiles in sight, so only those need theirs).
std::vector<WardrobeTile> wardrobe_tiles(WardrobeTab tab, SkinPicker& skins, CapePicker& capes,
                                         TextureUploader* uploader, const std::filesystem::path& data_home,
                                         std::string_view lowered_search);
inline std::vector<WardrobeTile> wardrobe_tiles(WardrobeTab tab, SkinPicker& skins, CapePicker& capes,
                                                TextureUploader& uploader,
                                                const std::filesystem::path& data_home,
                                                std::string_view lowered_search) {
  return wardrobe_tiles(tab, skins, capes, &uploader, data_home, lowered_search);
}
// Fills in a tile's picture from what the thumbnail caches hold, without reading or uploading
// anything; false when they know nothing of it (not loaded, not being read, not missing), so
// it is to be asked for.
bool known_tile_picture(WardrobeTile& tile, const SkinPicker& skins, const CapePicker& capes);
// The same for a skin or cape id: the texture when there is one.
std::optional<SkinThumbView> known_skin_picture(const SkinPicker& skins, std::string_view id, bool& known);
WindowTexture* known_cape_picture(const CapePicker& capes, std::string_view id, bool from_catalogue,
                                  bool& known);

// Fills in a tile's picture from the thumbnail caches; the leading tiles keep their glyph.
void resolve_tile_picture(WardrobeTile& tile, SkinPicker& skins, CapePicker& capes, TextureUploader& uploader,
                          const std::filesystem::path& data_home);

// Whether the list holds none of its own items, and the hint shown under it then.
std::optional<std::string_view> empty_list_hint(WardrobeTab tab, bool show_catalogue,
                                                const std::vector<WardrobeTile>& tiles);

}  // namespace loader::app
