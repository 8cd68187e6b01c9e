/*
 * Parses JSON text into Value trees that remember positions, and reads those trees into typed
 * results. A Parser walks the text one byte at a time, and advance() is its only step forward, so
 * pos_ always names the line and column of the next byte and every error carries that position.
 * parse() and parse_streaming() each run one fresh Parser over the whole text; the streaming form
 * differs only in handing the items of one array to a sink, and it finds that array by counting
 * the object keys matched on the way down. The read functions check a Value's kind and token, and
 * they build mismatch messages with describe_value, quoting document text through
 * escape_for_error.
 */
#include <fmt/format.h>

#include <cmath>

#include "core/json.hpp"
#include "core/text.hpp"

namespace loader::core::json {

std::string JsonError::text() const {
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

// Scans in document order. The parser keeps repeated keys, so when two members share a key the
// first is returned.
const Value* Value::find(std::string_view key) const {
  for (const auto& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

namespace {

// A Parser is run once: run() never resets i_ or pos_.
class Parser {
 public:
  Parser(std::string_view text, ParseLimits limits) : text_(text), limits_(limits) {}
  Parser(std::string_view text, ParseLimits limits, std::span<const std::string_view> path,
         const ItemSink& items)
      : text_(text), limits_(limits), stream_path_(path), stream_(&items) {}

  // The mark is tested before UTF-8 validity so that it gets its own message. Because the whole
  // text is validated here, parse_string can copy unescaped bytes without checking them, and
  // anything after the value except white space fails.
  std::expected<Value, JsonError> run() {
    if (text_.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark is not allowed");
    if (!is_valid_utf8(text_)) return invalid_utf8();
    skip_ws();
    Value v;
    if (auto r = parse_value(v, 0); !r) return std::unexpected(r.error());
    skip_ws();
    if (i_ < text_.size()) return fail("trailing characters");
    return v;
  }

 private:
  std::string_view text_;
  ParseLimits limits_;
  std::size_t i_ = 0;
  Position pos_;  // position of text_[i_]
  // The array whose items go to `stream_`, by the members that lead to it, and how many of
  // those the value being parsed lies under.
  std::span<const std::string_view> stream_path_;
  // Null for a plain parse. Otherwise it points to the caller's sink, which must outlive run().
  const ItemSink* stream_ = nullptr;
  // Counts how many leading names of stream_path_ the keys being parsed have followed so far.
  std::size_t matched_ = 0;

  std::unexpected<JsonError> fail(std::string message) {
    return std::unexpected(JsonError{std::move(message), pos_});
  }
  std::unexpected<JsonError> fail_at(std::string message, Position p) {
    return std::unexpected(JsonError{std::move(message), p});
  }

  // Steps through the text by the sequence length each lead byte announces, checking each sequence
  // on its own until one fails, then walks pos_ up to it. For example, "ab\xFF" stops at index 2
  // because 0xFF announces four bytes and only one remains, so the error reads column 3.
  std::unexpected<JsonError> invalid_utf8() {
    // Locate the first bad byte so the error says where it is.
    std::size_t good = 0;
    while (good < text_.size()) {
      std::size_t len = 1;
      auto b = static_cast<unsigned char>(text_[good]);
      if (b >= 0xF0)
        len = 4;
      else if (b >= 0xE0)
        len = 3;
      else if (b >= 0xC0)
        len = 2;
      if (good + len > text_.size() || !is_valid_utf8(text_.substr(good, len))) break;
      good += len;
    }
    while (i_ < good) advance();
    return fail("invalid UTF-8");
  }

  // Precondition: not at end. A two-byte "é" moves the column by one, since only its lead byte
  // counts.
  void advance() {
    if (text_[i_] == '\n') {
      ++pos_.line;
      pos_.column = 1;
    } else if ((static_cast<unsigned char>(text_[i_]) & 0xC0) != 0x80) {
      ++pos_.column;  // columns count characters, not continuation bytes
    }
    ++i_;
  }

  bool at_end() const { return i_ >= text_.size(); }
  // Precondition: not at end; every caller tests at_end() first or knows a byte is there.
  char peek() const { return text_[i_]; }

  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }

  // Matches byte by byte, so "nul" at the end of the text gives the EOF error and "nux" gives
  // "expected value".
  std::expected<void, JsonError> expect_literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (peek() != c) return fail("expected value");
      advance();
    }
    return {};
  }

  // Each array or object passes depth + 1 to its contents, so a scalar at the top sits at depth 0
  // and the top array or object at depth 1.
  std::expected<void, JsonError> parse_value(Value& v, std::uint32_t depth) {
    if (at_end()) return fail("EOF while parsing a value");
    v.pos = pos_;
    switch (peek()) {
      case 'n':
        v.kind = Value::Kind::Null;
        return expect_literal("null");
      case 't':
        v.kind = Value::Kind::Bool;
        v.boolean = true;
        return expect_literal("true");
      case 'f':
        v.kind = Value::Kind::Bool;
        return expect_literal("false");
      case '"':
        v.kind = Value::Kind::String;
        return parse_string(v.text);
      case '[':
        return parse_array(v, depth + 1);
      case '{':
        return parse_object(v, depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(v);
        return fail("expected value");
    }
  }

  // Follows the JSON number grammar: a lone leading zero ("01" fails), and a digit required after
  // '-', '.' and the exponent sign. The token is stored verbatim and converted only by the read
  // functions, so "-0.5e+3" keeps all seven characters.
  std::expected<void, JsonError> parse_number(Value& v) {
    v.kind = Value::Kind::Number;
    std::size_t start = i_;
    auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '-') advance();
    if (!digit()) return fail("invalid number");
    if (peek() == '0') {
      advance();
      if (digit()) return fail("invalid number");
    } else {
      while (digit()) advance();
    }
    if (!at_end() && peek() == '.') {
      advance();
      if (!digit()) return fail("invalid number");
      while (digit()) advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (!digit()) return fail("invalid number");
      while (digit()) advance();
    }
    v.text.assign(text_.substr(start, i_ - start));
    return {};
  }

  // Reads exactly four hex digits, most significant first: "00e9" gives 0xE9.
  std::expected<std::uint32_t, JsonError> hex4() {
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail("EOF while parsing a string");
      char c = peek();
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return fail("invalid escape");
      value = value * 16 + static_cast<std::uint32_t>(d);
      advance();
    }
    return value;
  }

  // Encodes the code point in one to four bytes. For example, U+00E9 becomes 0xC3 (0xC0 | 0xE9 >>
  // 6) followed by 0xA9 (0x80 | 0x29).
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::expected<void, JsonError> parse_string(std::string& out) {
    advance();  // opening quote
    out.clear();
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        advance();
        return {};
      }
      // Raw bytes below 0x20 must be written as escapes; a literal newline inside a string fails
      // here.
      if (static_cast<unsigned char>(c) < 0x20)
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += c;
        advance();
        continue;
      }
      // Surrogate errors point at this backslash rather than past the digits already consumed.
      Position escape_pos = pos_;
      advance();
      if (at_end()) return fail("EOF while parsing a string");
      char e = peek();
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // The 'u' and its digits are consumed here, so the case ends with continue instead of
          // the shared advance below.
          advance();
          auto hi = hex4();
          if (!hi) return std::unexpected(hi.error());
          std::uint32_t cp = *hi;
          if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail_at("lone trailing surrogate in hex escape", escape_pos);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= text_.size() || text_[i_] != '\\' || text_[i_ + 1] != 'u')
              return fail_at("lone leading surrogate in hex escape", escape_pos);
            advance();
            advance();
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF)
              return fail_at("lone leading surrogate in hex escape", escape_pos);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          append_utf8(out, cp);
          continue;
        }
        default:
          return fail("invalid escape");
      }
      // Steps past the one-letter escape that the switch handled.
      advance();
    }
  }

  std::expected<void, JsonError> parse_array(Value& v, std::uint32_t depth) {
    // The limit is checked before the bracket is consumed. With max_depth 128, the 129th nested
    // opening fails and its position is reported.
    if (depth > limits_.max_depth) return fail("recursion limit exceeded");
    v.kind = Value::Kind::Array;
    advance();
    skip_ws();
    if (!at_end() && peek() == ']') {
      v.end_pos = pos_;
      advance();
      return {};
    }
    // An array at `depth` lies under depth - 1 members.
    const bool streamed = stream_ != nullptr && matched_ == stream_path_.size() && matched_ + 1 == depth;
    for (;;) {
      Value item;
      if (auto r = parse_value(item, depth); !r) return r;
      if (streamed) {
        // A sink error ends the whole parse, and the remaining text is never read.
        if (auto taken = (*stream_)(std::move(item)); !taken) return taken;
      } else {
        v.items.push_back(std::move(item));
      }
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        advance();
        skip_ws();
        if (!at_end() && peek() == ']') return fail("trailing comma");
        continue;
      }
      if (peek() == ']') {
        v.end_pos = pos_;
        advance();
        return {};
      }
      return fail("expected `,` or `]`");
    }
  }

  std::expected<void, JsonError> parse_object(Value& v, std::uint32_t depth) {
    if (depth > limits_.max_depth) return fail("recursion limit exceeded");
    v.kind = Value::Kind::Object;
    advance();
    skip_ws();
    if (!at_end() && peek() == '}') {
      v.end_pos = pos_;
      advance();
      return {};
    }
    for (;;) {
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      Member m;
      m.key_pos = pos_;
      if (auto r = parse_string(m.key); !r) return r;
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      advance();
      skip_ws();
      // A key moves matched_ forward only when its object sits exactly at depth matched_ + 1 and
      // the key is the next name of the path. The count is restored after the value, so later
      // siblings start from the same count. A repeated matching key streams again.
      const bool on_path = stream_ != nullptr && matched_ + 1 == depth && matched_ < stream_path_.size() &&
                           m.key == stream_path_[matched_];
      if (on_path) ++matched_;
      auto parsed = parse_value(m.value, depth);
      if (on_path) --matched_;
      if (!parsed) return parsed;
      // Members are kept in document order, repeats included; read_record and Reader of map reject
      // repeats.
      v.members.push_back(std::move(m));
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        advance();
        skip_ws();
        if (!at_end() && peek() == '}') return fail("trailing comma");
        continue;
      }
      if (peek() == '}') {
        v.end_pos = pos_;
        advance();
        return {};
      }
      return fail("expected `,` or `}`");
    }
  }
};

