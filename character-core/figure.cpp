#include "character-core/figure.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace loader::character_core {

namespace {

constexpr double LIGHT[3] = {-0.35, -0.75, -0.56};
constexpr float INF = std::numeric_limits<float>::infinity();

constexpr std::uint32_t RAMP_1[] = {0x260C12, 0x40141E, 0x5A1E2C, 0x782C3D, 0xA04256, 0xC0667A};
constexpr std::uint32_t RAMP_2[] = {0x124A7A, 0x1C76B5, 0x30A0E0, 0x5AC7F5, 0xA0E8FF};
constexpr std::uint32_t RAMP_3[] = {0x14104E, 0x1C1872, 0x26269C, 0x3A40C2, 0x586AE2, 0x809AF4};
constexpr std::uint32_t RAMP_4[] = {0x1A2414, 0x24381C, 0x30522A, 0x3A6E3F, 0x46905E, 0x5AB488, 0x7CD4B6};
constexpr std::uint32_t RAMP_5[] = {0x3C1016, 0x621C20, 0x8C302E, 0xB0503E, 0xCE7C54, 0xE6AE80};
constexpr std::uint32_t RAMP_6[] = {0x565E6A, 0x7A8794, 0x9CB0BD, 0xBCD2DD, 0xD6E9F1, 0xECF8FC};
constexpr std::uint32_t RAMP_7[] = {0x1C1834, 0x222656, 0x283C7E, 0x325AA8, 0x4480CC, 0x64AAE6, 0x98D4F6};
constexpr std::uint32_t RAMP_8[] = {0x785AB8, 0xA086DE, 0xC4B4F6, 0xE4DDFF};
constexpr std::uint32_t RAMP_9[] = {0x1E4A5E, 0x2A6986, 0x3C8CB0, 0x5AB2D2, 0x84D0EA, 0xB0E8F7};
constexpr std::uint32_t RAMP_10[] = {0x636A80, 0x8A92A8, 0xA9BBCD, 0xC3DAE8, 0xDBEDF6, 0xF2FBFF};
constexpr std::uint32_t RAMP_11[] = {0x3A1812, 0x542A18, 0x74461C, 0x8C6A1E, 0xA2932A, 0xB0BF58, 0xC8E49E};
constexpr std::uint32_t RAMP_12[] = {0x361A64, 0x442A92, 0x5444C2, 0x646CE6, 0x829CF8, 0xACCCFF};
constexpr std::uint32_t RAMP_13[] = {0xA6828A, 0xCEAEB6, 0xEAD4DA, 0xF8EEF2, 0xFFFFFF};
constexpr std::uint32_t RAMP_14[] = {0x4E2618, 0x7C3822, 0xA8562E, 0xCC8044, 0xE6AE70, 0xF6D8AE};
constexpr std::uint32_t RAMP_15[] = {0x70646E, 0x968E9A, 0xB4B8C4, 0xCEDAE4, 0xE4F0F6, 0xF6FDFF};
constexpr std::uint32_t RAMP_16[] = {0x104A6E, 0x1878A8, 0x28A8D9, 0x5AD2F5, 0xB0F1FF};
constexpr std::uint32_t RAMP_17[] = {0x222E3E, 0x32485E, 0x486A84, 0x6490AC, 0x8CBAD2};
constexpr std::uint32_t RAMP_18[] = {0x40B0F2, 0x6ED4FB, 0xA8EFFF, 0xE0FBFF};

constexpr std::span<const std::uint32_t> RAMPS[RAMP_COUNT] = {
    RAMP_1,  RAMP_2,  RAMP_3,  RAMP_4,  RAMP_5,  RAMP_6,  RAMP_7,  RAMP_8,  RAMP_9,
    RAMP_10, RAMP_11, RAMP_12, RAMP_13, RAMP_14, RAMP_15, RAMP_16, RAMP_17, RAMP_18,
};

struct Affine {
  double m[9];
  double t[3];

  static Affine from(const FigureCamera& c) {
    Affine a{};
    for (int i = 0; i < 9; ++i) a.m[i] = c.m[i];
    a.t[0] = c.t.x, a.t[1] = c.t.y, a.t[2] = c.t.z;
    return a;
  }
  void apply(const double p[3], double out[3]) const {
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2] + t[r];
  }
  void rotate(const double n[3], double out[3]) const {
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * n[0] + m[3 * r + 1] * n[1] + m[3 * r + 2] * n[2];
  }
  Affine operator*(const Affine& b) const {
    Affine c{};
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k)
        c.m[3 * r + k] = m[3 * r] * b.m[k] + m[3 * r + 1] * b.m[3 + k] + m[3 * r + 2] * b.m[6 + k];
      c.t[r] = m[3 * r] * b.t[0] + m[3 * r + 1] * b.t[1] + m[3 * r + 2] * b.t[2] + t[r];
    }
    return c;
  }
};

Affine local_transform(const NodeTransform& n) {
  const double cx = std::cos(n.rotation.x), sx = std::sin(n.rotation.x);
  const double cy = std::cos(n.rotation.y), sy = std::sin(n.rotation.y);
  const double cz = std::cos(n.rotation.z), sz = std::sin(n.rotation.z);
  // Rz·Ry·Rx, then the scale on the right.
  const double r[9] = {
      cz * cy,
      cz * sy * sx - sz * cx,
      cz * sy * cx + sz * sx,
      sz * cy,
      sz * sy * sx + cz * cx,
      sz * sy * cx - cz * sx,
      -sy,
      cy * sx,
      cy * cx,
  };
  Affine a{};
  const double s[3] = {n.scale.x, n.scale.y, n.scale.z};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) a.m[3 * row + col] = r[3 * row + col] * s[col];
  a.t[0] = n.translation.x, a.t[1] = n.translation.y, a.t[2] = n.translation.z;
  return a;
}

double light_factor(const double n[3]) {
  double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len == 0) return 0.66;
  double d = (n[0] * LIGHT[0] + n[1] * LIGHT[1] + n[2] * LIGHT[2]) / len;
  return 0.66 + 0.34 * std::max(0.0, d);
}

std::uint8_t channel(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

// Rounds half away from zero and clamps, without a library call: this runs per pixel.
inline std::uint32_t fast_channel(float v) {
  return v <= 0 ? 0u : v >= 255 ? 255u : static_cast<std::uint32_t>(v + 0.5f);
}
inline std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return r | g << 8 | b << 16 | 0xFF000000u;
}

struct Screen {
  double x, y, z;
};

