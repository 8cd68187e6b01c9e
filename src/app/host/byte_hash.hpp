// A fast 64-bit digest of bytes, for comparing and finding values within one run (cache
// keys, frame signatures). Not stable across builds: never store it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace loader::app::host {

class ByteHasher {
 public:
  void add(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, p + i, 8);
      mix(v);
    }
    std::uint64_t tail = size;
    for (; i < size; ++i) tail = (tail << 8) | p[i];
    mix(tail);
  }
  template <typename T>
  void value(const T& v) {
    add(&v, sizeof v);
  }
  std::uint64_t get() const { return h_ ^ (h_ >> 29); }

 private:
  void mix(std::uint64_t v) { h_ = (h_ ^ v) * 0x9E3779B97F4A7C15ull + (h_ >> 31); }
  std::uint64_t h_ = 0xCBF29CE484222325ull;
};

}  // namespace loader::app::host
