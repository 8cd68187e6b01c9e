// Renders the launcher's own art: a dusk landscape behind the home scene, the "Tollen"
// wordmark and the program icon. Everything is drawn from smooth shapes without noise or
// dithering so that the PNG files stay small.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Channels are floats on the 0..255 scale that hex produces, so blends keep their fractions until
// byte rounds them.
struct Rgb {
  float r, g, b;
};

// t is clamped, so callers may pass weights outside 0..1: t = 1.4 returns b and t = -0.2 returns
// a.
Rgb mix(Rgb a, Rgb b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb hex(unsigned v) {
  return {float((v >> 16) & 255), float((v >> 8) & 255), float(v & 255)};
}

// Works with a > b too, giving a falling edge: smoothstep(0.052, 0.046, d) is 1 for d <= 0.046 and
// 0 beyond 0.052. Needs a != b.
float smoothstep(float a, float b, float x) {
  float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Rounds to the nearest value and clamps to 0..255, so colours that overshoot saturate instead of
// wrapping.
std::uint8_t byte(float v) {
  return std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Deterministic value noise for the ridges.
float hash1(int i, int seed) {
  // Unsigned arithmetic wraps on overflow; the low 24 bits become a value in [0, 1]. The same (i,
  // seed) always gives the same value, so every run draws the same picture.
  unsigned h = unsigned(i) * 374761393u + unsigned(seed) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return float(h & 0xffffff) / float(0xffffff);
}

float value_noise(float x, int seed) {
  // floor rather than truncation, so a negative x falls in the cell below it.
  int i = int(std::floor(x));
  float f = x - float(i);
  float u = f * f * (3 - 2 * f);
  return hash1(i, seed) * (1 - u) + hash1(i + 1, seed) * u;
}

// Each octave has half the previous amplitude, 2.1 times its frequency and a seed 17 higher. Five
// octaves weigh 0.96875 in all, so the result stays below 1.
float ridge(float x, int seed, int octaves) {
  float sum = 0, amp = 0.5f, freq = 1;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * value_noise(x * freq, seed + o * 17);
    amp *= 0.5f;
    freq *= 2.1f;
  }
  return sum;
}

bool write_png(const std::string& path, int w, int h, int channels, const std::vector<std::uint8_t>& px) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // The image is encoded into memory at the strongest compression, then written to path in one
  // piece.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 9);
  spng_ihdr ihdr{};
  ihdr.width = unsigned(w);
  ihdr.height = unsigned(h);
  ihdr.bit_depth = 8;
  // px must hold w * h * channels bytes in row order.
  ihdr.color_type = channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  int rc = spng_encode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (rc != 0) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), spng_strerror(rc));
    spng_ctx_free(ctx);
    return false;
  }
  size_t size = 0;
  int err = 0;
  // The returned buffer belongs to the caller, so it outlives the context and is released with
  // std::free after the write.
  void* buf = spng_get_png_buffer(ctx, &size, &err);
  spng_ctx_free(ctx);
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(buf, 1, size, f) == size;
  // A failed close also counts as a failure, because buffered bytes can be lost there.
  if (f) ok = std::fclose(f) == 0 && ok;
  std::free(buf);
  std::printf("%s: %dx%d, %zu bytes\n", path.c_str(), w, h, size);
  return ok;
}

// The dusk sky shared by the landscape and the icon; v runs 0 (top) to 1 (horizon).
Rgb sky(float v) {
  // v = 0.6 falls in the second segment and gives mix(violet, rose, 0.43).
  const Rgb night = hex(0x0D1020), violet = hex(0x2B1E4E), rose = hex(0x8A4A6A), amber = hex(0xF2B35A);
  if (v < 0.45f) return mix(night, violet, v / 0.45f);
  if (v < 0.8f) return mix(violet, rose, (v - 0.45f) / 0.35f);
  return mix(rose, amber, (v - 0.8f) / 0.2f);
}

