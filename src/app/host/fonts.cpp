#include "app/host/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "app/host/icons.hpp"
#include "app/host/pictures.hpp"
#include "app/host/system_fonts.hpp"

namespace loader::app::host {

namespace {

struct TypefaceRow {
  std::string_view text, medium, semibold, display, display_bold;
  float text_scale, display_scale;
};

// Embedded asset keys (family-weight) for each typeface, in Typeface order.
constexpr std::array<TypefaceRow, 10> TYPEFACE_ROWS = {{
    {"inter-400", "inter-500", "inter-600", "cinzel-600", "cinzel-700", 1.00f, 1.00f},
    {"alegreya-sans-400", "alegreya-sans-500", "alegreya-sans-700", "alegreya-sc-700", "alegreya-sc-800",
     1.12f, 1.08f},
    {"faustina-400", "faustina-500", "faustina-600", "spectral-sc-600", "spectral-sc-700", 1.06f, 1.00f},
    {"spectral-400", "spectral-500", "spectral-600", "spectral-sc-600", "spectral-sc-700", 1.12f, 1.00f},
    {"vollkorn-400", "vollkorn-500", "vollkorn-600", "vollkorn-sc-600", "vollkorn-sc-700", 1.10f, 1.00f},
    {"texturina-400", "texturina-500", "texturina-600", "texturina-600", "texturina-700", 1.06f, 1.04f},
    {"crimson-pro-400", "crimson-pro-500", "crimson-pro-600", "im-fell-english-sc-400",
     "im-fell-english-sc-400", 1.14f, 1.06f},
    {"grenze-400", "grenze-500", "grenze-600", "grenze-gotisch-600", "grenze-gotisch-700", 1.10f, 1.10f},
    {"cabin-400", "cabin-500", "cabin-600", "marcellus-sc-400", "marcellus-sc-400", 1.06f, 1.00f},
    {"gentium-book-plus-400", "gentium-book-plus-400", "gentium-book-plus-700", "cormorant-sc-600",
     "cormorant-sc-700", 1.10f, 1.12f},
}};

std::span<const std::uint8_t> font_bytes(std::string_view key) {
  auto bytes = embedded_asset(key);
  if (bytes.empty()) {
    // The font table and the embedded files are made together by the build.
    std::fputs("the built-in fonts are present\n", stderr);
    std::abort();
  }
  return bytes;
}

// Latin text with the punctuation, currency and arrows the window writes.
const ImWchar TEXT_RANGES[] = {0x0020, 0x00FF, 0x0131, 0x0131, 0x0152, 0x0153, 0x2010,
                               0x2027, 0x2030, 0x203A, 0x20AC, 0x20AC, 0x2122, 0x2122,
                               0x2190, 0x2193, 0x2212, 0x2212, 0xFFFD, 0xFFFD, 0};
// The fallback face adds the European letters of player and world names.
const ImWchar EXT_RANGES[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x0218, 0x021B, 0x1E9E, 0x1E9E,
                              0x2010, 0x2027, 0x2030, 0x203A, 0x20AC, 0x20AC, 0x2122, 0x2122,
                              0x2190, 0x2193, 0x2212, 0x2212, 0xFFFD, 0xFFFD, 0};
const ImWchar ASCII_RANGES[] = {0x0020, 0x007E, 0};
static_assert(sizeof(ImWchar) == sizeof(std::uint16_t), "the atlas's code points are 16 bits");

// Whether the built-in text fonts draw `c` (every text family holds the fallback face's
// ranges), or it is nothing a system font is looked for: an icon's private code point, or one
// beyond the 16 bits the atlas's code points hold.
bool built_in_or_never(char32_t c) {
  if (c < 0x80 || c > 0xFFFF || (c >= 0xE000 && c <= 0xF8FF)) return true;
  for (const ImWchar* r = EXT_RANGES; r[0] != 0; r += 2)
    if (c >= r[0] && c <= r[1]) return true;
  return false;
}

// At most this many characters are looked for in the system's fonts: each is baked at every
// text size, so a flood of them (a roster in another script) stops growing the atlas.
constexpr std::size_t MAX_FOREIGN_CHARACTERS = 256;
// A system font file larger than this is not read.
constexpr std::uintmax_t MAX_SYSTEM_FONT_BYTES = 64ull << 20;

// The whole of a system font file, if FreeType reads the face; empty otherwise.
std::vector<std::uint8_t> read_system_font(const std::string& file, int index) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(file.c_str(), "rbe");
  if (f == nullptr) return bytes;
  std::uint8_t buffer[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    if (bytes.size() + n > MAX_SYSTEM_FONT_BYTES) {
      bytes.clear();
      break;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  std::fclose(f);
  FT_Library library = nullptr;
  bool readable = false;
  if (!bytes.empty() && FT_Init_FreeType(&library) == 0) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), index, &face) == 0) {
      readable = FT_IS_SCALABLE(face);
      FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
  }
  if (!readable) bytes.clear();
  return bytes;
}

