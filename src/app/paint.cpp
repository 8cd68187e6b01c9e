#include "app/paint.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <ranges>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "app/host/byte_hash.hpp"
#include "app/host/fonts.hpp"

namespace loader::app {

namespace {

// The nearest integer of a non-negative channel value (halves away from zero, as lround),
// exact for every float in range.
std::uint8_t nearest_byte(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  return std::uint8_t(int(std::min(double(v) + 0.5, 255.0)));
}

}  // namespace

const std::array<Vec2, 29>& glow_rim() {
  static const std::array<Vec2, 29> rim = [] {
    std::array<Vec2, 29> r;
    for (std::size_t j = 0; j < r.size(); ++j) {
      float theta = float(j) / 28.0f * 2.0f * std::numbers::pi_v<float>;
      r[j] = {std::cos(theta), std::sin(theta)};
    }
    return r;
  }();
  return rim;
}

Colour with_alpha(std::uint32_t rgb, int alpha) {
  alpha = std::clamp(alpha, 0, 255);
  auto ch = [alpha](std::uint32_t c) { return std::uint8_t((int(c & 0xFF) * alpha + 127) / 255); };
  return {ch(rgb >> 16), ch(rgb >> 8), ch(rgb), std::uint8_t(alpha)};
}

Colour scaled(Colour c, float f) {
  auto s = [f](std::uint8_t v) { return nearest_byte(float(v) * f); };
  return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

Colour lerp(Colour a, Colour b, float t) {
  t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  auto m = [t](std::uint8_t x, std::uint8_t y) { return nearest_byte(float(x) + (float(y) - float(x)) * t); };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

static_assert(IM_COL32(1, 2, 3, 4) == (1u | 2u << 8 | 3u << 16 | 4u << 24),
              "to_imgui writes ImGui's colour layout");

namespace {

// Texts are laid out again every frame although most never change: the sidebar's labels,
// the headers, the buttons. What ImGui wrote for a text is kept and copied in again when
// the same text is drawn with the same face, colour, place and clipping; a measured size
// is kept likewise. Fonts of another atlas generation never match.
using Hasher = host::ByteHasher;

// The values that decide what one drawing call writes, as bytes.
class RunKey {
 public:
  template <typename T>
  void add(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (size_ + sizeof v > bytes_.size()) {
      overflow_ = true;
      return;
    }
    std::memcpy(bytes_.data() + size_, &v, sizeof v);
    size_ += sizeof v;
  }
  void add_text(std::string_view t) { text_ = t; }
  bool usable() const { return !overflow_; }
  std::uint64_t hash() const {
    Hasher h;
    h.add(bytes_.data(), size_);
    h.add(text_.data(), text_.size());
    return h.get();
  }
  bool same(const RunKey& o) const {
    return size_ == o.size_ && std::memcmp(bytes_.data(), o.bytes_.data(), size_) == 0 && text_ == o.text_;
  }
  RunKey kept() const {
    RunKey k = *this;
    k.owned_ = std::string(text_);
    k.text_ = k.owned_;
    return k;
  }
  RunKey() = default;
  RunKey(const RunKey& o) : bytes_(o.bytes_), size_(o.size_), overflow_(o.overflow_), owned_(o.owned_) {
    text_ = o.text_.data() == o.owned_.data() ? std::string_view(owned_) : o.text_;
  }
  RunKey& operator=(const RunKey& o) {
    if (this != &o) {
      bytes_ = o.bytes_;
      size_ = o.size_;
      overflow_ = o.overflow_;
      owned_ = o.owned_;
      text_ = o.text_.data() == o.owned_.data() ? std::string_view(owned_) : o.text_;
    }
    return *this;
  }

 private:
  std::array<unsigned char, 96> bytes_{};
  std::size_t size_ = 0;
  bool overflow_ = false;
  std::string owned_;
  std::string_view text_;
};

// What a call painted, kept to be copied into later frames: its vertices and its indices
// counted from its first vertex.
struct DrawnRun {
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;

  // Keeps what `list` gained since it held `vtx_before` vertices and `idx_before` indices,
  // its next vertex index then being `base`.
  void take(const ImDrawList* list, int vtx_before, int idx_before, unsigned base) {
    vertices.assign(list->VtxBuffer.Data + vtx_before, list->VtxBuffer.Data + list->VtxBuffer.Size);
    indices.reserve(std::size_t(list->IdxBuffer.Size - idx_before));
    for (int i = idx_before; i < list->IdxBuffer.Size; ++i)
      indices.push_back(ImDrawIdx(list->IdxBuffer.Data[i] - base));
  }
  void replay(ImDrawList* list) const {
    if (vertices.empty()) return;
    list->PrimReserve(int(indices.size()), int(vertices.size()));
    const ImDrawIdx base = ImDrawIdx(list->_VtxCurrentIdx);
    std::memcpy(list->_VtxWritePtr, vertices.data(), vertices.size() * sizeof(ImDrawVert));
    list->_VtxWritePtr += vertices.size();
    list->_VtxCurrentIdx += unsigned(vertices.size());
    copy_rebased(list->_IdxWritePtr, indices.data(), indices.size(), base);
    list->_IdxWritePtr += indices.size();
  }
};

struct Run : DrawnRun {
  RunKey key;
};

// A text's measured size under everything it depends on: the atlas, the face, the letter
// spacing, and for wrapped text the font size and the wrap width (none: a negative width).
struct TextSizeKey {
  std::uint64_t generation = 0;
  const ImFont* font = nullptr;
  float spacing = 0, font_size = 0, wrap = -1;
  friend bool operator==(const TextSizeKey&, const TextSizeKey&) = default;
};
struct TextSize {
  TextSizeKey key;
  std::string text;
  Vec2 size;
};

constexpr std::size_t MAX_KEPT = 1024;

// Values under their 64-bit digests, open-addressed in one flat table at most half full:
// a lookup is a multiply and, mostly, one probe. Nothing is removed one by one; a full
// cache starts again empty.
template <typename V>
class KeptRuns {
 public:
  V* find(std::uint64_t hash) {
    if (hashes_.empty()) return nullptr;
    hash = stored(hash);
    for (std::size_t i = slot(hash);; i = (i + 1) & MASK) {
      if (hashes_[i] == hash) return &values_[i];
      if (hashes_[i] == 0) return nullptr;
    }
  }
  void put(std::uint64_t hash, V&& value) {
    if (hashes_.empty()) {
      hashes_.assign(SLOTS, 0);
      values_.resize(SLOTS);
    }
    if (V* kept = find(hash)) {
      *kept = std::move(value);
      return;
    }
    if (size_ >= MAX_KEPT) clear();
    hash = stored(hash);
    std::size_t i = slot(hash);
    while (hashes_[i] != 0) i = (i + 1) & MASK;
    hashes_[i] = hash;
    values_[i] = std::move(value);
    ++size_;
  }

 private:
  static constexpr std::size_t SLOTS = 2 * MAX_KEPT;
  static constexpr std::size_t MASK = SLOTS - 1;
  static_assert((SLOTS & MASK) == 0);
  // Zero marks an empty slot.
  static std::uint64_t stored(std::uint64_t hash) { return hash != 0 ? hash : 1; }
  static std::size_t slot(std::uint64_t hash) {
    return std::size_t((hash * 0x9E3779B97F4A7C15ull) >> 53) & MASK;
  }
  void clear() {
    for (std::size_t i = 0; i < SLOTS; ++i)
      if (hashes_[i] != 0) {
        hashes_[i] = 0;
        values_[i] = V{};
      }
    size_ = 0;
  }
  std::vector<std::uint64_t> hashes_;
  std::vector<V> values_;
  std::size_t size_ = 0;
};

thread_local KeptRuns<Run> runs;
thread_local KeptRuns<TextSize> text_sizes;

// Starts a key with what every call's output depends on besides its own values.
RunKey run_key(const ImDrawList* list, std::uint32_t kind) {
  RunKey k;
  k.add(kind);
  k.add(list->Flags);
  k.add(list->_FringeScale);
  k.add(list->_Data->TexUvWhitePixel);
  k.add(list->_CmdHeader.ClipRect);
  return k;
}

// Copies in what `emit` wrote the last time with an equal key, or runs it and keeps what
// it wrote. A call that started a new draw command (a full vertex buffer) is not kept.
template <typename Emit>
void replay_or_record(ImDrawList* list, const RunKey& key, Emit&& emit) {
  if (!key.usable()) {
    emit();
    return;
  }
  const std::uint64_t h = key.hash();
  if (const Run* kept = runs.find(h); kept != nullptr && kept->key.same(key)) {
    kept->replay(list);
    return;
  }
  const int commands = list->CmdBuffer.Size, vtx_before = list->VtxBuffer.Size,
            idx_before = list->IdxBuffer.Size;
  const unsigned base = list->_VtxCurrentIdx;
  emit();
  const int added = list->VtxBuffer.Size - vtx_before;
  if (list->CmdBuffer.Size != commands || list->_VtxCurrentIdx - base != unsigned(added)) return;
  Run run;
  run.key = key.kept();
  run.take(list, vtx_before, idx_before, base);
  runs.put(h, std::move(run));
}

// Runs of painting kept whole under their callers' keys, with the painter's own state.
struct BlockRun : DrawnRun {
  std::vector<unsigned char> key;
};
thread_local KeptRuns<BlockRun> blocks;

// The size kept for `text` under `key`, or what `measure` gives, kept from then on.
template <typename Measure>
Vec2 kept_text_size(const TextSizeKey& key, std::string_view text, Measure&& measure) {
  Hasher h;
  h.value(key.generation);
  h.value(key.font);
  h.value(key.spacing);
  h.value(key.font_size);
  h.value(key.wrap);
  h.add(text.data(), text.size());
  const std::uint64_t hash = h.get();
  if (const TextSize* kept = text_sizes.find(hash); kept != nullptr && kept->key == key && kept->text == text)
    return kept->size;
  const Vec2 size = measure();
  text_sizes.put(hash, {key, std::string(text), size});
  return size;
}

Vec2 measure_uncached(ImFont* font, float spacing, std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (spacing == 0) {
    ImVec2 s = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, begin, end);
    return {s.x, s.y};
  }
  float width = 0;
  int letters = 0;
  for (const char* p = begin; p < end;) {
    unsigned c = 0;
    p += ImTextCharFromUtf8(&c, p, end);
    if (c == 0) break;
    width += font->GetCharAdvance(ImWchar(c));
    ++letters;
  }
  return {width + spacing * float(std::max(0, letters - 1)), font->FontSize};
}

void draw_uncached(ImDrawList* list, ImFont* font, float spacing, Vec2 pos, std::string_view text,
                   std::uint32_t colour) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (spacing == 0) {
    list->AddText(font, font->FontSize, ImVec2(pos.x, pos.y), colour, begin, end);
    return;
  }
  float x = pos.x;
  for (const char* p = begin; p < end;) {
    unsigned c = 0;
    p += ImTextCharFromUtf8(&c, p, end);
    if (c == 0) break;
    font->RenderChar(list, font->FontSize, ImVec2(std::floor(x), pos.y), colour, ImWchar(c));
    x += font->GetCharAdvance(ImWchar(c)) + spacing;
  }
}

}  // namespace

Vec2 measure_spaced_text(host::FontBook& fonts, const TextStyle& style, std::string_view text) {
  ImFont* font = fonts.font(style.family, style.size);
  if (font == nullptr || text.empty()) return {0, font != nullptr ? font->FontSize : style.size};
  return kept_text_size({.generation = fonts.generation(), .font = font, .spacing = style.letter_spacing},
                        text, [&] { return measure_uncached(font, style.letter_spacing, text); });
}

Vec2 measure_wrapped_text(host::FontBook& fonts, std::string_view text, float wrap_width) {
  const TextSizeKey key{.generation = fonts.generation(),
                        .font = ImGui::GetFont(),
                        .font_size = ImGui::GetFontSize(),
                        .wrap = std::max(0.0f, wrap_width)};
  return kept_text_size(key, text, [&] {
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap_width);
    return Vec2{size.x, size.y};
  });
}

