#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "app/host/fonts.hpp"
#include "app/host/icons.hpp"
#include "app/host/pictures.hpp"
#include "app/host/system_fonts.hpp"
#include "app/host/window_host.hpp"

namespace loader::app::host {
namespace {

// An ImGui context without a window: the atlas builds on the CPU.
class ImGuiContextFixture : public ::testing::Test {
 protected:
  void SetUp() override { ImGui::CreateContext(); }
  void TearDown() override { ImGui::DestroyContext(); }
};

std::string sample(Typeface t) {
  return "sample-" + std::string(typeface_display_name(t));
}

// The glyph's pixels in the atlas, hashed, so faces can be told apart.
std::size_t glyph_hash(ImFontAtlas& atlas, const ImFontGlyph* g) {
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
  int x0 = int(g->U0 * float(w) + 0.5f), x1 = int(g->U1 * float(w) + 0.5f);
  int y0 = int(g->V0 * float(h) + 0.5f), y1 = int(g->V1 * float(h) + 0.5f);
  std::string bytes;
  for (int y = y0; y < y1; ++y)
    bytes.append(reinterpret_cast<char*>(pixels + y * w + x0), std::size_t(x1 - x0));
  return std::hash<std::string>{}(bytes);
}

bool has_ink(ImFontAtlas& atlas, const ImFontGlyph* g) {
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
  int x0 = int(g->U0 * float(w) + 0.5f), x1 = int(g->U1 * float(w) + 0.5f);
  int y0 = int(g->V0 * float(h) + 0.5f), y1 = int(g->V1 * float(h) + 0.5f);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (pixels[y * w + x] > 128) return true;
  return false;
}

TEST(Typefaces, FamiliesFollowTheTypefaceTable) {
  FontDefinitions gentium = typeface_definitions(Typeface::Gentium);
  EXPECT_EQ(gentium.fonts.at("text"), gentium.fonts.at("text-medium")) << "Gentium has no medium weight";
  EXPECT_NE(gentium.fonts.at("text"), gentium.fonts.at("text-semibold"));
  for (Typeface t : {Typeface::Fell, Typeface::Cabin}) {
    FontDefinitions d = typeface_definitions(t);
    EXPECT_EQ(d.fonts.at("display").bytes.data(), d.fonts.at("display-bold").bytes.data());
  }
  FontDefinitions texturina = typeface_definitions(Typeface::Texturina);
  EXPECT_EQ(texturina.fonts.at("display").bytes.data(), texturina.fonts.at("text-semibold").bytes.data());
  EXPECT_FLOAT_EQ(texturina.fonts.at("display").scale, 1.04f);
  EXPECT_FLOAT_EQ(texturina.fonts.at("text-semibold").scale, 1.06f);
  // Faustina and Spectral share their heading faces.
  EXPECT_EQ(typeface_definitions(Typeface::Faustina).fonts.at("display").bytes.data(),
            typeface_definitions(Typeface::Spectral).fonts.at("display").bytes.data());

  FontDefinitions classic = typeface_definitions(Typeface::Classic);
  EXPECT_EQ(classic.families.at("icons"), std::vector<std::string>{"lucide"});
  EXPECT_FLOAT_EQ(classic.fonts.at("lucide").y_offset, 0.06f);
  EXPECT_EQ(classic.families.at("display"), (std::vector<std::string>{"display", "text-semibold", "inter-ext",
                                                                      std::string(TOOLKIT_DEFAULT_FONT)}));
  EXPECT_EQ(classic.families.at("brand"), (std::vector<std::string>{"brand", "inter-ext"}));
  EXPECT_EQ(classic.families.at("monospace"), std::vector<std::string>{std::string(TOOLKIT_DEFAULT_FONT)});
  // Every sample family exists whatever the current typeface, with its own medium face.
  for (Typeface t : ALL_TYPEFACES) {
    ASSERT_TRUE(classic.families.contains(sample(t)));
    EXPECT_EQ(classic.fonts.at(sample(t)), typeface_definitions(t).fonts.at("text-medium"));
  }
}

TEST_F(ImGuiContextFixture, PickingTheSameTypefaceAgainDoesNotRebuild) {
  FontBook book;
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  EXPECT_TRUE(book.apply_typeface(Typeface::Classic));
  EXPECT_TRUE(book.rebuild_if_needed(atlas));
  EXPECT_FALSE(book.apply_typeface(Typeface::Classic));
  EXPECT_FALSE(book.rebuild_if_needed(atlas));
  EXPECT_TRUE(book.apply_typeface(Typeface::Grenze));
  EXPECT_TRUE(book.rebuild_if_needed(atlas));
  EXPECT_EQ(book.typeface(), Typeface::Grenze);
}

// At a pixel scale the glyphs take that many more texels, while sizes, advances and text
// widths stay in points (within the rounding of whole pixels); the icons' stand-in
// box scales alike. A new scale rebuilds; the same one does not.
TEST_F(ImGuiContextFixture, GlyphsAreRasterisedAtThePixelScaleAndMeasuredInPoints) {
  struct Measure {
    float font_size, ascent, width, icon_box;
    int texels_a;
  };
  auto measure = [](float scale) {
    FontBook book;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    book.set_pixel_scale(scale);
    book.apply_typeface(Typeface::Classic);
    EXPECT_TRUE(book.rebuild_if_needed(atlas));
    book.set_pixel_scale(scale);
    EXPECT_FALSE(book.rebuild_if_needed(atlas));
    ImFont* text = book.font(PROPORTIONAL, 14);
    ImFont* icons = book.font(ICONS, 16);
    const ImFontGlyph* a = text->FindGlyph('A');
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsAlpha8(&px, &w, &h);
    const char* line = "Every text of the window, in points";
    return Measure{text->FontSize, text->Ascent, text->CalcTextSizeA(text->FontSize, FLT_MAX, 0, line).x,
                   icons->FindGlyph(0xFFFD)->AdvanceX, int(std::lround((a->U1 - a->U0) * float(w)))};
  };
  const Measure one = measure(1);
  for (float scale : {1.5f, 2.0f}) {
    SCOPED_TRACE(scale);
    const Measure m = measure(scale);
    // A line's height is the face's ascent and descent in whole device pixels.
    EXPECT_NEAR(m.font_size, one.font_size, 1.0f);
    EXPECT_NEAR(m.ascent, one.ascent, 1.0f);
    EXPECT_NEAR(m.width, one.width, one.width * 0.03f);
    EXPECT_NEAR(m.icon_box, one.icon_box, 1.0f);
    EXPECT_NEAR(float(m.texels_a), float(one.texels_a) * scale, 2.0f) << "rasterised for the device";
  }
  FontBook book;
  book.set_pixel_scale(2);
  book.rebuild_if_needed(*ImGui::GetIO().Fonts);
  for (float odd : {0.0f, -1.0f, std::nanf("")}) {
    book.set_pixel_scale(odd);
    EXPECT_EQ(book.pixel_scale(), 1.0f) << odd;
  }
  EXPECT_TRUE(book.needs_rebuild());
}

// At scale 1.5 a line of text at a whole point between device pixels is moved onto them,
// each glyph as a whole; plain shapes, stretched slices of the atlas (a shadow) and text at
// a whole-number scale stay where they were drawn.
TEST_F(ImGuiContextFixture, GlyphsLandOnDevicePixelsAtFractionalScales) {
  FontBook book;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1120, 680);
  book.set_pixel_scale(1.5f);
  book.apply_typeface(Typeface::Classic);
  book.rebuild_if_needed(*io.Fonts);
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsAlpha8(&px, &w, &h);
  auto draw = [&](float scale) {
    ImGui::NewFrame();
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    list->AddRectFilled(ImVec2(3, 3), ImVec2(50, 50), IM_COL32_WHITE);
    const ImVec2 uv = io.Fonts->TexUvWhitePixel;
    list->PushTextureID(io.Fonts->TexID);
    list->PrimReserve(6, 4);
    list->PrimRectUV(ImVec2(3, 3), ImVec2(103, 9), uv, ImVec2(uv.x + 0.001f, uv.y + 0.001f), IM_COL32_WHITE);
    list->PopTextureID();
    ImFont* font = book.font(PROPORTIONAL, 14);
    list->AddText(font, font->FontSize, ImVec2(3, 7), IM_COL32_WHITE, "Snapped text");
    ImGui::Render();
    std::vector<ImDrawVert> before(list->VtxBuffer.begin(), list->VtxBuffer.end());
    snap_glyphs_to_pixels(*ImGui::GetDrawData(), scale);
    return std::pair(before, std::vector<ImDrawVert>(list->VtxBuffer.begin(), list->VtxBuffer.end()));
  };
  auto [before, after] = draw(1.5f);
  ASSERT_GT(after.size(), 8u + 4u * 10u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(after[i].pos.x, before[i].pos.x) << i;
    EXPECT_EQ(after[i].pos.y, before[i].pos.y) << i;
  }
  int moved = 0;
  for (std::size_t i = 8; i < after.size(); ++i) {
    EXPECT_FLOAT_EQ(after[i].pos.x * 1.5f, std::round(after[i].pos.x * 1.5f)) << i;
    EXPECT_FLOAT_EQ(after[i].pos.y * 1.5f, std::round(after[i].pos.y * 1.5f)) << i;
    EXPECT_LE(std::fabs(after[i].pos.x - before[i].pos.x), 1 / 3.0f + 1e-4f);
    moved += after[i].pos.x != before[i].pos.x || after[i].pos.y != before[i].pos.y;
  }
  EXPECT_GT(moved, 0) << "text at (3, 7) lies between device pixels";
  auto [plain, kept] = draw(2.0f);
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].pos.x, plain[i].pos.x) << i;
}

