/*
 * Builds the Wardrobe page's tiles for one frame. TileFilter::passing works out which items of the
 * current list pass the search and category, and keeps that result under an FNV-1a key of the
 * filters and names. TileList turns those positions into tiles, with a leading "Default skin" or
 * "No cape" tile first on the skins and own-capes lists. The picture functions then fill each
 * tile's picture, either by reading and uploading through the thumbnail caches or from what the
 * caches already hold. The picture variant a tile arrives with marks it as a skin or a cape tile,
 * so TileList::tile has to make it before either picture function runs.
 */
#include "app/state/wardrobe_tiles.hpp"

namespace loader::app {

void resolve_tile_picture(WardrobeTile& tile, SkinPicker& skins, CapePicker& capes, TextureUploader& uploader,
                          const std::filesystem::path& data_home) {
  // Leading tiles carry no id and keep the glyph TileList gave them.
  if (!tile.id) return;
  // A SkinPicture or Glyph on entry marks a skin tile; it shows the broken-skin glyph unless
  // skin_thumbnail yields a thumbnail.
  if (std::holds_alternative<tile_picture::SkinPicture>(tile.picture) ||
      std::holds_alternative<tile_picture::Glyph>(tile.picture)) {
    tile.picture = tile_picture::Glyph{BROKEN_SKIN_GLYPH};
    if (auto thumb = skin_thumbnail(skins, uploader, data_home, *tile.id))
      tile.picture = tile_picture::SkinPicture{thumb->texture, thumb->height, tile.model};
    return;
  }
  // A cape tile shows Loading until cape_thumbnail returns a texture.
  tile.picture = tile_picture::Loading{};
  if (auto texture = cape_thumbnail(capes, uploader, data_home, *tile.id, tile.from_catalogue))
    tile.picture = tile_picture::CapePicture{texture};
}

std::optional<SkinThumbView> known_skin_picture(const SkinPicker& skins, std::string_view id, bool& known) {
  auto it = skins.thumbnails.find(id);
  // An id still being read counts as known even though no thumbnail is there yet, so it is not
  // asked for twice.
  known = it != skins.thumbnails.end() || skins.loading.contains(id);
  if (it == skins.thumbnails.end()) return std::nullopt;
  // A cached entry that is not a SkinTexture gives no picture; known_tile_picture then shows the
  // broken-skin glyph for it.
  if (const auto* texture = std::get_if<SkinTexture>(&it->second))
    return SkinThumbView{texture->texture.get(), texture->height};
  return std::nullopt;
}

WindowTexture* known_cape_picture(const CapePicker& capes, std::string_view id, bool from_catalogue,
                                  bool& known) {
  // Looked up every frame for every cape tile in sight: the key is built in a reused buffer.
  thread_local std::string key;
  // The key is the catalogue flag and the id, e.g. catalogue id "abc" gives "true:abc", so a
  // catalogue cape and an own cape with the same id stay apart.
  key.assign(from_catalogue ? "true:" : "false:").append(id);
  const std::string_view k = key;
  if (auto it = capes.thumbnails.find(k); it != capes.thumbnails.end()) {
    known = true;
    return it->second.get();
  }
  // Capes found missing count as known, so they are not asked for again every frame.
  known = capes.loading.contains(k) || capes.missing.contains(k);
  return nullptr;
}

bool known_tile_picture(WardrobeTile& tile, const SkinPicker& skins, const CapePicker& capes) {
  if (!tile.id) return true;
  const bool skin = std::holds_alternative<tile_picture::SkinPicture>(tile.picture) ||
                    std::holds_alternative<tile_picture::Glyph>(tile.picture);
  // A skin tile with neither a thumbnail nor a cache entry stays Loading.
  tile.picture = tile_picture::Loading{};
  if (skin) {
    bool known = false;
    auto shown = known_skin_picture(skins, *tile.id, known);
    if (shown)
      tile.picture = tile_picture::SkinPicture{shown->texture, shown->height, tile.model};
    else if (skins.thumbnails.contains(*tile.id))
      tile.picture = tile_picture::Glyph{BROKEN_SKIN_GLYPH};
    return known;
  }
  bool known = false;
  if (WindowTexture* texture = known_cape_picture(capes, *tile.id, tile.from_catalogue, known))
    tile.picture = tile_picture::CapePicture{texture};
  return known;
}

namespace {

// FNV-1a, over the filters and every name they test.
struct KeyHash {
  // The 64-bit FNV-1a offset basis; 1099511628211 is its prime.
  std::uint64_t h = 14695981039346656037ull;
  void add(std::string_view text) {
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;  // an end mark: "ab","c" differs from "a","bc"
  }
  // Hashes the integer's raw bytes, so the key holds only within this process.
  void add(std::uint64_t v) { add(std::string_view(reinterpret_cast<const char*>(&v), sizeof v)); }
};

}  // namespace

const std::vector<std::uint32_t>& TileFilter::passing(WardrobeTab tab, const SkinPicker& skins,
                                                      const CapePicker& capes,
                                                      std::string_view lowered_search) {
  const bool catalogue = tab == WardrobeTab::Capes && capes.show_catalogue;
  const std::size_t count = tab == WardrobeTab::Skins ? skins.library.skins.size()
                            : catalogue               ? capes.catalogue.size()
                                                      : capes.library.capes.size();
  // Nothing to test: every item passes, and only the count can change.
  if (lowered_search.empty() && (!catalogue || capes.category == "All")) {
    // Rebuilds the identity list when the last result was a filtered one or the count changed;
    // e.g. three skins give {0, 1, 2}.
    if (valid_ || passing_.size() != count) {
      passing_.resize(count);
      for (std::size_t i = 0; i < count; ++i) passing_[i] = static_cast<std::uint32_t>(i);
    }
    // Cleared so that the next filtered call computes afresh instead of matching its key against
    // this identity list.
    valid_ = false;
    return passing_;
  }
  KeyHash key;
  // Tab and list as one number: skins 0, own capes 2, catalogue 3.
  key.add(static_cast<std::uint64_t>(tab) * 2 + (catalogue ? 1 : 0));
  key.add(lowered_search);
  key.add(count);
  if (tab == WardrobeTab::Skins) {
    for (const auto& skin : skins.library.skins) key.add(skin.name);
  } else if (!catalogue) {
    for (const auto& cape : capes.library.capes) key.add(cape.name);
  } else {
    key.add(capes.category);
    for (const auto& entry : capes.catalogue) {
      key.add(entry.name);
      key.add(entry.category);
    }
  }
  // An equal key means the same list, names and filters: passing_ is reused without calling
  // name_matches.
  if (valid_ && key.h == key_) return passing_;
  passing_.clear();
  auto collect = [&](auto&& list, auto&& passes) {
    std::uint32_t i = 0;
    for (const auto& item : list) {
      if (passes(item)) passing_.push_back(i);
      ++i;
    }
  };
  if (tab == WardrobeTab::Skins)
    collect(skins.library.skins, [&](const auto& s) { return name_matches(s.name, lowered_search); });
  else if (!catalogue)
    collect(capes.library.capes, [&](const auto& c) { return name_matches(c.name, lowered_search); });
  else
    collect(capes.catalogue, [&](const auto& e) {
      // A catalogue entry must match the chosen category, unless that is "All", and the search.
      return (capes.category == "All" || capes.category == e.category) &&
             name_matches(e.name, lowered_search);
    });
  valid_ = true;
  key_ = key.h;
  return passing_;
}

WardrobeTile TileList::tile(std::size_t index) const {
  if (tab_ == WardrobeTab::Skins) {
    const auto& library = skins_.library;
    if (index == 0)
      return {tile_picture::Glyph{DEFAULT_SKIN_GLYPH},
              {},
              "Default skin",
              std::nullopt,
              false,
              !library.selected,
              !skins_.picked};
    // Index 0 is the leading tile, so the positions shift by one: tile 1 is passing_[0].
    const auto& skin = library.skins[passing_[index - 1]];
    return {tile_picture::SkinPicture{}, skin.model, skin.name,
            std::string_view(skin.id),   false,      library.selected == skin.id,
            skins_.picked == skin.id};
  }
  if (!capes_.show_catalogue) {
    const auto& library = capes_.library;
    if (index == 0)
      return {tile_picture::Glyph{NO_CAPE_GLYPH},
              {},
              "No cape",
              std::nullopt,
              false,
              !library.selected,
              !capes_.picked};
    const auto& cape = library.capes[passing_[index - 1]];
    return {tile_picture::Loading{},
            {},
            cape.name,
            std::string_view(cape.id),
            false,
            library.selected == cape.id,
            !capes_.picked_from_catalogue && capes_.picked == cape.id};
  }
  // The catalogue has no leading tile, so the index maps straight onto passing_.
  const auto& entry = capes_.catalogue[passing_[index]];
  return {tile_picture::Loading{},
          {},
          entry.name,
          std::string_view(entry.texture),
          true,
          false,
          capes_.picked_from_catalogue && capes_.picked == entry.texture};
}

std::vector<WardrobeTile> wardrobe_tiles(WardrobeTab tab, SkinPicker& skins, CapePicker& capes,
                                         TextureUploader* uploader, const std::filesystem::path& data_home,
                                         std::string_view lowered_search) {
  // A fresh filter on each call, so nothing is kept between calls here.
  TileFilter filter;
  const TileList list(tab, skins, capes, filter.passing(tab, skins, capes, lowered_search));
  std::vector<WardrobeTile> tiles;
  tiles.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    tiles.push_back(list.tile(i));
    if (uploader) resolve_tile_picture(tiles.back(), skins, capes, *uploader, data_home);
  }
  return tiles;
}

std::optional<std::string_view> empty_list_hint(WardrobeTab tab, bool show_catalogue, bool holds_no_items) {
  if (!holds_no_items) return std::nullopt;
  if (tab == WardrobeTab::Skins) return "Add a skin: a 64 \u00d7 64 or 64 \u00d7 32 PNG.";
  if (!show_catalogue)
    return "No capes of your own yet. Add a PNG, take the starter designs, or save one from the catalogue.";
  return "No capes match.";
}

std::optional<std::string_view> empty_list_hint(WardrobeTab tab, bool show_catalogue,
                                                const std::vector<WardrobeTile>& tiles) {
  // Skins and own capes always start with a leading tile, so a list of only that tile holds no
  // items of its own.
  const std::size_t leading = tab == WardrobeTab::Skins || !show_catalogue ? 1 : 0;
  return empty_list_hint(tab, show_catalogue, tiles.size() <= leading);
}

}  // namespace loader::app
