#include "app/state/pickers.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <sys/stat.h>
#include <time.h>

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

std::string cape_key(std::string_view id, bool from_catalogue) {
  std::string key(from_catalogue ? "true:" : "false:");
  key.append(id);
  return key;
}

// Runs the picker's "leave it as it was" rule: pick_cape only when the id is there.
void pick_first_library_cape(CapePicker& editor) {
  if (!editor.library.capes.empty()) pick_cape(editor, std::string(editor.library.capes.front().id), false);
}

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
    editor.picked = skin.id;
    editor.name_field = skin.name;
    editor.arm_model = skin.model;
    editor.confirm_remove = false;
    return;
  }
}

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

void pick_imported_skin(SkinPicker& editor, std::string id) {
  pick_skin(editor, id);
  editor.search.clear();
}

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

void forget_removed_cape(CapePicker& editor, std::string_view id) {
  editor.picked.reset();
  editor.confirm_remove = false;
  std::string key = cape_key(id, false);
  editor.thumbnails.erase(key);
  editor.missing.erase(key);
  pick_first_library_cape(editor);
}

std::expected<void, std::string> save_picked_cape(CapePicker& editor, const fs::path& data_home, bool wear) {
  if (!editor.picked) return std::unexpected(std::string("Choose a cape first."));
  // A library that failed to load is never written over, whatever the pick.
  if (editor.library_error)
    return std::unexpected(wardrobe::detail::library_refused("cape", *editor.library_error));
  std::string id = *editor.picked;
  if (editor.picked_from_catalogue) {
    auto entry = find_entry(editor.catalogue, id);
    if (!entry) return std::unexpected(std::string("Cape not found."));
    auto file = wardrobe::catalog_cache_path(data_home, *entry);
    if (!file) return std::unexpected(std::string("Cape not found."));
    auto imported = wardrobe::import_cape_file(editor.library, data_home, *file);
    if (!imported) return std::unexpected(imported.error());
    id = std::move(*imported);
  }
  std::string name(core::trim_white_space(editor.name_field));
  std::size_t chars = wardrobe::detail::count_chars(name);
  if (chars < 1 || chars > 64)
    return std::unexpected(std::string("Use a cape name between 1 and 64 characters."));
  // The whole library is copied, its load failure too, so the save refuses a failed library.
  wardrobe::CapeLibrary copy = wardrobe::clone_capes(editor.library);
  auto cape = std::find_if(copy.capes.begin(), copy.capes.end(), [&](const auto& c) { return c.id == id; });
  if (cape == copy.capes.end()) return std::unexpected(std::string("Cape not found."));
  cape->name = name;
  if (auto saved = wardrobe::save_cape_library(data_home, copy); !saved) return saved;
  editor.library = std::move(copy);
  if (wear) {
    if (auto worn = wardrobe::select_cape(editor.library, data_home, id); !worn) return worn;
  }
  editor.show_catalogue = false;
  editor.search.clear();
  pick_cape(editor, id, false);
  return {};
}

std::optional<fs::path> cape_picture_path(const fs::path& data_home,
                                          std::span<const wardrobe::CatalogCape> catalogue,
                                          std::string_view id, bool from_catalogue) {
  if (!from_catalogue) return wardrobe::cape_path(data_home, id);
  auto entry = find_entry(catalogue, id);
  if (!entry) return std::nullopt;
  auto path = wardrobe::catalog_cache_path(data_home, *entry);
  if (!path) return std::nullopt;
  return std::move(*path);
}

std::expected<SkinThumbView, std::string> skin_thumbnail(SkinPicker& editor, TextureUploader& uploader,
                                                         const fs::path& data_home, std::string_view id) {
  auto it = editor.thumbnails.find(id);
  if (it == editor.thumbnails.end()) {
    SkinThumb thumb = [&]() -> SkinThumb {
      auto bytes = wardrobe::load_skin(data_home, id);
      if (!bytes) return bytes.error();
      auto picture = wardrobe::normalize_skin_png(*bytes);
      if (!picture) return picture.error();
      auto texture =
          uploader.upload(std::string("skin-").append(id), picture->width, picture->height, picture->pixels);
      if (!texture) return std::string("The skin's picture could not be shown.");
      return SkinTexture{std::move(texture), picture->height};
    }();
    it = editor.thumbnails.emplace(std::string(id), std::move(thumb)).first;
  }
  if (auto texture = std::get_if<SkinTexture>(&it->second))
    return SkinThumbView{texture->texture.get(), texture->height};
  return std::unexpected(std::get<std::string>(it->second));
}

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What a picture file looks like now: its size and time, or that it is not a regular file.
MissingCapePicture look_at(const fs::path& file) {
  MissingCapePicture seen;
  seen.file = file;
  // One status call: this runs every frame for every missing picture in sight.
  struct ::stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return seen;
  seen.exists = true;
  seen.size = static_cast<std::uintmax_t>(st.st_size);
  seen.modified_ns = nanoseconds(st.st_mtim);
  seen.inode = static_cast<std::uint64_t>(st.st_ino);
  return seen;
}

