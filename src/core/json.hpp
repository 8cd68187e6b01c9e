// Strict JSON for typed records.
//
// Reading is our own: stored files and replies rely on rules that no packaged parser
// gives together: a repeated member is an error, unsigned numbers refuse a sign, a
// fraction and an exponent, a byte-order mark is refused, nesting is limited, and every
// error names its problem and ends with the line and column where it lies. A record's
// fields are described once (`describe_json`), and that description both reads the
// record (members in any order, unknown members skipped, a missing member an error
// unless it has a default, the array form of the record accepted) and writes it
// (members in field order).
//
// Writing goes through nlohmann::ordered_json, whose dump(2) is the layout of our files.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace loader::core::json {

struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

struct JsonError {
  std::string message;
  Position pos;
  // "missing field `version` at line 3 column 1"
  std::string text() const;
};

struct Member;

// A parsed JSON value that remembers where it stood in the text.
struct Value {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  Position pos;      // first character of the value
  Position end_pos;  // closing bracket or brace of an array or object
  bool boolean = false;
  std::string text;  // a string's contents, or a number's token exactly as written
  std::vector<Value> items;
  std::vector<Member> members;  // in document order

  bool is_null() const { return kind == Kind::Null; }
  // The value of a member, or null when there is none.
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Position key_pos;
  Value value;
};

struct ParseLimits {
  std::uint32_t max_depth = 128;
};

// One JSON value followed only by white space. Invalid UTF-8 and a byte-order mark are errors.
std::expected<Value, JsonError> parse(std::string_view text, ParseLimits limits = {});

// Takes one item of an array as it is parsed; an error ends the parse with it.
using ItemSink = std::function<std::expected<void, JsonError>(Value&& item)>;
// As parse(), except that the items of the array at `path` (the members that lead to it from the
// top object) go to `items` one by one as each is parsed, and are not kept: that array is left
// empty. A long list is so read without all of it standing as parsed values at once.
std::expected<Value, JsonError> parse_streaming(std::string_view text, std::span<const std::string_view> path,
                                                const ItemSink& items, ParseLimits limits = {});

// ---- typed reading -------------------------------------------------------------------

using ReadResult = std::expected<void, JsonError>;

// Text from the document made safe to show inside an error: quotes, backslashes and
// control characters escaped.
std::string escape_for_error(std::string_view text);
std::string describe_value(const Value& v);  // "string \"abc\"", "integer `-1`", "map", ...
JsonError invalid_type(const Value& v, std::string_view expected);
JsonError invalid_value(const Value& v, std::string_view expected);

template <class T>
struct Reader;

template <class T>
ReadResult read_value(const Value& v, T& out) {
  return Reader<T>::read(v, out);
}

template <>
struct Reader<bool> {
  static ReadResult read(const Value& v, bool& out);
};

template <>
struct Reader<std::string> {
  static ReadResult read(const Value& v, std::string& out);
};

template <>
struct Reader<std::filesystem::path> {
  static ReadResult read(const Value& v, std::filesystem::path& out);
};

template <>
struct Reader<Value> {
  static ReadResult read(const Value& v, Value& out) {
    out = v;
    return {};
  }
};

// Reads an integer token into a 64-bit value; `what` names the expected type in errors.
ReadResult read_unsigned(const Value& v, std::uint64_t max, std::string_view what, std::uint64_t& out);
ReadResult read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view what,
                       std::int64_t& out);
ReadResult read_float(const Value& v, std::string_view what, double& out);

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else
    return "i64";
}

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Reader<T> {
  static ReadResult read(const Value& v, T& out) {
    if constexpr (std::is_unsigned_v<T>) {
      std::uint64_t x = 0;
      auto r = read_unsigned(v, std::numeric_limits<T>::max(), integer_name<T>(), x);
      if (r) out = static_cast<T>(x);
      return r;
    } else {
      std::int64_t x = 0;
      auto r =
          read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>(), x);
      if (r) out = static_cast<T>(x);
      return r;
    }
  }
};

