#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <vector>

#include "app/host/pictures.hpp"
#include "app/host/window_effects.hpp"

namespace loader::app::host {
namespace {

RgbaImage solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  RgbaImage img{w, h, {}};
  for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, a});
  return img;
}

TEST(BuiltinPictures, FitWithinTheLargestTextureSide) {
  struct Case {
    int w, h, max, want_w, want_h;
  } cases[] = {
      {2172, 724, 2048, 2048, 683},  // wordmark on a 2048 device
      {1920, 1080, 2048, 1920, 1080}, {1920, 1080, 1024, 1024, 576},
      {2172, 724, 1024, 1024, 341},   {1920, 1080, 0, 1, 1},  // a device reporting 0 counts as 1
      {2172, 724, 1, 1, 1},           {1254, 1254, 256, 256, 256},
  };
  for (const Case& c : cases) {
    auto [w, h] = fit_within(c.w, c.h, c.max);
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h << " within " << c.max;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h << " within " << c.max;
  }
}

// The wordmark is reduced ahead for an ordinary display and taken wider from the stored
// picture for a denser one: twice its widest drawn size in device pixels, at most as stored.
TEST(BuiltinPictures, TheWordmarkIsAsWideAsTheDisplayScaleAsks) {
  struct Case {
    float scale;
    int width;
  } cases[] = {{1, 860}, {1.5f, 1290}, {2, 1720}, {3, 2580}, {0.5f, 860}, {NAN, 860}};
  for (const Case& c : cases) EXPECT_EQ(app::wordmark_picture_width(c.scale), c.width) << c.scale;

  const ReducedPicture wordmark = decode_builtin_picture_reduced_async("wordmark", [] { return 860; }).get();
  EXPECT_EQ(wordmark.reduced.width, 860);
  EXPECT_EQ(wordmark.reduced.height, 287);
  EXPECT_EQ(wordmark.stored.width, 2172);
  RgbaImage made;
  EXPECT_EQ(&picture_at_width(wordmark, 860, made), &wordmark.reduced) << "scale 1: as reduced ahead";
  EXPECT_TRUE(made.pixels.empty());
  const RgbaImage& dense = picture_at_width(wordmark, 1720, made);
  EXPECT_EQ(&dense, &made);
  EXPECT_EQ(dense.width, 1720);
  EXPECT_EQ(dense.height, 573);
  EXPECT_EQ(&picture_at_width(wordmark, 2580, made), &wordmark.stored);
  // Started before the window opens, it is reduced for the desktop's scale once the window's
  // start tells it: at scale 2 the window needs no reduction of its own.
  std::promise<float> desktop_scale;
  const app::BuiltinPictures pictures = app::BuiltinPictures::start(desktop_scale.get_future().share());
  desktop_scale.set_value(2);
  EXPECT_EQ(pictures.wordmark.get().reduced.width, 1720);
  EXPECT_EQ(app::BuiltinPictures::start().wordmark.get().reduced.width, 860) << "no scale told: scale 1";
  // A picture narrower than the reduction keeps no second copy.
  const ReducedPicture narrow = decode_builtin_picture_reduced_async("hero", [] { return 4096; }).get();
  EXPECT_EQ(narrow.reduced.width, 1920);
  EXPECT_TRUE(narrow.stored.pixels.empty());
  EXPECT_EQ(&picture_at_width(narrow, 8000, made), &narrow.reduced);
}

TEST(BuiltinPictures, DecodeAtTheirStoredSizesAndShrinkWhenTheDeviceIsSmall) {
  RgbaImage hero = decode_builtin_picture(embedded_asset("hero"), 16384);
  EXPECT_EQ(hero.width, 1920);
  EXPECT_EQ(hero.height, 1080);
  // The RGB picture gets alpha 255 everywhere.
  for (std::size_t i = 3; i < hero.pixels.size(); i += 4) ASSERT_EQ(hero.pixels[i], 255);

  RgbaImage wordmark = decode_builtin_picture(embedded_asset("wordmark"), 2048);
  EXPECT_EQ(wordmark.width, 2048);
  EXPECT_EQ(wordmark.height, 683);
  EXPECT_EQ(wordmark.pixels.size(), std::size_t(2048) * 683 * 4);

  // Decoded ahead, a picture wider than asked is reduced there; a narrower one is left alone.
  RgbaImage small = decode_builtin_picture_async("wordmark", 860).get();
  EXPECT_EQ(small.width, 860);
  EXPECT_EQ(small.height, 287);
  EXPECT_EQ(decode_builtin_picture_async("hero", 4096).get().width, 1920);

  RgbaImage tiny = decode_builtin_picture(embedded_asset("hero"), 0);
  EXPECT_EQ(tiny.width, 1);
  EXPECT_EQ(tiny.height, 1);

  RgbaImage icon = program_icon();
  EXPECT_EQ(icon.width, 256);
  EXPECT_EQ(icon.height, 256);
  EXPECT_EQ(icon.pixels[3], 0) << "the icon's corner is transparent";
  EXPECT_EQ(icon.pixels[(128 * 256 + 128) * 4 + 3], 255) << "its middle is opaque";
}