// Narrows [lo, hi] to the X where f0 + fx·X lies within [flo, fhi].
bool narrow(double f0, double fx, double flo, double fhi, double& lo, double& hi) {
  if (fx == 0) return f0 >= flo && f0 <= fhi;
  double a = (flo - f0) / fx, b = (fhi - f0) / fx;
  if (fx < 0) std::swap(a, b);
  lo = std::max(lo, a);
  hi = std::min(hi, b);
  return lo <= hi;
}

// Pixel rows and columns whose centres can fall within [min, max], clipped to the canvas.
struct Bounds {
  int x0, x1, y0, y1;
};
std::optional<Bounds> clip(const FigureCanvas& canvas, double min_x, double max_x, double min_y,
                           double max_y) {
  const int h = canvas.height();
  if (!(min_x <= max_x && min_y <= max_y)) return std::nullopt;  // also refuses NaN
  Bounds b{static_cast<int>(std::max(0.0, std::ceil(min_x - 0.5))),
           static_cast<int>(std::min<double>(canvas.width - 1, std::floor(max_x - 0.5))),
           static_cast<int>(std::max(0.0, std::ceil(min_y - 0.5))),
           static_cast<int>(std::min<double>(h - 1, std::floor(max_y - 0.5)))};
  if (max_x < -1 || min_y > h + 1 || min_x > canvas.width + 1 || max_y < -1) return std::nullopt;
  if (b.x0 > b.x1 || b.y0 > b.y1) return std::nullopt;
  return b;
}

// Whether every pixel of [x_begin, x_end] already holds a depth at or nearer than `nearest`, so
// that nothing at least that far can pass the test there.
inline bool behind(const float* depth_row, int x_begin, int x_end, double nearest) {
  if (!(nearest > -std::numeric_limits<double>::max())) return false;  // also NaN
  float farthest = -INF;
  int x = x_begin;
#if defined(__SSE2__)
  __m128 most = _mm_set1_ps(-INF);
  for (; x + 3 <= x_end; x += 4) most = _mm_max_ps(most, _mm_loadu_ps(depth_row + x));
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, most);
  farthest = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
#endif
  for (; x <= x_end; ++x) farthest = std::max(farthest, depth_row[x]);
  // A NaN stored depth never lets a pixel through, whatever the maximum makes of it.
  return nearest >= farthest;
}

