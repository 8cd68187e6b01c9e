#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace loader::core {

bool is_valid_utf8(std::string_view bytes);
// One code point as UTF-8.
std::string utf8(char32_t code_point);
// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
enum class LineBreaks { Escape, Keep };
// Text from outside (a server, a manifest, a file the player edited) made safe to print on
// a terminal: control characters, the bidirectional marks and bytes that are not UTF-8 are
// shown as escapes ("\x1b", "\u009b", "\xff"), so the text cannot move the cursor, ring the
// bell or hide what follows it. Tabs stay, and line breaks when asked.
std::string terminal_safe(std::string_view text, LineBreaks line_breaks = LineBreaks::Escape);
// Removes leading and trailing characters with the Unicode White_Space property.
// Invalid UTF-8 is left in place (it is never white space).
std::string_view trim_white_space(std::string_view text);
bool is_unicode_white_space(char32_t c);

// "512 B", "1.5 KB", "20.0 MB", "3.2 GB": powers of 1024, one decimal, no unit above GB.
std::string size_text(std::uint64_t bytes);

// Adds without wrapping: sizes taken from outside data must not turn a huge total into a small one.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace loader::core
