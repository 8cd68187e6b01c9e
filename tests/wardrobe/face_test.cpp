#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "support/temp_dir.hpp"
#include "wardrobe/face.hpp"
#include "wardrobe/png_maker.hpp"

using namespace loader::wardrobe;
using loader::testing::rgba_png;
using loader::testing::TempDir;
using loader::testing::write_text;

namespace {
std::vector<std::uint8_t> skin_pixels(std::uint32_t h) {
  return std::vector<std::uint8_t>(64 * h * 4, 0);
}
void set(std::vector<std::uint8_t>& px, std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 4> v) {
  std::copy(v.begin(), v.end(), px.begin() + (y * 64 + x) * 4);
}
}  // namespace

TEST(AvatarFace, HatBlendsOverTheFaceInIntegers) {
  struct Case {
    std::array<std::uint8_t, 4> face;
    std::array<std::uint8_t, 4> hat;
    std::array<std::uint8_t, 4> out;
  };
  const Case cases[] = {
      {{10, 20, 30, 255}, {200, 200, 200, 0}, {10, 20, 30, 255}},
      {{10, 20, 30, 255}, {200, 201, 202, 255}, {200, 201, 202, 255}},
      {{0, 0, 0, 255}, {255, 0, 0, 128}, {128, 0, 0, 255}},
      {{100, 100, 100, 0}, {0, 0, 0, 0}, {100, 100, 100, 255}},  // the face's own alpha is ignored
      {{255, 255, 255, 255}, {0, 0, 0, 1}, {254, 254, 254, 255}},
  };
  for (std::uint32_t h : {64u, 32u}) {
    auto px = skin_pixels(h);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
      set(px, 8 + std::uint32_t(k), 8, cases[k].face);
      set(px, 40 + std::uint32_t(k), 8, cases[k].hat);
    }
    set(px, 15, 15, {1, 2, 3, 255});
    auto face = render_face(rgba_png(64, h, px));
    ASSERT_TRUE(face) << face.error();
    for (std::size_t k = 0; k < std::size(cases); ++k)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ((*face)[k * 4 + c], cases[k].out[c]) << "case " << k << " channel " << c;
    EXPECT_EQ((*face)[(7 * 8 + 7) * 4 + 2], 3);
  }
}

TEST(AvatarFace, RefusesWhatIsNotASkin) {
  EXPECT_EQ(render_face(rgba_png(128, 64, std::vector<std::uint8_t>(128 * 64 * 4))).error(),
            "The skin picture is not a Minecraft skin.");
  EXPECT_EQ(render_face("nope").error(), "The skin picture could not be read.");
  std::string cut = rgba_png(64, 64, skin_pixels(64));
  EXPECT_EQ(render_face(cut.substr(0, cut.size() - 20)).error(), "The skin picture could not be read.");
}

TEST(AvatarFace, CachePathAndLookup) {
  TempDir data;
  const std::string addr = "https://textures.example/texture/abc";
  auto with_dashes = face_cache_path(data.path(), "0123abcd-0000-1111-2222-33334444ABCD", addr);
  auto without = face_cache_path(data.path(), "0123abcd00001111222233334444ABCD", addr);
  EXPECT_EQ(with_dashes, without);
  EXPECT_EQ(without.filename().string(),
            "face-0123abcd00001111222233334444ABCD-" + loader::core::sha256_hex(addr) + ".rgba");
  EXPECT_EQ(face_cache_path(data.path(), std::string(40, 'f'), addr).filename().string().substr(0, 38),
            "face-" + std::string(32, 'f') + "-");
  EXPECT_NE(face_cache_path(data.path(), "ab", addr), face_cache_path(data.path(), "ab", addr + "2"));

  EXPECT_FALSE(load_cached_face(data.path(), "ab", addr));
  for (std::size_t n : {255u, 257u}) {
    write_text(face_cache_path(data.path(), "ab", addr), std::string(n, 'x'));
    EXPECT_FALSE(load_cached_face(data.path(), "ab", addr)) << n;
  }
  write_text(face_cache_path(data.path(), "ab", addr), std::string(256, '\x07'));
  auto face = load_cached_face(data.path(), "ab", addr);
  ASSERT_TRUE(face);
  EXPECT_EQ((*face)[255], 7);
}

TEST(FaceFetch, OnlyTextureHostAddressesAreFetched) {
  const std::string hex64(64, 'a');
  const std::string host = "textures.example.net";
  const std::pair<std::string, bool> cases[] = {
      {"https://textures.example.net/texture/" + hex64, true},
      {"http://textures.example.net/texture/" + hex64, true},
      {"http://textures.example.net/texture/ABCdef0123", true},
      {"https://textures.example.net/texture/" + std::string(128, 'f'), true},
      {"https://textures.example.net/texture/" + std::string(129, 'f'), false},
      {"https://textures.example.net/texture/", false},
      {"https://textures.example.net/texture/abcg", false},
      {"https://textures.example.net/texture/abc/def", false},
      {"https://textures.example.net:443/texture/abc", false},
      {"https://Textures.example.net/texture/abc", false},
      {"https://other.example.net/texture/abc", false},
      {"https://textures.example.net/skin/abc", false},
      {"ftp://textures.example.net/texture/abc", false},
      {"https://textures.example.net", false},
  };
  for (const auto& [address, ok] : cases) EXPECT_EQ(texture_id_of(address, host).has_value(), ok) << address;
  EXPECT_EQ(texture_id_of("http://textures.example.net/texture/ABC", host), "ABC");
}