void draw_spaced_text(ImDrawList* list, host::FontBook& fonts, const TextStyle& style, Vec2 pos,
                      std::string_view text, std::uint32_t colour) {
  ImFont* font = fonts.font(style.family, style.size);
  if (font == nullptr || text.empty() || (colour & IM_COL32_A_MASK) == 0) return;
  RunKey key = run_key(list, 1);
  key.add(fonts.generation());
  key.add(static_cast<const void*>(font));
  key.add(style.letter_spacing);
  key.add(colour);
  key.add(pos);
  key.add_text(text);
  replay_or_record(list, key, [&] { draw_uncached(list, font, style.letter_spacing, pos, text, colour); });
}

void Painter::soft_shadow(Rect r, float rounding, float blur, Colour colour) {
  if (colour.a == 0) return;
  // Inner outline at full strength, outer outline transparent: a linear falloff over the
  // blur width centred on the edge, close to a blurred rounded rectangle.
  constexpr int ARC = 6;  // segments per corner
  float half = blur / 2;
  Rect inner{{r.min.x + half, r.min.y + half}, {r.max.x - half, r.max.y - half}};
  if (inner.width() < 0) inner.min.x = inner.max.x = r.centre().x;
  if (inner.height() < 0) inner.min.y = inner.max.y = r.centre().y;
  float ri = std::max(0.0f, std::min({rounding - half, inner.width() / 2, inner.height() / 2}));
  float ro = ri + blur;
  std::array<MeshVertex, 2 * 4 * (ARC + 1)> v;
  const Vec2 corners[4] = {{inner.max.x - ri, inner.max.y - ri},
                           {inner.min.x + ri, inner.max.y - ri},
                           {inner.min.x + ri, inner.min.y + ri},
                           {inner.max.x - ri, inner.min.y + ri}};
  std::size_t n = 0;
  for (int q = 0; q < 4; ++q)
    for (int k = 0; k <= ARC; ++k) {
      float a = (float(q) + float(k) / ARC) * float(M_PI) / 2;
      Vec2 d{std::cos(a), std::sin(a)};
      v[n++] = {corners[q] + d * ri, colour};
      v[n++] = {corners[q] + d * ro, TRANSPARENT};
    }
  const std::size_t ring = n / 2;
  std::vector<std::uint16_t> idx;
  idx.reserve(ring * 6 + ring * 3);
  for (std::size_t i = 0; i < ring; ++i) {
    auto a = std::uint16_t(2 * i), b = std::uint16_t(2 * i + 1);
    auto c = std::uint16_t(2 * ((i + 1) % ring)), d = std::uint16_t(2 * ((i + 1) % ring) + 1);
    idx.insert(idx.end(), {a, b, c, b, d, c});
  }
  for (std::size_t i = 1; i + 1 < ring; ++i)
    idx.insert(idx.end(), {std::uint16_t(0), std::uint16_t(2 * i), std::uint16_t(2 * (i + 1))});
  mesh(std::span(v.data(), n), idx);
}

