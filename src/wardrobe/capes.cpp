#include "wardrobe/capes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "platform/remove_tree.hpp"
#include "wardrobe/files.hpp"
#include "wardrobe/png.hpp"
#include "wardrobe/skins.hpp"

namespace loader::wardrobe {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t LIBRARY_FILE_LIMIT = 64ull << 20;
constexpr std::string_view CAPE_DAMAGED = "The cape library is damaged. Its files have been kept.";

fs::path library_file(const fs::path& data) {
  return data / "capes" / "library.json";
}

std::expected<void, std::string> refuse_if_failed(const CapeLibrary& library) {
  if (library.load_failure) return std::unexpected(detail::library_refused("cape", *library.load_failure));
  return {};
}

std::expected<void, std::string> commit(CapeLibrary& held, const fs::path& data, CapeLibrary copy) {
  if (auto r = save_cape_library(data, copy); !r) return r;
  held = std::move(copy);
  return {};
}

bool is_legacy(std::uint32_t w, std::uint32_t h) {
  return w == 22 && h == 17;
}

bool is_atlas(std::uint32_t w, std::uint32_t h) {
  return w >= 64 && w <= 1024 && w == 2 * std::uint64_t(h);
}

// Source-over of one 8-bit RGBA pixel onto another, in single precision, truncated.
void blend_over(std::uint8_t* dst, const std::uint8_t* src) {
  if (src[3] == 0) return;
  if (src[3] == 255) {
    std::copy(src, src + 4, dst);
    return;
  }
  const float max = 255.0f;
  float fg_a = src[3] / max, bg_a = dst[3] / max;
  float alpha = bg_a + fg_a - bg_a * fg_a;
  if (alpha == 0.0f) return;
  for (int c = 0; c < 3; ++c) {
    float fg = src[c] / max * fg_a;
    float bg = dst[c] / max * bg_a;
    float out = (fg + bg * (1.0f - fg_a)) / alpha;
    dst[c] = static_cast<std::uint8_t>(std::clamp(max * out, 0.0f, max));
  }
  dst[3] = static_cast<std::uint8_t>(std::clamp(max * alpha, 0.0f, max));
}

bool has_visible_design(const CapeAtlas& atlas) {
  for (std::uint32_t y = 1; y <= 16; ++y)
    for (std::uint32_t x = 1; x <= 21; ++x) {
      if (x == 11) continue;
      if (atlas.pixels[(y * CapeAtlas::WIDTH + x) * 4 + 3] != 0) return true;
    }
  return false;
}

}  // namespace

fs::path cape_library_file(const fs::path& data) {
  return library_file(data);
}

void describe_json(core::json::RecordSpec<Cape>& spec) {
  spec.name("struct Cape").field("id", &Cape::id).field("name", &Cape::name);
}

void describe_json(core::json::RecordSpec<CapeLibrary>& spec) {
  spec.name("struct CapeLibrary")
      .field("capes", &CapeLibrary::capes)
      .field("selected", &CapeLibrary::selected);
}

std::optional<fs::path> cape_path(const fs::path& data, std::string_view id) {
  if (!is_library_id(id)) return std::nullopt;
  return data / "capes" / (detail::lower_id(id) + ".png");
}

std::expected<CapeAtlas, std::string> normalize_cape_png(std::string_view bytes) {
  if (bytes.size() > CAPE_PNG_LIMIT)
    return std::unexpected(std::string("Choose a cape PNG smaller than 1 MB."));
  auto size = read_png_size(bytes);
  if (!size) return std::unexpected(std::string("Choose a valid cape PNG."));
  const std::uint32_t w = size->width, h = size->height;
  if (!is_legacy(w, h) && !is_atlas(w, h))
    return std::unexpected(
        std::string("Cape PNGs must be 64 x 32, an HD 2:1 atlas up to 1024 x 512, or legacy 22 x 17."));
  auto picture = decode_png_rgba(bytes);
  if (!picture) return std::unexpected(picture.error());
  const auto& src = picture->pixels;
  CapeAtlas atlas;
  if (is_legacy(w, h)) {
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        blend_over(&atlas.pixels[(y * CapeAtlas::WIDTH + x) * 4], &src[(std::size_t(y) * w + x) * 4]);
  } else {
    // Nearest neighbour at pixel centres: one source pixel per output pixel, no averaging.
    for (std::uint32_t y = 0; y < CapeAtlas::HEIGHT; ++y) {
      std::uint64_t sy = (2ull * y + 1) * h / 64;
      for (std::uint32_t x = 0; x < CapeAtlas::WIDTH; ++x) {
        std::uint64_t sx = (2ull * x + 1) * w / 128;
        const std::uint8_t* p = &src[(sy * w + sx) * 4];
        std::copy(p, p + 4, &atlas.pixels[(y * CapeAtlas::WIDTH + x) * 4]);
      }
    }
  }
  if (!has_visible_design(atlas))
    return std::unexpected(std::string(
        "This cape's front and back are fully transparent. Choose a cape atlas with a visible design."));
  return atlas;
}

std::expected<std::string, std::string> read_cape_file(const fs::path& file) {
  auto bytes = read_chosen_prefix(file, CAPE_PNG_LIMIT + 1);
  if (!bytes) return std::unexpected(io_text(bytes.error()));
  if (auto atlas = normalize_cape_png(*bytes); !atlas) return std::unexpected(atlas.error());
  return std::move(*bytes);
}