// Fills the parallelogram o + a·(pu − o) + b·(pv − o), 0 ≤ a, b ≤ 1, textured by a w × h grid:
// `texel(i, t)` gives the packed RGBA of column i, row t, or 0 where it is clear; `grid`, when
// given, holds the same w × h values row by row (at most 4096 of them). A covered pixel
// nearer than what is there takes the texel under it. Only the part with a in [a_lo, a_hi] and b
// in [b_lo, b_hi] is scanned; a and b stay those of the whole face.
template <class Texel>
void fill_parallelogram(FigureCanvas& canvas, Screen o, Screen pu, Screen pv, int w, int h,
                        const std::uint32_t* grid, Texel&& texel, double a_lo = 0, double a_hi = 1,
                        double b_lo = 0, double b_hi = 1) {
  const double ux = pu.x - o.x, uy = pu.y - o.y, vx = pv.x - o.x, vy = pv.y - o.y;
  const double det = ux * vy - uy * vx;
  if (!(std::abs(det) > 1e-12)) return;
  double xs[4], ys[4];
  for (int c = 0; c < 4; ++c) {
    const double a = c & 1 ? a_hi : a_lo, b = c & 2 ? b_hi : b_lo;
    xs[c] = o.x + a * ux + b * vx;
    ys[c] = o.y + a * uy + b * vy;
  }
  auto bounds = clip(canvas, *std::min_element(xs, xs + 4), *std::max_element(xs, xs + 4),
                     *std::min_element(ys, ys + 4), *std::max_element(ys, ys + 4));
  if (!bounds) return;
  const double ax = vy / det, bx = -uy / det;
  const float fax = static_cast<float>(ax), fbx = static_cast<float>(bx);
  const float dzu = static_cast<float>(pu.z - o.z), dzv = static_cast<float>(pv.z - o.z),
              oz = static_cast<float>(o.z);
  const float rw = static_cast<float>(w), rh = static_cast<float>(h);
  int untested = 0;
  float* const depth = canvas.depth.data();
  std::uint8_t* const pixels = canvas.pixels.data();
  const std::size_t width = static_cast<std::size_t>(canvas.width);
  for (int y = bounds->y0; y <= bounds->y1; ++y) {
    const double dy = y + 0.5 - o.y;
    const double a0 = (-o.x * vy - dy * vx) / det, b0 = (ux * dy + uy * o.x) / det;
    double lo = bounds->x0 + 0.5, hi = bounds->x1 + 0.5;
    if (!narrow(a0, ax, a_lo, a_hi, lo, hi) || !narrow(b0, bx, b_lo, b_hi, lo, hi)) continue;
    const int x_begin = std::max(bounds->x0, static_cast<int>(std::ceil(lo - 0.5)));
    const int x_end = std::min(bounds->x1, static_cast<int>(std::floor(hi - 0.5)));
    const float a_start = static_cast<float>(a0 + ax * (x_begin + 0.5));
    const float b_start = static_cast<float>(b0 + bx * (x_begin + 0.5));
    float* const depth_row = depth + static_cast<std::size_t>(y) * width;
    std::uint8_t* const pixel_row = pixels + static_cast<std::size_t>(y) * width * 4;
    if (x_begin > x_end) continue;
    // Rows behind what is drawn: z is linear in a and b, each within its range along the row
    // (widened past the float error, then clamped as the pixels clamp them), so the nearest
    // corner bounds it; the float sums stray by far less than the slack.
    if (untested > 0) {
      --untested;
    } else {
      const int steps = x_end - x_begin;
      auto range = [steps](float start, float step) {
        const double end = static_cast<double>(start) + static_cast<double>(step) * steps;
        const double slack =
            (std::abs(static_cast<double>(start)) + std::abs(static_cast<double>(step)) * (steps + 1)) *
            0x1p-20;
        return std::pair{std::clamp(std::min<double>(start, end) - slack, 0.0, 1.0),
                         std::clamp(std::max<double>(start, end) + slack, 0.0, 1.0)};
      };
      const auto [a_min, a_max] = range(a_start, fax);
      const auto [b_min, b_max] = range(b_start, fbx);
      const double nearest = oz + std::min(a_min * dzu, a_max * dzu) + std::min(b_min * dzv, b_max * dzv) -
                             (std::abs(oz) + std::abs(dzu) + std::abs(dzv)) * 0x1p-20 - 0x1p-100;
      if (behind(depth_row, x_begin, x_end, nearest)) continue;
      untested = 3;
    }
    int x = x_begin;
#if defined(__SSE2__)
    // Four pixels at a time with the very operations of the loop below: every quantity here is
    // worked out afresh per pixel, so the lanes match it bit for bit. Clamps put the bound first,
    // so a NaN passes through as std::clamp lets it.
    {
      const __m128 lanes = _mm_setr_ps(0, 1, 2, 3), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
      const __m128 va = _mm_set1_ps(a_start), vb = _mm_set1_ps(b_start), vfax = _mm_set1_ps(fax),
                   vfbx = _mm_set1_ps(fbx), vdzu = _mm_set1_ps(dzu), vdzv = _mm_set1_ps(dzv),
                   voz = _mm_set1_ps(oz), vrw = _mm_set1_ps(rw), vrh = _mm_set1_ps(rh);
      const __m128i last_column = _mm_set1_epi32(w - 1), last_row = _mm_set1_epi32(h - 1),
                    vw = _mm_set1_epi32(w);
      // Into [0, last]: negatives (and the indefinite value of a NaN) to 0, then the top.
      auto clamp_lanes = [](__m128i v, __m128i last) {
        v = _mm_and_si128(v, _mm_cmpgt_epi32(v, _mm_set1_epi32(-1)));
        const __m128i over = _mm_cmpgt_epi32(v, last);
        return _mm_or_si128(_mm_and_si128(over, last), _mm_andnot_si128(over, v));
      };
      for (; x + 3 <= x_end; x += 4) {
        const __m128 k = _mm_add_ps(_mm_set1_ps(static_cast<float>(x - x_begin)), lanes);
        const __m128 a = _mm_min_ps(one, _mm_max_ps(zero, _mm_add_ps(va, _mm_mul_ps(vfax, k))));
        const __m128 b = _mm_min_ps(one, _mm_max_ps(zero, _mm_add_ps(vb, _mm_mul_ps(vfbx, k))));
        const __m128 z = _mm_add_ps(_mm_add_ps(voz, _mm_mul_ps(a, vdzu)), _mm_mul_ps(b, vdzv));
        const __m128 stored = _mm_loadu_ps(depth_row + x);
        const __m128 nearer = _mm_cmplt_ps(z, stored);
        if (_mm_movemask_ps(nearer) == 0) continue;
        // Lanes that fail the depth test may hold any index; kept within the grid, unused.
        const __m128i column = clamp_lanes(_mm_cvttps_epi32(_mm_mul_ps(a, vrw)), last_column);
        const __m128i row = clamp_lanes(_mm_cvttps_epi32(_mm_mul_ps(b, vrh)), last_row);
        __m128i c;
        if (grid) {
          // row · w + column stays below 2^12, so a 16-bit product is the whole of it.
          const __m128i index = _mm_add_epi32(_mm_mullo_epi16(row, vw), column);
          c = _mm_setr_epi32(static_cast<int>(grid[_mm_cvtsi128_si32(index)]),
                             static_cast<int>(grid[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 1))]),
                             static_cast<int>(grid[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 2))]),
                             static_cast<int>(grid[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 3))]));
        } else {
          alignas(16) std::int32_t columns[4], rows[4];
          _mm_store_si128(reinterpret_cast<__m128i*>(columns), column);
          _mm_store_si128(reinterpret_cast<__m128i*>(rows), row);
          auto colour = [&](int j) { return static_cast<int>(texel(columns[j], rows[j])); };
          c = _mm_setr_epi32(colour(0), colour(1), colour(2), colour(3));
        }
        const __m128i write =
            _mm_andnot_si128(_mm_cmpeq_epi32(c, _mm_setzero_si128()), _mm_castps_si128(nearer));
        std::uint8_t* const out = pixel_row + 4 * static_cast<std::size_t>(x);
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_or_si128(_mm_and_si128(write, c), _mm_andnot_si128(write, old)));
        const __m128 keep_z = _mm_castsi128_ps(write);
        _mm_storeu_ps(depth_row + x, _mm_or_ps(_mm_and_ps(keep_z, z), _mm_andnot_ps(keep_z, stored)));
      }
    }
#endif
    for (; x <= x_end; ++x) {
      const float k = static_cast<float>(x - x_begin);
      const float a = std::clamp(a_start + fax * k, 0.0f, 1.0f),
                  b = std::clamp(b_start + fbx * k, 0.0f, 1.0f);
      const float z = oz + a * dzu + b * dzv;
      if (!(z < depth_row[x])) continue;
      const std::uint32_t colour =
          texel(std::min(static_cast<int>(a * rw), w - 1), std::min(static_cast<int>(b * rh), h - 1));
      if (colour == 0) continue;
      std::memcpy(pixel_row + 4 * static_cast<std::size_t>(x), &colour, 4);
      depth_row[x] = z;
    }
  }
}

// Model space (y up) to the canvas, through the camera.
Screen place(const FigureCanvas& canvas, const Affine& camera, Vec3 p) {
  const double in[3] = {p.x, 24.0 - p.y, p.z};
  double q[3];
  camera.apply(in, q);
  return {canvas.centre_x + canvas.scale * q[0], canvas.baseline_y + canvas.scale * q[1], q[2]};
}

// Whether a face with this outward normal (model space, y up) turns towards the viewer, who
// looks along +z. Normals go through the inverse transpose of the placement.
bool facing_viewer(const Affine& cam, Vec3 normal) {
  // A = M · diag(1, -1, 1); the third row of A's inverse transpose is cofactor row 3 / det.
  double a[9];
  for (int r = 0; r < 3; ++r) {
    a[3 * r] = cam.m[3 * r];
    a[3 * r + 1] = -cam.m[3 * r + 1];
    a[3 * r + 2] = cam.m[3 * r + 2];
  }
  const double c0 = a[1] * a[5] - a[2] * a[4], c1 = a[2] * a[3] - a[0] * a[5], c2 = a[0] * a[4] - a[1] * a[3];
  const double det = a[6] * c0 + a[7] * c1 + a[8] * c2;
  if (det == 0) return true;
  const double z = (c0 * normal.x + c1 * normal.y + c2 * normal.z) / det;
  return z < 0;
}