void ImGuiPainter::soft_shadow(Rect r, float rounding, float blur, Colour colour) {
  const std::uint32_t c = to_imgui(colour, opacity_);
  if (c == 0) return;
  // Nine slices of a picture baked once into the glyph atlas, instead of a mesh worked out
  // every frame. The picture fits when the rectangle is large enough for the corners the
  // mesh would round and for its straight middle.
  const float half = blur / 2;
  const float mesh_radius =
      std::max(0.0f, std::min({rounding - half, (r.width() - blur) / 2, (r.height() - blur) / 2}));
  std::optional<host::ShadowTile> tile = fonts_ != nullptr ? fonts_->shadow(rounding, blur) : std::nullopt;
  if (!tile || std::fabs(tile->inner_radius - mesh_radius) > 0.01f || r.width() + blur < 2 * tile->corner ||
      r.height() + blur < 2 * tile->corner) {
    Painter::soft_shadow(r, rounding, blur, colour);
    return;
  }
  const float C = tile->corner, k = float(tile->centre), side = float(tile->side);
  const Rect e{{r.min.x - half, r.min.y - half}, {r.max.x + half, r.max.y + half}};
  const float xs[4] = {e.min.x, e.min.x + C, e.max.x - C, e.max.x};
  const float ys[4] = {e.min.y, e.min.y + C, e.max.y - C, e.max.y};
  // Texel lines of the slices' edges: the corners, and the straight middle's centre line.
  const float ts[3][2] = {{k - C, k}, {k + 1, k + 1}, {k + 2, k + 2 + C}};
  auto u = [&](float t) { return tile->u0 + (tile->u1 - tile->u0) * t / side; };
  auto v = [&](float t) { return tile->v0 + (tile->v1 - tile->v0) * t / side; };
  ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
  const bool own_texture = list_->_CmdHeader.TextureId != atlas;
  if (own_texture) list_->PushTextureID(atlas);
  list_->PrimReserve(9 * 6, 9 * 4);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      list_->PrimRectUV(ImVec2(xs[col], ys[row]), ImVec2(xs[col + 1], ys[row + 1]),
                        ImVec2(u(ts[col][0]), v(ts[row][0])), ImVec2(u(ts[col][1]), v(ts[row][1])), c);
  if (own_texture) list_->PopTextureID();
}