// Tokens reaching here have already passed parse_number, so the absence of '.', 'e' and 'E' marks
// an integer; "1e3" does not count as one.
bool is_integer_token(std::string_view t) {
  return t.find_first_of(".eE") == std::string_view::npos;
}

}  // namespace

// A hostile reply must not steer the terminal, or the layout of the message, that shows
// an error quoting it.
std::string escape_for_error(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      // U+0080..U+009F: C1 controls, which some terminals obey like escape sequences.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {
std::string quoted_for_error(std::string_view text) {
  // Appended rather than concatenated: g++ 12 warns wrongly (-Wrestrict) about the latter.
  std::string out = "\"";
  out += escape_for_error(text);
  out += '"';
  return out;
}
}  // namespace

// Each call builds its own Parser, so calls share no state.
std::expected<Value, JsonError> parse(std::string_view text, ParseLimits limits) {
  return Parser(text, limits).run();
}

std::expected<Value, JsonError> parse_streaming(std::string_view text, std::span<const std::string_view> path,
                                                const ItemSink& items, ParseLimits limits) {
  return Parser(text, limits, path, items).run();
}

// Numbers are classified by their token, so "1.0" is described as "floating point `1.0`" and "10"
// as "integer `10`".
std::string describe_value(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return fmt::format("boolean `{}`", v.boolean ? "true" : "false");
    case Value::Kind::Number:
      return fmt::format("{} `{}`", is_integer_token(v.text) ? "integer" : "floating point", v.text);
    case Value::Kind::String:
      return "string " + quoted_for_error(v.text);
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

JsonError invalid_type(const Value& v, std::string_view expected) {
  return JsonError{fmt::format("invalid type: {}, expected {}", describe_value(v), expected), v.pos};
}

JsonError invalid_value(const Value& v, std::string_view expected) {
  return JsonError{fmt::format("invalid value: {}, expected {}", describe_value(v), expected), v.pos};
}

ReadResult Reader<bool>::read(const Value& v, bool& out) {
  if (v.kind != Value::Kind::Bool) return std::unexpected(invalid_type(v, "a boolean"));
  out = v.boolean;
  return {};
}

ReadResult Reader<std::string>::read(const Value& v, std::string& out) {
  if (v.kind != Value::Kind::String) return std::unexpected(invalid_type(v, "a string"));
  out = v.text;
  return {};
}

ReadResult Reader<std::filesystem::path>::read(const Value& v, std::filesystem::path& out) {
  if (v.kind != Value::Kind::String) return std::unexpected(invalid_type(v, "path string"));
  out = std::filesystem::path(v.text);
  return {};
}

// A fraction or exponent is a type error, while any leading '-' (even "-0") is a value error.
// from_chars fails on values above 2^64 - 1, and max narrows further: 256 read as u8 gives
// "invalid value: integer `256`, expected u8".
ReadResult read_unsigned(const Value& v, std::uint64_t max, std::string_view what, std::uint64_t& out) {
  if (v.kind != Value::Kind::Number || !is_integer_token(v.text))
    return std::unexpected(invalid_type(v, what));
  if (v.text.starts_with('-')) return std::unexpected(invalid_value(v, what));
  std::uint64_t x = 0;
  auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), x);
  if (ec != std::errc() || end != v.text.data() + v.text.size() || x > max)
    return std::unexpected(invalid_value(v, what));
  out = x;
  return {};
}

