/*
 * Keeps the wardrobe's skin and cape pickers: the pick, its editable fields, cached thumbnails and
 * the cape pictures known to be missing. A pick changes the picker only when its id is found, so a
 * stale id leaves the picker as it was. Saving a cape writes a copy of the library to disk before
 * that copy replaces the held one; a catalogue cape is first imported from its cached file.
 * Pictures are read, normalised and uploaded once, then cached. Cape keys join the catalogue flag
 * with the id, so a catalogue cape and a library cape that share an id stay apart.
 */
#include "app/state/pickers.hpp"

#include <fmt/format.h>
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <system_error>

#include "core/text.hpp"
#include "wardrobe/files.hpp"

namespace loader::app {

namespace fs = std::filesystem;

namespace {

const wardrobe::CatalogCape* find_entry(std::span<const wardrobe::CatalogCape> catalogue,
                                        std::string_view id) {
  for (const auto& entry : catalogue)
    if (entry.texture == id) return &entry;
  return nullptr;
}

// For example, cape_key("abc", true) gives "true:abc"; forget_missing_capes relies on that prefix.
std::string cape_key(std::string_view id, bool from_catalogue) {
  std::string key(from_catalogue ? "true:" : "false:");
  key.append(id);
  return key;
}

// Runs the picker's "leave it as it was" rule: pick_cape only when the id is there.
void pick_first_library_cape(CapePicker& editor) {
  // With no library capes, the pick is left as it was.
  if (!editor.library.capes.empty()) pick_cape(editor, std::string(editor.library.capes.front().id), false);
}

// One ICU case map, opened once. If the open fails, map stays null and lower_text returns its text
// unlowered.
struct CaseMap {
  UCaseMap* map = nullptr;
  CaseMap() {
    UErrorCode status = U_ZERO_ERROR;
    map = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) map = nullptr;
  }
  ~CaseMap() {
    if (map) ucasemap_close(map);
  }
};

}  // namespace

// Both libraries are loaded with their load failures kept for the page. The worn skin and cape are
// picked if they are still there, and the catalogue is shown first only when the library has no
// capes.
void load_wardrobe_pickers(SkinPicker& skins, CapePicker& capes, const fs::path& data_home) {
  skins.library = wardrobe::held_skin_library(data_home);
  skins.library_error = skins.library.load_failure;
  if (auto worn = skins.library.selected) pick_skin(skins, *worn);
  capes.library = wardrobe::held_cape_library(data_home);
  capes.library_error = capes.library.load_failure;
  capes.catalogue = wardrobe::builtin_catalogue();
  capes.show_catalogue = capes.library.capes.empty();
  if (auto worn = capes.library.selected) pick_cape(capes, *worn, false);
}

void pick_skin(SkinPicker& editor, std::string_view id) {
  for (const auto& skin : editor.library.skins) {
    if (skin.id != id) continue;
    // Picking copies the skin's name and arm model into the editable fields and cancels any
    // pending removal confirmation.
    editor.picked = skin.id;
    editor.name_field = skin.name;
    editor.arm_model = skin.model;
    editor.confirm_remove = false;
    return;
  }
}

// name points into the catalogue entry or library entry found; if the id is in neither, nothing
// changes. The library search keeps the last match.
void pick_cape(CapePicker& editor, std::string_view id, bool from_catalogue) {
  const std::string* name = nullptr;
  if (from_catalogue) {
    if (auto entry = find_entry(editor.catalogue, id)) name = &entry->name;
  } else {
    for (const auto& cape : editor.library.capes)
      if (cape.id == id) name = &cape.name;
  }
  if (!name) return;
  editor.name_field = *name;
  editor.picked = std::string(id);
  editor.picked_from_catalogue = from_catalogue;
  editor.confirm_remove = false;
}

// If the id is not in the library, only the search is cleared.
void pick_imported_skin(SkinPicker& editor, std::string id) {
  pick_skin(editor, id);
  editor.search.clear();
}

// The thumbnail is dropped and the pick falls to the first remaining skin; with no skins left,
// nothing is picked.
void forget_removed_skin(SkinPicker& editor, std::string_view id) {
  if (auto it = editor.thumbnails.find(id); it != editor.thumbnails.end()) editor.thumbnails.erase(it);
  editor.picked.reset();
  editor.confirm_remove = false;
  if (!editor.library.skins.empty()) pick_skin(editor, std::string(editor.library.skins.front().id));
}

void pick_first_cape(CapePicker& editor) {
  editor.show_catalogue = false;
  editor.search.clear();
  pick_first_library_cape(editor);
}

void pick_imported_cape(CapePicker& editor, std::string id) {
  editor.show_catalogue = false;
  editor.search.clear();
  pick_cape(editor, id, false);
}

void clear_cape_pick(CapePicker& editor) {
  editor.picked.reset();
  editor.picked_from_catalogue = false;
  editor.confirm_remove = false;
}

// Only the library key ("false:" plus the id) is forgotten, so a catalogue cape with the same id
// keeps its thumbnail.
void forget_removed_cape(CapePicker& editor, std::string_view id) {
  editor.picked.reset();
  editor.confirm_remove = false;
  std::string key = cape_key(id, false);
  editor.thumbnails.erase(key);
  editor.missing.erase(key);
  pick_first_library_cape(editor);
}