std::expected<std::string, std::string> load_cape(const fs::path& data, std::string_view id) {
  auto path = cape_path(data, id);
  if (!path) return std::unexpected(std::string("Invalid cape ID."));
  return read_cape_file(*path);
}

std::expected<CapeLibrary, std::string> load_cape_library(const fs::path& data) {
  auto text = read_regular_file(library_file(data), LIBRARY_FILE_LIMIT);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return CapeLibrary{};
    return std::unexpected(io_text(text.error()));
  }
  auto library = core::json::read_json<CapeLibrary>(*text);
  if (!library)
    return std::unexpected(
        fmt::format("Cape library could not be read; your files have been kept: {}", library.error().text()));
  for (const Cape& cape : library->capes)
    if (!cape_path(data, cape.id)) return std::unexpected(std::string(CAPE_DAMAGED));
  if (library->selected && std::none_of(library->capes.begin(), library->capes.end(),
                                        [&](const Cape& c) { return c.id == *library->selected; }))
    return std::unexpected(std::string(CAPE_DAMAGED));
  return std::move(*library);
}

CapeLibrary held_cape_library(const fs::path& data) {
  auto loaded = load_cape_library(data);
  if (loaded) return std::move(*loaded);
  CapeLibrary empty;
  empty.load_failure = loaded.error();
  return empty;
}

std::expected<void, std::string> save_cape_library(const fs::path& data, const CapeLibrary& library) {
  if (auto r = refuse_if_failed(library); !r) return r;
  if (auto r = create_folders(data / "capes"); !r) return r;
  auto text = core::json::write_pretty(library);
  if (!text) return std::unexpected(text.error());
  fs::path target = library_file(data);
  return write_replacing(target, *text, core::json_tmp_sibling(target));
}

CapeLibrary clone_capes(const CapeLibrary& library) {
  return library;
}

std::expected<std::string, std::string> add_cape(CapeLibrary& library, const fs::path& data,
                                                 std::string_view name, const CapeAtlas& atlas) {
  if (auto r = refuse_if_failed(library); !r) return std::unexpected(r.error());
  RgbaPicture picture{CapeAtlas::WIDTH, CapeAtlas::HEIGHT, {atlas.pixels.begin(), atlas.pixels.end()}};
  auto png = encode_png_rgba(picture);
  if (!png) return std::unexpected(png.error());
  std::string id = core::sha256_hex(*png);
  if (std::any_of(library.capes.begin(), library.capes.end(), [&](const Cape& c) { return c.id == id; }))
    return id;
  if (auto r = create_folders(data / "capes"); !r) return std::unexpected(r.error());
  fs::path file = *cape_path(data, id);
  if (auto r = write_replacing(file, *png); !r) return std::unexpected(r.error());
  std::string trimmed = core::lossy_utf8(core::trim_white_space(name));
  CapeLibrary copy = clone_capes(library);
  copy.capes.push_back(Cape{id, trimmed.empty() ? std::string("My cape") : trimmed});
  if (auto r = commit(library, data, std::move(copy)); !r) {
    (void)platform::remove_below(data, file);
    return std::unexpected(r.error());
  }
  return id;
}

std::expected<std::string, std::string> import_cape_file(CapeLibrary& library, const fs::path& data,
                                                         const fs::path& file) {
  if (auto r = refuse_if_failed(library); !r) return std::unexpected(r.error());
  auto bytes = read_cape_file(file);
  if (!bytes) return std::unexpected(bytes.error());
  auto atlas = normalize_cape_png(*bytes);
  if (!atlas) return std::unexpected(atlas.error());
  return add_cape(library, data, detail::stem_name(file), *atlas);
}

std::expected<void, std::string> delete_cape(CapeLibrary& library, const fs::path& data,
                                             std::string_view id) {
  if (auto r = refuse_if_failed(library); !r) return r;
  CapeLibrary copy = clone_capes(library);
  std::erase_if(copy.capes, [&](const Cape& c) { return c.id == id; });
  if (copy.selected == id) copy.selected.reset();
  if (auto r = commit(library, data, std::move(copy)); !r) return r;
  bool still_used = std::any_of(library.capes.begin(), library.capes.end(), [&](const Cape& c) {
    return detail::lower_id(c.id) == detail::lower_id(id);
  });
  if (auto path = cape_path(data, id); path && !still_used) (void)platform::remove_below(data, *path);
  return {};
}

std::expected<void, std::string> select_cape(CapeLibrary& library, const fs::path& data,
                                             std::optional<std::string_view> id) {
  if (auto r = refuse_if_failed(library); !r) return r;
  CapeLibrary copy = clone_capes(library);
  if (id) {
    if (std::none_of(library.capes.begin(), library.capes.end(), [&](const Cape& c) { return c.id == *id; }))
      return std::unexpected(std::string("Cape not found."));
    if (auto bytes = load_cape(data, *id); !bytes) return std::unexpected(bytes.error());
    copy.selected = std::string(*id);
  } else {
    copy.selected.reset();
  }
  return commit(library, data, std::move(copy));
}

}  // namespace loader::wardrobe
