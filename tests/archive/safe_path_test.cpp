#include "archive/safe_path.hpp"

#include <gtest/gtest.h>

namespace loader::archive {
namespace {

using Components = std::vector<std::string>;

TEST(SafePathComponents, SplitsSafePaths) {
  const std::pair<const char*, Components> cases[] = {
      {"a", {"a"}},
      {"a/b/c.txt", {"a", "b", "c.txt"}},
      {"folder/", {"folder"}},
      {"console/com10/.hidden", {"console", "com10", ".hidden"}},
      {"caf\xc3\xa9/na\xc3\xafve", {"caf\xc3\xa9", "na\xc3\xafve"}},
      {"cons.d/aux1", {"cons.d", "aux1"}},
      {"a..b", {"a..b"}},
  };
  for (const auto& [path, expected] : cases) {
    auto got = safe_path_components(path);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_EQ(*got, expected) << path;
  }
}

TEST(SafePathComponents, RefusesUnsafePaths) {
  const char* cases[] = {
      "",
      "/",
      "/a",
      "../a",
      "a/..",
      "a/../b",
      ".",
      "a/./b",
      "a//b",
      "a//",
      "C:/a",
      "a:b",
      "a\\b",
      "a.",
      "a/b ",
      "con",
      "con.txt",
      "CON",
      "Aux .log",
      "nul/x",
      "com0",
      "COM9.dat",
      "lpt5",
      "conin$",
      "CONOUT$.x",
      "prn.",
      "a\tb",
      "a\x7f",
      "a\xc2\x85"
      "b",
      "a\x1f",
  };
  for (const char* path : cases) EXPECT_FALSE(safe_path_components(path).has_value()) << path;
  EXPECT_FALSE(safe_path_components(std::string_view("a\0b", 3)).has_value());
}

}  // namespace
}  // namespace loader::archive
