#include "app/host/system_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace loader::app::host {

namespace {

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct CharSetFree {
  void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};
struct FontSetFree {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

bool fontconfig_ready() {
  static const bool ready = FcInit() == FcTrue;
  return ready;
}

}  // namespace

std::optional<SystemFont> system_font_for(char32_t c) {
  if (!fontconfig_ready()) return std::nullopt;
  std::unique_ptr<FcCharSet, CharSetFree> wanted(FcCharSetCreate());
  std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
  if (!wanted || !pattern || !FcCharSetAddChar(wanted.get(), FcChar32(c))) return std::nullopt;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  // The fonts in order of preference; the first that truly has the character (the sort ranks
  // coverage highly, but a match need not have it at all).
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcFontSet, FontSetFree> fonts(
      FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
  if (!fonts) return std::nullopt;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcPattern* font = fonts->fonts[i];
    FcCharSet* has = nullptr;
    FcChar8* file = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
        !FcCharSetHasChar(has, FcChar32(c)))
      continue;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) continue;
    int index = 0;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    return SystemFont{reinterpret_cast<const char*>(file), index};
  }
  return std::nullopt;
}

}  // namespace loader::app::host