// The catalogue entry is copied into the save, so save_cape needs nothing from the picker.
CapeSave cape_save_of(const CapePicker& editor) {
  CapeSave save;
  save.picked = editor.picked;
  save.from_catalogue = editor.picked_from_catalogue;
  save.name = editor.name_field;
  if (editor.picked && editor.picked_from_catalogue)
    if (auto entry = find_entry(editor.catalogue, *editor.picked)) save.catalogue_entry = *entry;
  return save;
}

std::string catalogue_picture_failed(std::string_view cape_name, std::string cause) {
  while (!cause.empty() && cause.back() == '.') cause.pop_back();
  return fmt::format("The picture of {} did not load ({}). Press Retry to load it again.", cape_name, cause);
}

std::expected<std::string, std::string> save_cape(wardrobe::CapeLibrary& library, const fs::path& data_home,
                                                  const CapeSave& save, bool wear) {
  if (!save.picked) return std::unexpected(std::string("Choose a cape first."));
  // A library that failed to load is never written over, whatever the pick.
  if (library.load_failure)
    return std::unexpected(wardrobe::detail::library_refused("cape", *library.load_failure));
  std::string id = *save.picked;
  // A catalogue cape is imported from its cached file and then named and worn under the new id the
  // import returns. Its picture is read first, so a failure is reported with the catalogue name
  // and a Retry hint.
  if (save.from_catalogue) {
    if (!save.catalogue_entry) return std::unexpected(std::string("Cape not found."));
    auto file = wardrobe::catalog_cache_path(data_home, *save.catalogue_entry);
    if (!file) return std::unexpected(std::string("Cape not found."));
    if (auto picture = wardrobe::read_cape_file(*file); !picture)
      return std::unexpected(
          catalogue_picture_failed(save.catalogue_entry->name, std::move(picture.error())));
    auto imported = wardrobe::import_cape_file(library, data_home, *file);
    if (!imported) return std::unexpected(imported.error());
    id = std::move(*imported);
  }
  // The name is trimmed before it is measured, so surrounding white space does not count toward
  // the limit.
  std::string name(core::trim_white_space(save.name));
  std::size_t chars = wardrobe::detail::count_chars(name);
  if (chars < 1 || chars > 64)
    return std::unexpected(std::string("Use a cape name between 1 and 64 characters."));
  // The whole library is copied, its load failure too, so the save refuses a failed library.
  wardrobe::CapeLibrary copy = wardrobe::clone_capes(library);
  auto cape = std::find_if(copy.capes.begin(), copy.capes.end(), [&](const auto& c) { return c.id == id; });
  if (cape == copy.capes.end()) return std::unexpected(std::string("Cape not found."));
  cape->name = name;
  // Only the copy is written. library is replaced once the save succeeds, so a failed write leaves
  // the held library unchanged; if wearing fails afterwards, the rename has already been saved and
  // held.
  if (auto saved = wardrobe::save_cape_library(data_home, copy); !saved)
    return std::unexpected(saved.error());
  library = std::move(copy);
  if (wear) {
    if (auto worn = wardrobe::select_cape(library, data_home, id); !worn)
      return std::unexpected(worn.error());
  }
  return id;
}

void show_saved_cape(CapePicker& editor, std::string_view id) {
  editor.show_catalogue = false;
  editor.search.clear();
  pick_cape(editor, id, false);
}

std::expected<void, std::string> save_picked_cape(CapePicker& editor, const fs::path& data_home, bool wear) {
  // On success the picker moves to the saved cape in the library list, which for a catalogue cape
  // means its new imported id.
  auto id = save_cape(editor.library, data_home, cape_save_of(editor), wear);
  if (!id) return std::unexpected(std::move(id.error()));
  show_saved_cape(editor, *id);
  return {};
}

std::optional<fs::path> cape_picture_path(const fs::path& data_home,
                                          std::span<const wardrobe::CatalogCape> catalogue,
                                          std::string_view id, bool from_catalogue) {
  // A library cape maps straight to its file; a catalogue cape has a path only through an entry
  // with a cached file.
  if (!from_catalogue) return wardrobe::cape_path(data_home, id);
  auto entry = find_entry(catalogue, id);
  if (!entry) return std::nullopt;
  auto path = wardrobe::catalog_cache_path(data_home, *entry);
  if (!path) return std::nullopt;
  return std::move(*path);
}

std::string cape_picture_key(std::string_view id, bool from_catalogue) {
  return cape_key(id, from_catalogue);
}

void forget_missing_capes(CapePicker& editor, bool catalogue_only) {
  if (!catalogue_only) {
    editor.missing.clear();
    return;
  }
  // With catalogue_only set, only catalogue keys (those starting "true:") are forgotten, so only
  // those pictures are tried again.
  std::erase_if(editor.missing, [](const std::string& key) { return key.starts_with("true:"); });
}