template <std::floating_point T>
struct Reader<T> {
  static ReadResult read(const Value& v, T& out) {
    double x = 0;
    auto r = read_float(v, sizeof(T) == 4 ? "f32" : "f64", x);
    if (r) out = static_cast<T>(x);
    return r;
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static ReadResult read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T inner{};
    auto r = read_value(v, inner);
    if (r) out = std::move(inner);
    return r;
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static ReadResult read(const Value& v, std::vector<T>& out) {
    if (v.kind != Value::Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
    out.clear();
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
      T element{};
      if (auto r = read_value(item, element); !r) return r;
      out.push_back(std::move(element));
    }
    return {};
  }
};

template <class T>
struct Reader<std::map<std::string, T>> {
  static ReadResult read(const Value& v, std::map<std::string, T>& out) {
    if (v.kind != Value::Kind::Object) return std::unexpected(invalid_type(v, "a map"));
    out.clear();
    for (const auto& m : v.members) {
      T element{};
      if (auto r = read_value(m.value, element); !r) return r;
      if (!out.emplace(m.key, std::move(element)).second)
        return std::unexpected(JsonError{"duplicate key `" + escape_for_error(m.key) + "`", m.key_pos});
    }
    return {};
  }
};

// ---- enumerations: "text" or {"text": null} ---------------------------------------------

template <class E>
struct EnumVariant {
  std::string_view text;
  E value;
};

template <class E>
struct EnumTag {};

template <class E>
concept DescribedEnum = std::is_enum_v<E> && requires {
  json_enum_variants(EnumTag<E>{});
};

JsonError unknown_variant(const Value& at, std::string_view text, std::span<const std::string_view> expected);
// The variant text of a unit variant: a string, or an object with one member whose value is null.
std::expected<std::pair<std::string_view, const Value*>, JsonError> variant_text(const Value& v,
                                                                                 std::string_view enum_name);

template <DescribedEnum E>
struct Reader<E> {
  static ReadResult read(const Value& v, E& out) {
    auto text = variant_text(v, "enum");
    if (!text) return std::unexpected(text.error());
    const auto& variants = json_enum_variants(EnumTag<E>{});
    for (const auto& variant : variants) {
      if (variant.text == text->first) {
        out = variant.value;
        return {};
      }
    }
    std::vector<std::string_view> names;
    for (const auto& variant : variants) names.push_back(variant.text);
    return std::unexpected(unknown_variant(*text->second, text->first, names));
  }
};

template <DescribedEnum E>
std::string_view enum_text(E value) {
  for (const auto& variant : json_enum_variants(EnumTag<E>{}))
    if (variant.value == value) return variant.text;
  return {};
}

// ---- records --------------------------------------------------------------------------

struct FieldOptions {
  // Other keys read into the same field; giving two of them is a repeated member.
  std::vector<std::string_view> aliases = {};
  // A missing member keeps the value the record was constructed with.
  bool has_default = false;
};

template <class R>
class RecordSpec;

template <class R>
concept DescribedRecord = std::is_class_v<R> && requires(RecordSpec<R>& spec) {
  describe_json(spec);
};

template <class T>
nlohmann::ordered_json to_json(const T& value);

template <class R>
class RecordSpec {
 public:
  struct Field {
    std::string_view key;
    FieldOptions options;
    bool may_be_missing;
    std::function<ReadResult(const Value&, R&)> read;
    std::function<nlohmann::ordered_json(const R&)> write;
  };

  RecordSpec& name(std::string_view record_name) {
    name_ = record_name;
    return *this;
  }

  template <class F>
  RecordSpec& field(std::string_view key, F R::*member, FieldOptions options = {}) {
    constexpr bool optional = is_optional<F>::value;
    bool may_be_missing = options.has_default || optional;
    fields_.push_back(Field{key, std::move(options), may_be_missing,
                            [member](const Value& v, R& r) { return read_value(v, r.*member); },
                            [member](const R& r) { return to_json(r.*member); }});
    return *this;
  }

  std::string_view record_name() const { return name_; }
  const std::vector<Field>& fields() const { return fields_; }

 private:
  template <class F>
  struct is_optional : std::false_type {};
  template <class F>
  struct is_optional<std::optional<F>> : std::true_type {};

