#pragma once
// Writes character records the way the game does, for the tests and the developer tools: the
// launcher never writes a record.
#include <cstdint>
#include <string>
#include <vector>

#include "character-core/record.hpp"

namespace loader::character_core::testing {

struct RawRecord {
  std::uint8_t version = 6;
  std::uint8_t species = 1;
  std::uint8_t sub_species = 0;
  std::uint8_t class_code = 1;
  std::uint8_t variants[3] = {0, 0, 0};
  std::uint8_t colour = 0;
  std::uint8_t pattern = 0;
  std::uint8_t tone = 0;
  std::uint8_t shade = 50;
  std::uint8_t colours[2] = {0, 0};
  std::uint8_t chest = 0;
  std::uint64_t look = 0;  // the six bytes at offset 16, as stored
  std::string name = "Al";
};

// The record's bytes: the fields its version has, the name, then the checksum.
inline std::vector<std::uint8_t> encode_record(const RawRecord& r) {
  std::vector<std::uint8_t> b = {'B',          'C',           r.version,     r.species,     r.sub_species,
                                 r.class_code, r.variants[0], r.variants[1], r.variants[2], r.colour};
  // One byte at a time: GCC 12 at -O3 misreads an insert of a braced list here as an overread.
  if (r.version >= 2)
    for (std::uint8_t v : {r.pattern, r.tone, r.shade, r.colours[0], r.colours[1]}) b.push_back(v);
  if (r.version >= 3) b.push_back(r.chest);
  if (r.version >= 4)
    for (int i = 0; i < 6; ++i) b.push_back(static_cast<std::uint8_t>(r.look >> (8 * i)));
  b.push_back(static_cast<std::uint8_t>(r.name.size()));
  b.insert(b.end(), r.name.begin(), r.name.end());
  std::uint32_t sum = record_checksum(b);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
  return b;
}

// Recomputes the checksum after a test changed the bytes before it.
inline void reseal(std::vector<std::uint8_t>& b) {
  std::uint32_t sum = record_checksum(std::span(b).first(b.size() - 4));
  for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
}

inline std::string bridge_text(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text;
}

}  // namespace loader::character_core::testing