struct BoxFace {
  Vec3 origin, u_end, v_end;  // the texture's top-left corner, its top-right and its bottom-left
  Vec3 normal;                // outward, model space
};

// Front, back, +x, -x, top, bottom; each face's texture runs as on a player skin.
std::array<BoxFace, 6> box_faces(Vec3 lo, Vec3 hi) {
  const float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
  return {{
      {{x0, y1, z0}, {x1, y1, z0}, {x0, y0, z0}, {0, 0, -1}},  // u to +x, v down
      {{x1, y1, z1}, {x0, y1, z1}, {x1, y0, z1}, {0, 0, 1}},   // u to -x
      {{x1, y1, z1}, {x1, y1, z0}, {x1, y0, z1}, {1, 0, 0}},   // u to -z
      {{x0, y1, z0}, {x0, y1, z1}, {x0, y0, z0}, {-1, 0, 0}},  // u to +z
      {{x0, y1, z1}, {x1, y1, z1}, {x0, y1, z0}, {0, 1, 0}},   // u to +x, v to -z
      {{x0, y0, z1}, {x1, y0, z1}, {x0, y0, z0}, {0, -1, 0}},  // u to +x, v to -z
  }};
}

}  // namespace

FigureCanvas FigureCanvas::sized(int width, int height) {
  FigureCanvas c;
  c.width = std::max(width, 0);
  std::size_t n = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(std::max(height, 0));
  c.pixels.assign(n * 4, 0);
  c.depth.assign(n, INF);
  return c;
}

void FigureCanvas::clear() {
  std::fill(pixels.begin(), pixels.end(), std::uint8_t{0});
  std::fill(depth.begin(), depth.end(), INF);
}

FigureCamera turntable_camera(float yaw, float pitch) {
  const double y = yaw * std::numbers::pi / 180, p = pitch * std::numbers::pi / 180;
  const double cy = std::cos(y), sy = std::sin(y), cp = std::cos(p), sp = std::sin(p);
  // Rx(pitch)·Ry(yaw)
  const double m[9] = {cy, 0, sy, sp * sy, cp, -sp * cy, -cp * sy, sp, cp * cy};
  FigureCamera c;
  for (int i = 0; i < 9; ++i) c.m[i] = static_cast<float>(m[i]);
  // The point under the feet, (0, 24, 0) in camera input space, lands on the baseline.
  c.t = {static_cast<float>(-m[1] * 24), static_cast<float>(-m[4] * 24), static_cast<float>(-m[7] * 24)};
  return c;
}

std::span<const std::uint32_t> colour_ramp(std::size_t n) {
  if (n < 1 || n > RAMP_COUNT) return {};
  return RAMPS[n - 1];
}

std::uint32_t shade_colour(std::uint32_t colour, int shade) {
  const double s = (std::min(shade, 100) - 50) / 50.0;
  std::uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const double c = (colour >> shift) & 0xFF;
    const double v = s > 0 ? c + (255 - c) * s * 0.6 : c * (1 + 0.6 * s);
    out |= static_cast<std::uint32_t>(channel(v)) << shift;
  }
  return out;
}

std::optional<RampSlot> palette_slot(std::uint32_t key) {
  for (std::size_t r = 0; r < RAMP_COUNT; ++r)
    for (std::size_t i = 0; i < RAMPS[r].size(); ++i) {
      const std::uint32_t rgb = RAMPS[r][i];
      const std::uint32_t k = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
      if (k == key) return RampSlot{r + 1, RAMPS[r].size(), i};
    }
  return std::nullopt;
}

void push_cuboid(FigureCanvas& canvas, const FigureCamera& camera, std::span<const std::uint8_t> skin,
                 Vec3 min, Vec3 max, std::array<int, 2> texture_offset, std::array<int, 3> texture_size,
                 float inflate) {
  const std::size_t skin_rows = skin.size() / (64 * 4);
  if (skin_rows == 0) return;
  const Affine cam = Affine::from(camera);
  const Vec3 lo{min.x - inflate, min.y - inflate, min.z - inflate};
  const Vec3 hi{max.x + inflate, max.y + inflate, max.z + inflate};
  const int u = texture_offset[0], v = texture_offset[1];
  const int w = texture_size[0], h = texture_size[1], d = texture_size[2];
  struct Rect {
    int x, y, w, h;
  };
  const Rect rects[6] = {{u + d, v + d, w, h},     {u + 2 * d + w, v + d, w, h},
                         {u + d + w, v + d, d, h}, {u, v + d, d, h},
                         {u + d, v, w, d},         {u + d + w, v, w, d}};
  const int last_row = static_cast<int>(skin_rows) - 1;
  const std::uint8_t* const texels = skin.data();
  auto texel_at = [&](const Rect& r, int i, int t) {
    const int tx = std::clamp(r.x + i, 0, 63), ty = std::clamp(r.y + t, 0, last_row);
    return texels + (static_cast<std::size_t>(ty) * 64 + static_cast<std::size_t>(tx)) * 4;
  };
  // A face whose texels are all clear draws nothing. When every face is opaque, no face turned
  // away from the viewer can show past the faces turned towards it, so those are left out.
  // Only the span of a face's opaque texels is scanned.
  struct Opaque {
    int i0, i1, t0, t1;
  };
  Opaque opaque[6];
  bool drawn[6];
  bool all_opaque = true;
  for (int i = 0; i < 6; ++i) {
    const Rect& r = rects[i];
    Opaque& span = opaque[i];
    span = {r.w, -1, r.h, -1};
    bool every = true;
    for (int t = 0; t < std::max(r.h, 0); ++t)
      for (int k = 0; k < std::max(r.w, 0); ++k) {
        if (texel_at(r, k, t)[3] < 128) {
          every = false;
          continue;
        }
        span = {std::min(span.i0, k), std::max(span.i1, k), std::min(span.t0, t), std::max(span.t1, t)};
      }
    drawn[i] = r.w > 0 && r.h > 0 && span.i1 >= 0;
    all_opaque = all_opaque && every;
  }
  const auto faces = box_faces(lo, hi);
  std::array<std::uint32_t, 64 * 64> table;
  for (int i = 0; i < 6; ++i) {
    if (!drawn[i]) continue;
    const BoxFace& f = faces[i];
    if (all_opaque && !facing_viewer(cam, f.normal)) continue;
    const Rect r = rects[i];
    const Screen o = place(canvas, cam, f.origin), pu = place(canvas, cam, f.u_end),
                 pv = place(canvas, cam, f.v_end);
    auto colour_at = [&](int i, int t) -> std::uint32_t {
      const std::uint8_t* texel = texel_at(r, i, t);
      if (texel[3] < 128) return 0;
      return rgba(texel[0], texel[1], texel[2]);
    };
    // The face's texels packed once, unless the rectangle is too large for the table.
    if (static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h) <= table.size()) {
      for (int t = 0; t < r.h; ++t)
        for (int k = 0; k < r.w; ++k) table[static_cast<std::size_t>(t * r.w + k)] = colour_at(k, t);
      fill_parallelogram(canvas, o, pu, pv, r.w, r.h, table.data(),
                         [&](int i, int t) { return table[static_cast<std::size_t>(t * r.w + i)]; });
    } else {
      fill_parallelogram(canvas, o, pu, pv, r.w, r.h, nullptr, colour_at);
    }
  }
}

