#include <algorithm>
#include <iterator>

#include "character-core/look.hpp"

namespace loader::character_core {

namespace {

struct Rgb {
  int r, g, b;
};

constexpr Rgb hex(std::uint32_t v) {
  return {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
}
constexpr Rgb half(Rgb c) {
  return {c.r >> 1, c.g >> 1, c.b >> 1};
}
constexpr Rgb operator+(Rgb a, Rgb b) {
  return {a.r + b.r, a.g + b.g, a.b + b.b};
}

constexpr std::uint32_t COMPLEXION[10] = {0xF1CBB5, 0xE6B096, 0xD6A275, 0xBC956E, 0xB47A55,
                                          0x895D48, 0x654334, 0x49352E, 0xD9AE88, 0x985C42};
constexpr std::uint32_t HAIR[10] = {0x613D31, 0x29282B, 0xCFA86A, 0xA25839, 0xC4BEB4,
                                    0x756C62, 0x853E34, 0xDCAD67, 0x723D65, 0x344363};
constexpr std::uint32_t EYE[8] = {0x816243, 0x557D99, 0x648265, 0xB78440,
                                  0x677388, 0x34887B, 0x8466AA, 0x4F3029};

constexpr Rgb EYE_WHITE = hex(0xE6DCD1), TUNIC = hex(0xC0AB89), TUNIC_HEM = hex(0xAD9678),
              BELT = hex(0x604633), BUCKLE = hex(0xA88B56), STRAP = hex(0x725238),
              LACING_LIGHT = hex(0xDBCAAC), LACING_DARK = hex(0x806447), CUFF = hex(0xD6C3A2),
              LEG_BAND = hex(0xAB9576), TROUSERS = hex(0x62584F), BOOT_CUFF = hex(0x835F46),
              BOOTS = hex(0x664C39), BOOT_FOOT = hex(0x48392F), SOLE = hex(0x463830);

// Side rows of hair on the head's sides and back, by haircut.
constexpr int SIDE_LENGTH[8] = {3, 4, 7, 8, 0, 5, 4, 3};

int fringe_length(int haircut, int i) {
  switch (static_cast<Haircut>(haircut)) {
    case Haircut::Crop:
      return 1;
    case Haircut::SidePart:
      return i <= 2 ? 3 : 1;
    case Haircut::Bob:
      return 2;
    case Haircut::Long:
      return i == 0 || i == 7 ? 6 : 1;
    case Haircut::Shaved:
      return 0;
    default:
      return i % 3 == 0 ? 3 : 2;
  }
}

// Rows of the hair layer's side band in column j (front columns 8-15).
int band_rows(int haircut, int j) {
  bool front = j >= 8 && j <= 15;
  int k = j - 8;
  switch (static_cast<Haircut>(haircut)) {
    case Haircut::Crop:
      return front ? 1 : 3;
    case Haircut::SidePart:
      return front ? (k <= 2 ? 3 : 1) : 4;
    case Haircut::Bob:
      return front ? (k == 0 || k == 7 ? 6 : 2) : 7;
    case Haircut::Long:
      return front ? (k == 0 || k == 7 ? 6 : 1) : 8;
    case Haircut::Shaved:
      return 0;
    case Haircut::Fringe:
      return front ? (j % 3 == 0 ? 3 : 2) : 4;
    default:
      return front ? 1 : 4;
  }
}

// One pixel in the making: its colour, whether that colour is still the skin, and the
// offset added to every channel.
struct Paint {
  Rgb colour;
  int offset;
  bool skin = false;
};

class Image {
 public:
  explicit Image(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  void put(int x, int y, Rgb c, int offset) {
    auto* p = &bytes_[(static_cast<std::size_t>(y) * SKIN_SIZE + x) * 4];
    p[0] = static_cast<std::uint8_t>(std::clamp(c.r + offset, 0, 255));
    p[1] = static_cast<std::uint8_t>(std::clamp(c.g + offset, 0, 255));
    p[2] = static_cast<std::uint8_t>(std::clamp(c.b + offset, 0, 255));
    p[3] = 255;
  }
  void put_hair(int x, int y, Rgb hair, int amount) {
    auto* p = &bytes_[(static_cast<std::size_t>(y) * SKIN_SIZE + x) * 4];
    p[0] = static_cast<std::uint8_t>(std::min(hair.r + amount, 255));
    p[1] = static_cast<std::uint8_t>(std::min(hair.g + amount, 255));
    p[2] = static_cast<std::uint8_t>(std::min(hair.b + amount, 255));
    p[3] = 255;
  }

 private:
  std::vector<std::uint8_t>& bytes_;
};

struct Box {
  int x, y, w, h, d;
};

// Calls paint(f, i, t) for every pixel of the box's six faces and writes its result.
template <class F>
void paint_box(Image& image, Box b, F&& paint) {
  struct Rect {
    int x, y, w, h;
  };
  const Rect faces[6] = {
      {b.x + b.d, b.y, b.w, b.d},
      {b.x + b.d + b.w, b.y, b.w, b.d},
      {b.x, b.y + b.d, b.d, b.h},
      {b.x + b.d, b.y + b.d, b.w, b.h},
      {b.x + b.d + b.w, b.y + b.d, b.d, b.h},
      {b.x + 2 * b.d + b.w, b.y + b.d, b.w, b.h},
  };
  for (int f = 0; f < 6; ++f)
    for (int t = 0; t < faces[f].h; ++t)
      for (int i = 0; i < faces[f].w; ++i) {
        Paint p = paint(f, i, t, faces[f].w);
        image.put(faces[f].x + i, faces[f].y + t, p.colour, p.offset);
      }
}

int grain(int f, int i, int t) {
  return (f + 3 * t + 7 * i) % 5 - 2;
}
int streak(int f, int i, int t) {
  return grain(f, i, t) + ((t / 4 + i / 2) % 2 == 1 ? 6 : 0);
}

}  // namespace

std::uint32_t hair_colour_rgb(std::uint8_t index) {
  return index < std::size(HAIR) ? HAIR[index] : HAIR[0];
}

std::optional<std::vector<std::uint8_t>> render_portrait(LookCode code, bool blink) {
  if (check_look_fields(code)) return std::nullopt;
  const LookFields look = unpack_look(code);
  const Rgb skin = hex(COMPLEXION[look.complexion]);
  const Rgb hair = hex(HAIR[look.hair_colour]);
  const Rgb eye = hex(EYE[look.eyes]);
  const Rgb mix = half(hair) + half(skin);
  const Rgb lips = half(skin) + hex(0x613330);
  const Rgb brown = half(skin) + hex(0x45271E);
  const Rgb scar = half(skin) + hex(0x6B564A);
  const int haircut = look.haircut;
  const bool shaved = static_cast<Haircut>(haircut) == Haircut::Shaved;
  const auto face = static_cast<FaceDetail>(look.face);
  const auto brows = static_cast<Brows>(look.brows);
  const auto markings = static_cast<SkinMarkings>(look.markings);

  std::vector<std::uint8_t> bytes(SKIN_BYTES, 0);
  Image image(bytes);
  auto skin_at = [&](int f, int i, int t) { return Paint{skin, grain(f, i, t), true}; };
  auto hair_at = [&](int f, int i, int t) { return Paint{hair, streak(f, i, t), false}; };

  // Head.
  paint_box(image, {0, 0, 8, 8, 8}, [&](int f, int i, int t, int) {
    switch (f) {
      case 0:
        return shaved ? skin_at(f, i, t) : hair_at(f, i, t);
      case 1:
        return skin_at(f, i, t);
      case 3:
        break;
      default:
        return t < SIDE_LENGTH[haircut] ? hair_at(f, i, t) : skin_at(f, i, t);
    }
    Paint p = t < fringe_length(haircut, i) ? hair_at(f, i, t) : skin_at(f, i, t);
    auto set = [&p](Rgb c) {
      p.colour = c;
      p.skin = false;
    };
    auto at = [&](int ci, int ct) { return i == ci && t == ct; };

    int brow_row = (i == 1 || i == 6) && brows == Brows::Arched ? 2 : 3;
    bool brow_column = brows == Brows::Fine ? (i == 2 || i == 5) : (i == 1 || i == 2 || i == 5 || i == 6);
    if (brow_column && t == brow_row) {
      set(hair);
      p.offset += brows == Brows::Full ? -16 : 8;
    }
    if (brows == Brows::Full && (at(2, 2) || at(5, 2))) set(mix);
    if (at(4, 5)) p.offset -= 13;
    if (t == 4) {
      if (blink) {
        if (i == 1 || i == 2 || i == 5 || i == 6) set(hair);
      } else if (i == 1 || i == 6) {
        set(EYE_WHITE);
      } else if (i == 2 || i == 5) {
        set(eye);
      }
    }
    if (face == FaceDetail::Freckles && (at(1, 5) || at(6, 5))) p.offset -= 30;
    if (face == FaceDetail::Scar && i == 6 && (t == 3 || t == 5 || t == 6)) p.offset -= 30;
    if (at(3, 6) || at(4, 6)) p.offset -= 20;
    switch (face) {
      case FaceDetail::Beard:
        if (t == 7 || at(0, 6) || at(1, 6) || at(6, 6) || at(7, 6)) set(hair);
        break;
      case FaceDetail::StrongBrows:
        if (t == 3 && (i == 1 || i == 2 || i == 5 || i == 6)) set(hair);
        break;
      case FaceDetail::Moustache:
        if (t == 6 && i >= 2 && i <= 5) set(hair);
        break;
      case FaceDetail::Goatee:
        if (at(3, 7) || at(4, 7)) set(hair);
        break;
      case FaceDetail::RosyCheeks:
        if (at(1, 5) || at(6, 5)) set(lips);
        break;
      default:
        break;
    }
    if (p.skin) {
      switch (markings) {
        case SkinMarkings::SunFreckles:
          if (at(0, 5) || at(2, 5) || at(5, 5) || at(7, 5)) set(brown);
          break;
        case SkinMarkings::Birthmark:
          if (at(6, 5) || at(6, 6) || at(7, 6)) set(brown);
          break;
        case SkinMarkings::OldScars:
          if (at(1, 5) || at(2, 6)) set(scar);
          break;
        default:
          break;
      }
    }
    return p;
  });

  // Body.
  paint_box(image, {16, 16, 8, 12, 4}, [&](int f, int i, int t, int w) {
    int o = grain(f, i, t);
    if (f < 2) return Paint{TUNIC, o};
    if ((i == 0 || i == w - 1) && ((t >= 4 && t <= 7) || t == 10 || t == 11)) o -= 8;
    Rgb c = t == 11 ? TUNIC_HEM : (t == 8 || t == 9) ? BELT : TUNIC;
    if (f == 3) {
      if (i == 2 && t >= 9) {
        c = STRAP;
      } else if (t == 8 && i >= 2 && i <= 4) {
        c = BUCKLE;
      } else if (t >= 2 && t <= 4 && (i == 3 || i == 4)) {
        c = (i + t) % 2 == 1 ? LACING_LIGHT : LACING_DARK;
      } else if (t <= 1 && std::min(i, 7 - i) >= t + 2) {
        c = skin;
      }
    }
    return Paint{c, o};
  });

  // Arms.
  const int arm_width = look.arms == 1 ? 3 : 4;
  for (bool left : {false, true}) {
    Box box = left ? Box{32, 48, arm_width, 12, 4} : Box{40, 16, arm_width, 12, 4};
    paint_box(image, box, [&](int f, int i, int t, int) {
      int o = grain(f, i, t);
      if (f == 0) return Paint{TUNIC, o};
      if (f == 1) return Paint{skin, o};
      if (t == 6) o -= 12;
      if (t <= 4) return Paint{TUNIC, o};
      if (t <= 6) return Paint{CUFF, o};
      Rgb c = skin;
      auto at = [&](int ci, int ct) { return f == 3 && i == ci && t == ct; };
      if (markings == SkinMarkings::SunFreckles && (f + 5 * t + 3 * i) % 11 == 0) c = brown;
      if (markings == SkinMarkings::Birthmark && left && (at(1, 7) || at(1, 8) || at(2, 8))) c = brown;
      if (markings == SkinMarkings::OldScars && !left && (at(0, 7) || at(1, 8) || at(2, 9))) c = scar;
      return Paint{c, o};
    });
  }

  // Legs.
  for (Box box : {Box{0, 16, 4, 12, 4}, Box{16, 48, 4, 12, 4}}) {
    paint_box(image, box, [&](int f, int i, int t, int) {
      int o = grain(f, i, t);
      if (f == 0) return Paint{TUNIC, o};
      if (f == 1) return Paint{SOLE, o};
      if (f == 3 && i == 1 && (t == 5 || t == 6)) o += 8;
      Rgb c = t <= 1    ? TUNIC
              : t == 2  ? LEG_BAND
              : t <= 7  ? TROUSERS
              : t == 8  ? BOOT_CUFF
              : t <= 10 ? BOOTS
                        : BOOT_FOOT;
      return Paint{c, o};
    });
  }

  if (shaved) return bytes;

  // Hair layer.
  for (int y = 0; y < 8; ++y)
    for (int j = 0; j < 8; ++j) image.put_hair(40 + j, y, hair, 3 * ((j / 2 + y / 4) % 3));
  for (int j = 0; j < 32; ++j) {
    int n = band_rows(haircut, j);
    for (int r = 0; r < n; ++r) image.put_hair(32 + j, 8 + r, hair, 3 * ((j / 2 + r / 4) % 3));
  }
  if (static_cast<Haircut>(haircut) == Haircut::Long) {
    constexpr int upper[6] = {0, 3, 6, 0, 3, 6};
    constexpr int lower[4] = {3, 6, 0, 3};
    for (int y = 36; y <= 40; ++y)
      for (int k = 0; k < 6; ++k) image.put_hair(33 + k, y, hair, upper[k]);
    for (int y = 41; y <= 42; ++y)
      for (int k = 0; k < 4; ++k) image.put_hair(34 + k, y, hair, lower[k]);
  }
  return bytes;
}

}  // namespace loader::character_core