void ImGuiPainter::image(void* texture, Rect r, Vec2 uv0, Vec2 uv1, Colour tint) {
  if (texture == nullptr) return;
  list_->AddImage(texture, ImVec2(r.min.x, r.min.y), ImVec2(r.max.x, r.max.y), ImVec2(uv0.x, uv0.y),
                  ImVec2(uv1.x, uv1.y), to_imgui(tint, opacity_));
}

void ImGuiPainter::mesh(std::span<const MeshVertex> vertices, std::span<const std::uint16_t> indices) {
  if (vertices.empty() || indices.empty()) return;
  // A transparent vertex has no hue of its own: it borrows the first visible vertex's, so
  // that straight-alpha interpolation fades the colour out instead of darkening it.
  std::uint32_t hue = 0;
  for (const MeshVertex& v : vertices)
    if (v.colour.a != 0) {
      hue = to_imgui({v.colour.r, v.colour.g, v.colour.b, v.colour.a}, 1.0f) & ~IM_COL32_A_MASK;
      break;
    }
  list_->PrimReserve(int(indices.size()), int(vertices.size()));
  ImVec2 uv = list_->_Data->TexUvWhitePixel;
  ImDrawIdx base = ImDrawIdx(list_->_VtxCurrentIdx);
  // Meshes repeat their colours from vertex to vertex; each is converted once.
  Colour last{};
  std::uint32_t last_col = 0;
  for (const MeshVertex& v : vertices) {
    std::uint32_t col = hue;
    if (v.colour.a != 0) {
      if (!(v.colour == last)) {
        last = v.colour;
        last_col = to_imgui(v.colour, opacity_);
      }
      col = last_col;
    }
    list_->PrimWriteVtx(ImVec2(v.pos.x, v.pos.y), uv, col);
  }
  for (std::uint16_t i : indices) list_->PrimWriteIdx(ImDrawIdx(base + i));
}

