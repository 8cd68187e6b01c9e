/*
 * Paints the animated backdrop behind the window's content, and a small sparkle at the pointer,
 * from the time and the inputs of one frame. Random values come from a seed hash, precomputed for
 * seeds 0–459 along with the motes' constants, so a frame only evaluates the terms that depend on
 * time. The picture covers the content at 16:9 with a margin, shifted by an eased parallax and an
 * optional sway. paint_background_scene updates the caller's parallax once per call, then paints
 * the image and each layer in order, back to front.
 */
#include "app/drawing/scene.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "app/drawing/widgets.hpp"

namespace loader::app {

namespace {

constexpr std::uint32_t CREAM = 0xF6E9CF;
constexpr std::uint32_t BLUE = 0x9CB4FF;
constexpr std::uint32_t WHITE = 0xFFFFFF;
constexpr float PI = std::numbers::pi_v<float>;

struct Light {
  float x, y;
};
constexpr Light LIGHTS[5] = {
    {0.598f, 0.172f}, {0.567f, 0.350f}, {0.651f, 0.760f}, {0.716f, 0.690f}, {0.560f, 0.860f}};

constexpr std::uint32_t hash24(std::uint32_t n) {
  std::uint32_t x = n ^ 0x85EBCA6Bu;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  x *= 0x297A2D39u;
  // The result always fits in 24 bits, since x >> 15 has at most 17.
  return (x & 0xFFFFFFu) ^ (x >> 15);
}

constexpr float random_of(std::uint32_t seed) {
  // Scaling by 2^-24 maps the 24-bit hash into [0, 1). Every 24-bit integer is exact in a float,
  // so the value never rounds up to 1.
  return float(hash24(seed * 2654435769u)) * (1.0f / 16777216.0f);
}

// Every random number the layers draw (seeds 0 to 459), and the motes' constants made
// from them, worked out by the compiler: the frame only does what depends on the time.
constexpr std::size_t SEEDS = 460;
// These seeds cover the mote constants (up to 5 × 89 + 7 = 452) and the mist and ember draws (40
// to 155).
constexpr std::array<float, SEEDS> U = [] {
  std::array<float, SEEDS> a{};
  for (std::uint32_t n = 0; n < SEEDS; ++n) a[n] = random_of(n);
  return a;
}();

float u(std::uint32_t seed) {
  // seed must be below SEEDS, because U is indexed directly.
  return U[seed];
}

struct Mote {
  float x0, y0;
  float drift;  // sideways speed, 0.35 × the rising speed
  float rise;
  bool thinned;  // left out inside the picture's middle band
  float radius;  // in picture pixels
  float phase, rate;
};
constexpr std::array<Mote, 90> MOTES = [] {
  std::array<Mote, 90> m{};
  for (std::uint32_t i = 0; i < m.size(); ++i) {
    // Rising speed lies between 0.012 and 0.042 picture heights per second.
    float speed = 0.012f + 0.03f * U[5 * i + 2];
    // Radius is 0.8–2.6 picture pixels, phase 0–2π and twinkle rate 0.4–1.4. A draw below 0.7
    // marks the mote as thinned.
    m[i] = {U[5 * i + 1],          U[5 * i + 3],
            0.35f * speed,         speed,
            U[5 * i + 4] < 0.7f,   0.8f + 1.8f * U[5 * i + 6],
            2 * PI * U[5 * i + 5], U[5 * i + 7] + 0.4f};
  }
  return m;
}();

// x − floor(x): what fmod(x, 1) gives for x ≥ 0, and fmod(x, 1) + 1 for x < 0 (the same
// exact value, rounded once), without the library call.
float wrap01(float x) {
  // Large magnitudes, infinities and NaN go through fmod, because the int cast below would
  // overflow for them.
  if (!(std::fabs(x) < 4194304.0f)) {
    float r = std::fmod(x, 1.0f);
    return r < 0 ? r + 1 : r;
  }
  // int(x) truncates toward zero, which is one above the floor for negative non-integers; the next
  // line corrects this. For example, −0.25 gives f = −1 and a result of 0.75.
  float f = float(int(x));
  if (f > x) f -= 1;
  return x - f;
}

}  // namespace

std::uint32_t scene_hash(std::uint32_t n) {
  return hash24(n);
}

float scene_random(std::uint32_t seed) {
  return random_of(seed);
}

Vec2 scene_picture_size(float width, float height) {
  // A window wider than 16:9 fixes the width; a taller one fixes the height. The 4% extra leaves
  // room for parallax and sway, so 1000×400 gives 1000×562.5, then 1040×585.
  Vec2 s =
      width / height > 16.0f / 9.0f ? Vec2{width, width * 9.0f / 16.0f} : Vec2{height * 16.0f / 9.0f, height};
  return s * 1.04f;
}

Vec2 next_parallax(Vec2 parallax, const Appearance& appearance, const SceneInputs& in) {
  // Turning follow_mouse off snaps the parallax to zero instead of easing it back.
  if (!appearance.follow_mouse) return {0, 0};
  Vec2 target{0, 0};
  const Rect& r = in.content;
  if (in.pointer) {
    float w = r.width(), h = r.height();
    // The pointer's offset from the content centre is measured in half-sizes, from −1 at one edge
    // to 1 at the other. The target moves the opposite way, by up to 9 points across and 5 down.
    float tx = w > 0 ? (in.pointer->x - (r.min.x + r.max.x) / 2) / (w / 2) : 0;
    float ty = h > 0 ? (in.pointer->y - (r.min.y + r.max.y) / 2) / (h / 2) : 0;
    target = {std::clamp(tx, -1.0f, 1.0f) * -9.0f, std::clamp(ty, -1.0f, 1.0f) * -5.0f};
  }
  // Exponential easing at rate 5 per second, independent of frame rate. dt is clamped to 0..0.1 s,
  // so a stall moves the parallax at most about 39% of the way. Without a pointer, the target is
  // zero and the parallax eases back to centre.
  float k = 1.0f - std::exp(-5.0f * std::min(std::max(in.dt, 0.0f), 0.1f));
  return parallax + (target - parallax) * k;
}

Vec2 scene_picture_origin(const Appearance& appearance, Vec2 parallax, const SceneInputs& in) {
  const Rect& r = in.content;
  Vec2 size = scene_picture_size(r.width(), r.height());
  Vec2 sway =
      appearance.idle_knight ? Vec2{1.2f * std::sin(0.33f * in.t), 1.6f * std::sin(0.6f * in.t)} : Vec2{};
  // The picture is centred vertically. Horizontally, 58% of the excess width hangs off the left
  // edge and 42% off the right.
  return Vec2{r.min.x + (size.x - r.width()) * -0.58f, r.min.y + (size.y - r.height()) * -0.5f} + parallax +
         sway;
}

void paint_background_scene(const Appearance& appearance, Vec2& parallax, Painter& painter,
                            const SceneInputs& in) {
  const Rect& c = in.content;
  const float W = c.width(), H = c.height(), t = in.t;
  // An empty or NaN content size returns before the parallax update, so the parallax state is left
  // as it was.
  if (!(W > 0 && H > 0)) return;
  const Vec2 size = scene_picture_size(W, H);
  // s scales sizes given for a 1920-wide picture to the picture's current width.
  const float w = size.x, h = size.y, s = w / 1920.0f;
  parallax = next_parallax(parallax, appearance, in);
  const Vec2 P = scene_picture_origin(appearance, parallax, in);
  auto at = [&](float fx, float fy) { return Vec2{P.x + fx * w, P.y + fy * h}; };

  painter.image(in.hero, {P, P + size});

  // Glow above the keep.
  float g = 0.5f + 0.5f * std::sin(0.35f * t);
  Vec2 glow = at(0.575f, 0.10f);
  circle_fan_mesh(painter, glow.x, glow.y, (300 + 30 * g) * s, (200 + 20 * g) * s,
                  at_alpha(CREAM, 0.07f + 0.05f * g));

  // Motes rising and wrapping, thinned out over the middle of the picture.
  std::array<Painter::Circle, MOTES.size()> motes;
  std::size_t shown = 0;
  for (const Mote& m : MOTES) {
    // The wrap keeps each mote inside the unit picture. x drifts right while y falls, so the mote
    // rises and re-enters at the bottom.
    float x = wrap01(m.x0 + m.drift * t);
    float y = wrap01(m.y0 - m.rise * t);
    bool in_band = x >= 0.4f && x < 0.86f && y >= 0.04f && y < 0.92f;
    if (in_band && m.thinned) continue;
    float tw = 0.5f + 0.5f * std::sin(m.phase + m.rate * t);
    // Opacity runs from 0.06 to 0.36. Squaring the twinkle keeps a mote dim for most of its cycle.
    motes[shown++] = {at(x, y), m.radius * s, at_alpha(CREAM, 0.06f + 0.3f * tw * tw)};
  }
  painter.filled_circles(std::span(motes.data(), shown));

  // Window lights.
  const float r0 = std::max(s, 0.8f);
  for (int j = 0; j < 5; ++j) {
    float fj = float(j);
    float f = 0.62f + 0.22f * std::sin((0.31f * fj + 0.9f) * t + 1.7f * fj) +
              0.16f * std::sin((0.41f * fj + 2.3f) * t + 0.4f * fj);
    Vec2 p = at(LIGHTS[j].x, LIGHTS[j].y);
    float halo = (26 + 4 * f) * s;
    circle_fan_mesh(painter, p.x, p.y, halo, halo, at_alpha(BLUE, 0.38f * f));
    painter.filled_circle(p, 1.6f * r0, at_alpha(WHITE, 0.55f * f));
  }

  // The spark that climbs every seven seconds.
  float phi = t - 7.0f * std::floor(t / 7.0f);
  // phi is t modulo 7 for either sign of t. The spark shows for the first 1.3 s of each cycle,
  // climbing from (0.36, 0.98) to (0.65, 0.78), and sin(πq) fades it in and out.
  if (phi < 1.3f) {
    float q = phi / 1.3f;
    Vec2 p = at(0.36f + 0.29f * q, 0.98f - 0.2f * q);
    float e = std::sin(PI * q);
    circle_fan_mesh(painter, p.x, p.y, 30 * s, 30 * s, at_alpha(WHITE, 0.34f * e));
    painter.filled_circle(p, 2 * r0, at_alpha(WHITE, 0.9f * e));
  }

  // Mist drifting right.
  for (std::uint32_t j = 0; j < 6; ++j) {
    float speed = 0.006f + 0.005f * u(j + 40);
    // For t ≥ 0, x stays within −0.2..1.2, so each bank of mist enters and leaves beyond the
    // picture's edges.
    float x = std::fmod(speed * t + u(j + 50), 1.4f) - 0.2f;
    float y = 0.22f + 0.62f * u(j + 60);
    Vec2 p = at(x, y);
    circle_fan_mesh(painter, p.x, p.y, (320 + 200 * u(j + 70)) * s, (52 + 30 * u(j + 80)) * s,
                    Colour{8, 8, 10, 12});
  }

  // Embers rising.
  for (std::uint32_t j = 0; j < 16; ++j) {
    float speed = 0.05f + 0.07f * u(j + 100);
    // life loops from 0 to 1. An ember climbs 0.62 picture heights over one loop, and sin(π ×
    // life) fades it in and out.
    float life = wrap01(speed * t + u(j + 110));
    float wobble = 0.012f * std::sin((u(j + 120) + 0.4f) * t + 6 * u(j + 130));
    Vec2 p = at(0.42f + 0.26f * u(j + 140) + wobble, 0.96f - 0.62f * life);
    float e = std::sin(PI * life);
    circle_fan_mesh(painter, p.x, p.y, 8 * s, 8 * s, at_alpha(BLUE, 0.34f * e));
    painter.filled_circle(p, 1.2f * r0, at_alpha(WHITE, 0.8f * e));
  }

  // Shades tied to the window, keeping the interface readable.
  gradient_rect_mesh(painter, {c.min, {c.min.x + 0.62f * W, c.max.y}}, Colour{6, 7, 15, 219}, TRANSPARENT,
                     false);
  gradient_rect_mesh(painter, {{c.min.x, c.max.y - 260}, c.max}, TRANSPARENT, Colour{6, 7, 17, 235}, true);
  gradient_rect_mesh(painter, {c.min, {c.max.x, c.min.y + 110}}, Colour{4, 4, 10, 140}, TRANSPARENT, true);

  // Near-zero veil values skip the full-window rectangle entirely, and its alpha is capped at 1.
  if (in.veil > 0.001f) painter.filled_rect(c, at_alpha(0x070812, std::min(0.66f * in.veil, 1.0f)), 0);
}

void paint_cursor_sparkle(Painter& painter, float t, std::optional<Vec2> pointer) {
  if (!pointer) return;
  float x = pointer->x, y = pointer->y;
  // tau oscillates between 0 and 1, about every two seconds.
  float tau = 0.5f + 0.5f * std::sin(3.2f * t);
  circle_fan_mesh(painter, x, y, 4 + tau, 4 + tau, at_alpha(CREAM, 0.25f + 0.15f * tau));
  float theta = 0.7f * t, l = 1.5f + 0.5f * tau;
  // The two strokes cross at right angles and turn at 0.7 radians per second. Each has a
  // half-length between 1.5 and 2 points.
  float cc = l * std::cos(theta), d = l * std::sin(theta);
  painter.line({x - cc, y - d}, {x + cc, y + d}, Colour{172, 163, 145, 179}, 0.8f);
  painter.line({x + d, y - cc}, {x - d, y + cc}, Colour{123, 117, 104, 128}, 0.8f);
}

}  // namespace loader::app
