/*
 * Tests how cape PNG bytes become a 64 x 32 RGBA atlas and how the cape library stores them.
 * normalize_cape_png returns 64 x 32 pictures unchanged, samples one pixel per block from HD 2:1
 * pictures, places legacy 22 x 17 capes at the top left over transparency, and rejects wrong
 * sizes, oversized files and invisible capes. Canvas builds test pictures pixel by pixel, and at
 * reads the resulting atlas. The CapeLibrary tests add, import, select and delete capes under
 * capes/ with library.json. They show that a failed save leaves no picture behind, and that a
 * damaged library file is kept while every edit is refused.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/digest.hpp"
#include "support/temp_dir.hpp"
#include "wardrobe/capes.hpp"
#include "wardrobe/png.hpp"
#include "wardrobe/png_maker.hpp"

namespace fs = std::filesystem;
using namespace loader::wardrobe;
using loader::testing::pad_png_to;
using loader::testing::read_text;
using loader::testing::rgba_png;
using loader::testing::solid_png;
using loader::testing::TempDir;
using loader::testing::write_text;

namespace {

const std::string SIZE_TEXT =
    "Cape PNGs must be 64 x 32, an HD 2:1 atlas up to 1024 x 512, or legacy 22 x 17.";
const std::string INVISIBLE =
    "This cape's front and back are fully transparent. Choose a cape atlas with a visible design.";

// RGBA pixels in row-major order, four bytes each. Every pixel starts as transparent black.
struct Canvas {
  std::uint32_t w, h;
  std::vector<std::uint8_t> px;
  Canvas(std::uint32_t w_, std::uint32_t h_) : w(w_), h(h_), px(std::size_t(w_) * h_ * 4, 0) {}
  void set(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // Offset is (y * w + x) * 4. For example, (2, 1) on a 22-wide canvas is (22 + 2) * 4 = 96.
    auto* p = &px[(std::size_t(y) * w + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
  }
  std::string png() const { return rgba_png(w, h, px); }
};

// Reads a pixel from a normalised atlas, whose rows are always 64 pixels wide.
const std::uint8_t* at(const CapeAtlas& a, std::uint32_t x, std::uint32_t y) {
  return &a.pixels[(y * 64 + x) * 4];
}

}  // namespace

TEST(CapePng, PlainAtlasComesBackPixelForPixel) {
  Canvas c(64, 32);
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 64; ++x)
      c.set(x, y, std::uint8_t(x * 4), std::uint8_t(y * 8), 7, std::uint8_t(x + y));
  auto atlas = normalize_cape_png(c.png());
  ASSERT_TRUE(atlas) << atlas.error();
  EXPECT_TRUE(std::equal(c.px.begin(), c.px.end(), atlas->pixels.begin()));
}

TEST(CapePng, HdAtlasesTakeTheCentrePixelOfEachBlock) {
  struct Case {
    std::uint32_t w;
    std::uint32_t block;   // source pixels per output pixel
    std::uint32_t offset;  // which pixel of the block is sampled
  };
  // block is width / 64, and the sampled offset is block / 2. For 192 wide, block 3 samples offset
  // 1, which shows non-power-of-two 2:1 sizes are accepted.
  for (Case k : {Case{128, 2, 1}, Case{1024, 16, 8}, Case{192, 3, 1}}) {
    Canvas c(k.w, k.w / 2);
    // Only the sampled pixels hold the design; the rest is noise that must not leak in.
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        // Only the sampled pixel of each block carries the design. Output pixel (x, y) then reads
        // red x*3 and green y*7, because source x / block equals the output x.
        bool sampled = x % k.block == k.offset && y % k.block == k.offset;
        if (sampled)
          c.set(x, y, std::uint8_t(x / k.block * 3), std::uint8_t(y / k.block * 7), 200, 255);
        else
          c.set(x, y, 1, 1, 1, 9);
      }
    auto atlas = normalize_cape_png(c.png());
    ASSERT_TRUE(atlas) << k.w << ": " << atlas.error();
    for (std::uint32_t y = 0; y < 32; ++y)
      for (std::uint32_t x = 0; x < 64; ++x) {
        const auto* p = at(*atlas, x, y);
        ASSERT_EQ(p[0], x * 3) << k.w << " at " << x << "," << y;
        ASSERT_EQ(p[1], y * 7) << k.w << " at " << x << "," << y;
        ASSERT_EQ(p[3], 255) << k.w << " at " << x << "," << y;
      }
  }
  // A design drawn only on even pixels of a 128 x 64 picture is lost.
  Canvas even(128, 64);
  for (std::uint32_t y = 0; y < 64; y += 2)
    for (std::uint32_t x = 0; x < 128; x += 2) even.set(x, y, 255, 0, 0, 255);
  EXPECT_EQ(normalize_cape_png(even.png()).error(), INVISIBLE);
}

TEST(CapePng, LegacyCapeLandsTopLeftOverTransparency) {
  Canvas c(22, 17);
  for (std::uint32_t y = 0; y < 17; ++y)
    for (std::uint32_t x = 0; x < 22; ++x) c.set(x, y, 200, 100, 50, 255);
  // Pixels with alpha 0, 128 and 1 show that blending keeps alpha exactly while colour may round
  // down by one.
  c.set(0, 0, 0, 0, 0, 0);
  c.set(1, 1, 255, 255, 255, 128);
  c.set(2, 1, 10, 20, 30, 1);
  auto atlas = normalize_cape_png(c.png());
  ASSERT_TRUE(atlas) << atlas.error();
  EXPECT_EQ(at(*atlas, 5, 5)[0], 200);
  EXPECT_EQ(at(*atlas, 5, 5)[3], 255);
  EXPECT_EQ(at(*atlas, 0, 0)[3], 0);
  // Partly transparent pixels keep their alpha; a colour may come out one step lower.
  EXPECT_EQ(at(*atlas, 1, 1)[3], 128);
  EXPECT_GE(at(*atlas, 1, 1)[0], 254);
  EXPECT_EQ(at(*atlas, 2, 1)[3], 1);
  EXPECT_NEAR(at(*atlas, 2, 1)[2], 30, 1);
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      // Everything outside the 22 x 17 source area must be fully transparent.
      if (x >= 22 || y >= 17) {
        ASSERT_EQ(at(*atlas, x, y)[3], 0) << x << "," << y;
      }
    }

  // Every alpha survives the blend over the transparent canvas unchanged.
  Canvas alphas(22, 17);
  // 256 pixels fill rows 0 to 11 of the 22-wide canvas, one alpha value each. Green 77 may come
  // out as 76 after blending.
  for (std::uint32_t a = 0; a < 256; ++a) alphas.set(a % 22, a / 22, 255, 77, 1, std::uint8_t(a));
  auto blended = normalize_cape_png(alphas.png());
  ASSERT_TRUE(blended) << blended.error();
  for (std::uint32_t a = 0; a < 256; ++a) {
    const auto* p = at(*blended, a % 22, a / 22);
    EXPECT_EQ(p[3], a);
    if (a > 0) {
      EXPECT_GE(p[1], 76) << a;
    }
  }
}

TEST(CapePng, SizesAndVisibility) {
  // A single faint pixel (alpha 1) on an otherwise transparent 64 x 32 atlas checks which areas
  // count as visible.
  auto one_pixel = [](std::uint32_t x, std::uint32_t y) {
    Canvas c(64, 32);
    c.set(x, y, 9, 9, 9, 1);
    return c.png();
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // empty: accepted
  };
  // Accepted sizes are 64 x 32, 2:1 up to 1024 x 512 (100 x 50 included), and 22 x 17. Byte counts
  // above 1,048,576 are rejected with the size message. Visibility ignores column 0, column 11,
  // columns from 22 on, row 0 and row 17.
  const Case cases[] = {
      {"1024 x 512", solid_png(1024, 512, 1, 2, 3, 255), ""},
      {"100 x 50", solid_png(100, 50, 1, 2, 3, 255), ""},
      {"1026 x 513", solid_png(1026, 513, 1, 2, 3, 255), SIZE_TEXT},
      {"64 x 33", solid_png(64, 33, 1, 2, 3, 255), SIZE_TEXT},
      {"62 x 31", solid_png(62, 31, 1, 2, 3, 255), SIZE_TEXT},
      {"22 x 18", solid_png(22, 18, 1, 2, 3, 255), SIZE_TEXT},
      {"not a PNG", "hello", "Choose a valid cape PNG."},
      {"over 1 MiB", std::string(1'048'577, 'x'), "Choose a cape PNG smaller than 1 MB."},
      {"visible at (1, 1)", one_pixel(1, 1), ""},
      {"visible at (21, 16)", one_pixel(21, 16), ""},
      {"visible at (12, 5)", one_pixel(12, 5), ""},
      {"only column 0", one_pixel(0, 5), INVISIBLE},
      {"only column 11", one_pixel(11, 5), INVISIBLE},
      {"only row 0", one_pixel(5, 0), INVISIBLE},
      {"only row 17", one_pixel(5, 17), INVISIBLE},
      {"only column 22", one_pixel(22, 5), INVISIBLE},
  };
  for (const Case& c : cases) {
    auto atlas = normalize_cape_png(c.bytes);
    // An empty string stands for acceptance, matching the empty error in the table.
    std::string got = atlas ? std::string() : atlas.error();
    EXPECT_EQ(got, c.error) << c.what;
  }
  // Exactly 1,048,576 bytes pass, both as bytes and when read from a file.
  std::string exact = pad_png_to(solid_png(64, 32, 1, 2, 3, 255), 1'048'576);
  EXPECT_TRUE(normalize_cape_png(exact));
  TempDir dir;
  write_text(dir / "exact.png", exact);
  EXPECT_TRUE(read_cape_file(dir / "exact.png"));
}

TEST(CapeLibraryEdits, AddImportSelectDelete) {
  TempDir data;
  CapeLibrary lib;
  auto atlas = normalize_cape_png(solid_png(64, 32, 5, 5, 5, 255));
  ASSERT_TRUE(atlas);
  // A blank name becomes "My cape". The id is the sha256 of the stored PNG file.
  auto id = add_cape(lib, data.path(), "  ", *atlas);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, loader::core::sha256_hex(read_text(data / ("capes/" + *id + ".png"))));
  EXPECT_EQ(lib.capes.at(0).name, "My cape");
  // Adding the same atlas again returns the existing id. No entry is added and the first name is
  // kept.
  EXPECT_EQ(add_cape(lib, data.path(), "Other", *atlas), *id);
  EXPECT_EQ(lib.capes.size(), 1u);
  EXPECT_EQ(lib.capes[0].name, "My cape");

  write_text(data / "in/.hidden", solid_png(128, 64, 1, 2, 3, 255));
  // A dot-file keeps its whole name, and the 128 x 64 source is stored downsampled to 64 x 32.
  auto hidden = import_cape_file(lib, data.path(), data / "in/.hidden");
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_EQ(lib.capes.at(1).name, ".hidden");
  // Stored as the 64 x 32 atlas.
  auto stored = decode_png_rgba(*load_cape(data.path(), *hidden));
  EXPECT_EQ(stored->width, 64u);
  EXPECT_EQ(stored->height, 32u);

  // An id not in the library is "not found", while a malformed id is "invalid". These are two
  // separate checks.
  EXPECT_EQ(select_cape(lib, data.path(), std::string(64, 'e')).error(), "Cape not found.");
  EXPECT_EQ(load_cape(data.path(), "x").error(), "Invalid cape ID.");
  // Selecting saves the library, so reloading it gives the same capes and selection.
  ASSERT_TRUE(select_cape(lib, data.path(), *hidden));
  auto back = load_cape_library(data.path());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->capes, lib.capes);
  EXPECT_EQ(back->selected, *hidden);

  // Deleting the selected cape clears the selection and removes its PNG. The saved JSON uses
  // two-space indentation with "selected": null.
  ASSERT_TRUE(delete_cape(lib, data.path(), *hidden));
  EXPECT_FALSE(lib.selected);
  EXPECT_FALSE(fs::exists(data / ("capes/" + *hidden + ".png")));
  EXPECT_EQ(read_text(data / "capes/library.json"),
            "{\n  \"capes\": [\n    {\n      \"id\": \"" + *id +
                "\",\n      \"name\": \"My cape\"\n    }\n  ],\n  \"selected\": null\n}");
}

TEST(CapeFiles, ALinkIsFollowedToARegularFileOnly) {
  TempDir dir;
  write_text(dir / "cape.png", solid_png(64, 32, 9, 8, 7, 255));
  fs::create_directory(dir / "folder.png");
  fs::create_symlink(dir / "cape.png", dir / "chosen.png");
  fs::create_symlink(dir / "folder.png", dir / "to-folder.png");
  // A link to a regular file reads like the file itself. The imported name comes from the link,
  // "chosen". The data folder does not exist yet.
  EXPECT_EQ(read_cape_file(dir / "chosen.png"), read_cape_file(dir / "cape.png"));
  CapeLibrary lib;
  auto id = import_cape_file(lib, dir / "data", dir / "chosen.png");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(lib.capes.at(0).name, "chosen");
  // A link to a directory is refused even though its name ends in .png.
  EXPECT_FALSE(read_cape_file(dir / "to-folder.png"));
}

TEST(CapeLibraryEdits, FailedSaveLeavesNoPictureBehind) {
  TempDir data;
  CapeLibrary lib;
  // A directory at library.json.tmp blocks the save's temporary file. The failed add must then
  // roll back both the entry and the PNG.
  fs::create_directories(data / "capes/library.json.tmp");
  auto atlas = normalize_cape_png(solid_png(64, 32, 5, 5, 5, 255));
  auto id = add_cape(lib, data.path(), "x", *atlas);
  ASSERT_FALSE(id);
  EXPECT_TRUE(lib.capes.empty());
  for (const auto& e : fs::directory_iterator(data / "capes"))
    EXPECT_NE(e.path().extension(), ".png") << e.path();
}

TEST(CapeLibraryFile, DamagedLibraryIsKeptAndEditsRefused) {
  const std::string a(64, 'a');
  struct Case {
    std::string text;
    std::string prefix;
  };
  const std::string unreadable = "Cape library could not be read; your files have been kept: ";
  const std::string damaged = "The cape library is damaged. Its files have been kept.";
  // Missing fields, duplicate keys and broken JSON give the "could not be read" prefix plus
  // detail. A selection of an unknown id, or an id like "../x", gives "damaged".
  const Case cases[] = {
      {"{\"capes\": [{\"id\": \"" + a + "\"}]}", unreadable},
      {"{\"capes\": [], \"capes\": []}", unreadable},
      {"[", unreadable},
      {"{\"capes\": [], \"selected\": \"" + a + "\"}", damaged},
      {"{\"capes\": [{\"id\": \"../x\", \"name\": \"n\"}]}", damaged},
  };
  for (const Case& c : cases) {
    TempDir data;
    write_text(data / "capes/library.json", c.text);
    auto lib = load_cape_library(data.path());
    ASSERT_FALSE(lib) << c.text;
    EXPECT_EQ(lib.error().substr(0, c.prefix.size()), c.prefix) << lib.error();
    // The held library refuses add, select and save alike. library.json keeps its exact text, and
    // no cape PNG is written.
    CapeLibrary held = held_cape_library(data.path());
    auto atlas = normalize_cape_png(solid_png(64, 32, 5, 5, 5, 255));
    EXPECT_FALSE(add_cape(held, data.path(), "x", *atlas));
    EXPECT_FALSE(select_cape(held, data.path(), std::nullopt));
    CapeLibrary copy = clone_capes(held);
    EXPECT_FALSE(save_cape_library(data.path(), copy));
    EXPECT_EQ(read_text(data / "capes/library.json"), c.text);
    EXPECT_FALSE(fs::exists(data / "capes" / (a + ".png")));
  }
}
