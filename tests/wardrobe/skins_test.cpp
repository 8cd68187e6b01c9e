#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/digest.hpp"
#include "support/temp_dir.hpp"
#include "wardrobe/png.hpp"
#include "wardrobe/png_maker.hpp"
#include "wardrobe/skins.hpp"

namespace fs = std::filesystem;
using namespace loader::wardrobe;
using loader::testing::make_png;
using loader::testing::PngSpec;
using loader::testing::read_text;
using loader::testing::solid_png;
using loader::testing::TempDir;
using loader::testing::write_text;

namespace {

const std::string SIZE_TEXT = "Skin PNGs must be 64 \u00d7 64 or 64 \u00d7 32 pixels.";

std::string skin_png(std::uint8_t shade = 10, std::uint32_t height = 64) {
  return solid_png(64, height, shade, 20, 30, 255);
}

// A spec whose every pixel has the same samples.
PngSpec uniform(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type,
                std::vector<std::uint16_t> px, bool interlaced = false) {
  PngSpec s{w, h, depth, type, interlaced, {}, {}, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) s.samples.insert(s.samples.end(), px.begin(), px.end());
  return s;
}

std::string first_pixel(const RgbaPicture& p) {
  return std::to_string(p.pixels[0]) + "," + std::to_string(p.pixels[1]) + "," + std::to_string(p.pixels[2]) +
         "," + std::to_string(p.pixels[3]);
}

}  // namespace

TEST(SkinPng, EveryColourTypeAndDepthBecomesRgba8) {
  struct Case {
    const char* what;
    PngSpec spec;
    std::string rgba;
  };
  PngSpec palette = uniform(64, 64, 4, 3, {1});
  palette.palette = std::string("\x00\x00\x00\x0a\x14\x1e", 6);
  palette.trns = std::string("\xff\x80", 2);
  PngSpec pal8 = uniform(64, 32, 8, 3, {0});
  pal8.palette = std::string("\x01\x02\x03", 3);
  const Case cases[] = {
      {"grey 1-bit", uniform(64, 64, 1, 0, {1}), "255,255,255,255"},
      {"grey 2-bit", uniform(64, 64, 2, 0, {1}), "85,85,85,255"},
      {"grey 8-bit", uniform(64, 64, 8, 0, {77}), "77,77,77,255"},
      {"grey 16-bit", uniform(64, 64, 16, 0, {0x4d00}), "77,77,77,255"},
      {"grey+alpha 8-bit", uniform(64, 64, 8, 4, {9, 100}), "9,9,9,100"},
      {"RGB 8-bit", uniform(64, 64, 8, 2, {1, 2, 3}), "1,2,3,255"},
      {"RGB 16-bit", uniform(64, 64, 16, 2, {0x1000, 0x2000, 0xff00}), "16,32,255,255"},
      {"RGBA 16-bit", uniform(64, 64, 16, 6, {0x1000, 0x2000, 0x3000, 0x8000}), "16,32,48,128"},
      {"palette 4-bit with transparency", palette, "10,20,30,128"},
      {"palette 8-bit, 64 x 32", pal8, "1,2,3,255"},
      {"interlaced RGBA", uniform(64, 64, 8, 6, {5, 6, 7, 8}, true), "5,6,7,8"},
  };
  for (const Case& c : cases) {
    auto picture = normalize_skin_png(make_png(c.spec));
    ASSERT_TRUE(picture) << c.what << ": " << picture.error();
    EXPECT_EQ(picture->width, 64u) << c.what;
    EXPECT_EQ(picture->height, c.spec.height) << c.what;
    EXPECT_EQ(picture->pixels.size(), 64u * c.spec.height * 4) << c.what;
    EXPECT_EQ(first_pixel(*picture), c.rgba) << c.what;
  }
}

TEST(SkinPng, InterlacedPictureKeepsEveryPixelInPlace) {
  PngSpec spec{64, 64, 8, 6, true, {}, {}, {}};
  for (std::uint32_t i = 0; i < 64 * 64; ++i)
    spec.samples.insert(spec.samples.end(), {std::uint16_t(i % 251), std::uint16_t(i / 64), 0, 255});
  auto picture = normalize_skin_png(make_png(spec));
  ASSERT_TRUE(picture) << picture.error();
  for (std::uint32_t i = 0; i < 64 * 64; ++i) {
    ASSERT_EQ(picture->pixels[i * 4], i % 251) << i;
    ASSERT_EQ(picture->pixels[i * 4 + 1], i / 64) << i;
  }
}