const ImWchar* icon_ranges() {
  static const std::vector<ImWchar> ranges = [] {
    std::vector<ImWchar> r;
    for (const IconGlyph& g : ICON_GLYPHS) {
      r.push_back(ImWchar(g.code));
      r.push_back(ImWchar(g.code));
    }
    r.push_back(0);
    return r;
  }();
  return ranges.data();
}

const ImWchar* ranges_for(std::string_view font_name) {
  if (font_name == "lucide") return icon_ranges();
  if (font_name == "inter-ext") return EXT_RANGES;
  if (font_name == TOOLKIT_DEFAULT_FONT) return ASCII_RANGES;
  return TEXT_RANGES;
}

// One embedded font as the atlas reads it. The embedded fonts are WOFF2, which FreeType unpacks
// (Brotli and all) every time a face is opened, and the atlas opens one face per size and font:
// each is unpacked once instead, by FreeType itself, and the plain font it made is what the
// atlas reads from then on. Its line height is read at the same time.
struct ReadFont {
  std::span<const std::uint8_t> bytes;  // the plain font, or the bytes as given
  float line_per_em = 0;                // ascent plus descent, in ems; 0 when unknown
};

ReadFont read_font(std::span<const std::uint8_t> bytes) {
  struct Kept {
    std::unique_ptr<std::vector<std::uint8_t>> plain;
    float line_per_em = 0;
  };
  static std::mutex mutex;
  static std::unordered_map<const std::uint8_t*, Kept> kept;
  std::lock_guard lock(mutex);
  auto it = kept.find(bytes.data());
  if (it == kept.end()) {
    Kept read;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) == 0) {
      FT_Face face = nullptr;
      if (FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face) == 0) {
        if (face->units_per_EM > 0)
          read.line_per_em = float(face->ascender - face->descender) / float(face->units_per_EM);
        // An unpacked face reads from a memory stream holding the plain font.
        const FT_Stream stream = face->stream;
        const auto* base = stream != nullptr ? static_cast<const std::uint8_t*>(stream->base) : nullptr;
        static constexpr std::array<std::array<char, 4>, 3> SFNT_TAGS = {
            {{'\0', '\1', '\0', '\0'}, {'O', 'T', 'T', 'O'}, {'t', 'r', 'u', 'e'}}};
        bool sfnt = base != nullptr && stream->size >= 12 &&
                    std::any_of(SFNT_TAGS.begin(), SFNT_TAGS.end(),
                                [base](const auto& tag) { return std::memcmp(base, tag.data(), 4) == 0; });
        bool woff2 = bytes.size() >= 4 && std::memcmp(bytes.data(), "wOF2", 4) == 0;
        if (woff2 && sfnt)
          read.plain = std::make_unique<std::vector<std::uint8_t>>(base, base + stream->size);
        FT_Done_Face(face);
      }
      FT_Done_FreeType(library);
    }
    it = kept.emplace(bytes.data(), std::move(read)).first;
  }
  return {it->second.plain ? std::span<const std::uint8_t>(*it->second.plain) : bytes,
          it->second.line_per_em};
}

