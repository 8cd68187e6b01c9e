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
#include <variant>
#include <vector>

#include "app/state/effects.hpp"
#include "platform/folder_watch.hpp"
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
  wardrobe::SkinModel arm_model = wardrobe::SkinModel::Classic;
  bool confirm_remove = false;
};

// What a folder looked like at one moment. Settled: its last change was over a second old
// then, so a file made in it since has changed its time. Watched: a watch hears of every change,
// so the count of changes heard of stands for the folder and its time and inode are not looked at.
struct FolderGlance {
  bool settled = false;
  std::int64_t modified_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t changes = 0;  // the count of changes heard of, read before anything was looked at
  bool watched = false;
  friend bool operator==(const FolderGlance&, const FolderGlance&) = default;
};

// A catalogue picture that was not there or not valid, remembered by what its file looked
// like then, so an unchanged file is not read again every frame.
struct MissingCapePicture {
  std::filesystem::path file;
  bool exists = false;
  std::uintmax_t size = 0;
  std::int64_t modified_ns = 0;  // the file's modification time
  std::uint64_t inode = 0;       // a file put in its place by renaming is another file
  // The catalogue cache folder before the file was looked at: while the folder stays settled
  // and the same (or, watched, no change is heard of), no file can have appeared in it.
  std::optional<FolderGlance> folder;
};

// The catalogue cache folder's watch, started the first time the folder is glanced at for a
// data home. Where none can be had the folder is looked at every frame instead.
struct CatalogueFolderWatch {
  // Bumped by the watch's thread and by this process's own catalogue downloads.
  std::shared_ptr<platform::ChangeCounter> changes = std::make_shared<platform::ChangeCounter>(0);
  std::unique_ptr<platform::FolderWatch> watch;
  std::filesystem::path home;    // the data home watched (or refused)
  std::filesystem::path folder;  // its catalogue cache folder
  bool refused = false;          // the system gives no watch: not asked again for this home
  bool enabled = true;           // off: always looked at every frame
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
  // Failed cape pictures by cache key; dropped as soon as the file changes.
  TextMap<MissingCapePicture> missing;
  // The catalogue cache folder as seen at the start of this frame; none outside a frame.
  std::optional<FolderGlance> catalogue_folder;
  CatalogueFolderWatch catalogue_watch;
};

// Looks at the catalogue cache folder once for the frame (or only at its watch's count of
// changes), so that the pictures still missing need no look of their own while it is
// unchanged; `end_cape_glance` forgets it again.
void glance_at_catalogue_folder(CapePicker& editor, const std::filesystem::path& data_home);
inline void end_cape_glance(CapePicker& editor) {
  editor.catalogue_folder.reset();
}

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

// Names the picked cape after the trimmed name field (bringing a catalogue pick into the
// library first), optionally wears it, then shows it picked under "Mine".
std::expected<void, std::string> save_picked_cape(CapePicker& editor, const std::filesystem::path& data_home,
                                                  bool wear);

// The picture file of a library cape or of a catalogue entry's cache.
std::optional<std::filesystem::path> cape_picture_path(const std::filesystem::path& data_home,
                                                       std::span<const wardrobe::CatalogCape> catalogue,
                                                       std::string_view id, bool from_catalogue);

// ---- thumbnails ----------------------------------------------------------------------

// Read, checked and uploaded once per id; a failure is remembered as its text.
std::expected<SkinThumbView, std::string> skin_thumbnail(SkinPicker& editor, TextureUploader& uploader,
                                                         const std::filesystem::path& data_home,
                                                         std::string_view id);
// Uploaded once per key; a missing or invalid picture is looked for again once its file changes.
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