void ImGuiPainter::glow(Vec2 c, float rx, float ry, Colour colour) {
  std::uint32_t centre = to_imgui(colour, opacity_);
  if (centre == 0) return;
  std::uint32_t rim = to_imgui(colour, 1.0f) & ~IM_COL32_A_MASK;
  const std::array<Vec2, 29>& dir = glow_rim();
  list_->PrimReserve(84, 30);
  const ImVec2 uv = list_->_Data->TexUvWhitePixel;
  const ImDrawIdx base = ImDrawIdx(list_->_VtxCurrentIdx);
  ImDrawVert* v = list_->_VtxWritePtr;
  v[0] = {ImVec2(c.x, c.y), uv, centre};
  for (std::size_t j = 0; j < dir.size(); ++j)
    v[j + 1] = {ImVec2(c.x + rx * dir[j].x, c.y + ry * dir[j].y), uv, rim};
  list_->_VtxWritePtr += 30;
  list_->_VtxCurrentIdx += 30;
  static constexpr std::array<ImDrawIdx, 84> FAN = [] {
    std::array<ImDrawIdx, 84> f{};
    for (unsigned j = 1; j <= 28; ++j) {
      f[3 * (j - 1)] = 0;
      f[3 * (j - 1) + 1] = ImDrawIdx(j);
      f[3 * (j - 1) + 2] = ImDrawIdx(j + 1);
    }
    return f;
  }();
  ImDrawIdx* idx = list_->_IdxWritePtr;
  for (std::size_t k = 0; k < FAN.size(); ++k) idx[k] = ImDrawIdx(base + FAN[k]);
  list_->_IdxWritePtr = idx + FAN.size();
}

