#include "app/host/pictures.hpp"

#include "app/state/jobs.hpp"

#include <fmt/format.h>
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <numbers>
#include <system_error>
#include <vector>

namespace loader::app::host {

namespace {

struct SpngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using SpngPtr = std::unique_ptr<spng_ctx, SpngFree>;

constexpr std::uint32_t MAX_SIDE = 16384;

std::string spng_text(int rc) {
  return fmt::format("{} (code {})", spng_strerror(rc), rc);
}

double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// One output pixel's taps along an axis: first input index and normalised weights.
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

std::vector<Taps> lanczos_taps(int in, int out) {
  std::vector<Taps> taps(static_cast<std::size_t>(out));
  double scale = double(in) / double(out);
  double widen = std::max(1.0, scale);
  double support = 3.0 * widen;
  for (int o = 0; o < out; ++o) {
    double centre = (o + 0.5) * scale;
    int lo = std::max(0, int(std::floor(centre - support)));
    int hi = std::min(in - 1, int(std::ceil(centre + support)));
    Taps& t = taps[std::size_t(o)];
    t.first = lo;
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      double w = lanczos3((i + 0.5 - centre) / widen);
      t.weights.push_back(float(w));
      sum += w;
    }
    if (sum != 0)
      for (float& w : t.weights) w = float(w / sum);
  }
  return taps;
}

std::vector<Taps> area_taps(int in, int out) {
  std::vector<Taps> taps(static_cast<std::size_t>(out));
  double scale = double(in) / double(out);
  for (int o = 0; o < out; ++o) {
    double a = o * scale, b = (o + 1) * scale;
    int lo = int(std::floor(a)), hi = std::min(in - 1, int(std::ceil(b)) - 1);
    Taps& t = taps[std::size_t(o)];
    t.first = lo;
    for (int i = lo; i <= hi; ++i) {
      double cover = std::min(b, double(i + 1)) - std::max(a, double(i));
      t.weights.push_back(float(std::max(0.0, cover) / scale));
    }
  }
  return taps;
}

// Separable resampling in premultiplied alpha, so that transparent pixels lend no colour.
// The first pass reads the bytes directly: a float copy of a large picture costs more in
// fresh memory than the arithmetic.
RgbaImage resample(const RgbaImage& img, int w, int h, std::vector<Taps> (*make_taps)(int, int)) {
  w = std::max(1, w);
  h = std::max(1, h);
  if (img.width <= 0 || img.height <= 0) return {};
  if (w == img.width && h == img.height) return img;
  const int iw = img.width, ih = img.height;
  auto tx = make_taps(iw, w), ty = make_taps(ih, h);
  std::vector<float> mid(std::size_t(w) * ih * 4);
  for (int y = 0; y < ih; ++y) {
    const std::uint8_t* row = &img.pixels[std::size_t(y) * iw * 4];
    for (int x = 0; x < w; ++x) {
      const Taps& t = tx[std::size_t(x)];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* p = row + (std::size_t(t.first) + k) * 4;
        float wa = t.weights[k] * float(p[3]) * (1.0f / 255.0f);
        acc[0] += float(p[0]) * wa;
        acc[1] += float(p[1]) * wa;
        acc[2] += float(p[2]) * wa;
        acc[3] += float(p[3]) * t.weights[k];
      }
      std::copy(acc, acc + 4, &mid[(std::size_t(y) * w + x) * 4]);
    }
  }
  RgbaImage out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    const Taps& t = ty[std::size_t(y)];
    for (int x = 0; x < w; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float* p = &mid[((std::size_t(t.first) + k) * w + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * t.weights[k];
      }
      float a = std::clamp(acc[3], 0.0f, 255.0f);
      auto* o = &out.pixels[(std::size_t(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c) {
        float v = a > 0 ? acc[c] / (a / 255.0f) : 0.0f;
        o[c] = std::uint8_t(std::lround(std::clamp(v, 0.0f, 255.0f)));
      }
      o[3] = std::uint8_t(std::lround(a));
    }
  }
  return out;
}

template <typename F>
auto start_async(F f) -> std::shared_future<decltype(f())> {
  using Result = decltype(f());
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future().share();
  if (window_job_runner().start([promise, f](std::stop_token) { promise->set_value(f()); })) return future;
  // No thread to be had: the work runs when the result is first asked for.
  return std::async(std::launch::deferred, std::move(f)).share();
}

RgbaImage decode_or_stop(std::span<const std::uint8_t> png, const char* message) {
  auto img = decode_png(png);
  if (!img) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
  }
  return std::move(*img);
}

}  // namespace

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> png) {
  SpngPtr ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected(std::string("out of memory"));
  spng_set_image_limits(ctx.get(), MAX_SIDE, MAX_SIDE);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size()); rc != 0)
    return std::unexpected(spng_text(rc));
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0) return std::unexpected(spng_text(rc));
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); rc != 0)
    return std::unexpected(spng_text(rc));
  RgbaImage img{int(ihdr.width), int(ihdr.height), std::vector<std::uint8_t>(size)};
  if (int rc = spng_decode_image(ctx.get(), img.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
      rc != 0)
    return std::unexpected(spng_text(rc));
  // The last chunks' checksums and the end chunk are only checked by reading on.
  if (int rc = spng_decode_chunks(ctx.get()); rc != 0) return std::unexpected(spng_text(rc));
  return img;
}