bool same_file_state(const MissingCapePicture& a, const MissingCapePicture& b) {
  return a.exists == b.exists && a.size == b.size && a.modified_ns == b.modified_ns && a.inode == b.inode;
}

}  // namespace

void glance_at_catalogue_folder(CapePicker& editor, const fs::path& data_home) {
  editor.catalogue_folder.reset();
  auto& w = editor.catalogue_watch;
  // Glanced at every frame: the folder's path is made again only for another data home.
  if (w.home.native() != data_home.native()) {
    w.watch.reset();
    w.refused = false;
    w.home = data_home;
    w.folder = data_home / "capes" / "catalog-cache";
    w.changes->fetch_add(1, std::memory_order_acq_rel);
  }
  const fs::path& folder = w.folder;
  // Read before anything is looked at: a change heard of later makes what is seen now stale.
  const std::uint64_t changes = w.changes->load(std::memory_order_acquire);
  const FolderGlance watched{true, 0, 0, changes, true};
  // The frame's usual path: no system call while the watch stands.
  if (w.watch && w.watch->live()) {
    editor.catalogue_folder = watched;
    return;
  }
  struct ::stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (w.enabled && !w.refused) {
    // A watch that lost its folder has ended its thread already.
    w.watch.reset();
    auto started = platform::FolderWatch::start(folder, w.changes);
    if (started) {
      w.watch = std::move(*started);
      editor.catalogue_folder = watched;
      return;
    }
    // The folder can come and go; a system without watches to give stays so.
    const auto err = started.error();
    if (err != std::errc::no_such_file_or_directory && err != std::errc::not_a_directory) w.refused = true;
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Times are kept in coarse steps: a change within the last second could share its time
  // with one still to come.
  const std::int64_t modified = nanoseconds(st.st_mtim);
  editor.catalogue_folder = FolderGlance{nanoseconds(now) - modified > 1'000'000'000, modified,
                                         static_cast<std::uint64_t>(st.st_ino), changes, false};
}

WindowTexture* cape_thumbnail(CapePicker& editor, TextureUploader& uploader, const fs::path& data_home,
                              std::string_view id, bool from_catalogue) {
  // Looked up every frame for every cape tile in sight: the key is built in a reused buffer.
  thread_local std::string key_buffer;
  key_buffer.assign(from_catalogue ? "true:" : "false:").append(id);
  const std::string_view key_view = key_buffer;
  if (auto it = editor.thumbnails.find(key_view); it != editor.thumbnails.end()) return it->second.get();
  // A picture that failed before is read again only once its file looks different.
  auto missing = editor.missing.find(key_view);
  std::optional<MissingCapePicture> seen;
  // The folder as seen before this look, kept with a failed catalogue picture. Unwatched, the
  // folder's time covers only files made or removed, not one rewritten in place.
  std::optional<FolderGlance> folder;
  if (from_catalogue && editor.catalogue_folder && editor.catalogue_folder->settled)
    folder = editor.catalogue_folder;
  const auto covered = [&](const MissingCapePicture& file) {
    return folder && (folder->watched || !file.exists) ? folder : std::nullopt;
  };
  if (missing != editor.missing.end()) {
    if (const auto trusted = covered(missing->second); trusted && missing->second.folder == trusted)
      return nullptr;
    seen = look_at(missing->second.file);
    if (same_file_state(*seen, missing->second)) {
      missing->second.folder = covered(*seen);
      return nullptr;
    }
  } else {
    auto path = cape_picture_path(data_home, editor.catalogue, id, from_catalogue);
    if (!path) return nullptr;
    seen = look_at(*path);
  }
  seen->folder = covered(*seen);
  std::string key(key_view);
  auto remember = [&]() -> WindowTexture* {
    editor.missing.insert_or_assign(key, *seen);
    return nullptr;
  };
  if (!seen->exists) return remember();
  auto bytes = wardrobe::read_regular_file(seen->file, wardrobe::CAPE_PNG_LIMIT + 1);
  if (!bytes) return remember();
  auto atlas = wardrobe::normalize_cape_png(*bytes);
  if (!atlas) return remember();
  auto texture =
      uploader.upload("cape-" + key, wardrobe::CapeAtlas::WIDTH, wardrobe::CapeAtlas::HEIGHT, atlas->pixels);
  if (!texture) return remember();
  editor.missing.erase(key);
  return editor.thumbnails.emplace(std::move(key), std::move(texture)).first->second.get();
}

std::string lower_text(std::string_view text) {
  static const CaseMap case_map;
  std::string source = core::is_valid_utf8(text) ? std::string(text) : core::lossy_utf8(text);
  if (!case_map.map || source.empty()) return source;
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
  if (lowered_search.empty()) return true;
  return lower_text(name).find(lowered_search) != std::string::npos;
}

}  // namespace loader::app