namespace {

// ImGui's automatic circle for one arc step of its 48-sample table: the polygon's unit
// points and the anti-aliasing fringe's half-offsets, worked out once instead of per circle.
struct CirclePattern {
  int count = 0;
  std::array<ImVec2, IM_DRAWLIST_ARCFAST_SAMPLE_MAX> dir;
  std::array<ImVec2, IM_DRAWLIST_ARCFAST_SAMPLE_MAX> fringe;
  // The indices, from the circle's first vertex: the same for every circle of the pattern.
  int index_count = 0;
  std::array<ImDrawIdx, (IM_DRAWLIST_ARCFAST_SAMPLE_MAX - 2) * 3 + IM_DRAWLIST_ARCFAST_SAMPLE_MAX * 6>
      indices;
};

const CirclePattern& circle_pattern(const ImDrawListSharedData& data, int step) {
  static std::array<CirclePattern, IM_DRAWLIST_ARCFAST_TABLE_SIZE / 4 + 1> patterns;
  CirclePattern& p = patterns[std::size_t(step)];
  if (p.count != 0) return p;
  int n = IM_DRAWLIST_ARCFAST_SAMPLE_MAX / step;
  for (int i = 0; i < n; ++i) p.dir[std::size_t(i)] = data.ArcFastVtx[i * step];
  std::array<ImVec2, IM_DRAWLIST_ARCFAST_SAMPLE_MAX> normal;
  for (int i0 = n - 1, i1 = 0; i1 < n; i0 = i1++) {
    float dx = p.dir[std::size_t(i1)].x - p.dir[std::size_t(i0)].x;
    float dy = p.dir[std::size_t(i1)].y - p.dir[std::size_t(i0)].y;
    float d2 = dx * dx + dy * dy;
    if (d2 > 0.0f) {
      float inv = ImRsqrt(d2);
      dx *= inv;
      dy *= inv;
    }
    normal[std::size_t(i0)] = ImVec2(dy, -dx);
  }
  for (int i0 = n - 1, i1 = 0; i1 < n; i0 = i1++) {
    float x = (normal[std::size_t(i0)].x + normal[std::size_t(i1)].x) * 0.5f;
    float y = (normal[std::size_t(i0)].y + normal[std::size_t(i1)].y) * 0.5f;
    float d2 = x * x + y * y;
    if (d2 > 0.000001f) {
      float inv = std::min(1.0f / d2, 100.0f);
      x *= inv;
      y *= inv;
    }
    p.fringe[std::size_t(i1)] = ImVec2(x, y);
  }
  // The fan inside, then the fringe's two triangles per edge.
  int k = 0;
  for (int i = 2; i < n; ++i) {
    p.indices[std::size_t(k++)] = 0;
    p.indices[std::size_t(k++)] = ImDrawIdx((i - 1) << 1);
    p.indices[std::size_t(k++)] = ImDrawIdx(i << 1);
  }
  for (int i0 = n - 1, i1 = 0; i1 < n; i0 = i1++) {
    for (int e : {i1 << 1, i0 << 1, (i0 << 1) + 1, (i0 << 1) + 1, (i1 << 1) + 1, i1 << 1})
      p.indices[std::size_t(k++)] = ImDrawIdx(e);
  }
  p.index_count = k;
  p.count = n;
  return p;
}

}  // namespace