// Each pixel starts as sky, gains the sun's glow and disc, then stars, then four ridges painted
// over it from far to near.
std::vector<std::uint8_t> hero(int w, int h) {
  std::vector<std::uint8_t> px(size_t(w) * h * 3);
  const float horizon = 0.64f * h;
  const float sun_x = 0.70f * w, sun_y = horizon - 0.02f * h;
  struct Layer {
    float base, amp, scale;
    int seed;
    Rgb colour;
  };
  // Far to near; each layer takes more of the night colour.
  const Layer layers[] = {
      {0.60f, 0.16f, 3.0f, 11, hex(0x6B4670)},
      {0.68f, 0.14f, 4.5f, 23, hex(0x3A2A52)},
      {0.78f, 0.12f, 6.0f, 37, hex(0x1C1733)},
      {0.90f, 0.10f, 8.0f, 51, hex(0x070812)},
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float fx = float(x) / float(w);
      // Below the horizon v stays at 1 (amber), and the ridges cover that part.
      Rgb c = sky(std::min(1.0f, float(y) / horizon));
      float dx = float(x) - sun_x, dy = float(y) - sun_y;
      // Distance is measured in image heights, so the glow and the disc scale with h.
      float d = std::sqrt(dx * dx + dy * dy) / float(h);
      // Exponential glow: 55% of the warm colour at the sun's centre, about 22% at d = 0.1.
      c = mix(c, hex(0xFFD89A), 0.55f * std::exp(-d * 9.0f));
      c = mix(c, hex(0xFFF1D6), smoothstep(0.052f, 0.046f, d));
      // A few fixed stars in the upper sky, soft round points.
      if (y < horizon * 0.55f) {
        // One candidate star for each 48-pixel cell, placed by hashes of the cell index. Only
        // about 28% of cells pass the bright > 0.72 test.
        int cx = x / 48, cy = y / 48;
        float sx = float(cx * 48) + 48 * hash1(cx * 131 + cy, 5);
        float sy = float(cy * 48) + 48 * hash1(cx * 131 + cy, 9);
        float bright = hash1(cx * 131 + cy, 13);
        if (bright > 0.72f) {
          float sd = std::hypot(float(x) - sx, float(y) - sy);
          float fade = 1 - float(y) / (horizon * 0.55f);
          // A star with bright = 0.9 at fade 1 gets weight 0.66. It is full within 0.4 px of its
          // centre and gone at 1.8 px.
          c = mix(c, hex(0xF6E9CF), fade * (bright - 0.6f) * 2.2f * smoothstep(1.8f, 0.4f, sd));
        }
      }
      for (const Layer& l : layers) {
        // For the first layer, a ridge value of 0.5 puts the top at 0.52 of the height.
        float top = (l.base - l.amp * ridge(fx * l.scale, l.seed, 5)) * float(h);
        float cover = smoothstep(top - 0.8f, top + 0.8f, float(y));
        if (cover <= 0) continue;
        // Haze: the slope darkens a little towards its foot.
        float depth = std::clamp((float(y) - top) / (0.25f * float(h)), 0.0f, 1.0f);
        Rgb m = mix(l.colour, hex(0x070812), 0.35f * depth);
        c = mix(c, m, cover);
      }
      size_t i = (size_t(y) * w + x) * 3;
      px[i] = byte(c.r);
      px[i + 1] = byte(c.g);
      px[i + 2] = byte(c.b);
    }
  }
  return px;
}

// Coverage of a line of text rendered with FreeType, centred in a w x h buffer.
std::vector<float> text_coverage(FT_Face face, const char* text, int px_size, int w, int h) {
  FT_Set_Pixel_Sizes(face, 0, unsigned(px_size));
  int pen = 0, top = 0, bottom = 0;
  // Metrics are 26.6 fixed point, so >> 6 gives whole pixels. bottom is negative for descenders.
  for (const char* p = text; *p; ++p) {
    FT_Load_Char(face, FT_ULong(*p), FT_LOAD_DEFAULT);
    pen += int(face->glyph->advance.x >> 6);
    top = std::max<int>(top, int(face->glyph->metrics.horiBearingY >> 6));
    bottom =
        std::min<int>(bottom, int((face->glyph->metrics.horiBearingY - face->glyph->metrics.height) >> 6));
  }
  std::vector<float> cov(size_t(w) * h, 0.0f);
  // If the text is wider than w, x0 is negative and the bounds test clips the glyphs.
  int x0 = (w - pen) / 2;
  // Puts the middle of the ink box on h / 2. With top 380, bottom -10 and h 724, the baseline is
  // 547 and the ink spans rows 167 to 557.
  int baseline = h / 2 + (top + bottom) / 2;
  for (const char* p = text; *p; ++p) {
    FT_Load_Char(face, FT_ULong(*p), FT_LOAD_RENDER);
    FT_Bitmap& bm = face->glyph->bitmap;
    // bitmap_top counts upward from the baseline, so it is subtracted to get a row.
    int gx = x0 + face->glyph->bitmap_left, gy = baseline - face->glyph->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r)
      for (unsigned c = 0; c < bm.width; ++c) {
        int X = gx + int(c), Y = gy + int(r);
        if (X < 0 || Y < 0 || X >= w || Y >= h) continue;
        float a = float(bm.buffer[r * unsigned(bm.pitch) + c]) / 255.0f;
        float& dst = cov[size_t(Y) * w + X];
        // Where glyphs overlap, the larger coverage is kept, so values stay within 0..1.
        dst = std::max(dst, a);
      }
    x0 += int(face->glyph->advance.x >> 6);
  }
  return cov;
}