PictureOutcome read_skin_picture(const fs::path& data_home, std::string_view id) {
  auto bytes = wardrobe::load_skin(data_home, id);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto picture = wardrobe::normalize_skin_png(*bytes);
  if (!picture) return std::unexpected(std::move(picture.error()));
  return PictureRead{picture->width, picture->height, std::move(picture->pixels)};
}

PictureOutcome read_cape_picture(const fs::path& data_home, std::span<const wardrobe::CatalogCape> catalogue,
                                 std::string_view id, bool from_catalogue) {
  auto path = cape_picture_path(data_home, catalogue, id, from_catalogue);
  if (!path) return std::unexpected(std::string("Cape not found."));
  auto bytes = wardrobe::read_regular_file(*path, wardrobe::CAPE_PNG_LIMIT + 1);
  if (!bytes) return std::unexpected(wardrobe::io_text(bytes.error()));
  auto atlas = wardrobe::normalize_cape_png(*bytes);
  if (!atlas) return std::unexpected(std::move(atlas.error()));
  return PictureRead{wardrobe::CapeAtlas::WIDTH, wardrobe::CapeAtlas::HEIGHT,
                     std::vector<std::uint8_t>(atlas->pixels.begin(), atlas->pixels.end())};
}

void store_skin_picture(SkinPicker& editor, TextureUploader& uploader, std::string_view id,
                        PictureOutcome picture) {
  // Whatever the outcome, the id stops counting as loading and gets a thumbnail entry, either a
  // texture or an error text, so skin_thumbnail does not read it again.
  if (auto it = editor.loading.find(id); it != editor.loading.end()) editor.loading.erase(it);
  SkinThumb thumb = [&]() -> SkinThumb {
    if (!picture) return std::move(picture.error());
    auto texture =
        uploader.upload(std::string("skin-").append(id), picture->width, picture->height, picture->pixels);
    if (!texture) return std::string("The skin's picture could not be shown.");
    return SkinTexture{std::move(texture), picture->height};
  }();
  editor.thumbnails.insert_or_assign(std::string(id), std::move(thumb));
}

void store_cape_picture(CapePicker& editor, TextureUploader& uploader, std::string_view id,
                        bool from_catalogue, PictureOutcome picture) {
  std::string key = cape_key(id, from_catalogue);
  editor.loading.erase(key);
  std::shared_ptr<WindowTexture> texture;
  // A failed read and a failed upload end the same way: the key is marked missing, and
  // cape_thumbnail stops trying it until forget_missing_capes clears it.
  if (picture) texture = uploader.upload("cape-" + key, picture->width, picture->height, picture->pixels);
  if (!texture) {
    editor.missing.insert(std::move(key));
    return;
  }
  editor.missing.erase(key);
  editor.thumbnails.insert_or_assign(std::move(key), std::move(texture));
}

std::expected<SkinThumbView, std::string> skin_thumbnail(SkinPicker& editor, TextureUploader& uploader,
                                                         const fs::path& data_home, std::string_view id) {
  // The first call reads, decodes and uploads within the call; later calls return the stored
  // texture or the stored error.
  auto it = editor.thumbnails.find(id);
  if (it == editor.thumbnails.end()) {
    store_skin_picture(editor, uploader, id, read_skin_picture(data_home, id));
    it = editor.thumbnails.find(id);
  }
  if (auto texture = std::get_if<SkinTexture>(&it->second))
    return SkinThumbView{texture->texture.get(), texture->height};
  return std::unexpected(std::get<std::string>(it->second));
}

WindowTexture* cape_thumbnail(CapePicker& editor, TextureUploader& uploader, const fs::path& data_home,
                              std::string_view id, bool from_catalogue) {
  std::string key = cape_key(id, from_catalogue);
  auto it = editor.thumbnails.find(key);
  if (it != editor.thumbnails.end()) return it->second.get();
  // A key known to be missing returns null without reading the disk again.
  if (editor.missing.contains(key)) return nullptr;
  store_cape_picture(editor, uploader, id, from_catalogue,
                     read_cape_picture(data_home, editor.catalogue, id, from_catalogue));
  it = editor.thumbnails.find(key);
  return it == editor.thumbnails.end() ? nullptr : it->second.get();
}

std::string lower_text(std::string_view text) {
  static const CaseMap case_map;
  // Invalid UTF-8 is replaced by its lossy_utf8 form before it reaches ICU.
  std::string source = core::is_valid_utf8(text) ? std::string(text) : core::lossy_utf8(text);
  if (!case_map.map || source.empty()) return source;
  // The buffer starts 8 bytes larger than the source. On overflow, ICU reports the length it
  // needs, the buffer is resized to that, and the second attempt fits. Any other failure, or two
  // overflows, returns the source unlowered.
  std::string out(source.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(case_map.map, out.data(), static_cast<int32_t>(out.size()),
                                     source.data(), static_cast<int32_t>(source.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return source;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return source;
}

bool name_matches(std::string_view name, std::string_view lowered_search) {
  // The search must already be lowercased: only the name is lowered here. An empty search matches
  // every name.
  if (lowered_search.empty()) return true;
  return lower_text(name).find(lowered_search) != std::string::npos;
}

}  // namespace loader::app