// from_chars takes the minus sign itself, and the token must be consumed whole and lie within
// [min, max].
ReadResult read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view what,
                       std::int64_t& out) {
  if (v.kind != Value::Kind::Number || !is_integer_token(v.text))
    return std::unexpected(invalid_type(v, what));
  std::int64_t x = 0;
  auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), x);
  if (ec != std::errc() || end != v.text.data() + v.text.size() || x < min || x > max)
    return std::unexpected(invalid_value(v, what));
  out = x;
  return {};
}

// Integer tokens are accepted here as well. A token beyond double's range, such as "1e400", makes
// from_chars fail and reports "number out of range".
ReadResult read_float(const Value& v, std::string_view what, double& out) {
  if (v.kind != Value::Kind::Number) return std::unexpected(invalid_type(v, what));
  double x = 0;
  auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), x);
  if (ec != std::errc() || end != v.text.data() + v.text.size() || !std::isfinite(x))
    return std::unexpected(JsonError{"number out of range", v.pos});
  out = x;
  return {};
}

JsonError unknown_variant(const Value& at, std::string_view text,
                          std::span<const std::string_view> expected) {
  std::string list;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    // Joins the names as "`a`, `b` or `c`".
    if (k != 0) list += k + 1 == expected.size() ? " or " : ", ";
    list += fmt::format("`{}`", expected[k]);
  }
  return JsonError{fmt::format("unknown variant `{}`, expected {}", escape_for_error(text), list), at.pos};
}