void push_model_cube(FigureCanvas& canvas, const FigureCamera& camera, Vec3 min, Vec3 max,
                     std::uint32_t colour) {
  const Affine cam = Affine::from(camera);
  for (const BoxFace& f : box_faces(min, max)) {
    // A solid box's faces turned away are always behind its other faces.
    if (!facing_viewer(cam, f.normal)) continue;
    // Outward normal as the camera turns it (model y points up, the canvas's down).
    const double n_in[3] = {f.normal.x, -f.normal.y, f.normal.z};
    double n[3];
    cam.rotate(n_in, n);
    const double k = light_factor(n);
    const std::uint32_t face_colour = rgba(channel(((colour >> 16) & 0xFF) * k),
                                           channel(((colour >> 8) & 0xFF) * k), channel((colour & 0xFF) * k));
    fill_parallelogram(canvas, place(canvas, cam, f.origin), place(canvas, cam, f.u_end),
                       place(canvas, cam, f.v_end), 1, 1, &face_colour,
                       [&](int, int) { return face_colour; });
  }
}

namespace {

struct Vertex {
  double x, y, z;     // canvas position and depth
  double px, py, pz;  // transformed position, for patterns
  double u, v;        // texel coordinates
};

// What each texel value paints under a quad's light: 0 when clear (0 or past the palette),
// PATTERNED when the colour is worked out per pixel, otherwise the packed colour (alpha 255,
// so never 0 or 1).
constexpr std::uint32_t PATTERNED = 1;
// Never equal to a light, so an unused slot never matches.
constexpr float NAN_LIGHT = std::numeric_limits<float>::quiet_NaN();
class TexelColours {
 public:
  explicit TexelColours(const MascotPaint& paint) {
    const bool patterns = paint.mode != 2 && paint.pattern_kind >= 1 && paint.pattern_kind <= 3;
    // Entry 0 and those past the palette stay clear.
    const std::size_t entries = std::min<std::size_t>(paint.palette.size(), 256);
    count_ = (entries + 3) & ~std::size_t{3};
    for (std::size_t i = 1; i < entries; ++i) {
      const std::uint32_t c = paint.palette[i];
      red_[i] = static_cast<float>((c >> 16) & 0xFF), green_[i] = static_cast<float>((c >> 8) & 0xFF),
      blue_[i] = static_cast<float>(c & 0xFF);
      const bool patterned = patterns && i < paint.pattern_limit && i < paint.pattern_flags.size() &&
                             paint.pattern_flags[i] == 1;
      fixed_[i] = patterned ? PATTERNED : 0;
      keep_[i] = patterned ? 0 : 0xFFFFFFFFu;
      if (patterned) patterned_[patterned_count_++] = static_cast<std::uint8_t>(i);
    }
    kind_ = patterns ? paint.pattern_kind : 0;
  }
  // The table under one quad's light; quads often share their light with the one before. Four
  // entries at a time, clamped as fast_channel clamps.
  void light(float light) {
    if (light == lights_[current_]) return;
    for (std::size_t slot = 0; slot < SLOTS; ++slot)
      if (light == lights_[slot]) {
        current_ = slot;
        return;
      }
    // A box's faces take a few lights in turn, and the next box of the bone takes the same few.
    current_ = next_;
    next_ = (next_ + 1) % SLOTS;
    lights_[current_] = light;
    std::array<std::uint32_t, 256>& table_ = tables_[current_];
    std::array<std::uint32_t, 512>& patterns_ = patterns_tables_[current_];
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(light), zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    auto channel = [&](const float* c) {
      const __m128 v = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(c), scale), zero), top);
      return _mm_cvttps_epi32(_mm_add_ps(v, half));
    };
    for (std::size_t i = 0; i < count_; i += 4) {
      const __m128i colour =
          _mm_or_si128(_mm_or_si128(channel(&red_[i]), _mm_slli_epi32(channel(&green_[i]), 8)),
                       _mm_or_si128(_mm_slli_epi32(channel(&blue_[i]), 16),
                                    _mm_set1_epi32(static_cast<int>(0xFF000000u))));
      const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&keep_[i]));
      const __m128i fixed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&fixed_[i]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&table_[i]),
                       _mm_or_si128(_mm_and_si128(colour, keep), fixed));
    }
#else
    for (std::size_t i = 0; i < count_; ++i) {
      const std::uint32_t colour = rgba(fast_channel(red_[i] * light), fast_channel(green_[i] * light),
                                        fast_channel(blue_[i] * light));
      table_[i] = (colour & keep_[i]) | fixed_[i];
    }
