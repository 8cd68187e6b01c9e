// Stand-ins for the wardrobe's outside world: a texture uploader that records what it was
// given, and small pictures of skins and capes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/state/pickers.hpp"
#include "wardrobe/png_maker.hpp"

namespace loader::app::testing {

struct UploadedPicture : WindowTexture {
  std::string name;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct FakeUploader final : TextureUploader {
  std::vector<std::string> names;  // every upload, in order
  bool refuse = false;
  std::shared_ptr<WindowTexture> upload(std::string_view name, std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> rgba) override {
    names.emplace_back(name);
    if (refuse) return nullptr;
    auto t = std::make_shared<UploadedPicture>();
    t->name = name;
    t->width = width;
    t->height = height;
    t->rgba.assign(rgba.begin(), rgba.end());
    return t;
  }
};

inline std::string skin_png(std::uint8_t shade = 10, std::uint32_t height = 64) {
  return loader::testing::solid_png(64, height, shade, 20, 30, 255);
}
inline std::string cape_png(std::uint8_t shade = 10) {
  return loader::testing::solid_png(64, 32, shade, 60, 90, 255);
}

inline const UploadedPicture& uploaded(const WindowTexture* t) {
  return *dynamic_cast<const UploadedPicture*>(t);
}

}  // namespace loader::app::testing
