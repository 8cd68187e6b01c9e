/*
 * Inflates Deflate64, which is deflate with a 64 KiB window, distance codes 30 and 31, and length
 * code 285 carrying 16 extra bits. Bits are read least significant first from a 64-bit buffer fed
 * chunk by chunk through the Input callback. Huffman tables are built canonically, with a lookup
 * table for short codes. read() drives a state machine from block header to stored or coded data
 * and back, until the final block ends. A match not finished when out fills is kept in copy_left_
 * and resumed on the next call; make_deflate64_decoder wraps the inflater as a Decoder over an
 * EntrySource.
 */
#include "archive/deflate64.hpp"

#include "archive/codecs.hpp"

namespace loader::archive {
namespace {

// The largest distance, 49153 + 16383 (code 31 with 14 extra bits), is 65536, so the window holds
// exactly that. Being a power of two, positions wrap with a mask.
constexpr std::size_t WINDOW = 1u << 16;
constexpr int MAX_BITS = 15;
constexpr int LITERAL_CODES = 288;
constexpr int DISTANCE_CODES = 32;

// Length code 285 (index 28) is base 3 with 16 extra bits, covering lengths 3 to 65538.
constexpr std::array<std::uint16_t, 29> LENGTH_BASE = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> DISTANCE_BASE = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> DISTANCE_EXTRA = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of the code-length code.
constexpr std::array<std::uint8_t, 19> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

// Builds canonical code tables from code lengths. Over-subscribed sets are refused; incomplete
// ones are allowed (a code that is not in the set then fails when it is met).
bool build(Deflate64Inflater::Huffman& h, std::span<const std::uint8_t> lengths) {
  // Counts codes per length. Lengths come from 3-bit fields or from symbols below 16, so every
  // index stays within 0..15.
  h.count.fill(0);
  // Cleared first: a table left from an earlier block must not decode for an empty code.
  h.fast.fill(0);
  for (auto len : lengths) ++h.count[len];
  // All lengths zero is an empty code. It is accepted with cleared tables, so any attempt to
  // decode with it fails.
  if (h.count[0] == lengths.size()) return true;
  // Kraft check: left is the number of codes still unused at each length. Three 1-bit codes give 2
  // - 3 = -1, which is over-subscribed.
  int left = 1;
  for (int len = 1; len <= MAX_BITS; ++len) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return false;
  }
  std::array<std::uint16_t, MAX_BITS + 1> offsets{};
  // offsets[len] is where the symbols of that length start in h.symbol, which ends up sorted by
  // length and then by symbol, the canonical order.
  for (int len = 1; len < MAX_BITS; ++len) offsets[len + 1] = offsets[len] + h.count[len];
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol)
    if (lengths[symbol] != 0) h.symbol[offsets[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);

  // Short codes also go into the lookup table, bit-reversed since the stream is read from the
  // least significant bit.
  constexpr int fast_bits = Deflate64Inflater::FAST_BITS;
  // code walks the canonical codes in that order: it is incremented per symbol and shifted left at
  // each longer length.
  int code = 0;
  int index = 0;
  for (int len = 1; len <= fast_bits; ++len) {
    for (int i = 0; i < h.count[len]; ++i, ++code) {
      const std::uint16_t symbol = h.symbol[index++];
      int reversed = 0;
      for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
      // Fills every slot whose low len bits are the reversed code, so the lookup finds the entry
      // whatever bits follow. The entry packs symbol << 4 | len, and 0 marks a slot with no short
      // code.
      for (int k = reversed; k < (1 << fast_bits); k += 1 << len)
        h.fast[k] = static_cast<std::uint16_t>(symbol << 4 | len);
    }
    code <<= 1;
  }
  return true;
}

}  // namespace

Deflate64Inflater::Deflate64Inflater(Input input) : input_(std::move(input)), window_(WINDOW) {}