// The em of a family's first face, in the glyph units of the atlas: its letters' advances
// against the face's own (unscaled) ones. Advances are whole pixels; over the alphabet their
// rounding cancels out to well under a tenth of a pixel.
struct EmAndLine {
  float em = 0;           // device pixels
  float line_per_em = 0;  // the face's ascent and descent, in ems
};
EmAndLine measured_em(const ImFont& font, const FontData& face_data, float pixel_scale) {
  FT_Library ft = nullptr;
  FT_Face face = nullptr;
  EmAndLine out;
  if (FT_Init_FreeType(&ft) != 0) return out;
  if (FT_New_Memory_Face(ft, face_data.bytes.data(), FT_Long(face_data.bytes.size()), 0, &face) == 0) {
    double drawn = 0, designed = 0;
    for (char c = 'a'; c <= 'z'; ++c)
      for (char letter : {c, char(c - 'a' + 'A')}) {
        FT_Fixed advance = 0;
        if (FT_Get_Advance(face, FT_Get_Char_Index(face, FT_ULong(letter)), FT_LOAD_NO_SCALE, &advance) != 0)
          continue;
        drawn += double(font.FindGlyph(ImWchar(letter))->AdvanceX) * pixel_scale;
        designed += double(advance) / double(face->units_per_EM);
      }
    out.em = float(drawn / designed);
    out.line_per_em = float(face->ascender - face->descender) / float(face->units_per_EM);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(ft);
  return out;
}

// Every lettering keeps the window's sizes: a family asked for at a size draws its face with
// an em of that size times the typeface's scale, in device pixels at every scale (to the
// whole pixel, which is what FreeType takes), whatever the face's line metrics; and its line
// is as high as the face's ascent and descent, so its letters stay inside it.
TEST_F(ImGuiContextFixture, EveryTypefaceIsSizedByItsEm) {
  struct Row {
    Typeface typeface;
    std::string_view family;
    float size;
    float em;  // points
  } rows[] = {
      // The body face at 14 pt in each lettering ...
      {Typeface::Classic, PROPORTIONAL, 14, 14},
      {Typeface::Alegreya, PROPORTIONAL, 14, 15.68f},
      {Typeface::Faustina, PROPORTIONAL, 14, 14.84f},
      {Typeface::Spectral, PROPORTIONAL, 14, 15.68f},
      {Typeface::Vollkorn, PROPORTIONAL, 14, 15.4f},
      {Typeface::Texturina, PROPORTIONAL, 14, 14.84f},
      {Typeface::Fell, PROPORTIONAL, 14, 15.96f},
      {Typeface::Grenze, PROPORTIONAL, 14, 15.4f},
      {Typeface::Cabin, PROPORTIONAL, 14, 14.84f},
      {Typeface::Gentium, PROPORTIONAL, 14, 15.4f},
      // ... small print, buttons, headings and the big button's face ...
      {Typeface::Grenze, PROPORTIONAL, 11.5f, 12.65f},
      {Typeface::Texturina, MEDIUM, 13.5f, 14.31f},
      {Typeface::Spectral, SEMIBOLD, 10.5f, 11.76f},
      {Typeface::Classic, DISPLAY, 26, 26},
      {Typeface::Gentium, DISPLAY, 26, 29.12f},
      {Typeface::Grenze, DISPLAY_BOLD, 19, 20.9f},
      {Typeface::Spectral, BRAND, 24, 24},
      // ... and the Lettering list's samples, whatever the lettering in use.
      {Typeface::Classic, "sample-Spectral", 14, 15.68f},
      {Typeface::Classic, "sample-Gentium", 14, 15.4f},
      {Typeface::Classic, "sample-Grenze", 14, 15.4f},
      {Typeface::Classic, "sample-Texturina", 14, 14.84f},
  };
  for (float scale : {1.0f, 1.5f}) {
    for (const Row& r : rows) {
      const std::string what =
          fmt::format("{} {} {} pt at scale {}", typeface_display_name(r.typeface), r.family, r.size, scale);
      FontBook book;
      ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
      book.set_pixel_scale(scale);
      book.apply_typeface(r.typeface);
      book.font(r.family, r.size);
      book.rebuild_if_needed(atlas);
      const ImFont* font = book.font(r.family, r.size);
      ASSERT_NE(font, nullptr) << what;
      const FontData& face =
          book.definitions().fonts.at(book.definitions().families.at(std::string(r.family))[0]);
      const EmAndLine m = measured_em(*font, face, scale);
      EXPECT_NEAR(m.em, r.em * scale, 0.65f) << what;
      // The face's ascent and descent at the em asked for, in whole points at every scale.
      const float line = m.line_per_em * r.em;
      EXPECT_GE(font->FontSize, line - 0.01f) << what << ": the line's height";
      EXPECT_LT(font->FontSize, line + 1.0f) << what << ": the line's height";
      EXPECT_EQ(font->FontSize, std::round(font->FontSize)) << what << ": the line's height";
      for (char c : std::string_view("Hgjpqy")) {
        const ImFontGlyph* g = font->FindGlyph(ImWchar(c));
        // A face whose line metrics leave no room (Alegreya's) may reach a pixel past them
        // at an em rounded up.
        EXPECT_GE(g->Y0 * scale, -1.5f) << what << " " << c;
        EXPECT_LE(g->Y1 * scale, font->FontSize * scale + 1.5f) << what << " " << c;
      }
    }
  }
}

TEST_F(ImGuiContextFixture, EveryTypefaceFamilyRendersItsOwnGlyphs) {
  FontBook book;
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  book.apply_typeface(Typeface::Classic);
  for (Typeface t : ALL_TYPEFACES) book.font(sample(t), 18);
  ASSERT_TRUE(book.rebuild_if_needed(atlas));
  std::set<std::size_t> shapes;
  for (Typeface t : ALL_TYPEFACES) {
    ImFont* font = book.font(sample(t), 18);
    ASSERT_NE(font, nullptr) << sample(t);
    const ImFontGlyph* g = font->FindGlyphNoFallback('R');
    ASSERT_NE(g, nullptr) << sample(t);
    EXPECT_TRUE(has_ink(atlas, g)) << sample(t);
    shapes.insert(glyph_hash(atlas, g));
    // Letters of names beyond Latin-1 come from the fallback face.
    EXPECT_NE(font->FindGlyphNoFallback(0x0141), nullptr) << sample(t) << " lacks Ł";
  }
  EXPECT_EQ(shapes.size(), ALL_TYPEFACES.size()) << "two typefaces drew the same R";

  // The current typeface's text families all render too, each in its own face.
  for (Typeface t : ALL_TYPEFACES) {
    book.apply_typeface(t);
    for (std::string_view family : {PROPORTIONAL, MEDIUM, SEMIBOLD, DISPLAY, DISPLAY_BOLD, BRAND})
      book.font(family, 14);
    book.rebuild_if_needed(atlas);
    for (std::string_view family : {PROPORTIONAL, MEDIUM, SEMIBOLD, DISPLAY, DISPLAY_BOLD, BRAND}) {
      ImFont* font = book.font(family, 14);
      ASSERT_NE(font, nullptr);
      const ImFontGlyph* g = font->FindGlyphNoFallback('a');
      ASSERT_NE(g, nullptr) << typeface_display_name(t) << " " << family;
      EXPECT_TRUE(has_ink(atlas, g)) << typeface_display_name(t) << " " << family;
    }
    EXPECT_FALSE(book.needs_rebuild());
  }
}

// A session that goes through every page, list and dialog asks for some sixty faces and sizes
// (the lettering list's sample of each typeface among them): each is baked at its own size, and
// none stands in for another (a tile's glyph drawn at a neighbour's size, half as big, and the
// Wardrobe's strip laid out with the wrong text heights).
TEST_F(ImGuiContextFixture, ASessionsFacesAndSizesAreAllBaked) {
  FontBook book;
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  book.apply_typeface(Typeface::Classic);
  std::vector<std::pair<std::string_view, float>> asked;
  for (std::string_view family : {PROPORTIONAL, MEDIUM, SEMIBOLD})
    for (float size : {9.0f, 10.0f, 10.5f, 11.5f, 12.0f, 12.5f, 13.0f, 13.5f, 14.0f, 14.5f, 15.0f, 16.0f})
      asked.emplace_back(family, size);
  for (float size : {12.0f, 13.0f, 14.0f, 15.0f, 16.0f, 17.0f, 19.0f, 20.0f, 34.0f})
    asked.emplace_back(ICONS, size);
  for (float size : {13.5f, 20.0f, 24.0f, 26.0f}) asked.emplace_back(DISPLAY, size);
  for (float size : {19.0f, 22.0f}) asked.emplace_back(DISPLAY_BOLD, size);
  for (float size : {16.0f, 17.0f, 24.0f}) asked.emplace_back(BRAND, size);
  asked.emplace_back(MONOSPACE, 13);
  std::vector<std::string> samples;
  for (Typeface t : ALL_TYPEFACES) samples.push_back(sample(t));
  for (const std::string& family : samples) asked.emplace_back(family, 14);
  ASSERT_GT(asked.size(), 60u);
  for (const auto& [family, size] : asked) book.font(family, size);
  book.rebuild_if_needed(atlas);
  std::set<ImFont*> fonts;
  for (const auto& [family, size] : asked) fonts.insert(book.font(family, size));
  EXPECT_EQ(fonts.size(), asked.size()) << "a face and size served by another";
  EXPECT_FLOAT_EQ(book.font(ICONS, 34)->FontSize, 34.0f);
}

// A character no built-in font has (a check mark or a Cyrillic letter in a skin's name) is
// drawn from a system font that has it, in every text family, from the next build on; the
// characters the built-in fonts have, and one already looked for, ask for no build.
TEST_F(ImGuiContextFixture, CharactersTheTypefaceLacksComeFromASystemFont) {
  if (!system_font_for(0x2713) || !system_font_for(0x0416)) GTEST_SKIP() << "no system font has them";
  FontBook book;
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  book.apply_typeface(Typeface::Classic);
  book.rebuild_if_needed(atlas);
  EXPECT_EQ(book.font(PROPORTIONAL, 14)->FindGlyphNoFallback(0x2713), nullptr);
  book.want_characters("Ada \u0141ucja \u00E9t\u00E9 \u2014 \u20AC5");
  EXPECT_FALSE(book.needs_rebuild()) << "the built-in fonts have these";
  book.want_characters("\u0416\u0443\u043A \u2713");
  ASSERT_TRUE(book.needs_rebuild());
  book.rebuild_if_needed(atlas);
  for (std::string_view family : {PROPORTIONAL, MEDIUM, SEMIBOLD, DISPLAY, BRAND}) {
    ImFont* font = book.font(family, 14);
    for (ImWchar c : {ImWchar(0x2713), ImWchar(0x0416), ImWchar(0x043A)}) {
      const ImFontGlyph* g = font->FindGlyphNoFallback(c);
      ASSERT_NE(g, nullptr) << family << " U+" << std::hex << c;
      EXPECT_TRUE(has_ink(atlas, g)) << family << " U+" << std::hex << c;
      // At the text's size: within its line.
      EXPECT_LE(g->Y1 - g->Y0, font->FontSize + 1) << family << " U+" << std::hex << c;
    }
  }
  EXPECT_EQ(book.font(ICONS, 15)->FindGlyphNoFallback(0x2713), nullptr) << "icons stay icons";
  book.rebuild_if_needed(atlas);  // the sizes asked for above
  book.want_characters("\u2713\u0416");
  EXPECT_FALSE(book.needs_rebuild()) << "looked for once";
  // One no font has is looked for once too; an icon's private code point never.
  book.want_characters("\u0378");
  ASSERT_TRUE(book.needs_rebuild());
  book.rebuild_if_needed(atlas);
  book.want_characters("\u0378\uE000");
  EXPECT_FALSE(book.needs_rebuild());
}

TEST_F(ImGuiContextFixture, IconsComeOnlyFromTheIconFont) {
  FontBook book;
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  book.apply_typeface(Typeface::Classic);
  book.rebuild_if_needed(atlas);
  ImFont* icons = book.font(ICONS, 15);
  ASSERT_NE(icons, nullptr);
  for (const IconGlyph& g : ICON_GLYPHS) {
    const ImFontGlyph* glyph = icons->FindGlyphNoFallback(ImWchar(g.code));
    ASSERT_NE(glyph, nullptr) << g.name;
    EXPECT_TRUE(has_ink(atlas, glyph)) << g.name;
  }
  EXPECT_EQ(icons->FindGlyphNoFallback('A'), nullptr) << "a letter must not come from another font";
  // A code point the icon font lacks shows the replacement glyph, never some other icon.
  for (ImWchar missing : {ImWchar('A'), ImWchar(0xE001)}) {
    const ImFontGlyph* shown = icons->FindGlyph(missing);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->Codepoint, 0xFFFDu) << "U+" << std::hex << missing << " drew U+" << shown->Codepoint;
    EXPECT_TRUE(has_ink(atlas, shown));
  }
  // A size nobody asked for yet is baked on the next rebuild; meanwhile the nearest stands in.
  ImFont* near = book.font(ICONS, 14);
  EXPECT_EQ(near, icons);
  EXPECT_TRUE(book.needs_rebuild());
  book.rebuild_if_needed(atlas);
  EXPECT_FLOAT_EQ(book.font(ICONS, 14)->FontSize, 14.0f);

  // Sizes asked for frame after frame (an animation) stop growing the atlas at some point:
  // past the cap a new size asks for no rebuild. (One rebuild for all of them keeps this
  // test quick on a loaded machine; the cap does not depend on when the atlas is built.)
  for (int i = 0; i < 300; ++i) book.font(ICONS, 6.0f + float(i) * 0.5f);
  EXPECT_TRUE(book.rebuild_if_needed(atlas));
  EXPECT_FALSE(book.needs_rebuild());
  book.font(ICONS, 211.5f);
  EXPECT_FALSE(book.needs_rebuild());
  EXPECT_NE(book.font(PROPORTIONAL, 300.0f), nullptr);
}