// Separable box blur, run three times: close to a Gaussian glow.
std::vector<float> blur(const std::vector<float>& in, int w, int h, int radius) {
  std::vector<float> a = in, b(in.size());
  // a holds the image between passes. Each pass blurs rows into b, then columns back into a.
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      float sum = 0;
      // The window is primed around x = 0; clamped indices repeat the border pixels outward.
      for (int x = -radius; x <= radius; ++x) sum += a[size_t(y) * w + std::clamp(x, 0, w - 1)];
      for (int x = 0; x < w; ++x) {
        b[size_t(y) * w + x] = sum / float(2 * radius + 1);
        // The window slides by adding the pixel that enters and removing the one that leaves, so
        // the cost per pixel does not depend on radius.
        sum +=
            a[size_t(y) * w + std::min(x + radius + 1, w - 1)] - a[size_t(y) * w + std::max(x - radius, 0)];
      }
    }
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      for (int y = -radius; y <= radius; ++y) sum += b[size_t(std::clamp(y, 0, h - 1)) * w + x];
      for (int y = 0; y < h; ++y) {
        a[size_t(y) * w + x] = sum / float(2 * radius + 1);
        sum +=
            b[size_t(std::min(y + radius + 1, h - 1)) * w + x] - b[size_t(std::max(y - radius, 0)) * w + x];
      }
    }
  }
  return a;
}

std::vector<std::uint8_t> wordmark(FT_Face face, int w, int h) {
  std::vector<float> cov = text_coverage(face, "Tollen", 520, w, h);
  std::vector<float> glow = blur(cov, w, h, 14);
  std::vector<std::uint8_t> px(size_t(w) * h * 4);
  const Rgb cream = hex(0xF6E9CF), amber = hex(0xF2B35A);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      size_t i = size_t(y) * w + x;
      float a_text = cov[i];
      float a_glow = std::min(1.0f, glow[i] * 0.55f);
      // The fill is cream above 25% of the height and amber below 80%.
      Rgb fill = mix(cream, amber, smoothstep(0.25f, 0.8f, float(y) / float(h)));
      // Text over its glow, in straight alpha.
      float a = a_text + a_glow * (1 - a_text);
      // Covered pixels take the fill and glow-only pixels take amber. Where a = 0 the pixel is
      // amber with zero alpha.
      Rgb c = a > 0 ? mix(amber, fill, a_text / a) : amber;
      px[i * 4] = byte(c.r);
      px[i * 4 + 1] = byte(c.g);
      px[i * 4 + 2] = byte(c.b);
      px[i * 4 + 3] = byte(a * 255);
    }
  return px;
}

std::vector<std::uint8_t> icon(FT_Face face, int s) {
  std::vector<float> letter = text_coverage(face, "T", 760, s, s);
  std::vector<std::uint8_t> px(size_t(s) * s * 4);
  // For s = 1254 the corner radius is about 250.8 px and the margin about 50.2 px.
  const float radius = 0.2f * float(s), margin = 0.04f * float(s);
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      // Rounded square by signed distance, antialiased over one pixel.
      float half = float(s) / 2 - margin;
      // The pixel centre is folded into one quadrant for the rounded-box distance, which is
      // negative inside and zero on the edge.
      float qx = std::fabs(float(x) + 0.5f - float(s) / 2) - (half - radius);
      float qy = std::fabs(float(y) + 0.5f - float(s) / 2) - (half - radius);
      float dist =
          std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - radius;
      // Alpha is 1 half a pixel inside the edge and 0 half a pixel outside, so the alpha comes
      // only from the shape.
      float shape = std::clamp(0.5f - dist, 0.0f, 1.0f);
      float v = (float(y) - margin) / (float(s) - 2 * margin);
      // The gradient is stretched to reach amber at 72% of the inset square.
      Rgb c = sky(std::clamp(v / 0.72f, 0.0f, 1.0f));
      float fx = float(x) / float(s);
      float top = (0.74f - 0.12f * ridge(fx * 3.0f, 23, 4)) * float(s);
      c = mix(c, hex(0x070812), smoothstep(top - 1, top + 1, float(y)));
      float l = letter[size_t(y) * s + x];
      // The letter is painted last, over both the sky and the ridge.
      c = mix(c, hex(0xF6E9CF), l);
      size_t i = (size_t(y) * s + x) * 4;
      px[i] = byte(c.r);
      px[i + 1] = byte(c.g);
      px[i + 2] = byte(c.b);
      px[i + 3] = byte(shape * 255);
    }
  return px;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: picture_generator DISPLAY_FONT OUT_FOLDER\n");
    return 2;
  }
  FT_Library ft;
  FT_Face face;
  // Both calls return 0 on success, so any nonzero result stops the program here.
  if (FT_Init_FreeType(&ft) || FT_New_Face(ft, argv[1], 0, &face)) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  std::string out = argv[2];
  bool ok = write_png(out + "/hero.png", 1920, 1080, 3, hero(1920, 1080));
  // The write runs before && ok is read, so every picture is attempted even after an earlier
  // failure.
  ok = write_png(out + "/wordmark.png", 2172, 724, 4, wordmark(face, 2172, 724)) && ok;
  ok = write_png(out + "/icon.png", 1254, 1254, 4, icon(face, 1254)) && ok;
  FT_Done_Face(face);
  FT_Done_FreeType(ft);
  return ok ? 0 : 1;
}