std::expected<void, std::string> write_png_file(const std::filesystem::path& path, const RgbaImage& image) {
  SpngPtr ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return std::unexpected(std::string("out of memory"));
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = std::uint32_t(image.width);
  ihdr.height = std::uint32_t(image.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  if (int rc = spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                                 SPNG_ENCODE_FINALIZE);
      rc != 0)
    return std::unexpected(spng_text(rc));
  std::size_t len = 0;
  int err = 0;
  std::unique_ptr<void, decltype(&std::free)> buf(spng_get_png_buffer(ctx.get(), &len, &err), &std::free);
  if (!buf) return std::unexpected(spng_text(err));
  std::FILE* f = std::fopen(path.c_str(), "wbe");
  if (f == nullptr) return std::unexpected(fmt::format("{} cannot be written", path.string()));
  bool ok = std::fwrite(buf.get(), 1, len, f) == len;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return std::unexpected(fmt::format("{} cannot be written", path.string()));
  return {};
}

RgbaImage resize_lanczos3(const RgbaImage& image, int width, int height) {
  return resample(image, width, height, &lanczos_taps);
}

RgbaImage resize_area_average(const RgbaImage& image, int width, int height) {
  return resample(image, width, height, &area_taps);
}

std::pair<int, int> fit_within(int w, int h, int max_side) {
  max_side = std::max(1, max_side);
  if (w <= max_side && h <= max_side) return {w, h};
  double r = std::min(double(max_side) / w, double(max_side) / h);
  return {std::max(1, int(std::lround(w * r))), std::max(1, int(std::lround(h * r)))};
}

RgbaImage fit_picture(RgbaImage image, int max_side) {
  auto [w, h] = fit_within(image.width, image.height, max_side);
  if (w == image.width && h == image.height) return image;
  return resize_lanczos3(image, w, h);
}

RgbaImage decode_builtin_picture(std::span<const std::uint8_t> png, int max_side) {
  return fit_picture(decode_or_stop(png, "the built-in pictures are valid"), max_side);
}

namespace {

RgbaImage reduced_to_width(const RgbaImage& img, int width) {
  int h = std::max(1, int(std::lround(double(img.height) * width / img.width)));
  return resize_area_average(img, width, h);
}

}  // namespace

std::shared_future<RgbaImage> decode_builtin_picture_async(std::string_view name, int max_width) {
  return start_async([name, max_width] {
    RgbaImage img = decode_or_stop(embedded_asset(name), "the built-in pictures are valid");
    if (max_width <= 0 || img.width <= max_width) return img;
    return reduced_to_width(img, max_width);
  });
}

std::shared_future<ReducedPicture> decode_builtin_picture_reduced_async(std::string_view name,
                                                                        std::function<int()> width) {
  return start_async([name, width = std::move(width)] {
    RgbaImage img = decode_or_stop(embedded_asset(name), "the built-in pictures are valid");
    const int max_width = width();
    if (max_width <= 0 || img.width <= max_width) return ReducedPicture{std::move(img), {}};
    RgbaImage reduced = reduced_to_width(img, max_width);
    return ReducedPicture{std::move(reduced), std::move(img)};
  });
}

const RgbaImage& picture_at_width(const ReducedPicture& picture, int width, RgbaImage& made) {
  if (picture.stored.width <= picture.reduced.width || width <= picture.reduced.width) return picture.reduced;
  if (width >= picture.stored.width) return picture.stored;
  made = reduced_to_width(picture.stored, width);
  return made;
}

RgbaImage program_icon() {
  RgbaImage img = decode_or_stop(embedded_asset("icon"), "the built-in icon is valid");
  auto [w, h] = fit_within(img.width, img.height, 256);
  return resize_area_average(img, w, h);
}

std::shared_future<RgbaImage> program_icon_async() {
  return start_async(&program_icon);
}

}  // namespace loader::app::host
