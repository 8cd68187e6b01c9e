#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace loader::core {

// Lowercase hexadecimal digits of the bytes.
std::string hex_encode(std::string_view bytes);
// Bytes of an even number of hex digits (either case); none for anything else.
std::optional<std::string> hex_decode(std::string_view digits);
bool is_lower_hex(std::string_view digits);
// Exactly `count` hex digits, either case (a SHA-1 is 40 of them).
bool is_hex(std::string_view digits, std::size_t count);
// A SHA-256 digest as its 32 bytes, in a third of the room of its hex digits.
using Sha256Bytes = std::array<char, 32>;
// The bytes of 64 hex digits (either case); none for anything else.
std::optional<Sha256Bytes> sha256_from_hex(std::string_view digits);
// Its 64 lowercase hex digits.
std::string hex_encode(const Sha256Bytes& digest);
// ASCII letters lowered, every other byte kept (hex digests compare in lowercase).
std::string ascii_lower(std::string_view text);

}  // namespace loader::core
