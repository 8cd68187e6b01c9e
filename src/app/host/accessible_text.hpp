// The pieces of a one-line text a screen reader reads it by: a character, a word, a sentence
// or the line, at, before or after a place in it. Places are in characters; a piece runs from
// its start to the character after its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace loader::app::host {

// As a desktop toolkit cuts a text: a word from its first letter to the next word's (the
// spaces after it with it), or from the end of the one before to its own end; a sentence the
// same by its full stops; a line the whole text.
enum class TextPiece : std::uint8_t { Character, WordStart, WordEnd, SentenceStart, SentenceEnd, Line };
enum class TextWhere : std::uint8_t { At, Before, After };

struct TextSpan {
  int start = 0, end = 0;
  bool operator==(const TextSpan&) const = default;
};

// The piece of `text` (UTF-8) at, before or after character `offset` (kept within the text).
// An empty span where there is none (before the first, after the last).
TextSpan text_piece(std::string_view text, int offset, TextPiece piece, TextWhere where);

// The characters from `start` to `end` of `text`, kept within it.
std::string text_between(std::string_view text, int start, int end);

// The number of characters of a UTF-8 text.
int character_count(std::string_view text);

// A text a reader hands over (NUL-terminated, with a length in bytes or -1 for the whole of
// it), as a field takes it: none when it is not UTF-8; a length past its end is cut to it, and
// a character the length cuts short is left out, as the desktop toolkits count lengths.
std::optional<std::string> readers_text(const char* text, int length);

}  // namespace loader::app::host