TEST(SkinPng, HostileAndWrongFilesGetTheirText) {
  std::string good = skin_png();
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 20] ^= 0x01;  // inside the last image chunk or its checksum
  std::string lying = make_png(uniform(64, 64, 8, 6, {1, 2, 3, 4}));
  // A header that says 64 x 64 over the pixels of a 64 x 32 picture.
  std::string short_data = skin_png(10, 32);
  short_data[8 + 8 + 7] = 64;
  {
    // Fix the header checksum so that only the data lies.
    std::string ihdr = short_data.substr(8 + 8, 13);
    std::string fixed = loader::testing::png_chunk("IHDR", ihdr);
    short_data.replace(8, fixed.size(), fixed);
  }
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;  // empty: the decoder's own text, whatever it is
  };
  const Case cases[] = {
      {"not a PNG", "GIF89a not a png at all", "Choose a valid PNG skin file."},
      {"empty", "", "Choose a valid PNG skin file."},
      {"cut inside the header", good.substr(0, 20), "Choose a valid PNG skin file."},
      {"128 x 64", solid_png(128, 64, 1, 1, 1, 255), SIZE_TEXT},
      {"1 x 100000", make_png(uniform(1, 100000, 1, 0, {0})), SIZE_TEXT},
      {"64 x 48", solid_png(64, 48, 1, 1, 1, 255), SIZE_TEXT},
      {"over 256 KiB", std::string(262'145, 'x'), "Choose a skin PNG smaller than 256 KB."},
      {"cut in the pixels", good.substr(0, good.size() - 30), ""},
      {"bad checksum", bad_crc, ""},
      {"header lies about the height", short_data, ""},
  };
  for (const Case& c : cases) {
    auto picture = normalize_skin_png(c.bytes);
    ASSERT_FALSE(picture) << c.what;
    std::string expected = c.text.empty() ? picture.error() : c.text;
    EXPECT_EQ(picture.error(), expected) << c.what;
    EXPECT_FALSE(picture.error().empty()) << c.what;
  }
}

TEST(SkinPng, SizeLimitIsInclusive) {
  std::string exact = loader::testing::pad_png_to(skin_png(), 262'144);
  ASSERT_EQ(exact.size(), 262'144u);
  EXPECT_TRUE(normalize_skin_png(exact));
  std::string over = loader::testing::pad_png_to(skin_png(), 262'145);
  EXPECT_EQ(normalize_skin_png(over).error(), "Choose a skin PNG smaller than 256 KB.");

  TempDir dir;
  write_text(dir / "exact.png", exact);
  write_text(dir / "over.png", over);
  EXPECT_TRUE(read_skin_file(dir / "exact.png"));
  EXPECT_EQ(read_skin_file(dir / "over.png").error(), "Choose a skin PNG smaller than 256 KB.");
}

TEST(SkinFiles, LinksAreFollowedToRegularFilesOnly) {
  TempDir dir;
  write_text(dir / "real.png", skin_png());
  write_text(dir / "over.png", loader::testing::pad_png_to(skin_png(), 262'145));
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.png");
  for (const char* target : {"real.png", "over.png", "pipe.png", "folder.png", "missing.png"})
    fs::create_symlink(dir / target, dir / ("link-to-" + std::string(target)));

  // A picture the player picks through a link is the picture it names.
  EXPECT_EQ(read_skin_file(dir / "link-to-real.png"), read_skin_file(dir / "real.png"));
  SkinLibrary library;
  auto id = import_skin_file(library, dir / "data", dir / "link-to-real.png");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(library.skins.at(0).name, "link-to-real");

  EXPECT_EQ(read_skin_file(dir / "link-to-over.png").error(), "Choose a skin PNG smaller than 256 KB.");
  for (const char* refused : {"pipe.png", "link-to-pipe.png", "folder.png", "link-to-folder.png",
                              "missing.png", "link-to-missing.png"})
    EXPECT_FALSE(read_skin_file(dir / refused)) << refused;  // a pipe returns instead of waiting
}

TEST(SkinPath, IdRule) {
  fs::path data = "/d";
  std::string lower(64, 'a');
  std::string upper(64, 'A');
  EXPECT_EQ(skin_path(data, lower), data / "skins" / (lower + ".png"));
  EXPECT_EQ(skin_path(data, upper), data / "skins" / (lower + ".png"));
  EXPECT_FALSE(skin_path(data, std::string(63, 'a')));
  EXPECT_FALSE(skin_path(data, std::string(65, 'a')));
  EXPECT_FALSE(skin_path(data, std::string(62, 'a') + "g0"));
  EXPECT_FALSE(skin_path(data, "../" + std::string(61, 'a')));
  EXPECT_EQ(load_skin(data, "nope").error(), "Invalid skin ID.");
}

TEST(SkinLibraryFile, LoadsWhatItSavesInItsLayout) {
  TempDir data;
  EXPECT_TRUE(load_skin_library(data.path())->skins.empty());  // no folder at all

  SkinLibrary lib;
  lib.skins.push_back({std::string(64, 'a'), "Blue \u00e9", SkinModel::Slim});
  lib.skins.push_back({std::string(64, 'b'), "Red", SkinModel::Classic});
  lib.selected = std::string(64, 'b');
  ASSERT_TRUE(save_skin_library(data.path(), lib));
  std::string text = read_text(data / "skins/library.json");
  EXPECT_EQ(text, "{\n  \"skins\": [\n    {\n      \"id\": \"" + std::string(64, 'a') +
                      "\",\n      \"name\": \"Blue \u00e9\",\n      \"model\": \"slim\"\n    },\n    {\n     "
                      " \"id\": \"" +
                      std::string(64, 'b') +
                      "\",\n      \"name\": \"Red\",\n      \"model\": \"classic\"\n    }\n  ],\n"
                      "  \"selected\": \"" +
                      std::string(64, 'b') + "\"\n}");
  auto back = load_skin_library(data.path());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->skins, lib.skins);
  EXPECT_EQ(back->selected, lib.selected);
  EXPECT_FALSE(fs::exists(data / "skins/library.json.tmp"));

  ASSERT_TRUE(save_skin_library(data.path(), SkinLibrary{}));
  EXPECT_EQ(read_text(data / "skins/library.json"), "{\n  \"skins\": [],\n  \"selected\": null\n}");
}

TEST(SkinLibraryFile, DamagedFilesAreReportedAndLeftAlone) {
  const std::string a(64, 'a');
  struct Case {
    const char* what;
    std::string text;
    std::string prefix;
  };
  const std::string unreadable = "The skin library could not be read: ";
  const std::string damaged = "The saved skin library is damaged; its files have been kept.";
  const Case cases[] = {
      {"empty file", "", unreadable},
      {"cut off", "{\"skins\": [", unreadable},
      {"repeated key", "{\"skins\": [], \"skins\": []}", unreadable},
      {"unknown model", "{\"skins\": [{\"id\": \"" + a + "\", \"name\": \"x\", \"model\": \"wide\"}]}",
       unreadable},
      {"missing name", "{\"skins\": [{\"id\": \"" + a + "\", \"model\": \"slim\"}]}", unreadable},
      {"no skins", "{\"selected\": null}", unreadable},
      {"trailing text", "{\"skins\": []} x", unreadable},
      {"id not hex",
       "{\"skins\": [{\"id\": \"" + std::string(64, 'z') + "\", \"name\": \"x\", \"model\": \"slim\"}]}",
       damaged},
      {"id with ../",
       "{\"skins\": [{\"id\": \"../" + std::string(61, 'a') + "\", \"name\": \"x\", \"model\": \"slim\"}]}",
       damaged},
      {"selected names nothing", "{\"skins\": [], \"selected\": \"" + a + "\"}", damaged},
  };
  for (const Case& c : cases) {
    TempDir data;
    write_text(data / "skins/library.json", c.text);
    auto lib = load_skin_library(data.path());
    ASSERT_FALSE(lib) << c.what;
    EXPECT_EQ(lib.error().substr(0, c.prefix.size()), c.prefix) << c.what << ": " << lib.error();
    if (c.prefix == unreadable) {
      EXPECT_NE(lib.error().find("line"), std::string::npos) << lib.error();
    }

    // The held library refuses every edit, so the damaged file survives.
    SkinLibrary held = held_skin_library(data.path());
    ASSERT_TRUE(held.load_failure);
    write_text(data / "in.png", skin_png());
    EXPECT_FALSE(import_skin_file(held, data.path(), data / "in.png")) << c.what;
    EXPECT_FALSE(select_skin(held, data.path(), std::nullopt)) << c.what;
    EXPECT_FALSE(delete_skin(held, data.path(), a)) << c.what;
    EXPECT_FALSE(rename_skin(held, data.path(), a, "n", SkinModel::Slim)) << c.what;
    EXPECT_EQ(read_text(data / "skins/library.json"), c.text) << c.what;
  }
}

TEST(SkinLibraryFile, UpperCaseIdsAndUnknownKeysLoad) {
  TempDir data;
  const std::string up(64, 'F');
  write_text(data / "skins/library.json", "{\"extra\": 1, \"skins\": [{\"id\": \"" + up +
                                              "\", \"name\": \"x\", \"model\": \"classic\", \"v\": 2}]}");
  auto lib = load_skin_library(data.path());
  ASSERT_TRUE(lib) << lib.error();
  EXPECT_EQ(lib->skins.at(0).id, up);
  EXPECT_FALSE(lib->selected);
}

TEST(SkinLibraryEdits, ImportRenameSelectDelete) {
  TempDir data;
  SkinLibrary lib;
  write_text(data / "picks/My Skin.v2.png", skin_png(1));
  write_text(data / "picks/again.png", skin_png(1));
  write_text(data / "picks/wide.png", skin_png(2, 32));

  auto id = import_skin_file(lib, data.path(), data / "picks/My Skin.v2.png");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, loader::core::sha256_hex(read_text(data / ("skins/" + *id + ".png"))));
  ASSERT_EQ(lib.skins.size(), 1u);
  EXPECT_EQ(lib.skins[0].name, "My Skin.v2");
  EXPECT_EQ(lib.skins[0].model, SkinModel::Classic);
  EXPECT_FALSE(lib.selected);

  // The same picture again: same id, no new entry, the first name stays.
  EXPECT_EQ(import_skin_file(lib, data.path(), data / "picks/again.png"), *id);
  EXPECT_EQ(lib.skins.size(), 1u);
  EXPECT_EQ(lib.skins[0].name, "My Skin.v2");

  auto wide = import_skin_file(lib, data.path(), data / "picks/wide.png");
  ASSERT_TRUE(wide);
  auto stored = normalize_skin_png(*load_skin(data.path(), *wide));
  EXPECT_EQ(stored->height, 32u);

  EXPECT_EQ(rename_skin(lib, data.path(), *id, std::string(65, 'x'), SkinModel::Slim).error(),
            "Give the skin a name between 1 and 64 characters.");
  EXPECT_EQ(rename_skin(lib, data.path(), *id, "   ", SkinModel::Slim).error(),
            "Give the skin a name between 1 and 64 characters.");
  std::string sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four += "\u00e9";
  EXPECT_TRUE(rename_skin(lib, data.path(), *id, " " + sixty_four + "\t", SkinModel::Slim));
  EXPECT_EQ(lib.skins[0].name, sixty_four);
  EXPECT_EQ(lib.skins[0].model, SkinModel::Slim);
  EXPECT_EQ(rename_skin(lib, data.path(), std::string(64, 'c'), "x", SkinModel::Slim).error(),
            "Skin not found.");

  EXPECT_EQ(select_skin(lib, data.path(), std::string(64, 'c')).error(),
            "That skin is no longer in your library.");
  ASSERT_TRUE(select_skin(lib, data.path(), *id));
  EXPECT_EQ(load_skin_library(data.path())->selected, *id);

  // Deleting the worn skin clears the selection and removes its file.
  ASSERT_TRUE(delete_skin(lib, data.path(), *id));
  EXPECT_FALSE(lib.selected);
  EXPECT_FALSE(fs::exists(data / ("skins/" + *id + ".png")));
  EXPECT_TRUE(delete_skin(lib, data.path(), std::string(64, 'c')));
  auto back = load_skin_library(data.path());
  ASSERT_EQ(back->skins.size(), 1u);
  EXPECT_EQ(back->skins[0].id, *wide);

  // A skin whose file went missing cannot be worn; the selection stays as it was.
  fs::remove(data / ("skins/" + *wide + ".png"));
  EXPECT_FALSE(select_skin(lib, data.path(), *wide));
  EXPECT_FALSE(lib.selected);
}

TEST(SkinLibraryEdits, FailedSaveLeavesTheHeldLibraryAsItWas) {
  TempDir data;
  SkinLibrary lib;
  write_text(data / "in.png", skin_png());
  auto id = import_skin_file(lib, data.path(), data / "in.png");
  ASSERT_TRUE(id);
  // A folder where the temporary file must go makes every save fail.
  fs::create_directory(data / "skins/library.json.tmp");
  EXPECT_FALSE(rename_skin(lib, data.path(), *id, "New", SkinModel::Slim));
  EXPECT_EQ(lib.skins[0].model, SkinModel::Classic);
  EXPECT_FALSE(select_skin(lib, data.path(), *id));
  EXPECT_FALSE(lib.selected);
  EXPECT_FALSE(delete_skin(lib, data.path(), *id));
  EXPECT_EQ(lib.skins.size(), 1u);
  EXPECT_TRUE(fs::exists(data / ("skins/" + *id + ".png")));

  // A file where the skins folder should be.
  TempDir other;
  write_text(other / "skins", "not a folder");
  SkinLibrary empty;
  auto failed = import_skin_file(empty, other.path(), data / "in.png");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(empty.skins.empty());
}