TEST(Resampling, KeepsFlatColourAndLendsNoColourFromTransparentPixels) {
  RgbaImage flat = solid(300, 200, 200, 100, 50);
  for (auto* resize : {&resize_lanczos3, &resize_area_average}) {
    RgbaImage out = resize(flat, 77, 41);
    ASSERT_EQ(out.width, 77);
    ASSERT_EQ(out.height, 41);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      ASSERT_NEAR(out.pixels[i], 200, 1);
      ASSERT_NEAR(out.pixels[i + 1], 100, 1);
      ASSERT_NEAR(out.pixels[i + 2], 50, 1);
      ASSERT_EQ(out.pixels[i + 3], 255);
    }
  }
  // Left half transparent red, right half opaque blue: the seam must stay blue, half covered.
  RgbaImage half = solid(8, 2, 255, 0, 0, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 4; x < 8; ++x) {
      auto* p = &half.pixels[(y * 8 + x) * 4];
      p[0] = 0;
      p[2] = 255;
      p[3] = 255;
    }
  RgbaImage area = resize_area_average(half, 1, 1);
  EXPECT_EQ(area.pixels[0], 0);
  EXPECT_EQ(area.pixels[2], 255);
  EXPECT_NEAR(area.pixels[3], 128, 1);
}

TEST(Resampling, LanczosReductionRingsAtAnEdgeAndReachesThreeOutputPixels) {
  // A step from 50 to 200 halfway across 64 pixels, reduced four times. Support 3 widened
  // by the reduction reaches three output pixels from the step, with the filter's negative
  // and positive lobes: a narrower filter stays flat at pixels 5 and 10, averaging never rings.
  const int want[16] = {50, 50, 50, 50, 50, 51, 47, 60, 190, 203, 199, 200, 200, 200, 200, 200};
  for (bool across : {true, false}) {
    RgbaImage step = solid(64, 64, 0, 0, 0);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        std::uint8_t v = (across ? x : y) < 32 ? 50 : 200;
        std::fill_n(&step.pixels[std::size_t(y * 64 + x) * 4], 3, v);
      }
    RgbaImage out = resize_lanczos3(step, 16, 16);
    ASSERT_EQ(out.width, 16);
    ASSERT_EQ(out.height, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const std::uint8_t* p = &out.pixels[std::size_t(y * 16 + x) * 4];
        ASSERT_EQ(p[0], want[across ? x : y]) << (across ? "across" : "down") << " at " << x << "," << y;
        ASSERT_EQ(p[3], 255);
      }
  }
}

TEST(Resampling, AreaAverageIsTheMeanOfTheCoveredPixels) {
  // A 3 x 1 row 0, 90, 180 reduced to 2 pixels: each covers 1.5 inputs.
  RgbaImage row{3, 1, {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255}};
  RgbaImage out = resize_area_average(row, 2, 1);
  EXPECT_EQ(out.pixels[0], 30);   // (0 + 0.5 * 90) / 1.5
  EXPECT_EQ(out.pixels[4], 150);  // (0.5 * 90 + 180) / 1.5
}

TEST(Png, DamagedPicturesAreRejectedAndWrittenOnesReadBack) {
  auto bytes = embedded_asset("icon");
  std::vector<std::uint8_t> png(bytes.begin(), bytes.end());
  ASSERT_TRUE(decode_png(png).has_value());

  std::vector<std::uint8_t> truncated(png.begin(), png.begin() + long(png.size() / 2));
  EXPECT_FALSE(decode_png(truncated).has_value());
  // The end chunk missing, or the last chunk's checksum broken: only a full read sees it.
  std::vector<std::uint8_t> no_end(png.begin(), png.end() - 12);
  EXPECT_FALSE(decode_png(no_end).has_value());
  std::vector<std::uint8_t> bad_crc = png;
  bad_crc[bad_crc.size() - 13] ^= 0xFF;  // the last byte of the last IDAT's checksum
  EXPECT_FALSE(decode_png(bad_crc).has_value());

  RgbaImage img = solid(5, 3, 1, 2, 3, 4);
  img.pixels[0] = 250;
  auto path = std::filesystem::temp_directory_path() / ("png-roundtrip-" + std::to_string(getpid()) + ".png");
  ASSERT_TRUE(write_png_file(path, img).has_value());
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<std::uint8_t> written(4096);
  written.resize(std::fread(written.data(), 1, written.size(), f));
  std::fclose(f);
  std::filesystem::remove(path);
  auto back = decode_png(written);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->pixels, img.pixels);
}

}  // namespace
}  // namespace loader::app::host
