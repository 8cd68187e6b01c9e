#include "core/text.hpp"

#include <fmt/format.h>

namespace loader::core {

namespace {

// Decodes one UTF-8 sequence at text[i]. Returns its length and the code point, or
// length 0 for an invalid sequence, with `bad` set to the number of bytes to replace
// (the maximal prefix of a valid sequence, at least one byte).
struct Decoded {
  std::size_t length;
  char32_t code_point;
  std::size_t bad;
};

Decoded decode_one(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {1, b0, 0};
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 0, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size()) return {0, 0, k};
    unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {0, 0, k};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {need + 1, cp, 0};
}

}  // namespace

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto d = decode_one(bytes, i);
    if (d.length == 0) return false;
    i += d.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto d = decode_one(bytes, i);
    if (d.length == 0) {
      out += "\xEF\xBF\xBD";
      i += d.bad;
    } else {
      out.append(bytes.substr(i, d.length));
      i += d.length;
    }
  }
  return out;
}

std::string terminal_safe(std::string_view text, LineBreaks line_breaks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto d = decode_one(text, i);
    if (d.length == 0) {
      for (std::size_t k = 0; k < d.bad; ++k)
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i + k]));
      i += d.bad;
      continue;
    }
    const char32_t c = d.code_point;
    const bool kept = c == '\t' || (c == '\n' && line_breaks == LineBreaks::Keep);
    const bool control = c < 0x20 || c == 0x7F;
    const bool c1 = c >= 0x80 && c <= 0x9F;
    // Marks that reorder what follows them on the screen.
    const bool bidi = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    if (control && !kept)
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    else if (c1 || bidi)
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    else
      out.append(text.substr(i, d.length));
    i += d.length;
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto d = decode_one(text, start);
    if (d.length == 0 || !is_unicode_white_space(d.code_point)) break;
    start += d.length;
  }
  std::size_t end = start;
  // Scan forward remembering the end of the last non-space character: backward UTF-8
  // decoding is easy to get wrong and these strings are short.
  for (std::size_t i = start; i < text.size();) {
    auto d = decode_one(text, i);
    std::size_t len = d.length == 0 ? d.bad : d.length;
    if (d.length == 0 || !is_unicode_white_space(d.code_point)) end = i + len;
    i += len;
  }
  return text.substr(start, end - start);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double x = static_cast<double>(bytes) / 1024.0;
  const char* unit = "KB";
  if (x >= 1024.0) {
    x /= 1024.0;
    unit = "MB";
    if (x >= 1024.0) {
      x /= 1024.0;
      unit = "GB";
    }
  }
  return fmt::format("{:.1f} {}", x, unit);
}

}  // namespace loader::core
