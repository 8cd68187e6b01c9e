// Inflater for Deflate64 ("Enhanced Deflate", ZIP method 9): Deflate with a 64 KiB window,
// length code 285 carrying 16 extra bits (lengths 3 to 65,538), and distance codes 30 and 31.
// No packaged library decodes it, so this one is ours: streaming, with one 64 KiB window.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "archive/zip_reader.hpp"

namespace loader::archive {

class Deflate64Inflater {
 public:
  // Returns the next chunk of compressed input (valid until the next call); empty at the end.
  using Input = std::function<std::expected<std::span<const std::uint8_t>, ZipError>()>;

  explicit Deflate64Inflater(Input input);

  // Fills out with decoded bytes; 0 only after the final block. Malformed or truncated input
  // is CorruptData.
  std::expected<std::size_t, ZipError> read(std::span<std::uint8_t> out);

  static constexpr int FAST_BITS = 10;
  struct Huffman {
    std::array<std::uint16_t, 16> count{};    // codes of each length
    std::array<std::uint16_t, 288> symbol{};  // symbols ordered by code
    // Indexed by the next FAST_BITS input bits: symbol << 4 | code length, or 0 for longer codes.
    std::array<std::uint16_t, 1 << FAST_BITS> fast{};
  };

 private:
  enum class State { BlockHeader, Stored, Codes, Done };

  bool need(int bits);
  void fill(int bits);
  std::uint32_t take(int bits);
  int decode(const Huffman& h);
  std::expected<void, ZipError> start_block();
  std::expected<void, ZipError> read_dynamic_tables();
  void emit(std::uint8_t byte, std::span<std::uint8_t> out, std::size_t& o);

  Input input_;
  std::span<const std::uint8_t> chunk_;
  ZipError input_error_ = ZipError::CorruptData;
  std::uint64_t bit_buffer_ = 0;
  int bit_count_ = 0;

  State state_ = State::BlockHeader;
  bool final_block_ = false;
  std::uint32_t stored_left_ = 0;
  Huffman lengths_;
  Huffman distances_;
  std::uint32_t copy_left_ = 0;
  std::uint32_t copy_distance_ = 0;

  std::vector<std::uint8_t> window_;
  std::uint64_t produced_ = 0;
};

}  // namespace loader::archive
