#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace loader::core::json {
namespace {

enum class Colour { Red, Green };
[[maybe_unused]] constexpr EnumVariant<Colour> COLOUR_VARIANTS[] = {{"red", Colour::Red},
                                                                    {"green", Colour::Green}};
std::span<const EnumVariant<Colour>> json_enum_variants(EnumTag<Colour>) {
  return COLOUR_VARIANTS;
}

struct Sample {
  std::optional<std::string> dir;
  Colour colour = Colour::Green;
  std::uint32_t count = 12;
  bool flag = false;
  std::string name;  // no default: must be given
};

void describe_json(RecordSpec<Sample>& r) {
  r.name("struct Sample")
      .field("dir", &Sample::dir, {.aliases = {"old_dir"}})
      .field("colour", &Sample::colour, {.has_default = true})
      .field("count", &Sample::count, {.has_default = true})
      .field("flag", &Sample::flag, {.has_default = true})
      .field("name", &Sample::name);
}

struct Outer {
  std::vector<Sample> items;
};
void describe_json(RecordSpec<Outer>& r) {
  r.name("struct Outer").field("items", &Outer::items);
}

TEST(JsonRecord, MembersInAnyOrderUnknownSkippedDefaultsKept) {
  auto s = read_json<Sample>(R"({"name":"x","extra":[1,{"a":2}],"count":7,"dir":"d"})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->name, "x");
  EXPECT_EQ(s->count, 7u);
  EXPECT_EQ(s->dir, "d");
  EXPECT_EQ(s->colour, Colour::Green);
  EXPECT_FALSE(s->flag);
}

TEST(JsonRecord, AliasesAndEnumForms) {
  auto s = read_json<Sample>(R"({"old_dir":null,"colour":{"red":null},"name":""})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->dir, std::nullopt);
  EXPECT_EQ(s->colour, Colour::Red);
  auto t = read_json<Sample>(R"({"colour":"red","name":""})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->colour, Colour::Red);
}

TEST(JsonRecord, ArrayFormTakesTrailingDefaults) {
  // Every field up to `name` has a default, but `name` has none: four values are too few.
  auto few = read_json<Sample>(R"(["d","red",3,true])");
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().text(),
            "invalid length 4, expected struct Sample with 5 elements at line 1 column 18");
  auto all = read_json<Sample>(R"(["d","red",3,true,"n"])");
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->name, "n");
  EXPECT_EQ(all->count, 3u);
  auto many = read_json<Sample>(R"(["d","red",3,true,"n",1])");
  ASSERT_FALSE(many);
}

struct ErrorCase {
  const char* text;
  const char* error;
};

TEST(JsonRecord, ErrorsNameTheProblemAndItsPosition) {
  const ErrorCase cases[] = {
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 13"},
      {R"({"dir":"a","old_dir":"b","name":""})", "duplicate field `dir` at line 1 column 12"},
      {R"({"count":5})", "missing field `name` at line 1 column 11"},
      {"{\n  \"name\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 11"},
      {R"({"name":"","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"name":"","count":12.5})",
       "invalid type: floating point `12.5`, expected u32 at line 1 column 20"},
      {R"({"name":"","count":1e3})", "invalid type: floating point `1e3`, expected u32 at line 1 column 20"},
      {R"({"name":"","count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"name":"","count":null})", "invalid type: null, expected u32 at line 1 column 20"},
      {R"({"name":"","colour":"blue"})",
       "unknown variant `blue`, expected `red` or `green` at line 1 column 21"},
      {R"({"name":"","colour":null})", "invalid type: null, expected enum as a string at line 1 column 21"},
      {R"({"name":"","flag":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 19"},
      {R"("just a string")",
       "invalid type: string \"just a string\", expected struct Sample at line 1 column 1"},
      // Text quoted from the document is escaped: it cannot inject terminal controls or lines.
      {R"({"flag":"a\"b\\c\n\u001b[2J\u009b"})",
       "invalid type: string \"a\\\"b\\\\c\\n\\u{1b}[2J\\u{9b}\", expected a boolean at line 1 column 9"},
      {R"({"name":"","colour":"x\u001by"})",
       "unknown variant `x\\u{1b}y`, expected `red` or `green` at line 1 column 21"},
      {R"({"items":[{"name":"a"},{"name":1}]})",
       "invalid type: integer `1`, expected a string at line 1 column 32"},
  };
  for (const auto& c : cases) {
    std::expected<Sample, JsonError> r;
    if (std::string_view(c.text).starts_with(R"({"items")")) {
      auto o = read_json<Outer>(c.text);
      ASSERT_FALSE(o) << c.text;
      EXPECT_EQ(o.error().text(), c.error) << c.text;
      continue;
    }
    r = read_json<Sample>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

TEST(JsonParse, SyntaxRules) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "a byte-order mark is not allowed at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 2"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 2"},
      {"[\"\xC3\x28\"]", "invalid UTF-8 at line 1 column 3"},
      {"// c\n{}", "expected value at line 1 column 1"},
      {"{'a':1}", "key must be a string at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

TEST(JsonParse, ValuesAndEscapes) {
  auto v = parse(" {\"a\" : [true, false, null, -0.5e+3, \"\\u00e9\\ud83c\\udfae\\n\"]}\r\n");
  ASSERT_TRUE(v) << v.error().text();
  const Value* a = v->find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 5u);
  EXPECT_TRUE(a->items[0].boolean);
  EXPECT_EQ(a->items[3].text, "-0.5e+3");
  EXPECT_EQ(a->items[4].text, "\xC3\xA9\xF0\x9F\x8E\xAE\n");
  double d = 0;
  ASSERT_TRUE(read_value(a->items[3], d));
  EXPECT_EQ(d, -500.0);
}

// The items of the array at a path go to the sink one by one as they are parsed, and that array
// is left empty; arrays of the same name elsewhere are kept, and the sink's error ends the parse
// where it stands, before the rest of the text is read.
TEST(JsonParse, AStreamedArrayHandsItsItemsOverAndKeepsNone) {
  static constexpr std::string_view PATH[] = {"list", "files"};
  struct Case {
    std::string text;
    std::vector<std::string> streamed;      // the items handed over, as their text
    std::optional<std::string> error = {};  // of the parse
  } cases[] = {
      {R"({"files":[9],"list":{"n":1,"files":["a","b",3],"more":{"files":[7]}},"files2":[8]})",
       {"a", "b", "3"}},
      {R"({"list":{"files":[]}})", {}},
      {R"([{"list":{"files":[1]}}])", {}},  // not under the top object's members
      {R"({"list":{"files":[1,"stop",2,})", {"1", "stop"}, "stopped at line 1 column 21"},
      {R"({"list":{"files":[1,2,]}})", {"1", "2"}, "trailing comma at line 1 column 23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> streamed;
    auto v = parse_streaming(c.text, PATH, [&](Value&& item) -> std::expected<void, JsonError> {
      streamed.push_back(item.text);
      if (item.text == "stop") return std::unexpected(JsonError{"stopped", item.pos});
      return {};
    });
    EXPECT_EQ(streamed, c.streamed);
    if (c.error) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().text(), *c.error);
      continue;
    }
    ASSERT_TRUE(v) << v.error().text();
    // The value is the whole document's, the streamed array empty.
    auto whole = parse(c.text);
    ASSERT_TRUE(whole);
    if (const Value* list = whole->find("list"); list != nullptr && list->find("files") != nullptr)
      const_cast<Value*>(list->find("files"))->items.clear();
    auto same = [](auto& self, const Value& a, const Value& b) -> bool {
      if (a.kind != b.kind || a.text != b.text || a.items.size() != b.items.size() ||
          a.members.size() != b.members.size())
        return false;
      for (std::size_t i = 0; i < a.items.size(); ++i)
        if (!self(self, a.items[i], b.items[i])) return false;
      for (std::size_t i = 0; i < a.members.size(); ++i)
        if (a.members[i].key != b.members[i].key || !self(self, a.members[i].value, b.members[i].value))
          return false;
      return true;
    };
    EXPECT_TRUE(same(same, *v, *whole));
  }
}

