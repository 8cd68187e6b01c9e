/*
 * Measures and cuts UTF-8 text by characters, as readers count them. characters_of decodes text to
 * code points and takes each byte that does not start a valid character as one U+FFFD;
 * character_count and text_between step over such bytes the same way, so their offsets agree.
 * text_piece finds the character, word, sentence or line at, before or after an offset, from the
 * cuts that boundaries lists for that kind. readers_text takes a reader's text: it refuses invalid
 * UTF-8 and cuts the text back to whole characters.
 */
#include "app/host/accessible_text.hpp"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace loader::app::host {

namespace {

std::vector<gunichar> characters_of(std::string_view text) {
  std::vector<gunichar> out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    // -1 is a malformed sequence and -2 one cut off by the end. Either way only one byte is
    // consumed, so a bad byte never swallows the valid characters after it.
    if (c == gunichar(-1) || c == gunichar(-2)) {
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    out.push_back(c);
    p = g_utf8_next_char(p);
  }
  return out;
}

bool in_word(gunichar c) {
  return g_unichar_isalnum(c) || c == '_' || g_unichar_ismark(c);
}

bool ends_sentence(gunichar c) {
  return c == '.' || c == '!' || c == '?' || c == 0x2026;
}

// The places (0 to the length) where the pieces of one kind begin, in order.
std::vector<int> boundaries(const std::vector<gunichar>& chars, TextPiece piece) {
  const int n = int(chars.size());
  std::vector<int> at;
  // p runs up to n inclusive, so a word or sentence that ends the text still has a boundary there.
  for (int p = 0; p <= n; ++p) {
    const bool word_before = p > 0 && in_word(chars[std::size_t(p - 1)]);
    const bool word_here = p < n && in_word(chars[std::size_t(p)]);
    bool boundary = false;
    switch (piece) {
      case TextPiece::Character:
        boundary = true;
        break;
      case TextPiece::WordStart:
        boundary = word_here && !word_before;
        break;
      case TextPiece::WordEnd:
        boundary = word_before && !word_here;
        break;
      case TextPiece::SentenceStart:
        // After a full stop and the spaces that follow it.
        if (p == 0) {
          boundary = true;
        } else if (p < n && !g_unichar_isspace(chars[std::size_t(p)]) &&
                   g_unichar_isspace(chars[std::size_t(p - 1)])) {
          // Walks back over the spaces before p to the last non-space. In "Hi. Yo" at p=4, q steps
          // from the space at 3 to the '.' at 2, so 4 starts a sentence.
          int q = p - 1;
          while (q > 0 && g_unichar_isspace(chars[std::size_t(q)])) --q;
          boundary = ends_sentence(chars[std::size_t(q)]);
        }
        break;
      case TextPiece::SentenceEnd:
        boundary = p > 0 && ends_sentence(chars[std::size_t(p - 1)]) &&
                   (p == n || g_unichar_isspace(chars[std::size_t(p)]));
        break;
      case TextPiece::Line:
        // Lines are never cut here: text_piece answers Line before it asks for boundaries, taking
        // the whole text as one line.
        boundary = false;
        break;
    }
    if (boundary) at.push_back(p);
  }
  return at;
}

}  // namespace

int character_count(std::string_view text) {
  return int(characters_of(text).size());
}

std::string text_between(std::string_view text, int start, int end) {
  const int n = character_count(text);
  start = std::clamp(start, 0, n);
  // end is clamped to at least start, so a reversed range gives an empty string.
  end = std::clamp(end, start, n);
  const char* p = text.data();
  const char* stop = p + text.size();
  auto advance = [&](const char* from, int count) {
    while (count-- > 0 && from < stop) {
      const gunichar c = g_utf8_get_char_validated(from, stop - from);
      from = c == gunichar(-1) || c == gunichar(-2) ? from + 1 : g_utf8_next_char(from);
    }
    return std::min(from, stop);
  };
  const char* a = advance(p, start);
  const char* b = advance(a, end - start);
  return std::string(a, b);
}

std::optional<std::string> readers_text(const char* text, int length) {
  // A null text reads as empty, not as invalid.
  if (text == nullptr) return std::string();
  const std::size_t real = std::strlen(text);
  if (!g_utf8_validate(text, gssize(real), nullptr)) return std::nullopt;
  // length counts bytes and a negative one takes the whole string. A shorter cut is moved back off
  // continuation bytes so it never splits a character.
  std::size_t n = length < 0 ? real : std::min(real, std::size_t(length));
  while (n > 0 && n < real && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text, n);
}

TextSpan text_piece(std::string_view text, int offset, TextPiece piece, TextWhere where) {
  const std::vector<gunichar> chars = characters_of(text);
  const int n = int(chars.size());
  offset = std::clamp(offset, 0, n);
  if (piece == TextPiece::Line) {
    switch (where) {
      case TextWhere::At:
        return {0, n};
      case TextWhere::Before:
        return {0, 0};
      case TextWhere::After:
        return {n, n};
    }
  }
  if (piece == TextPiece::Character) {
    const int at = where == TextWhere::At ? offset : where == TextWhere::Before ? offset - 1 : offset + 1;
    // Out of range, Before gives the empty span at the start, and At or After the empty span at
    // the end.
    if (at < 0 || at >= n) return where == TextWhere::Before ? TextSpan{0, 0} : TextSpan{n, n};
    return {at, at + 1};
  }
  // The pieces of text between consecutive boundaries, with the text's ends as the first
  // piece's start and the last piece's end where no boundary stands there.
  std::vector<int> cuts = boundaries(chars, piece);
  // Makes 0 and n cuts. For "ab cd" with WordStart, the cuts {0,3} become {0,3,5}.
  if (cuts.empty() || cuts.front() != 0) cuts.insert(cuts.begin(), 0);
  if (cuts.back() != n) cuts.push_back(n);
  // The piece holding `offset`: the last cut at or before it (at the very end, the last piece).
  std::size_t k = std::size_t(std::upper_bound(cuts.begin(), cuts.end(), offset) - cuts.begin());
  k = k == 0 ? 0 : k - 1;
  if (k + 1 >= cuts.size()) k = cuts.size() >= 2 ? cuts.size() - 2 : 0;
  // Only empty text leaves a single cut {0}.
  if (cuts.size() < 2) return {0, 0};
  switch (where) {
    case TextWhere::At:
      return {cuts[k], cuts[k + 1]};
    case TextWhere::Before:
      if (k == 0) return {0, 0};
      return {cuts[k - 1], cuts[k]};
    case TextWhere::After:
      // No piece follows the last one, so After gives the empty span at the end.
      if (k + 2 >= cuts.size()) return {n, n};
      return {cuts[k + 1], cuts[k + 2]};
  }
  return {0, 0};
}

}  // namespace loader::app::host
