#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace loader::character_core {

// A human appearance packed into the low 48 bits; the record carries those six bytes.
using LookCode = std::uint64_t;

inline constexpr LookCode LOOK_CODE_MASK = (LookCode{1} << 48) - 1;

enum class Haircut : std::uint8_t { Crop, SidePart, Bob, Long, Shaved, Fringe, TwinBraids, Topknot };
enum class FaceDetail : std::uint8_t {
  Natural,
  Freckles,
  Scar,
  Beard,
  StrongBrows,
  Moustache,
  Goatee,
  RosyCheeks
};
enum class Brows : std::uint8_t { Straight, Arched, Full, Fine };
enum class SkinMarkings : std::uint8_t { None, SunFreckles, Birthmark, OldScars };

// The fields as stored; values may be out of range until checked.
struct LookFields {
  std::uint8_t complexion = 0;   // bits 0-3
  std::uint8_t markings = 0;     // bits 4-7
  std::uint8_t haircut = 0;      // bits 8-15
  std::uint8_t hair_colour = 0;  // bits 16-23
  std::uint8_t eyes = 0;         // bits 24-31
  std::uint8_t face = 0;         // bits 32-35
  std::uint8_t brows = 0;        // bits 36-39
  std::uint8_t build = 0;        // bits 40-42
  std::uint8_t stature = 0;      // bits 43-45
  std::uint8_t arms = 0;         // bits 46-47
  friend bool operator==(const LookFields&, const LookFields&) = default;
};

LookFields unpack_look(LookCode code);
// Values wider than their bit field are cut to it.
LookCode pack_look(const LookFields& fields);
LookCode look_code_from_bytes(std::span<const std::uint8_t, 6> bytes);
std::array<std::uint8_t, 6> look_code_bytes(LookCode code);
// 1 (Slender) selects the slim skin model.
inline std::uint8_t look_arms(LookCode code) {
  return static_cast<std::uint8_t>((code >> 46) & 3);
}

struct LookOption {
  std::string_view name;
  std::span<const std::string_view> values;
};

// Complexion, Haircut, Hair colour, Eyes, Face, Build, Stature, Arms, Brows, Skin markings:
// the order the range check walks.
std::span<const LookOption, 10> look_options();

// Index into look_options() of the first field out of range, or none.
std::optional<std::size_t> first_bad_look_field(LookCode code);
// True when some field is out of range.
bool check_look_fields(LookCode code);

// The 48-bit code of a version 4 or 5 record in the current layout, or none when it
// cannot be converted. The result still has to pass check_look_fields.
std::optional<LookCode> upgrade_look_code(std::uint64_t old_code);

inline constexpr int SKIN_SIZE = 64;
inline constexpr std::size_t SKIN_BYTES = SKIN_SIZE * SKIN_SIZE * 4;

// A 64×64 RGBA player skin painted from the code. None when a field would index past
// a colour or shape table: such a code never reaches the tables.
std::optional<std::vector<std::uint8_t>> render_portrait(LookCode code, bool blink);
// The hair colour of that index (0xRRGGBB); the first colour for an index past the table.
std::uint32_t hair_colour_rgb(std::uint8_t index);

}  // namespace loader::character_core