// The window itself asks for some sixty faces and sizes over a session that sees every page,
// list and dialog; the cap only keeps a widget that asks for ever new sizes from growing the
// atlas without end.
constexpr std::size_t MAX_BAKED_FONTS = 96;
constexpr ImWchar REPLACEMENT_CHAR = 0xFFFD;

// The icon font has no replacement glyph of its own, and without one ImGui would draw a
// missing icon as whichever icon came last: the atlas gets a hollow box in its place.
struct ReplacementBox {
  int rect;
  int w, h;
};

ReplacementBox add_replacement_box(ImFontAtlas& atlas, ImFont* font, float size, float y_offset) {
  int w = std::max(3, int(std::lround(size * 0.55f)));
  int h = std::max(4, int(std::lround(size * 0.7f)));
  ImVec2 offset(std::round((size - float(w)) / 2), std::round(size * 0.15f + y_offset * size));
  return {atlas.AddCustomRectFontGlyph(font, REPLACEMENT_CHAR, w, h, size, offset), w, h};
}

void paint_replacement_box(ImFontAtlas& atlas, const ReplacementBox& box) {
  const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(box.rect);
  for (int y = 0; y < box.h; ++y)
    for (int x = 0; x < box.w; ++x) {
      bool rim = x == 0 || y == 0 || x == box.w - 1 || y == box.h - 1;
      std::size_t at = std::size_t(r->Y + y) * std::size_t(atlas.TexWidth) + std::size_t(r->X + x);
      if (atlas.TexPixelsAlpha8 != nullptr) atlas.TexPixelsAlpha8[at] = rim ? 0xFF : 0x00;
      if (atlas.TexPixelsRGBA32 != nullptr) atlas.TexPixelsRGBA32[at] = rim ? IM_COL32_WHITE : 0u;
    }
}

// Rounding and blur in half points; what a shadow picture is made for.
struct ShadowShape {
  float inner_radius, blur, corner;
  int side, flat_from;  // flat_from: the texel where the straight middle starts
};

ShadowShape shadow_shape(int rounding_key, int blur_key) {
  float blur = float(blur_key) / 2, rounding = float(rounding_key) / 2;
  float inner = std::max(0.0f, rounding - blur / 2);
  float corner = inner + blur;
  int k = int(std::ceil(corner));
  return {inner, blur, corner, 2 * k + 2, k};
}

void paint_shadow(ImFontAtlas& atlas, int rect, const ShadowShape& s) {
  const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(rect);
  auto away = [&s](float u) { return std::max({0.0f, float(s.flat_from) - u, u - float(s.flat_from + 2)}); };
  for (int y = 0; y < s.side; ++y)
    for (int x = 0; x < s.side; ++x) {
      float d = std::hypot(away(float(x) + 0.5f), away(float(y) + 0.5f)) - s.inner_radius;
      float a = s.blur > 0 ? std::clamp(1.0f - d / s.blur, 0.0f, 1.0f) : (d <= 0 ? 1.0f : 0.0f);
      auto v = std::uint8_t(std::lround(a * 255.0f));
      std::size_t at = std::size_t(r->Y + y) * std::size_t(atlas.TexWidth) + std::size_t(r->X + x);
      if (atlas.TexPixelsAlpha8 != nullptr) atlas.TexPixelsAlpha8[at] = v;
      if (atlas.TexPixelsRGBA32 != nullptr) atlas.TexPixelsRGBA32[at] = IM_COL32(255, 255, 255, v);
    }
}

// The glyphs were rasterised at `scale` device pixels per point; their boxes and advances go
// back to points, so text is laid out the same at any scale and drawn from the denser pixels.
void metrics_to_points(ImFont& font, float scale) {
  const float k = 1.0f / scale;
  font.FontSize *= k;
  font.Ascent *= k;
  font.Descent *= k;
  for (ImFontGlyph& g : font.Glyphs) {
    g.X0 *= k;
    g.Y0 *= k;
    g.X1 *= k;
    g.Y1 *= k;
    g.AdvanceX *= k;
  }
  font.BuildLookupTable();  // the advance table and the tab glyph, from the glyphs above
}