namespace {

// The pattern of ImGui's automatic anti-aliased circle for a radius, or none where this
// list would not draw one the usual way.
const CirclePattern* pattern_uncached(const ImDrawListSharedData& data, int radius_idx) {
  int segments =
      radius_idx < int(IM_ARRAYSIZE(data.CircleSegmentCounts)) ? data.CircleSegmentCounts[radius_idx] : 0;
  int step = segments > 0 ? std::clamp(IM_DRAWLIST_ARCFAST_SAMPLE_MAX / segments, 1,
                                       IM_DRAWLIST_ARCFAST_TABLE_SIZE / 4)
                          : 0;
  if (step == 0 || IM_DRAWLIST_ARCFAST_SAMPLE_MAX % step != 0) return nullptr;
  return &circle_pattern(data, step);
}

const CirclePattern* pattern_for(const ImDrawList& list, float radius) {
  if (!(list.Flags & ImDrawListFlags_AntiAliasedFill)) return nullptr;
  const ImDrawListSharedData& data = *list._Data;
  int radius_idx = int(std::min(radius, 1e6f) + 0.999999f);
  if (radius_idx >= int(IM_ARRAYSIZE(data.CircleSegmentCounts))) return pattern_uncached(data, radius_idx);
  // The scene asks for the same few small radii a hundred times a frame.
  struct Known {
    const ImDrawListSharedData* data = nullptr;
    float max_error = -1;
    std::array<const CirclePattern*, IM_ARRAYSIZE(ImDrawListSharedData::CircleSegmentCounts)> pattern{};
    std::array<bool, IM_ARRAYSIZE(ImDrawListSharedData::CircleSegmentCounts)> known{};
  };
  thread_local Known k;
  if (k.data != &data || k.max_error != data.CircleSegmentMaxError) {
    k = Known{};
    k.data = &data;
    k.max_error = data.CircleSegmentMaxError;
  }
  auto i = std::size_t(radius_idx);
  if (!k.known[i]) {
    k.pattern[i] = pattern_uncached(data, radius_idx);
    k.known[i] = true;
  }
  return k.pattern[i];
}

// Writes one circle into space already reserved: what ImGui's AddCircleFilled writes.
void write_circle(ImDrawList& list, const CirclePattern& p, Vec2 centre, float radius, std::uint32_t c) {
  const int n = p.count;
  const float aa = list._FringeScale * 0.5f;
  const std::uint32_t trans = c & ~IM_COL32_A_MASK;
  const ImVec2 uv = list._Data->TexUvWhitePixel;
  const auto inner = ImDrawIdx(list._VtxCurrentIdx);
  ImDrawVert* v = list._VtxWritePtr;
  for (int i = 0; i < n; ++i, v += 2) {
    const ImVec2 d = p.dir[std::size_t(i)];
    const float px = centre.x + d.x * radius, py = centre.y + d.y * radius;
    const float mx = p.fringe[std::size_t(i)].x * aa, my = p.fringe[std::size_t(i)].y * aa;
    v[0] = {ImVec2(px - mx, py - my), uv, c};
    v[1] = {ImVec2(px + mx, py + my), uv, trans};
  }
  ImDrawIdx* idx = list._IdxWritePtr;
  const int m = p.index_count;
  for (int k = 0; k < m; ++k) idx[k] = ImDrawIdx(inner + p.indices[std::size_t(k)]);
  list._VtxWritePtr = v;
  list._IdxWritePtr = idx + m;
  list._VtxCurrentIdx += unsigned(n * 2);
}

int circle_indices(int n) {
  return (n - 2) * 3 + n * 6;
}

}  // namespace

void ImGuiPainter::filled_circle(Vec2 centre, float radius, Colour colour) {
  std::uint32_t c = to_imgui(colour, opacity_);
  if (c == 0 || !(radius > 0)) return;
  // The scene paints a hundred small circles a frame. This writes what ImGui's automatic
  // anti-aliased circle writes, without working out the polygon's normals every time.
  const CirclePattern* p = pattern_for(*list_, radius);
  if (p == nullptr) {
    list_->AddCircleFilled(ImVec2(centre.x, centre.y), radius, c);
    return;
  }
  list_->PrimReserve(circle_indices(p->count), p->count * 2);
  write_circle(*list_, *p, centre, radius, c);
}

void ImGuiPainter::filled_circles(std::span<const Circle> circles) {
  // One reservation for the whole run when every circle takes the usual way.
  struct Ready {
    const CirclePattern* pattern;
    std::uint32_t colour;
  };
  constexpr std::size_t BATCH = 128;
  for (std::size_t from = 0; from < circles.size(); from += BATCH) {
    std::span<const Circle> part = circles.subspan(from, std::min(BATCH, circles.size() - from));
    std::array<Ready, BATCH> ready;
    int vertices = 0, indices = 0;
    bool usual = true;
    for (std::size_t i = 0; i < part.size(); ++i) {
      std::uint32_t c = to_imgui(part[i].colour, opacity_);
      const CirclePattern* p = c != 0 && part[i].radius > 0 ? pattern_for(*list_, part[i].radius) : nullptr;
      if (p == nullptr && c != 0 && part[i].radius > 0) usual = false;
      ready[i] = {p, c};
      if (p != nullptr) {
        vertices += p->count * 2;
        indices += circle_indices(p->count);
      }
    }
    if (!usual) {
      for (const Circle& c : part) filled_circle(c.centre, c.radius, c.colour);
      continue;
    }
    if (vertices == 0) continue;
    list_->PrimReserve(indices, vertices);
    for (std::size_t i = 0; i < part.size(); ++i)
      if (ready[i].pattern != nullptr)
        write_circle(*list_, *ready[i].pattern, part[i].centre, part[i].radius, ready[i].colour);
  }
}

void ImGuiPainter::filled_rect(Rect r, Colour colour, float rounding) {
  std::uint32_t c = to_imgui(colour, opacity_);
  if (c == 0) return;
  auto emit = [&] { list_->AddRectFilled(ImVec2(r.min.x, r.min.y), ImVec2(r.max.x, r.max.y), c, rounding); };
  // A square rectangle is four vertices: nothing to keep.
  if (rounding < 0.5f) return emit();
  RunKey key = run_key(list_, 2);
  key.add(r);
  key.add(c);
  key.add(rounding);
  replay_or_record(list_, key, emit);
}