// Pulls whole bytes until the requested bits are buffered. At most 32 are asked for and fewer than
// 8 more can arrive, so the 64-bit buffer never overflows. An input error or a premature end is
// stored in input_error_ for the caller to return.
bool Deflate64Inflater::need(int bits) {
  while (bit_count_ < bits) {
    if (chunk_.empty()) {
      auto next = input_();
      if (!next) {
        input_error_ = next.error();
        return false;
      }
      if (next->empty()) {
        input_error_ = ZipError::CorruptData;
        return false;
      }
      chunk_ = *next;
    }
    bit_buffer_ |= static_cast<std::uint64_t>(chunk_.front()) << bit_count_;
    chunk_ = chunk_.subspan(1);
    bit_count_ += 8;
  }
  return true;
}

// Like need(), but stops quietly at the end of the input: near the end fewer bits may be left
// than the lookup table reads.
void Deflate64Inflater::fill(int bits) {
  while (bit_count_ < bits) {
    if (chunk_.empty()) {
      auto next = input_();
      // Errors are not recorded here; if the lookup cannot use what was gathered, decode() falls
      // back to need(), which reports them.
      if (!next || next->empty()) return;
      chunk_ = *next;
    }
    bit_buffer_ |= static_cast<std::uint64_t>(chunk_.front()) << bit_count_;
    chunk_ = chunk_.subspan(1);
    bit_count_ += 8;
  }
}

std::uint32_t Deflate64Inflater::take(int bits) {
  // Callers buffer the bits first; take(0) returns 0, as used for codes with no extra bits.
  const auto value = static_cast<std::uint32_t>(bit_buffer_ & ((1ull << bits) - 1));
  bit_buffer_ >>= bits;
  bit_count_ -= bits;
  return value;
}