#endif
    // A patterned entry's colour as its pattern leaves it and as the pattern changes it.
    for (std::size_t k = 0; k < patterned_count_; ++k) {
      const std::uint8_t i = patterned_[k];
      float r = red_[i], g = green_[i], b = blue_[i];
      patterns_[2 * i] = rgba(fast_channel(r * light), fast_channel(g * light), fast_channel(b * light));
      if (kind_ == 3) {
        r += (255 - r) * 0.6f, g += (255 - g) * 0.6f, b += (255 - b) * 0.6f;
      } else {
        const float scale = kind_ == 1 ? 0.5f : 0.55f;
        r *= scale, g *= scale, b *= scale;
      }
      patterns_[2 * i + 1] = rgba(fast_channel(r * light), fast_channel(g * light), fast_channel(b * light));
    }
  }
  // The tables under the current light, indexed by texel value (the patterned one by twice the
  // value, plus one where the pattern changes the colour). Loops hold these pointers: their
  // pixel writes could otherwise be taken to change this object.
  const std::uint32_t* table() const {
    return tables_[current_].data();
  }
  const std::uint32_t* patterned_table() const {
    return patterns_tables_[current_].data();
  }

 private:
  std::size_t count_ = 0;  // entries to shade, a multiple of four
  static constexpr std::size_t SLOTS = 8;
  std::size_t current_ = 0, next_ = 0;
  std::array<float, SLOTS> lights_{NAN_LIGHT, NAN_LIGHT, NAN_LIGHT, NAN_LIGHT,
                                   NAN_LIGHT, NAN_LIGHT, NAN_LIGHT, NAN_LIGHT};
  std::array<std::array<std::uint32_t, 256>, SLOTS> tables_{};
  std::array<float, 256> red_{}, green_{}, blue_{};
  // A clear or patterned entry keeps none of the shaded colour and takes its fixed value.
  std::array<std::uint32_t, 256> keep_{}, fixed_{};
  int kind_ = 0;
  std::size_t patterned_count_ = 0;
  std::array<std::uint8_t, 256> patterned_{};
  // Side by side, as the pattern leaves each entry and as it changes it: one load, no branch.
  std::array<std::array<std::uint32_t, 512>, SLOTS> patterns_tables_{};
};

// A quantity as v0's value plus the two barycentric weights times its differences.
struct Attr {
  float base, d1, d2;
  float at(float w1, float w2) const { return base + w1 * d1 + w2 * d2; }
};

// One covered row of a triangle: its span and every stepped quantity at the span's first pixel.
struct Row {
  int y, x_begin, x_end;
  float w1, w2, depth, u, v;
  float spare;  // lets depth, u and v be stored as four lanes
};

// Where along a row a weight stays within its limits, without a division per row.
struct Limit {
  double slope, inverse;
};
// Narrows [lo, hi] to where value + slope · (X − X0) ≥ 0 (or ≤ 1 when `upper`).
inline bool keep(const Limit& l, double value, double x0, bool upper, double& lo, double& hi) {
  const double target = upper ? 1 : 0;
  if (l.slope == 0) return upper ? value <= 1 : value >= 0;
  const double cross = x0 + (target - value) * l.inverse;
  if ((l.slope > 0) != upper)
    lo = std::max(lo, cross);
  else
    hi = std::min(hi, cross);
  return lo <= hi;
}

// Whether the pattern changes a patterned texel's colour at one pixel; `Kind` 1 dither (halved),
// 2 rings (times 0.55), 3 glow (60 % towards white).
// `inverse` is 1 / radius for the glow and 1 / (radius · ring width) for the rings, in double.
template <int Kind>
bool pattern_changes(bool variant, float radius, double inverse, int tu, int tv, float dx, float dy,
                     float dz) {
  if constexpr (Kind == 1) {
    const std::uint64_t uu = static_cast<std::uint64_t>(tu), vv = static_cast<std::uint64_t>(tv);
    return variant ? ((uu * 7919) ^ (vv * 104729)) % 3 == 0
                   : ((uu % 3) | (vv % 3) | ((((uu / 3) * 7919) ^ ((vv / 3) * 104729)) % 5)) < 2;
  } else {
    const float root = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The float divisions below land within two float roundings (2^-23 of the value) of this
    // product; where it lies further than that from every edge of the decision, it decides alike
    // without them. NaN and huge values take the divisions.
    const double near = static_cast<double>(root) * inverse;
    if (near < 0x1p30) {
      const double margin = near * 0x1p-20 + 0x1p-60;
      if constexpr (Kind == 3) {
        constexpr double EDGE = 0.58f;
        if (std::abs(near - EDGE) > margin) return near > EDGE;
      } else {
        constexpr double EDGE = 0.55f;
        // Not negative, so truncation is the floor; the difference is exact.
        const double part = near - static_cast<double>(static_cast<std::int64_t>(near));
        if (part > margin && part < 1 - margin && std::abs(part - EDGE) > margin) return part > EDGE;
      }
    }
    const float d = root / radius;
    if constexpr (Kind == 3) return d > 0.58f;
    const float rings = d / (variant ? 0.22f : 0.2f);
    return rings - std::floor(rings) > 0.55f;
  }
}

// Whether every pixel of [x_begin, x_end] already holds something nearer than the depth the row
// steps through from `first` by `step`, so that none can pass the test. The stepped depth drifts
// from the exact line by at most half a unit in the last place per step; the bound allows
// far more, so a row is left out only when it surely draws nothing. Faces behind the figure's
// own front mostly end here.
inline bool hidden_row(const float* depth_row, int x_begin, int x_end, float first, float step) {
  const int n = x_end - x_begin + 1;
  const double last = static_cast<double>(first) + static_cast<double>(step) * (n - 1);
  const double size = std::abs(static_cast<double>(first)) + std::abs(static_cast<double>(step)) * n;
  return behind(depth_row, x_begin, x_end, std::min<double>(first, last) - (size * n * 0x1p-20 + 0x1p-100));
}

// Whether a value stepped `steps` times by `step` from `first` surely stays within [0, limit):
// the same generous bound on the stepping's drift as for the depth.
inline bool within(float first, float step, int steps, float limit) {
  const double last = static_cast<double>(first) + static_cast<double>(step) * steps;
  const double size =
      std::abs(static_cast<double>(first)) + std::abs(static_cast<double>(step)) * (steps + 1);
  const double slack = size * (steps + 1) * 0x1p-20 + 0x1p-100;
  return std::min<double>(first, last) - slack >= 0 && std::max<double>(first, last) + slack < limit;
}