TEST(JsonParse, NestingLimit) {
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  std::string deep(129, '[');
  deep += std::string(129, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  // Far deeper than the limit must fail cleanly rather than exhaust the stack.
  EXPECT_FALSE(parse(std::string(100000, '[')));
}

TEST(JsonNumbers, IntegerBounds) {
  std::uint64_t u = 0;
  std::int64_t i = 0;
  auto value = [](const char* t) { return *parse(t); };
  EXPECT_TRUE(read_value(value("18446744073709551615"), u));
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_FALSE(read_value(value("18446744073709551616"), u));
  EXPECT_TRUE(read_value(value("-9223372036854775808"), i));
  EXPECT_FALSE(read_value(value("9223372036854775808"), i));
  std::uint8_t b = 0;
  EXPECT_FALSE(read_value(value("256"), b));
  EXPECT_FALSE(read_value(value("-0"), u));
}

}  // namespace
}  // namespace loader::core::json

namespace loader::core::json {
namespace {

TEST(JsonParse, HostileInputFailsCleanly) {
  using namespace std::string_literals;
  const ErrorCase cases[] = {
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"\\ud800\\ud800\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"\\u12\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 6"},
      {"\"a\\", "EOF while parsing a string at line 1 column 4"},
      {"[\"\xC0\x80\"]", "invalid UTF-8 at line 1 column 3"},
      {"[\"\xED\xA0\x80\"]", "invalid UTF-8 at line 1 column 3"},
      {"[\"\xF4\x90\x80\x80\"]", "invalid UTF-8 at line 1 column 3"},
      {"\"\xC3\xA9\xE2\x82", "invalid UTF-8 at line 1 column 3"},
      {"{\"\xC3\xA9\":1 x}", "expected `,` or `}` at line 1 column 8"},
      {"\n\n  [1 2]", "expected `,` or `]` at line 3 column 6"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"-01", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"nulx", "expected value at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
  std::string nul = "\"a\0b\""s;
  auto r = parse(nul);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3");
  auto escaped = parse("\"a\\u0000b\"");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->text, "a\0b"s);
  std::string huge(100001, '0');
  huge.front() = '1';
  std::uint64_t u = 0;
  double d = 0;
  EXPECT_FALSE(read_value(*parse(huge), u));
  EXPECT_FALSE(read_value(*parse(huge), d));
  EXPECT_FALSE(read_value(*parse("1e400"), d));
  std::string long_text((8 << 20) + 2, 'x');
  long_text.front() = long_text.back() = '"';
  auto l = parse(long_text);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->text.size(), 8u << 20);
  std::string deep_objects;
  for (int k = 0; k < 100000; ++k) deep_objects += "{\"a\":";
  EXPECT_FALSE(parse(deep_objects));
}

}  // namespace
}  // namespace loader::core::json