// The embedded files themselves name their family and weight: the table is checked
// against the fonts, not against the keys that pick them.
TEST(Typefaces, EveryFontIsTheFamilyAndWeightOfTheTable) {
  struct Face {
    const char* family;
    int weight;
  };
  struct Row {
    Typeface typeface;
    Face text, medium, semibold, display, display_bold;
    float text_scale, display_scale;
  } rows[] = {
      // clang-format off
      {Typeface::Classic, {"Inter", 400}, {"Inter", 500}, {"Inter", 600}, {"Cinzel", 600}, {"Cinzel", 700},
       1.00f, 1.00f},
      {Typeface::Alegreya, {"Alegreya Sans", 400}, {"Alegreya Sans", 500}, {"Alegreya Sans", 700},
       {"Alegreya SC", 700}, {"Alegreya SC", 800}, 1.12f, 1.08f},
      {Typeface::Faustina, {"Faustina", 400}, {"Faustina", 500}, {"Faustina", 600}, {"Spectral SC", 600},
       {"Spectral SC", 700}, 1.06f, 1.00f},
      {Typeface::Spectral, {"Spectral", 400}, {"Spectral", 500}, {"Spectral", 600}, {"Spectral SC", 600},
       {"Spectral SC", 700}, 1.12f, 1.00f},
      {Typeface::Vollkorn, {"Vollkorn", 400}, {"Vollkorn", 500}, {"Vollkorn", 600}, {"Vollkorn SC", 600},
       {"Vollkorn SC", 700}, 1.10f, 1.00f},
      {Typeface::Texturina, {"Texturina", 400}, {"Texturina", 500}, {"Texturina", 600}, {"Texturina", 600},
       {"Texturina", 700}, 1.06f, 1.04f},
      {Typeface::Fell, {"Crimson Pro", 400}, {"Crimson Pro", 500}, {"Crimson Pro", 600},
       {"IM FELL English SC", 400}, {"IM FELL English SC", 400}, 1.14f, 1.06f},
      {Typeface::Grenze, {"Grenze", 400}, {"Grenze", 500}, {"Grenze", 600}, {"Grenze Gotisch", 600},
       {"Grenze Gotisch", 700}, 1.10f, 1.10f},
      {Typeface::Cabin, {"Cabin", 400}, {"Cabin", 500}, {"Cabin", 600}, {"Marcellus SC", 400},
       {"Marcellus SC", 400}, 1.06f, 1.00f},
      {Typeface::Gentium, {"Gentium Book Plus", 400}, {"Gentium Book Plus", 400}, {"Gentium Book Plus", 700},
       {"Cormorant SC", 600}, {"Cormorant SC", 700}, 1.10f, 1.12f},
      // clang-format on
  };
  FT_Library ft = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&ft), 0);
  auto check = [&](const FontData& data, Face want, const std::string& what) {
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(ft, data.bytes.data(), FT_Long(data.bytes.size()), 0, &face), 0) << what;
    std::string family = face->family_name != nullptr ? face->family_name : "";
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // Variable fonts' instances name the family with a style after it ("Faustina Light").
    EXPECT_TRUE(family == want.family || family.starts_with(std::string(want.family) + " "))
        << what << " is " << family;
    // ... but a small-caps face is never taken for its family's plain one.
    EXPECT_EQ(family.find(" SC") != std::string::npos,
              std::string(want.family).find(" SC") != std::string::npos)
        << what << " is " << family;
    ASSERT_NE(os2, nullptr) << what;
    EXPECT_EQ(os2->usWeightClass, want.weight) << what << " is " << family;
    FT_Done_Face(face);
  };
  for (const Row& r : rows) {
    std::string name(typeface_display_name(r.typeface));
    FontDefinitions d = typeface_definitions(r.typeface);
    check(d.fonts.at("text"), r.text, name + " text");
    check(d.fonts.at("text-medium"), r.medium, name + " text-medium");
    check(d.fonts.at("text-semibold"), r.semibold, name + " text-semibold");
    check(d.fonts.at("display"), r.display, name + " display");
    check(d.fonts.at("display-bold"), r.display_bold, name + " display-bold");
    check(d.fonts.at(sample(r.typeface)), r.medium, name + " sample");
    for (const char* text : {"text", "text-medium", "text-semibold"})
      EXPECT_FLOAT_EQ(d.fonts.at(text).scale, r.text_scale) << name << " " << text;
    for (const char* display : {"display", "display-bold"})
      EXPECT_FLOAT_EQ(d.fonts.at(display).scale, r.display_scale) << name << " " << display;
    check(d.fonts.at("brand"), {"Prata", 400}, name + " brand");
    check(d.fonts.at("inter-ext"), {"Inter", 400}, name + " inter-ext");
  }
  FT_Done_FreeType(ft);
}

TEST(IconFont, PinnedCodePointsMatchTheFontAndItsList) {
  std::ifstream in(LUCIDE_INFO_JSON);
  ASSERT_TRUE(in) << LUCIDE_INFO_JSON;
  nlohmann::json info = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(info.is_discarded());

  FT_Library ft = nullptr;
  FT_Face face = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&ft), 0);
  auto bytes = embedded_asset("lucide");
  ASSERT_EQ(FT_New_Memory_Face(ft, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
  EXPECT_EQ(face->num_glyphs, 1539) << "not the pinned icon font";
  for (const IconGlyph& g : ICON_GLYPHS) {
    ASSERT_TRUE(info.contains(std::string(g.name))) << g.name;
    std::string code = info[std::string(g.name)]["encodedCode"].get<std::string>();
    EXPECT_EQ(std::stoul(code.substr(1), nullptr, 16), std::uint32_t(g.code)) << g.name;
    EXPECT_NE(FT_Get_Char_Index(face, FT_ULong(g.code)), 0u) << g.name;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(ft);
}

}  // namespace
}  // namespace loader::app::host
