#include <gtest/gtest.h>

#include "core/hex.hpp"
#include "core/text.hpp"

namespace loader::core {
namespace {

TEST(SizeText, Units) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {20 * 1048576ull, "20.0 MB"},
      {1073741824ull, "1.0 GB"},
      {2ull << 40, "2048.0 GB"},
  };
  for (auto [n, text] : cases) EXPECT_EQ(size_text(n), text) << n;
}

TEST(Utf8, ValidationAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x8E\xAE"));
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"})
    EXPECT_FALSE(is_valid_utf8(bad)) << hex_encode(bad);
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated sequence is one replacement, not one per byte.
  EXPECT_EQ(lossy_utf8("\xE2\x82"
                       "x"),
            "\xEF\xBF\xBD"
            "x");
}

TEST(TerminalSafe, EscapesWhatCouldSteerTheTerminal) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"plain caf\xc3\xa9 \xe2\x9c\x93", "plain caf\xc3\xa9 \xe2\x9c\x93"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {std::string("bell\x07 nul\0 del\x7f", 15), "bell\\x07 nul\\x00 del\\x7f"},
      {"cr\rlf\ntab\t", "cr\\x0dlf\\x0atab\t"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m"},  // CSI written as UTF-8
      {"\xe2\x80\xae"
       "gnp.exe",
       "\\u202egnp.exe"},                  // right-to-left override
      {"bad \xff\xc3", "bad \\xff\\xc3"},  // not UTF-8
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_safe(c.text), c.want) << c.text;
  EXPECT_EQ(terminal_safe("one\ntwo\r\n", LineBreaks::Keep), "one\ntwo\\x0d\n");
}

TEST(Trim, UnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t\n name \r"), "name");
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80name\xE2\x80\xA8"), "name");  // NBSP, ideographic space, LS
  EXPECT_EQ(trim_white_space("a b"), "a b");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "x"),
            "\xE2\x80\x8B"
            "x");  // zero-width space is not White_Space
}

TEST(Hex, RoundTripAndRefusals) {
  EXPECT_EQ(hex_encode(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(hex_decode("00FF10"), std::string("\x00\xff\x10", 3));
  EXPECT_EQ(hex_decode("abc"), std::nullopt);
  EXPECT_EQ(hex_decode("zz"), std::nullopt);
  EXPECT_TRUE(is_lower_hex("0af9"));
  EXPECT_FALSE(is_lower_hex("0AF9"));
  EXPECT_TRUE(is_hex("0aF9", 4));
  EXPECT_FALSE(is_hex("0aF9", 3));
  EXPECT_FALSE(is_hex("0aF9", 5));
  EXPECT_FALSE(is_hex("0ag9", 4));
  EXPECT_EQ(ascii_lower("0AF9-Zz\xC3\x89"), "0af9-zz\xC3\x89");
}

TEST(Saturation, NeverWraps) {
  EXPECT_EQ(saturating_add(UINT64_MAX - 1, 5), UINT64_MAX);
  EXPECT_EQ(saturating_add(2, 3), 5u);
}

}  // namespace
}  // namespace loader::core