// Both windings are drawn: a lone plane seen from behind must still show. Rows are set up in
// batches first, so the pixel loop never waits on a row's arithmetic.
template <int Kind>
void draw_triangle(FigureCanvas& canvas, const MascotPaint& paint, const TexelColours& colours,
                   const Vertex& v0, const Vertex& v1, const Vertex& v2) {
  const double e1x = v1.x - v0.x, e1y = v1.y - v0.y, e2x = v2.x - v0.x, e2y = v2.y - v0.y;
  const double area = e1x * e2y - e1y * e2x;
  if (!(std::abs(area) > 1e-12)) return;
  auto bounds = clip(canvas, std::min({v0.x, v1.x, v2.x}), std::max({v0.x, v1.x, v2.x}),
                     std::min({v0.y, v1.y, v2.y}), std::max({v0.y, v1.y, v2.y}));
  if (!bounds) return;
  // Barycentric weights of v1 and v2 as linear functions of the pixel centre.
  const double b1x = e2y / area, b1y = -e2x / area;
  const double b2x = -e1y / area, b2y = e1x / area;
  const bool variant = (paint.mode & 1) != 0;
  const float radius = std::max(paint.pattern_radius, 0.001f);
  const double inverse =
      1.0 / (Kind == 3 ? static_cast<double>(radius)
                       : static_cast<double>(radius) * static_cast<double>(variant ? 0.22f : 0.2f));
  const std::uint8_t* const texture = paint.texture.data();
  const std::size_t tw = static_cast<std::size_t>(paint.texture_width);
  const float ftw = static_cast<float>(paint.texture_width), fth = static_cast<float>(paint.texture_height);
  const Attr z{static_cast<float>(v0.z), static_cast<float>(v1.z - v0.z), static_cast<float>(v2.z - v0.z)};
  const Attr u{static_cast<float>(v0.u), static_cast<float>(v1.u - v0.u), static_cast<float>(v2.u - v0.u)};
  const Attr v{static_cast<float>(v0.v), static_cast<float>(v1.v - v0.v), static_cast<float>(v2.v - v0.v)};
  const Attr px{static_cast<float>(v0.px - paint.pattern_centre.x), static_cast<float>(v1.px - v0.px),
                static_cast<float>(v2.px - v0.px)};
  const Attr py{static_cast<float>(v0.py - paint.pattern_centre.y), static_cast<float>(v1.py - v0.py),
                static_cast<float>(v2.py - v0.py)};
  const Attr pz{static_cast<float>(v0.pz - paint.pattern_centre.z), static_cast<float>(v1.pz - v0.pz),
                static_cast<float>(v2.pz - v0.pz)};
  float* const depth = canvas.depth.data();
  std::uint8_t* const pixels = canvas.pixels.data();
  const std::size_t width = static_cast<std::size_t>(canvas.width);
  const float fb1x = static_cast<float>(b1x), fb2x = static_cast<float>(b2x);
  const float z_step = z.d1 * fb1x + z.d2 * fb2x, u_step = u.d1 * fb1x + u.d2 * fb2x,
              v_step = v.d1 * fb1x + v.d2 * fb2x;
  const std::uint32_t* const table = colours.table();
  const std::uint32_t* const pattern_table = colours.patterned_table();
  // Every covered pixel's texel coordinates lie between the corners' (the weights are those of a
  // point inside); when the corners sit clear of the texture's edges by more than rounding and
  // stepping along the widest row can stray, no row needs the per-row check.
  auto clear_of_edges = [&](double c0, double c1, double c2, const Attr& a, float step, float limit) {
    const int steps = bounds->x1 - bounds->x0;
    const double size = std::max({std::abs(c0), std::abs(c1), std::abs(c2)}) + std::abs(a.base) +
                        std::abs(a.d1) + std::abs(a.d2) + std::abs(static_cast<double>(step)) * (steps + 1);
    const double slack = size * (steps + 8) * 0x1p-20 + 0x1p-100;
    return std::min({c0, c1, c2}) - slack >= 0 && std::max({c0, c1, c2}) + slack < limit;
  };
  const bool on_texture_throughout =
      clear_of_edges(v0.u, v1.u, v2.u, u, u_step, ftw) && clear_of_edges(v0.v, v1.v, v2.v, v, v_step, fth);

  const Limit l1{b1x, b1x != 0 ? 1 / b1x : 0}, l2{b2x, b2x != 0 ? 1 / b2x : 0},
      l0{b1x + b2x, b1x + b2x != 0 ? 1 / (b1x + b2x) : 0};
  const double x_first = bounds->x0 + 0.5, x_last = bounds->x1 + 0.5;
  double b1_row = (x_first - v0.x) * b1x + (bounds->y0 + 0.5 - v0.y) * b1y;
  double b2_row = (x_first - v0.x) * b2x + (bounds->y0 + 0.5 - v0.y) * b2y;
#if defined(__SSE2__)
  const __m128d weight_shift = _mm_setr_pd(x_first * b1x, x_first * b2x),
                weight_slope = _mm_setr_pd(b1x, b2x);
  const __m128 at_base = _mm_setr_ps(z.base, u.base, v.base, 0), at_d1 = _mm_setr_ps(z.d1, u.d1, v.d1, 0),
               at_d2 = _mm_setr_ps(z.d2, u.d2, v.d2, 0);
#endif
  constexpr int BATCH = 64;
  Row rows[BATCH];
  int untested = 0;
  for (int y_batch = bounds->y0; y_batch <= bounds->y1; y_batch += BATCH) {
    const int y_stop = std::min(bounds->y1, y_batch + BATCH - 1);
    int count = 0;
    for (int y = y_batch; y <= y_stop; ++y, b1_row += b1y, b2_row += b2y) {
      double lo = x_first, hi = x_last;
      // All three narrow [lo, hi]; the row is kept when every one holds.
      const bool inside = keep(l1, b1_row, x_first, false, lo, hi) &
                          keep(l2, b2_row, x_first, false, lo, hi) &
                          keep(l0, b1_row + b2_row, x_first, true, lo, hi);
      if (!inside) continue;
      // lo and hi lie within [x_first, x_last], so lo − 0.5 and hi − 0.5 are not negative:
      // truncation is the floor, and one more where it cut something off the ceiling.
      const double first = lo - 0.5, last = hi - 0.5;
      const int first_whole = static_cast<int>(first);
      const int x_begin = std::max(bounds->x0, first_whole + (first_whole < first));
      const int x_end = std::min(bounds->x1, static_cast<int>(last));
      if (x_begin > x_end) continue;
#if defined(__SSE2__)
      // The two weights, then depth, u and v, side by side with the very operations below.
      const __m128d weights = _mm_add_pd(_mm_sub_pd(_mm_setr_pd(b1_row, b2_row), weight_shift),
                                         _mm_mul_pd(weight_slope, _mm_set1_pd(x_begin + 0.5)));
      const __m128 w = _mm_cvtpd_ps(weights);
      const __m128 at = _mm_add_ps(_mm_add_ps(at_base, _mm_mul_ps(_mm_shuffle_ps(w, w, 0x00), at_d1)),
                                   _mm_mul_ps(_mm_shuffle_ps(w, w, 0x55), at_d2));
      Row& row = rows[count++];
      row.y = y, row.x_begin = x_begin, row.x_end = x_end;
      _mm_storel_pi(reinterpret_cast<__m64*>(&row.w1), w);
      _mm_storeu_ps(&row.depth, at);
#else
      const double b1_0 = b1_row - x_first * b1x, b2_0 = b2_row - x_first * b2x;
      const float w1 = static_cast<float>(b1_0 + b1x * (x_begin + 0.5));
      const float w2 = static_cast<float>(b2_0 + b2x * (x_begin + 0.5));
      rows[count++] = {y, x_begin, x_end, w1, w2, z.at(w1, w2), u.at(w1, w2), v.at(w1, w2), 0};
#endif
    }
    for (const Row* row = rows; row != rows + count; ++row) {
      float* const depth_row = depth + static_cast<std::size_t>(row->y) * width;
      std::uint8_t* const pixel_row = pixels + static_cast<std::size_t>(row->y) * width * 4;
      // Rows of a face in front rarely turn out hidden: after a miss the next few go untested.
      if (untested > 0) {
        --untested;
      } else if (hidden_row(depth_row, row->x_begin, row->x_end, row->depth, z_step)) {
        continue;
      } else {
        untested = 7;
      }
      // Everything steps along the row by a constant per pixel. When the row's texel
      // coordinates surely stay on the texture (as they do unless a quad's coordinates leave
      // it), the loop goes without the check.
      auto scan = [&]<bool Checked>() {
        float w1 = row->w1, w2 = row->w2, depth_here = row->depth, tex_u = row->u, tex_v = row->v;
        for (int x = row->x_begin; x <= row->x_end; ++x, depth_here += z_step, tex_u += u_step,
                 tex_v += v_step, w1 += Kind >= 2 ? fb1x : 0.0f, w2 += Kind >= 2 ? fb2x : 0.0f) {
          if (!(depth_here < depth_row[x])) continue;
          // Below zero is outside the texture; above it truncation is the floor.
          bool on_texture = true;
          if constexpr (Checked) on_texture = (tex_u >= 0) & (tex_u < ftw) & (tex_v >= 0) & (tex_v < fth);
          const int tu = static_cast<int>(on_texture ? tex_u : 0.0f),
                    tv = static_cast<int>(on_texture ? tex_v : 0.0f);
          const std::uint8_t value =
              texture[static_cast<std::size_t>(tv) * tw + static_cast<std::size_t>(tu)];
          const std::uint32_t entry = on_texture ? table[value] : 0;
          if (entry > PATTERNED) {
            std::memcpy(pixel_row + 4 * static_cast<std::size_t>(x), &entry, 4);
            depth_row[x] = depth_here;
            continue;
          }
          if constexpr (Kind != 0) {
            if (entry == PATTERNED) {
              float dx = 0, dy = 0, dz = 0;
              if constexpr (Kind >= 2) dx = px.at(w1, w2), dy = py.at(w1, w2), dz = pz.at(w1, w2);
              const std::uint32_t colour =
                  pattern_table[2 * std::size_t{value} +
                                pattern_changes<Kind>(variant, radius, inverse, tu, tv, dx, dy, dz)];
              std::memcpy(pixel_row + 4 * static_cast<std::size_t>(x), &colour, 4);
              depth_row[x] = depth_here;
            }
          }
        }
      };
      if (on_texture_throughout || (within(row->u, u_step, row->x_end - row->x_begin, ftw) &&
                                    within(row->v, v_step, row->x_end - row->x_begin, fth)))
        scan.template operator()<false>();
      else
        scan.template operator()<true>();
    }
  }
}

