#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace loader::core {

// Lowercase hexadecimal digits of the bytes.
std::string hex_encode(std::string_view bytes);
// Bytes of an even number of hex digits (either case); none for anything else.
std::optional<std::string> hex_decode(std::string_view digits);
bool is_lower_hex(std::string_view digits);

}  // namespace loader::core
