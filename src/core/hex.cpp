/*
 * Converts bytes to hexadecimal text and back. Encoding always writes lowercase digits, two per
 * byte with the high nibble first, while decoding and the checks accept either case through one
 * digit table, so a SHA-256 digest goes to and from its 64 digits along the same two paths.
 */
#include "core/hex.hpp"

#include <algorithm>

namespace loader::core {

namespace {
// Gives the value 0 to 15 of one hex digit, or -1 for any other character; every caller treats a
// negative result as a refusal.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string hex_encode(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    // For example, byte 0xA7 gives DIGITS[10] then DIGITS[7], so "a7".
    out[2 * i] = DIGITS[b >> 4];
    out[2 * i + 1] = DIGITS[b & 15];
  }
  return out;
}

std::optional<std::string> hex_decode(std::string_view digits) {
  // An odd count cannot pair into bytes, so "abc" gives none; an empty input gives an empty
  // string.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string out(digits.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = digit_value(digits[2 * i]);
    int lo = digit_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

bool is_lower_hex(std::string_view digits) {
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_hex(std::string_view digits, std::size_t count) {
  if (digits.size() != count) return false;
  for (char c : digits)
    if (digit_value(c) < 0) return false;
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The length is checked before decoding, so a successful decode yields exactly 32 bytes and the
// copy fills every byte of out.
std::optional<Sha256Bytes> sha256_from_hex(std::string_view digits) {
  if (digits.size() != 64) return std::nullopt;
  auto bytes = hex_decode(digits);
  if (!bytes) return std::nullopt;
  Sha256Bytes out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::string hex_encode(const Sha256Bytes& digest) {
  return hex_encode(std::string_view(digest.data(), digest.size()));
}

}  // namespace loader::core