void mesh_node(FigureCanvas& canvas, const MascotPaint& paint,
               std::span<const std::string_view> bones_to_draw, const BoneNode& node, const Affine& parent,
               bool inherited, TexelColours& colours) {
  const Affine world = parent * local_transform(node.current);
  bool draw = inherited;
  if (node.name.find('#') == std::string::npos)
    draw = std::find(bones_to_draw.begin(), bones_to_draw.end(), node.name) != bones_to_draw.end();
  if (draw && !node.hidden && !node.quads.empty() && !paint.texture.empty() &&
      paint.texture.size() >= static_cast<std::size_t>(paint.texture_width) * paint.texture_height) {
    // Kinds past 3 leave the colour as it is, like no pattern at all.
    const int kind = paint.mode != 2 && paint.pattern_kind <= 3 ? paint.pattern_kind : 0;
    for (const FaceQuad& quad : node.quads) {
      const double n_in[3] = {quad.normal.x, quad.normal.y, quad.normal.z};
      double n[3];
      world.rotate(n_in, n);
      const float light = static_cast<float>(light_factor(n));
      colours.light(light);
      double cu = 0, cv = 0;
      for (const auto& q : quad.vertices) cu += q.u / 4, cv += q.v / 4;
      Vertex vs[4];
      for (int k = 0; k < 4; ++k) {
        const QuadVertex& q = quad.vertices[k];
        const double in[3] = {q.x, q.y, q.z};
        double w[3];
        world.apply(in, w);
        vs[k] = {canvas.centre_x + canvas.scale * w[0],
                 canvas.baseline_y + canvas.scale * w[1],
                 w[2],
                 w[0],
                 w[1],
                 w[2],
                 (cu + (q.u - cu) * 0.9995) * paint.texture_width,
                 (cv + (q.v - cv) * 0.9995) * paint.texture_height};
      }
      auto both = [&]<int Kind>() {
        draw_triangle<Kind>(canvas, paint, colours, vs[0], vs[1], vs[2]);
        draw_triangle<Kind>(canvas, paint, colours, vs[0], vs[2], vs[3]);
      };
      switch (kind) {
        case 1:
          both.template operator()<1>();
          break;
        case 2:
          both.template operator()<2>();
          break;
        case 3:
          both.template operator()<3>();
          break;
        default:
          both.template operator()<0>();
          break;
      }
    }
  }
  // A hidden bone's turned cubes ("#" nodes) hide with it; child bones decide for themselves.
  for (const BoneNode& child : node.children)
    mesh_node(canvas, paint, bones_to_draw, child, world, draw && !node.hidden, colours);
}

}  // namespace

void mesh_bone_tree(FigureCanvas& canvas, const MascotPaint& paint,
                    std::span<const std::string_view> bones_to_draw, const BoneNode& node,
                    const FigureCamera& parent, bool draw) {
  if (canvas.width <= 0 || canvas.pixels.size() < canvas.depth.size() * 4) return;
  TexelColours colours(paint);
  mesh_node(canvas, paint, bones_to_draw, node, Affine::from(parent), draw, colours);
}

}  // namespace loader::character_core
