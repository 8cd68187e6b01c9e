// Fonts and typefaces: the font data the program carries, the named families every widget
// asks for, and the glyph atlas built from them (FreeType, only the glyph ranges needed).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state/typeface.hpp"

struct ImFont;
struct ImFontAtlas;

namespace loader::app::host {

// Family names the widgets use. The proportional family is the body face.
inline constexpr std::string_view PROPORTIONAL = "proportional";
inline constexpr std::string_view MONOSPACE = "monospace";
inline constexpr std::string_view MEDIUM = "medium";
inline constexpr std::string_view SEMIBOLD = "semibold";
inline constexpr std::string_view DISPLAY = "display";
inline constexpr std::string_view DISPLAY_BOLD = "display-bold";
inline constexpr std::string_view ICONS = "icons";
inline constexpr std::string_view BRAND = "brand";
// ImGui's own built-in face, kept as the last fallback of the text families.
inline constexpr std::string_view TOOLKIT_DEFAULT_FONT = "toolkit-default";

struct FontData {
  std::span<const std::uint8_t> bytes;  // borrowed from the program image; empty for the toolkit's own face
  float scale = 1.0f;                   // glyphs are drawn this much larger than the size asked for
  float y_offset = 0.0f;                // downwards, as a fraction of the size
  bool operator==(const FontData& o) const {
    return bytes.data() == o.bytes.data() && bytes.size() == o.bytes.size() && scale == o.scale &&
           y_offset == o.y_offset;
  }
};

struct FontDefinitions {
  std::map<std::string, FontData, std::less<>> fonts;
  std::map<std::string, std::vector<std::string>, std::less<>> families;
  bool operator==(const FontDefinitions&) const = default;
};

// The toolkit's defaults: its built-in face as the proportional and the monospace family.
FontDefinitions default_font_definitions();
// Registers (or replaces) one font under a name.
void register_font(FontDefinitions& defs, std::string name, std::span<const std::uint8_t> bytes, float scale,
                   float y_offset = 0.0f);
// The given names followed by a copy of `rest`.
std::vector<std::string> family_font_list(std::initializer_list<std::string_view> given,
                                          const std::vector<std::string>& rest);
// Every font and family for a typeface, including the ten sample families ("sample-" + name).
FontDefinitions typeface_definitions(Typeface typeface);

// A soft shadow's corner picture in the glyph atlas, drawn as nine slices: the alpha falls
// linearly from 1 at the rounded rectangle shrunk by half the blur (its corners rounded by
// `inner_radius`) to 0 a whole blur further out. Texture coordinates of the picture's
// corners; `corner` is the side of a corner slice in points and texels, from the shadow's
// outer edge to the corner's centre; the picture is `side` texels square and its middle two
// texels are the straight edges.
struct ShadowTile {
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  float corner = 0;
  float inner_radius = 0;
  int side = 0;
  int centre = 0;  // texel line of the first corner's centre; the second lies 2 further
};

// The fonts in use: definitions plus the (family, size) pairs baked into ImGui's atlas.
// Widgets ask for a family at a size; a pair not baked yet is added when the atlas is next
// rebuilt, between frames, and meanwhile the nearest size of that family stands in.
// Sizes are in points: glyphs are rasterised at the device's pixel size (points times the
// pixel scale) and their metrics handed to the toolkit in points again.
class FontBook {
 public:
  FontBook();

  // Installs a typeface's definitions. Does nothing (and returns false) when they equal
  // the ones in use; otherwise the atlas is rebuilt before the next frame.
  bool apply_typeface(Typeface typeface);
  std::optional<Typeface> typeface() const { return typeface_; }
  const FontDefinitions& definitions() const { return defs_; }
  // Device pixels per point the glyphs are rasterised for; a new scale rebuilds the atlas
  // before the next frame. Scales that are not finite and positive count as 1.
  void set_pixel_scale(float scale);
  float pixel_scale() const { return pixel_scale_; }

  // Adds the sizes the other pages share to the next build, once the first frame is shown:
  // the first build holds only the first frame's, so that it comes sooner.
  void add_later_sizes();

  // The font for a family at a size in points; null only before the first build.
  ImFont* font(std::string_view family, float size);
  // Characters of `text` that no built-in font has (a name in another script, a check mark)
  // are drawn from a system font that has them from the next build on, in every text family;
  // each is looked for once, and at most a few hundred are.
  void want_characters(std::string_view text);
  bool needs_rebuild() const { return dirty_; }
  // The shadow picture for a corner radius and blur, once baked; asking for one that is not
  // baked yet adds it to the next build (meanwhile there is none).
  std::optional<ShadowTile> shadow(float rounding, float blur);
  // Unpacks the fonts of the definitions in use, which the next build would do first; it
  // needs no scale, so it can run while the scale is still being found out.
  void unpack_fonts() const;
  // Rebuilds the atlas when needed; true when it did (the renderer must upload it again).
  bool rebuild_if_needed(ImFontAtlas& atlas);
  ImFont* default_font() const { return default_font_; }
  // Changes whenever the atlas is built, and is never the same for two books: what was
  // worked out from the fonts of one generation stays valid while it holds.
  std::uint64_t generation() const { return generation_; }

 private:
  using Key = std::pair<std::string, int>;  // size in half points
  FontDefinitions defs_;
  std::optional<Typeface> typeface_;
  std::vector<Key> wanted_;
  std::vector<Key> later_;  // baked once the first frame is shown
  std::map<Key, ImFont*> baked_;
  // The last pairs asked for: a frame asks for a few dozen texts' faces, always the same.
  struct Recent {
    std::string family;
    int size = 0;
    ImFont* font = nullptr;
  };
  std::vector<Recent> recent_;
  using ShadowKey = std::pair<int, int>;  // rounding and blur in half points
  std::vector<ShadowKey> wanted_shadows_;
  std::map<ShadowKey, ShadowTile> shadows_;
  // Characters met that the built-in fonts lack: the system font that has each, or none; those
  // met since the last build wait to be looked for.
  std::map<char32_t, std::optional<std::string>> foreign_;
  std::vector<char32_t> foreign_waiting_;
  // The system fonts in use, read once (their data must outlive the atlas built from them), and
  // the characters each gives, as the atlas takes them (pairs, closed by 0).
  struct Fallback {
    std::vector<std::uint8_t> bytes;
    int index = 0;
    bool usable = false;
    std::vector<std::uint16_t> ranges;
  };
  std::map<std::string, Fallback> fallbacks_;
  void look_for_foreign_characters();
  ImFont* default_font_ = nullptr;
  float pixel_scale_ = 1.0f;
  bool dirty_ = true;
  std::uint64_t generation_ = 0;
};

}  // namespace loader::app::host