  std::string_view name_ = "record";
  std::vector<Field> fields_;
};

template <DescribedRecord R>
const RecordSpec<R>& record_spec() {
  static const RecordSpec<R> spec = [] {
    RecordSpec<R> s;
    describe_json(s);
    return s;
  }();
  return spec;
}

// The shared record walk, on field indices; the typed wrapper below supplies the reads.
struct RecordShape {
  std::string_view name;
  std::size_t field_count;
  std::function<std::string_view(std::size_t)> key;
  std::function<std::span<const std::string_view>(std::size_t)> aliases;
  std::function<bool(std::size_t)> may_be_missing;
  std::function<ReadResult(std::size_t, const Value&)> read;
};
ReadResult read_record(const Value& v, const RecordShape& shape);

template <DescribedRecord R>
struct Reader<R> {
  static ReadResult read(const Value& v, R& out) {
    const auto& spec = record_spec<R>();
    const auto& fields = spec.fields();
    RecordShape shape{
        spec.record_name(),
        fields.size(),
        [&](std::size_t i) { return fields[i].key; },
        [&](std::size_t i) { return std::span<const std::string_view>(fields[i].options.aliases); },
        [&](std::size_t i) { return fields[i].may_be_missing; },
        [&](std::size_t i, const Value& value) { return fields[i].read(value, out); },
    };
    return read_record(v, shape);
  }
};

// Parses `text` and reads it as a T.
template <class T>
std::expected<T, JsonError> read_json(std::string_view text, ParseLimits limits = {}) {
  auto value = parse(text, limits);
  if (!value) return std::unexpected(value.error());
  T out{};
  if (auto r = read_value(*value, out); !r) return std::unexpected(r.error());
  return out;
}

// ---- writing --------------------------------------------------------------------------

template <class T>
struct Writer {
  static nlohmann::ordered_json write(const T& value) { return nlohmann::ordered_json(value); }
};

template <>
struct Writer<std::filesystem::path> {
  static nlohmann::ordered_json write(const std::filesystem::path& p) { return p.native(); }
};

template <class T>
struct Writer<std::optional<T>> {
  static nlohmann::ordered_json write(const std::optional<T>& value) {
    return value ? to_json(*value) : nlohmann::ordered_json(nullptr);
  }
};

template <class T>
struct Writer<std::vector<T>> {
  static nlohmann::ordered_json write(const std::vector<T>& values) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& v : values) out.push_back(to_json(v));
    return out;
  }
};

template <class T>
struct Writer<std::map<std::string, T>> {
  static nlohmann::ordered_json write(const std::map<std::string, T>& values) {
    auto out = nlohmann::ordered_json::object();
    for (const auto& [k, v] : values) out[k] = to_json(v);
    return out;
  }
};

template <DescribedEnum E>
struct Writer<E> {
  static nlohmann::ordered_json write(E value) { return std::string(enum_text(value)); }
};

template <DescribedRecord R>
struct Writer<R> {
  static nlohmann::ordered_json write(const R& value) {
    auto out = nlohmann::ordered_json::object();
    for (const auto& f : record_spec<R>().fields()) out[std::string(f.key)] = f.write(value);
    return out;
  }
};

template <class T>
nlohmann::ordered_json to_json(const T& value) {
  return Writer<T>::write(value);
}

// Two-space indentation, members in insertion order, UTF-8 unescaped, no final line break.
// Fails (with nlohmann's text) only on text that is not valid UTF-8.
std::expected<std::string, std::string> dump_pretty(const nlohmann::ordered_json& value);
std::expected<std::string, std::string> dump_compact(const nlohmann::ordered_json& value);
// Compact with the keys of every object in ascending order (request bodies).
std::expected<std::string, std::string> dump_compact_sorted(const nlohmann::ordered_json& value);

template <class T>
std::expected<std::string, std::string> write_pretty(const T& value) {
  return dump_pretty(to_json(value));
}
template <class T>
std::expected<std::string, std::string> write_compact(const T& value) {
  return dump_compact(to_json(value));
}

}  // namespace loader::core::json