void ImGuiPainter::stroke_rect(Rect r, Colour colour, float rounding, float width) {
  std::uint32_t c = to_imgui(colour, opacity_);
  if (c == 0) return;
  float h = width / 2;
  RunKey key = run_key(list_, 3);
  key.add(r);
  key.add(c);
  key.add(rounding);
  key.add(width);
  replay_or_record(list_, key, [&] {
    list_->AddRect(ImVec2(r.min.x + h, r.min.y + h), ImVec2(r.max.x - h, r.max.y - h), c,
                   std::max(0.0f, rounding - h), 0, width);
  });
}

void ImGuiPainter::line(Vec2 a, Vec2 b, Colour colour, float width) {
  std::uint32_t c = to_imgui(colour, opacity_);
  if (c == 0) return;
  list_->AddLine(ImVec2(a.x, a.y), ImVec2(b.x, b.y), c, width);
}

void ImGuiPainter::cached_run(const PaintKey& caller, void (*paint)(void*), void* context) {
  // The painter's own state, kept apart from the caller's values so that neither is copied
  // on the way to a lookup.
  std::array<unsigned char, 96> own;
  std::size_t own_size = 0;
  auto put = [&](const auto& v) {
    static_assert(sizeof v <= 16);
    std::memcpy(own.data() + own_size, &v, sizeof v);
    own_size += sizeof v;
  };
  put(opacity_);
  put(static_cast<const void*>(fonts_));
  put(fonts_ != nullptr ? fonts_->generation() : 0);
  put(list_->Flags);
  put(list_->_FringeScale);
  put(list_->_Data->TexUvWhitePixel);
  const ImDrawCmdHeader header = list_->_CmdHeader;
  put(header.ClipRect);
  put(header.TextureId);
  put(header.VtxOffset);
  const std::span<const unsigned char> bytes = caller.bytes();
  // A caller's key that overflowed, or one that would not fit with the painter's state as
  // a single key, is never matched.
  if (!caller.usable() || bytes.size() + own_size > PaintKey::CAPACITY) {
    paint(context);
    return;
  }
  Hasher h;
  h.add(bytes.data(), bytes.size());
  h.add(own.data(), own_size);
  const std::uint64_t hash = h.get();
  if (const BlockRun* kept = blocks.find(hash);
      kept != nullptr && kept->key.size() == bytes.size() + own_size &&
      std::memcmp(kept->key.data(), bytes.data(), bytes.size()) == 0 &&
      std::memcmp(kept->key.data() + bytes.size(), own.data(), own_size) == 0) {
    kept->replay(list_);
    return;
  }
  const int commands = list_->CmdBuffer.Size, vtx_before = list_->VtxBuffer.Size,
            idx_before = list_->IdxBuffer.Size;
  const unsigned base = list_->_VtxCurrentIdx;
  paint(context);
  // Kept only when the run stayed in the draw command it started in: same texture, same
  // clipping, no new vertex buffer.
  const int added = list_->VtxBuffer.Size - vtx_before;
  const ImDrawCmdHeader& after = list_->_CmdHeader;
  if (list_->CmdBuffer.Size != commands || list_->_VtxCurrentIdx - base != unsigned(added) ||
      std::memcmp(&after.ClipRect, &header.ClipRect, sizeof header.ClipRect) != 0 ||
      after.TextureId != header.TextureId || after.VtxOffset != header.VtxOffset)
    return;
  BlockRun run;
  run.key.assign(bytes.begin(), bytes.end());
  run.key.insert(run.key.end(), own.begin(), own.begin() + std::ptrdiff_t(own_size));
  run.take(list_, vtx_before, idx_before, base);
  blocks.put(hash, std::move(run));
}

Vec2 ImGuiPainter::measure_text(const TextStyle& style, std::string_view text) {
  return measure_spaced_text(*fonts_, style, text);
}

void ImGuiPainter::text(const TextStyle& style, Vec2 pos, std::string_view text, Colour colour) {
  draw_spaced_text(list_, *fonts_, style, pos, text, to_imgui(colour, opacity_));
}

}  // namespace loader::app
