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

#include "app/shell/pickers.hpp"

namespace loader::app::shell {

enum class WardrobeTab : std::uint8_t { Skins = 0, Capes = 1 };

namespace tile_picture {
struct SkinPicture {
  ShellTexture* texture = nullptr;
  std::uint32_t height = 64;
  wardrobe::SkinModel model = wardrobe::SkinModel::Classic;
};
struct CapePicture {
  ShellTexture* texture = nullptr;  // a 64 x 32 cape atlas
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

// The tiles of the current list. `lowered_search` is the search text lower-cased once.
// Without `uploader` the pictures are left for `resolve_tile_picture` (a page draws only the
// tiles in sight, so only those need theirs).
std::vector<WardrobeTile> wardrobe_tiles(WardrobeTab tab, SkinEditor& skins, CapeEditor& capes,
                                         TextureUploader* uploader, const std::filesystem::path& data_home,
                                         std::string_view lowered_search);
inline std::vector<WardrobeTile> wardrobe_tiles(WardrobeTab tab, SkinEditor& skins, CapeEditor& capes,
                                                TextureUploader& uploader,
                                                const std::filesystem::path& data_home,
                                                std::string_view lowered_search) {
  return wardrobe_tiles(tab, skins, capes, &uploader, data_home, lowered_search);
}
// Fills in a tile's picture from the thumbnail caches; the leading tiles keep their glyph.
void resolve_tile_picture(WardrobeTile& tile, SkinEditor& skins, CapeEditor& capes, TextureUploader& uploader,
                          const std::filesystem::path& data_home);

// Whether the list holds none of its own items, and the hint shown under it then.
std::optional<std::string_view> empty_list_hint(WardrobeTab tab, bool show_catalogue,
                                                const std::vector<WardrobeTile>& tiles);

}  // namespace loader::app::shell