// The returned view points into v, so v must outlive it. The Value pointer is always v itself, so
// an unknown variant is reported where the whole value starts.
std::expected<std::pair<std::string_view, const Value*>, JsonError> variant_text(const Value& v,
                                                                                 std::string_view enum_name) {
  if (v.kind == Value::Kind::String) return std::pair<std::string_view, const Value*>{v.text, &v};
  if (v.kind == Value::Kind::Object) {
    if (v.members.size() != 1)
      return std::unexpected(JsonError{
          fmt::format("invalid type: map, expected {} as a string or a map with one key", enum_name), v.pos});
    const auto& m = v.members.front();
    if (!m.value.is_null()) return std::unexpected(invalid_type(m.value, "unit variant"));
    return std::pair<std::string_view, const Value*>{m.key, &v};
  }
  return std::unexpected(invalid_type(v, fmt::format("{} as a string", enum_name)));
}

ReadResult read_record(const Value& v, const RecordShape& shape) {
  // In the array form, item k fills field k. Fewer items are allowed only when every remaining
  // field may be missing; both length errors point at the closing bracket. For example, [1] for a
  // record whose three fields are all required gives "invalid length 1, expected X with 3
  // elements".
  if (v.kind == Value::Kind::Array) {
    if (v.items.size() > shape.field_count)
      return std::unexpected(JsonError{fmt::format("invalid length {}, expected {} with {} elements",
                                                   v.items.size(), shape.name, shape.field_count),
                                       v.end_pos});
    for (std::size_t k = 0; k < v.items.size(); ++k)
      if (auto r = shape.read(k, v.items[k]); !r) return r;
    for (std::size_t k = v.items.size(); k < shape.field_count; ++k)
      if (!shape.may_be_missing(k))
        return std::unexpected(JsonError{fmt::format("invalid length {}, expected {} with {} elements",
                                                     v.items.size(), shape.name, shape.field_count),
                                         v.end_pos});
    return {};
  }
  if (v.kind != Value::Kind::Object) return std::unexpected(invalid_type(v, shape.name));

  // Keys and aliases map to one field index, so a key together with its alias, or two aliases,
  // count as a duplicate field.
  std::vector<bool> seen(shape.field_count, false);
  for (const auto& m : v.members) {
    std::size_t index = shape.field_count;
    // The search stops after the first field whose key or any alias matches.
    for (std::size_t k = 0; k < shape.field_count && index == shape.field_count; ++k) {
      if (shape.key(k) == m.key) index = k;
      for (auto alias : shape.aliases(k))
        if (alias == m.key) index = k;
    }
    if (index == shape.field_count) continue;  // members of other keys are skipped
    if (seen[index])
      return std::unexpected(JsonError{fmt::format("duplicate field `{}`", shape.key(index)), m.key_pos});
    seen[index] = true;
    if (auto r = shape.read(index, m.value); !r) return r;
  }
  // The first missing field, in field order, is reported at the closing brace.
  for (std::size_t k = 0; k < shape.field_count; ++k)
    if (!seen[k] && !shape.may_be_missing(k))
      return std::unexpected(JsonError{fmt::format("missing field `{}`", shape.key(k)), v.end_pos});
  return {};
}

}  // namespace loader::core::json
