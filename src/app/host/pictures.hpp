// Pictures: PNG decoding and encoding, and the two reductions the window uses.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <span>
#include <string>
#include <string_view>

#include "app/host/renderer.hpp"

namespace loader::app::host {

// The program's own files (pictures and fonts), by key; empty when the key is unknown.
std::span<const std::uint8_t> embedded_asset(std::string_view key);

// Any PNG to straight RGBA (8 bits a channel). Checks every chunk's checksum and the end.
std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> png);
std::expected<void, std::string> write_png_file(const std::filesystem::path& path, const RgbaImage& image);

// Resampling with a Lanczos filter of support 3 (the filter widens when shrinking).
RgbaImage resize_lanczos3(const RgbaImage& image, int width, int height);
// Area averaging: every output pixel is the mean of the input area it covers.
RgbaImage resize_area_average(const RgbaImage& image, int width, int height);

// The size that fits (w, h) inside a square of side `max_side`, keeping the proportions;
// unchanged when it fits already.
std::pair<int, int> fit_within(int w, int h, int max_side);

// A built-in picture ready for upload: fitted within the largest texture side (taken as
// at least 1). The built-in pictures always decode: a failure stops the program.
RgbaImage decode_builtin_picture(std::span<const std::uint8_t> png, int max_side);
// The same in two steps, so that decoding can run while the window and its graphics
// device start: the decoding on a thread of its own, the fitting once the side is known.
// A picture wider than `max_width` (when given) is reduced to it there too, by area
// averaging, so that a picture only ever drawn small costs no large upload.
std::shared_future<RgbaImage> decode_builtin_picture_async(std::string_view name, int max_width = 0);
RgbaImage fit_picture(RgbaImage image, int max_side);

// A picture decoded ahead and reduced to `max_width` as above, with the picture as stored kept
// beside it (empty when no reduction was needed) for a display that needs more pixels. The
// width is asked for once the picture is decoded: it may wait for the display's scale.
struct ReducedPicture {
  RgbaImage reduced;
  RgbaImage stored;
};
std::shared_future<ReducedPicture> decode_builtin_picture_reduced_async(std::string_view name,
                                                                        std::function<int()> max_width);
// The picture for `width` pixels (at most the stored picture's width), without a copy: the
// reduced one when that is wide enough, else the stored one, reduced by area averaging into
// `made` when it is wider than asked.
const RgbaImage& picture_at_width(const ReducedPicture& picture, int width, RgbaImage& made);

// The program icon, reduced to fit 256 x 256 by area averaging.
RgbaImage program_icon();
std::shared_future<RgbaImage> program_icon_async();

}  // namespace loader::app::host
