#include "app/shell/wardrobe_tiles.hpp"

namespace loader::app::shell {

void resolve_tile_picture(WardrobeTile& tile, SkinEditor& skins, CapeEditor& capes, TextureUploader& uploader,
                          const std::filesystem::path& data_home) {
  if (!tile.id) return;
  if (std::holds_alternative<tile_picture::SkinPicture>(tile.picture) ||
      std::holds_alternative<tile_picture::Glyph>(tile.picture)) {
    tile.picture = tile_picture::Glyph{BROKEN_SKIN_GLYPH};
    if (auto thumb = skin_thumbnail(skins, uploader, data_home, *tile.id))
      tile.picture = tile_picture::SkinPicture{thumb->texture, thumb->height, tile.model};
    return;
  }
  tile.picture = tile_picture::Loading{};
  if (auto texture = cape_thumbnail(capes, uploader, data_home, *tile.id, tile.from_catalogue))
    tile.picture = tile_picture::CapePicture{texture};
}

std::vector<WardrobeTile> wardrobe_tiles(WardrobeTab tab, SkinEditor& skins, CapeEditor& capes,
                                         TextureUploader* uploader, const std::filesystem::path& data_home,
                                         std::string_view lowered_search) {
  std::vector<WardrobeTile> tiles;
  auto add = [&](WardrobeTile tile) {
    if (uploader) resolve_tile_picture(tile, skins, capes, *uploader, data_home);
    tiles.push_back(tile);
  };
  if (tab == WardrobeTab::Skins) {
    const auto& library = skins.library;
    tiles.reserve(library.skins.size() + 1);
    tiles.push_back({tile_picture::Glyph{DEFAULT_SKIN_GLYPH},
                     {},
                     "Default skin",
                     std::nullopt,
                     false,
                     !library.selected,
                     !skins.picked});
    for (const auto& skin : filter_skins(library.skins, lowered_search))
      add({tile_picture::SkinPicture{}, skin.model, skin.name, std::string_view(skin.id), false,
           library.selected == skin.id, skins.picked == skin.id});
    return tiles;
  }
  if (!capes.show_catalogue) {
    const auto& library = capes.library;
    tiles.reserve(library.capes.size() + 1);
    tiles.push_back({tile_picture::Glyph{NO_CAPE_GLYPH},
                     {},
                     "No cape",
                     std::nullopt,
                     false,
                     !library.selected,
                     !capes.picked});
    for (const auto& cape : filter_capes(library.capes, lowered_search))
      add({tile_picture::Loading{},
           {},
           cape.name,
           std::string_view(cape.id),
           false,
           library.selected == cape.id,
           !capes.picked_from_catalogue && capes.picked == cape.id});
    return tiles;
  }
  tiles.reserve(capes.catalogue.size());
  for (const auto& entry : filter_catalogue(capes.catalogue, capes.category, lowered_search))
    add({tile_picture::Loading{},
         {},
         entry.name,
         std::string_view(entry.texture),
         true,
         false,
         capes.picked_from_catalogue && capes.picked == entry.texture});
  return tiles;
}

std::optional<std::string_view> empty_list_hint(WardrobeTab tab, bool show_catalogue,
                                                const std::vector<WardrobeTile>& tiles) {
  if (tab == WardrobeTab::Skins)
    return tiles.size() <= 1
               ? std::optional<std::string_view>("Add a skin: a 64 \u00d7 64 or 64 \u00d7 32 PNG.")
               : std::nullopt;
  if (!show_catalogue)
    return tiles.size() <= 1 ? std::optional<std::string_view>(
                                   "No capes of your own yet. Add a PNG, take the "
                                   "starter designs, or save one from the catalogue.")
                             : std::nullopt;
  return tiles.empty() ? std::optional<std::string_view>("No capes match.") : std::nullopt;
}

}  // namespace loader::app::shell