int Deflate64Inflater::decode(const Huffman& h) {
  fill(FAST_BITS);
  const std::uint16_t entry = h.fast[bit_buffer_ & ((1u << FAST_BITS) - 1)];
  const int length = entry & 0xF;
  // A lookup hit counts only if the whole code is buffered. Near the end of input, the table may
  // be read with fewer bits than it indexes.
  if (length != 0 && length <= bit_count_) {
    take(length);
    return entry >> 4;
  }
  // Longer codes: most significant bit first, one bit at a time.
  int code = 0;
  int first = 0;
  int index = 0;
  // Canonical decode: first is the first code of the current length, count codes of that length
  // follow it, and index is where their symbols start in h.symbol. A code below first + count is
  // found. Decoding restarts from the first bit, so a short code the table missed is still
  // decoded.
  for (int len = 1; len <= MAX_BITS; ++len) {
    if (!need(1)) return -1;
    code |= static_cast<int>(take(1));
    const int count = h.count[len];
    if (code - count < first) return h.symbol[index + (code - first)];
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  // Fifteen bits matched no code, so an incomplete code met an unused pattern.
  input_error_ = ZipError::CorruptData;
  return -1;
}

std::expected<void, ZipError> Deflate64Inflater::read_dynamic_tables() {
  // HLIT (5 bits), HDIST (5) and HCLEN (4) together.
  if (!need(14)) return std::unexpected(input_error_);
  const int literal_count = static_cast<int>(take(5)) + 257;
  const int distance_count = static_cast<int>(take(5)) + 1;
  const int code_length_count = static_cast<int>(take(4)) + 4;
  // Literal/length symbols 286 and 287 may not be given lengths. Up to 32 distance codes are
  // allowed, since codes 30 and 31 are used.
  if (literal_count > 286) return std::unexpected(ZipError::CorruptData);

  std::array<std::uint8_t, 19> code_lengths{};
  // Lengths that are not sent stay 0.
  for (int i = 0; i < code_length_count; ++i) {
    if (!need(3)) return std::unexpected(input_error_);
    code_lengths[CODE_LENGTH_ORDER[i]] = static_cast<std::uint8_t>(take(3));
  }
  Huffman code_length_code;
  if (!build(code_length_code, code_lengths)) return std::unexpected(ZipError::CorruptData);

  // Sized for 288 + 32, while at most 286 + 32 are used. The literal and distance lengths form one
  // sequence, so a repeat may run across from one to the other.
  std::array<std::uint8_t, LITERAL_CODES + DISTANCE_CODES> lengths{};
  const int total = literal_count + distance_count;
  int i = 0;
  while (i < total) {
    const int symbol = decode(code_length_code);
    if (symbol < 0) return std::unexpected(input_error_);
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    int repeat = 0;
    // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, and 18 writes 11 to
    // 138 zeros. The code-length code has 19 symbols, so nothing above 18 comes back.
    if (symbol == 16) {
      if (i == 0) return std::unexpected(ZipError::CorruptData);
      value = lengths[i - 1];
      if (!need(2)) return std::unexpected(input_error_);
      repeat = 3 + static_cast<int>(take(2));
    } else if (symbol == 17) {
      if (!need(3)) return std::unexpected(input_error_);
      repeat = 3 + static_cast<int>(take(3));
    } else {
      if (!need(7)) return std::unexpected(input_error_);
      repeat = 11 + static_cast<int>(take(7));
    }
    // A repeat that would pass the declared count is corrupt, for example 18 with 138 zeros when
    // only 20 lengths remain.
    if (i + repeat > total) return std::unexpected(ZipError::CorruptData);
    while (repeat-- > 0) lengths[i++] = value;
  }
  // Without a code for end-of-block (256), the block could never end.
  if (lengths[256] == 0) return std::unexpected(ZipError::CorruptData);
  if (!build(lengths_, std::span(lengths.data(), literal_count)) ||
      !build(distances_, std::span(lengths.data() + literal_count, distance_count)))
    return std::unexpected(ZipError::CorruptData);
  return {};
}

std::expected<void, ZipError> Deflate64Inflater::start_block() {
  if (!need(3)) return std::unexpected(input_error_);
  // BFINAL, then the 2-bit block type.
  final_block_ = take(1) != 0;
  switch (take(2)) {
    case 0: {
      // Stored data starts on a byte boundary. Bytes enter the buffer whole, so bit_count_ % 8 is
      // the rest of the current byte: with 13 bits buffered, 5 are dropped and one full byte
      // remains.
      take(bit_count_ % 8);
      if (!need(32)) return std::unexpected(input_error_);
      const auto length = take(16);
      const auto complement = take(16);
      // NLEN must be the one's complement of LEN, for example 0x0005 with 0xFFFA.
      if (length != (~complement & 0xFFFF)) return std::unexpected(ZipError::CorruptData);
      // Stored bytes are later taken 8 bits at a time from the same buffer, so bytes already
      // pulled in are not lost.
      stored_left_ = length;
      state_ = State::Stored;
      return {};
    }
    case 1: {
      std::array<std::uint8_t, LITERAL_CODES + DISTANCE_CODES> lengths{};
      // The fixed code uses 8 bits for 0-143, 9 for 144-255, 7 for 256-279, 8 for 280-287, and 5
      // for each distance. These lengths form complete codes, so build's result is not checked.
      std::fill(lengths.begin(), lengths.begin() + 144, 8);
      std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
      std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
      std::fill(lengths.begin() + 280, lengths.begin() + LITERAL_CODES, 8);
      std::fill(lengths.begin() + LITERAL_CODES, lengths.end(), 5);
      build(lengths_, std::span(lengths.data(), LITERAL_CODES));
      build(distances_, std::span(lengths.data() + LITERAL_CODES, DISTANCE_CODES));
      state_ = State::Codes;
      return {};
    }
    case 2:
      if (auto ok = read_dynamic_tables(); !ok) return ok;
      state_ = State::Codes;
      return {};
    // Block type 3 is reserved.
    default:
      return std::unexpected(ZipError::CorruptData);
  }
}

void Deflate64Inflater::emit(std::uint8_t byte, std::span<std::uint8_t> out, std::size_t& o) {
  out[o++] = byte;
  // The window keeps the last 64 KiB at produced_ modulo its size, so matches can copy across read
  // calls. produced_ also bounds how far back a distance may reach.
  window_[produced_ & (WINDOW - 1)] = byte;
  ++produced_;
}

std::expected<std::size_t, ZipError> Deflate64Inflater::read(std::span<std::uint8_t> out) {
  std::size_t o = 0;
  while (o < out.size()) {
    // A match left over from the last call, or just decoded, is copied first. Copying byte by byte
    // lets a match overlap its own output: distance 1 with length 5 repeats the last byte five
    // times.
    if (copy_left_ > 0) {
      while (copy_left_ > 0 && o < out.size()) {
        emit(window_[(produced_ - copy_distance_) & (WINDOW - 1)], out, o);
        --copy_left_;
      }
      continue;
    }
    switch (state_) {
      case State::Done:
        // Returns what this call wrote; later calls return 0, which marks the end.
        return o;
      case State::BlockHeader:
        if (auto ok = start_block(); !ok) return std::unexpected(ok.error());
        break;
      case State::Stored:
        while (stored_left_ > 0 && o < out.size()) {
          if (!need(8)) return std::unexpected(input_error_);
          emit(static_cast<std::uint8_t>(take(8)), out, o);
          --stored_left_;
        }
        // A stored block longer than out is continued on the next call.
        if (stored_left_ == 0) state_ = final_block_ ? State::Done : State::BlockHeader;
        break;
      case State::Codes: {
        const int symbol = decode(lengths_);
        if (symbol < 0) return std::unexpected(input_error_);
        if (symbol < 256) {
          emit(static_cast<std::uint8_t>(symbol), out, o);
          break;
        }
        // End-of-block: the final block finishes the stream, and any other block goes on to the
        // next header.
        if (symbol == 256) {
          state_ = final_block_ ? State::Done : State::BlockHeader;
          break;
        }
        const int length_code = symbol - 257;
        // Symbols 286 and 287 exist only in the fixed code and carry no length.
        if (length_code >= static_cast<int>(LENGTH_BASE.size()))
          return std::unexpected(ZipError::CorruptData);
        if (!need(LENGTH_EXTRA[length_code])) return std::unexpected(input_error_);
        // Symbol 285 is length code 28: 3 plus 16 extra bits.
        const std::uint32_t length = LENGTH_BASE[length_code] + take(LENGTH_EXTRA[length_code]);
        const int distance_code = decode(distances_);
        if (distance_code < 0) return std::unexpected(input_error_);
        // Distance codes 30 and 31 are accepted here, as the wider window needs them.
        if (!need(DISTANCE_EXTRA[distance_code])) return std::unexpected(input_error_);
        const std::uint32_t distance = DISTANCE_BASE[distance_code] + take(DISTANCE_EXTRA[distance_code]);
        // A distance reaching before the first output byte is corrupt, for example distance 10
        // after only 4 bytes.
        if (distance > produced_) return std::unexpected(ZipError::CorruptData);
        // The copy itself happens at the top of the loop, so it can stop when out is full and
        // resume on the next call.
        copy_left_ = length;
        copy_distance_ = distance;
        break;
      }
    }
  }
  return o;
}

std::unique_ptr<Decoder> make_deflate64_decoder(EntrySource source) {
  // The inflater keeps its own span of each chunk, so the lambda consumes the whole chunk at once.
  // That span stays valid because EntrySource refills only on the next peek, which comes when the
  // inflater asks for more.
  class Adapter final : public Decoder {
   public:
    explicit Adapter(EntrySource source)
        : source_(std::move(source)),
          inflater_([this]() -> std::expected<std::span<const std::uint8_t>, ZipError> {
            auto chunk = source_.peek();
            if (chunk) source_.consume(chunk->size());
            return chunk;
          }) {}
    std::expected<std::size_t, ZipError> read(std::span<std::uint8_t> out) override {
      return inflater_.read(out);
    }

   private:
    EntrySource source_;
    Deflate64Inflater inflater_;
  };
  return std::make_unique<Adapter>(std::move(source));
}

}  // namespace loader::archive
