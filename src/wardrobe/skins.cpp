/*
 * Validates, stores and edits the skin library: one PNG per skin in the data folder and the list
 * in a JSON file beside them. Loading checks every entry's id and that any selection names a
 * listed entry, and held_skin_library turns a failed load into an empty library marked by
 * load_failure. Each editing call first passes refuse_if_failed, then changes a copy and hands it
 * to commit, which saves before swapping the copy into the caller's library. Skin bytes pass
 * normalize_skin_png on import and again on load or select, so only PNGs 64 pixels wide and 64 or
 * 32 high are stored or worn.
 */
#include "wardrobe/skins.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "platform/remove_tree.hpp"
#include "wardrobe/files.hpp"

namespace loader::wardrobe {

namespace fs = std::filesystem;
using core::json::EnumVariant;

namespace {
// The strings each SkinModel is written as, and read back from, in the library file.
constexpr std::array<EnumVariant<SkinModel>, 2> MODELS{
    {{"classic", SkinModel::Classic}, {"slim", SkinModel::Slim}}};

// No real library comes near this; it only stops a hostile file from being read whole.
constexpr std::uint64_t LIBRARY_FILE_LIMIT = 64ull << 20;

// Returned for a file that parses but breaks the id or selection rules; the files stay because a
// failed load leaves the library refusing every save.
constexpr std::string_view SKIN_DAMAGED = "The saved skin library is damaged; its files have been kept.";

// Every library path goes through here, so the list lives in the same skins folder as the PNGs.
fs::path library_file(const fs::path& data) {
  return data / "skins" / "library.json";
}

// Saves the copy first and moves it into held only once the save succeeds, so on any failure held
// is exactly as it was and the caller has nothing to roll back.
std::expected<void, std::string> commit(SkinLibrary& held, const fs::path& data, SkinLibrary copy) {
  if (auto r = save_skin_library(data, copy); !r) return r;
  held = std::move(copy);
  return {};
}

// A library held after a failed load carries the error; refusing here keeps its damaged file from
// being overwritten by the empty list held in its place.
std::expected<void, std::string> refuse_if_failed(const SkinLibrary& library) {
  if (library.load_failure) return std::unexpected(detail::library_refused("skin", *library.load_failure));
  return {};
}
}  // namespace

// Public name for the private path helper, so other code reaches the same file.
fs::path skin_library_file(const fs::path& data) {
  return library_file(data);
}

// The tag argument only selects this overload for SkinModel; the span views the static MODELS
// table.
std::span<const EnumVariant<SkinModel>> json_enum_variants(core::json::EnumTag<SkinModel>) {
  return MODELS;
}

// The JSON keys match the member names; model is written with the strings in MODELS.
void describe_json(core::json::RecordSpec<Skin>& spec) {
  spec.name("struct Skin").field("id", &Skin::id).field("name", &Skin::name).field("model", &Skin::model);
}

// load_failure has no field here, so it is neither written to nor read from the file.
void describe_json(core::json::RecordSpec<SkinLibrary>& spec) {
  spec.name("struct SkinLibrary")
      .field("skins", &SkinLibrary::skins)
      .field("selected", &SkinLibrary::selected);
}

namespace detail {

// Counts UTF-8 code points by counting every byte that is not a continuation byte (10xxxxxx): "é"
// is C3 A9, so it counts once, and "ab" counts twice.
std::size_t count_chars(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Returns the longest prefix holding n code points without splitting one. For "héllo" and n = 2
// the lead bytes sit at 0, 1 and 3; at i = 3 seen is already 2, so the 3-byte "hé" comes back. n =
// 0 gives "" for non-empty input, and a string of n or fewer code points comes back whole.
std::string first_chars(std::string_view utf8, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (seen == n) return std::string(utf8.substr(0, i));
      ++seen;
    }
  }
  return std::string(utf8);
}

std::string stem_name(const fs::path& file) {
  std::string stem = core::lossy_utf8(file.stem().native());
  // The 64 matches the longest name rename_skin accepts.
  return first_chars(stem, 64);
}

// Only A to F are lowered because ids are hex; every other byte is copied unchanged, so "ABC1"
// becomes "abc1".
std::string lower_id(std::string_view id) {
  std::string out(id);
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// With what = "skin" this reads "The skin library was not changed, ..." with the load error in
// parentheses at the end.
std::string library_refused(std::string_view what, std::string_view failure) {
  return fmt::format(
      "The {} library was not changed, because it could not be loaded and its files are kept as "
      "they are ({})",
      what, failure);
}

}  // namespace detail

// Length is checked first, so a 63- or 65-byte string is refused before any byte is read; hex
// letters of either case pass.
bool is_library_id(std::string_view id) {
  if (id.size() != 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// An id failing the rule gives no path, so no id holding a separator or a dot ever becomes part of
// a path.
std::optional<fs::path> skin_path(const fs::path& data, std::string_view id) {
  if (!is_library_id(id)) return std::nullopt;
  // Ids are hex: a hand-edited upper-case id names the same file on a case-sensitive disk.
  return data / "skins" / (detail::lower_id(id) + ".png");
}

// Checks in order of cost: the byte count (262144 bytes, the 256 KB of the message), then the size
// read from the PNG header, then the full decode. A width other than 64 or a height other than 64
// or 32 is refused, so 64 × 48 fails.
std::expected<RgbaPicture, std::string> normalize_skin_png(std::string_view bytes) {
  if (bytes.size() > SKIN_PNG_LIMIT)
    return std::unexpected(std::string("Choose a skin PNG smaller than 256 KB."));
  auto size = read_png_size(bytes);
  if (!size) return std::unexpected(std::string("Choose a valid PNG skin file."));
  if (size->width != 64 || (size->height != 64 && size->height != 32))
    return std::unexpected(std::string("Skin PNGs must be 64 \u00d7 64 or 64 \u00d7 32 pixels."));
  return decode_png_rgba(bytes);
}

std::expected<std::string, std::string> read_skin_file(const fs::path& file) {
  // Asking for one byte past SKIN_PNG_LIMIT lets an over-limit file arrive longer than the limit,
  // so normalize_skin_png's size check refuses it instead of accepting a cut-off prefix.
  auto bytes = read_chosen_prefix(file, SKIN_PNG_LIMIT + 1);
  if (!bytes) return std::unexpected(io_text(bytes.error()));
  // The decoded picture is only a check and is dropped; the caller gets the bytes as read.
  if (auto picture = normalize_skin_png(*bytes); !picture) return std::unexpected(picture.error());
  return std::move(*bytes);
}

std::expected<std::string, std::string> load_skin(const fs::path& data, std::string_view id) {
  auto path = skin_path(data, id);
  // A bad id is refused before anything on disk is touched.
  if (!path) return std::unexpected(std::string("Invalid skin ID."));
  return read_skin_file(*path);
}

std::expected<SkinLibrary, std::string> load_skin_library(const fs::path& data) {
  auto text = read_regular_file(library_file(data), LIBRARY_FILE_LIMIT);
  if (!text) {
    // A missing file means nothing was saved yet, not damage, so it yields an empty library with
    // nothing selected; any other read error becomes its message text.
    if (text.error() == std::errc::no_such_file_or_directory) return SkinLibrary{};
    return std::unexpected(io_text(text.error()));
  }
  auto library = core::json::read_json<SkinLibrary>(*text);
  if (!library)
    return std::unexpected(fmt::format("The skin library could not be read: {}", library.error().text()));
  // One bad id makes the whole file count as damaged rather than dropping that entry, so the held
  // library refuses edits and the file keeps every entry.
  for (const Skin& skin : library->skins)
    if (!is_library_id(skin.id)) return std::unexpected(std::string(SKIN_DAMAGED));
  // The selection must equal an entry's id exactly, case included; a selection naming no listed
  // skin is damage too.
  if (library->selected && std::none_of(library->skins.begin(), library->skins.end(),
                                        [&](const Skin& s) { return s.id == *library->selected; }))
    return std::unexpected(std::string(SKIN_DAMAGED));
  return std::move(*library);
}

SkinLibrary held_skin_library(const fs::path& data) {
  auto loaded = load_skin_library(data);
  if (loaded) return std::move(*loaded);
  SkinLibrary empty;
  // The empty library's load_failure makes every later edit fail through refuse_if_failed until
  // the file loads again.
  empty.load_failure = loaded.error();
  return empty;
}

std::expected<void, std::string> save_skin_library(const fs::path& data, const SkinLibrary& library) {
  if (auto r = refuse_if_failed(library); !r) return r;
  // Made before writing so the first save works in a fresh data folder.
  if (auto r = create_folders(data / "skins"); !r) return r;
  auto text = core::json::write_pretty(library);
  if (!text) return std::unexpected(text.error());
  fs::path target = library_file(data);
  // The text goes to a temporary sibling named by json_tmp_sibling, which write_replacing then
  // puts in place of the target.
  return write_replacing(target, *text, core::json_tmp_sibling(target));
}

std::expected<std::string, std::string> import_skin_file(SkinLibrary& library, const fs::path& data,
                                                         const fs::path& file) {
  if (auto r = refuse_if_failed(library); !r) return std::unexpected(r.error());
  // read_skin_file has already decoded the PNG once; it is decoded again below to get the picture
  // for re-encoding.
  auto bytes = read_skin_file(file);
  if (!bytes) return std::unexpected(bytes.error());
  auto picture = normalize_skin_png(*bytes);
  if (!picture) return std::unexpected(picture.error());
  // The id is taken from the re-encoded bytes, not from the chosen file's own bytes.
  auto png = encode_png_rgba(*picture);
  if (!png) return std::unexpected(png.error());
  // A SHA-256 hex digest is 64 hex digits, so skin_path below always yields a path and its
  // dereference holds.
  std::string id = core::sha256_hex(*png);
  // A skin already listed returns its id with nothing written, and its name and model stay as they
  // were.
  if (std::any_of(library.skins.begin(), library.skins.end(), [&](const Skin& s) { return s.id == id; }))
    return id;
  if (auto r = create_folders(data / "skins"); !r) return std::unexpected(r.error());
  // The PNG is written before the list is saved, so a saved list never names a file that was not
  // yet written.
  if (auto r = write_replacing(*skin_path(data, id), *png); !r) return std::unexpected(r.error());
  SkinLibrary copy = library;
  // New skins take the file's stem as their name and the classic model; rename_skin changes both
  // later.
  copy.skins.push_back(Skin{id, detail::stem_name(file), SkinModel::Classic});
  if (auto r = commit(library, data, std::move(copy)); !r) return std::unexpected(r.error());
  return id;
}

std::expected<void, std::string> rename_skin(SkinLibrary& library, const fs::path& data, std::string_view id,
                                             std::string_view name, SkinModel model) {
  if (auto r = refuse_if_failed(library); !r) return r;
  // Trimmed before counting: "  Moss  " becomes "Moss", 4 characters, while a name of only spaces
  // trims to 0 and is refused.
  std::string trimmed = core::lossy_utf8(core::trim_white_space(name));
  std::size_t chars = detail::count_chars(trimmed);
  if (chars < 1 || chars > 64)
    return std::unexpected(std::string("Give the skin a name between 1 and 64 characters."));
  SkinLibrary copy = library;
  // Looked up in the copy by exact id, so the change lands on what commit saves.
  auto it = std::find_if(copy.skins.begin(), copy.skins.end(), [&](const Skin& s) { return s.id == id; });
  if (it == copy.skins.end()) return std::unexpected(std::string("Skin not found."));
  it->name = std::move(trimmed);
  it->model = model;
  return commit(library, data, std::move(copy));
}

std::expected<void, std::string> delete_skin(SkinLibrary& library, const fs::path& data,
                                             std::string_view id) {
  if (auto r = refuse_if_failed(library); !r) return r;
  SkinLibrary copy = library;
  // Every entry with exactly this id goes, duplicates included.
  std::erase_if(copy.skins, [&](const Skin& s) { return s.id == id; });
  // The selection goes with its skin, so the saved file keeps the load rule that a selection names
  // a listed entry.
  if (copy.selected == id) copy.selected.reset();
  // The PNG is removed only after the list is saved; a failed save leaves both list and file as
  // they were.
  if (auto r = commit(library, data, std::move(copy)); !r) return r;
  // An entry spelling the same id in the other case still uses the file.
  bool still_used = std::any_of(library.skins.begin(), library.skins.end(), [&](const Skin& s) {
    return detail::lower_id(s.id) == detail::lower_id(id);
  });
  // The removal's result is discarded: once the list is saved, the delete reports success.
  if (auto path = skin_path(data, id); path && !still_used) (void)platform::remove_below(data, *path);
  return {};
}

std::expected<void, std::string> select_skin(SkinLibrary& library, const fs::path& data,
                                             std::optional<std::string_view> id) {
  if (auto r = refuse_if_failed(library); !r) return r;
  SkinLibrary copy = library;
  if (id) {
    // Checked against the held library by exact id, case included.
    if (std::none_of(library.skins.begin(), library.skins.end(), [&](const Skin& s) { return s.id == *id; }))
      return std::unexpected(std::string("That skin is no longer in your library."));
    // load_skin reads and checks the PNG, so a skin whose file is gone or fails the PNG rule
    // cannot be selected; the bytes themselves are dropped.
    if (auto bytes = load_skin(data, *id); !bytes) return std::unexpected(bytes.error());
    copy.selected = std::string(*id);
  } else {
    // No id clears the selection.
    copy.selected.reset();
  }
  return commit(library, data, std::move(copy));
}

}  // namespace loader::wardrobe