std::uint64_t next_generation() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// FreeType takes an em in whole pixels (the builder drops the fraction): the nearest one, and
// the smaller of two as near, since the window's widths were laid out for the size asked.
float em_pixels(float em) {
  return std::max(1.0f, std::ceil(em - 0.5f));
}

int size_key(float size) {
  return std::max(1, int(std::lround(size * 2.0f)));
}

}  // namespace

FontDefinitions default_font_definitions() {
  FontDefinitions defs;
  defs.fonts[std::string(TOOLKIT_DEFAULT_FONT)] = FontData{};
  defs.families[std::string(PROPORTIONAL)] = {std::string(TOOLKIT_DEFAULT_FONT)};
  defs.families[std::string(MONOSPACE)] = {std::string(TOOLKIT_DEFAULT_FONT)};
  return defs;
}

void register_font(FontDefinitions& defs, std::string name, std::span<const std::uint8_t> bytes, float scale,
                   float y_offset) {
  defs.fonts.insert_or_assign(std::move(name), FontData{bytes, scale, y_offset});
}

std::vector<std::string> family_font_list(std::initializer_list<std::string_view> given,
                                          const std::vector<std::string>& rest) {
  std::vector<std::string> out(given.begin(), given.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

FontDefinitions typeface_definitions(Typeface typeface) {
  FontDefinitions defs = default_font_definitions();
  const TypefaceRow& row = TYPEFACE_ROWS[static_cast<std::size_t>(typeface)];
  register_font(defs, "text", font_bytes(row.text), row.text_scale);
  register_font(defs, "text-medium", font_bytes(row.medium), row.text_scale);
  register_font(defs, "text-semibold", font_bytes(row.semibold), row.text_scale);
  register_font(defs, "display", font_bytes(row.display), row.display_scale);
  register_font(defs, "display-bold", font_bytes(row.display_bold), row.display_scale);
  register_font(defs, "inter-ext", font_bytes("inter-ext"), 1.0f);
  register_font(defs, "lucide", font_bytes("lucide"), 1.0f, 0.06f);

  const std::vector<std::string> toolkit = defs.families[std::string(PROPORTIONAL)];
  defs.families[std::string(PROPORTIONAL)] = family_font_list({"text", "inter-ext"}, toolkit);
  defs.families[std::string(MEDIUM)] = family_font_list({"text-medium", "inter-ext"}, toolkit);
  defs.families[std::string(SEMIBOLD)] = family_font_list({"text-semibold", "inter-ext"}, toolkit);
  defs.families[std::string(DISPLAY)] = family_font_list({"display", "text-semibold", "inter-ext"}, toolkit);
  defs.families[std::string(DISPLAY_BOLD)] =
      family_font_list({"display-bold", "text-semibold", "inter-ext"}, toolkit);
  defs.families[std::string(ICONS)] = {"lucide"};
  register_font(defs, "brand", font_bytes("prata-400"), 1.0f);
  defs.families[std::string(BRAND)] = {"brand", "inter-ext"};

  for (Typeface t : ALL_TYPEFACES) {
    const TypefaceRow& r = TYPEFACE_ROWS[static_cast<std::size_t>(t)];
    std::string name = "sample-" + std::string(typeface_display_name(t));
    register_font(defs, name, font_bytes(r.medium), r.text_scale);
    defs.families[name] = {name, "inter-ext"};
  }
  return defs;
}

FontBook::FontBook() {
  // The text styles of the Home page's first frame (the window's frame, the Home card, the
  // Play button while the start-up check runs and once the game is ready), so that it is
  // drawn in its own sizes; those the other pages share are baked once it is shown
  // (`add_later_sizes`), so the atlas is not built again at the first change of page. Further
  // sizes join when a widget asks.
  const std::pair<std::string_view, float> first[] = {
      {PROPORTIONAL, 14},    {PROPORTIONAL, 12}, {PROPORTIONAL, 11.5f}, {PROPORTIONAL, 13},
      {PROPORTIONAL, 13.5f}, {MEDIUM, 13.5f},    {MEDIUM, 14.5f},       {SEMIBOLD, 9},
      {SEMIBOLD, 10},        {SEMIBOLD, 10.5f},  {SEMIBOLD, 12.5f},     {SEMIBOLD, 13.5f},
      {SEMIBOLD, 15},        {DISPLAY, 20},      {ICONS, 12},           {ICONS, 15},
      {ICONS, 16},           {ICONS, 17},        {ICONS, 19},           {ICONS, 20},
      {BRAND, 16},           {BRAND, 17},        {BRAND, 24},           {MONOSPACE, 12}};
  const std::pair<std::string_view, float> later[] = {{MEDIUM, 13}, {DISPLAY, 24}, {DISPLAY, 26}};
  for (const auto& [family, size] : first) wanted_.push_back({std::string(family), size_key(size)});
  for (const auto& [family, size] : later) later_.push_back({std::string(family), size_key(size)});
  // The shadows of the cards, of the notices and of the Play button's halo at rest.
  wanted_shadows_ = {
      {size_key(14), size_key(30)}, {size_key(11), size_key(18)}, {size_key(14), size_key(26)}};
  defs_ = default_font_definitions();
  generation_ = next_generation();
}

void FontBook::set_pixel_scale(float scale) {
  if (!std::isfinite(scale) || scale <= 0) scale = 1.0f;
  if (scale == pixel_scale_) return;
  pixel_scale_ = scale;
  dirty_ = true;
}

void FontBook::add_later_sizes() {
  for (Key& key : std::exchange(later_, {}))
    if (std::find(wanted_.begin(), wanted_.end(), key) == wanted_.end()) {
      wanted_.push_back(std::move(key));
      dirty_ = true;
    }
}

bool FontBook::apply_typeface(Typeface typeface) {
  FontDefinitions defs = typeface_definitions(typeface);
  typeface_ = typeface;
  if (defs == defs_) return false;
  defs_ = std::move(defs);
  dirty_ = true;
  return true;
}

ImFont* FontBook::font(std::string_view family, float size) {
  const int k = size_key(size);
  for (const Recent& r : recent_)
    if (r.size == k && r.family == family) return r.font;
  Key key{std::string(family), k};
  if (auto it = baked_.find(key); it != baked_.end()) {
    if (recent_.size() < 64) recent_.push_back({key.first, k, it->second});
    return it->second;
  }
  if (!defs_.families.contains(family)) return default_font_;
  // A widget that asks for ever new sizes (an animated size, say) must not grow the atlas
  // without end: past the cap the nearest baked size serves.
  if (std::find(wanted_.begin(), wanted_.end(), key) == wanted_.end() && wanted_.size() < MAX_BAKED_FONTS) {
    wanted_.push_back(key);
    dirty_ = true;
  }
  ImFont* nearest = nullptr;
  int best = 0;
  for (const auto& [k, f] : baked_) {
    if (k.first != family) continue;
    int d = std::abs(k.second - key.second);
    if (nearest == nullptr || d < best) {
      nearest = f;
      best = d;
    }
  }
  return nearest != nullptr ? nearest : default_font_;
}

void FontBook::want_characters(std::string_view text) {
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t length = b < 0x80 ? 1 : b >> 5 == 0x6 ? 2 : b >> 4 == 0xE ? 3 : b >> 3 == 0x1E ? 4 : 1;
    char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    if (built_in_or_never(c) || foreign_.contains(c)) continue;
    if (foreign_.size() >= MAX_FOREIGN_CHARACTERS) return;
    foreign_.emplace(c, std::nullopt);
    foreign_waiting_.push_back(c);
    dirty_ = true;
  }
}

void FontBook::look_for_foreign_characters() {
  for (char32_t c : std::exchange(foreign_waiting_, {})) {
    const std::optional<SystemFont> found = system_font_for(c);
    if (!found) continue;
    const std::string key = found->file + "#" + std::to_string(found->index);
    auto it = fallbacks_.find(key);
    if (it == fallbacks_.end()) {
      Fallback f;
      f.index = found->index;
      f.bytes = read_system_font(found->file, found->index);
      f.usable = !f.bytes.empty();
      it = fallbacks_.emplace(key, std::move(f)).first;
    }
    if (it->second.usable) foreign_[c] = key;
  }
  // Each font's characters as the atlas takes them: ranges of one, in order, closed by 0.
  for (auto& [key, f] : fallbacks_) f.ranges.clear();
  for (const auto& [c, key] : foreign_) {
    if (!key) continue;
    auto& ranges = fallbacks_[*key].ranges;
    ranges.push_back(std::uint16_t(c));
    ranges.push_back(std::uint16_t(c));
  }
  for (auto& [key, f] : fallbacks_)
    if (!f.ranges.empty()) f.ranges.push_back(0);
}

std::optional<ShadowTile> FontBook::shadow(float rounding, float blur) {
  ShadowKey key{size_key(std::max(0.0f, rounding)), size_key(std::max(0.0f, blur))};
  if (auto it = shadows_.find(key); it != shadows_.end()) return it->second;
  // Only a handful of frame styles exist; a caller asking for ever new ones gets meshes.
  if (std::find(wanted_shadows_.begin(), wanted_shadows_.end(), key) == wanted_shadows_.end() &&
      wanted_shadows_.size() < 16 && shadow_shape(key.first, key.second).side <= 256) {
    wanted_shadows_.push_back(key);
    dirty_ = true;
  }
  return std::nullopt;
}

void FontBook::unpack_fonts() const {
  for (const auto& [name, data] : defs_.fonts)
    if (!data.bytes.empty()) read_font(data.bytes);
}

bool FontBook::rebuild_if_needed(ImFontAtlas& atlas) {
  if (!dirty_) return false;
  dirty_ = false;
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  baked_.clear();
  recent_.clear();
  shadows_.clear();
  generation_ = next_generation();
  default_font_ = nullptr;
  look_for_foreign_characters();
  struct Made {
    Key key;
    ImFont* font;
    float line = 0;  // points; 0: the builder's own
  };
  std::vector<Made> made;
  std::vector<ReplacementBox> boxes;
  for (const Key& key : wanted_) {
    auto fam = defs_.families.find(key.first);
    if (fam == defs_.families.end()) continue;
    float size = float(key.second) / 2.0f;
    float pixels = size * pixel_scale_;
    ImFont* font = nullptr;
    float line = 0;
    bool first = true;
    for (const std::string& name : fam->second) {
      auto data = defs_.fonts.find(name);
      if (data == defs_.fonts.end()) continue;
      ImFontConfig cfg;
      cfg.MergeMode = !first;
      cfg.FontDataOwnedByAtlas = false;
      cfg.SizePixels = pixels * data->second.scale;
      if (!data->second.bytes.empty()) {
        // The size is the font's em, as a desktop toolkit takes it. Left to itself the builder
        // fits the font's ascent-to-descent height into the size instead, and a typeface with
        // tall line metrics comes out small; with this flag it asks FreeType for the nominal
        // size (its other effect, embedded bitmaps allowed, means nothing to outline fonts).
        // The toolkit's own face is a pixel font drawn for its height, and keeps it.
        cfg.SizePixels = em_pixels(cfg.SizePixels);
        cfg.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_Bitmap;
      }
      cfg.GlyphOffset.y = std::round(data->second.y_offset * pixels);
      cfg.OversampleH = 1;
      cfg.OversampleV = 1;
      cfg.PixelSnapH = true;
      std::snprintf(cfg.Name, sizeof(cfg.Name), "%s %s %.1f", key.first.c_str(), name.c_str(), double(size));
      ImFont* added = nullptr;
      if (data->second.bytes.empty()) {
        cfg.GlyphRanges = ranges_for(name);
        added = atlas.AddFontDefault(&cfg);
      } else {
        // ImGui takes a writable pointer but never writes when it does not own the data.
        const ReadFont read = read_font(data->second.bytes);
        void* bytes = const_cast<std::uint8_t*>(read.bytes.data());
        added =
            atlas.AddFontFromMemoryTTF(bytes, int(read.bytes.size()), cfg.SizePixels, &cfg, ranges_for(name));
        // A line is as high as the first font's ascent and descent at the em asked for, as a
        // desktop toolkit spaces lines, in whole points so that it is the same at every scale.
        if (first && read.line_per_em > 0) line = std::ceil(read.line_per_em * size * data->second.scale);
      }
      if (first) font = added;
      first = false;
    }
    // The characters the built-in fonts lack, from the system's fonts, in every text family.
    const bool text_family = key.first != ICONS && !key.first.starts_with("sample-");
    for (const auto& [file, fallback] : fallbacks_) {
      if (font == nullptr || !text_family || fallback.ranges.empty()) continue;
      ImFontConfig cfg;
      cfg.MergeMode = true;
      cfg.FontDataOwnedByAtlas = false;
      cfg.FontNo = fallback.index;
      cfg.SizePixels = em_pixels(pixels);
      cfg.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_Bitmap;
      cfg.OversampleH = 1;
      cfg.OversampleV = 1;
      cfg.PixelSnapH = true;
      std::snprintf(cfg.Name, sizeof(cfg.Name), "%s system %.1f", key.first.c_str(), double(size));
      void* bytes = const_cast<std::uint8_t*>(fallback.bytes.data());
      atlas.AddFontFromMemoryTTF(bytes, int(fallback.bytes.size()), cfg.SizePixels, &cfg,
                                 reinterpret_cast<const ImWchar*>(fallback.ranges.data()));
    }
    if (font != nullptr && key.first == ICONS) {
      auto lucide = defs_.fonts.find("lucide");
      float y_offset = lucide != defs_.fonts.end() ? lucide->second.y_offset : 0.0f;
      boxes.push_back(add_replacement_box(atlas, font, pixels, y_offset));
    }
    if (font != nullptr) made.push_back({key, font, line});
  }
  std::vector<std::pair<ShadowKey, int>> shadow_rects;
  for (const ShadowKey& key : wanted_shadows_) {
    ShadowShape shape = shadow_shape(key.first, key.second);
    shadow_rects.emplace_back(key, atlas.AddCustomRectRegular(shape.side, shape.side));
  }
  if (!atlas.Build()) {
    // A font the build embedded could not be read: fall back to ImGui's own face alone.
    atlas.Clear();
    atlas.FontBuilderIO = nullptr;
    default_font_ = atlas.AddFontDefault();
    atlas.Build();
    return true;
  }
  for (const ReplacementBox& box : boxes) paint_replacement_box(atlas, box);
  for (const auto& [key, rect] : shadow_rects) {
    ShadowShape shape = shadow_shape(key.first, key.second);
    paint_shadow(atlas, rect, shape);
    ImVec2 uv0, uv1;
    atlas.CalcCustomRectUV(atlas.GetCustomRectByIndex(rect), &uv0, &uv1);
    shadows_[key] = {uv0.x,      uv0.y,          uv1.x, uv1.y, shape.corner, shape.inner_radius,
                     shape.side, shape.flat_from};
  }
  for (const Made& m : made) {
    if (pixel_scale_ != 1.0f) metrics_to_points(*m.font, pixel_scale_);
    if (m.line > 0) m.font->FontSize = m.line;
    baked_[m.key] = m.font;
  }
  default_font_ = baked_.count({std::string(PROPORTIONAL), size_key(14)}) != 0
                      ? baked_[{std::string(PROPORTIONAL), size_key(14)}]
                      : (made.empty() ? nullptr : made.front().font);
  return true;
}

}  // namespace loader::app::host
