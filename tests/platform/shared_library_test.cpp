/*
 * Checks that SharedLibrary binds a found symbol into a typed function pointer, and that it
 * reports a missing symbol by library and symbol name. It also checks that it binds nothing after
 * the library failed to open.
 */
#include "platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace loader::platform {
namespace {

TEST(SharedLibrary, BindsFunctionsAndNamesWhatIsMissing) {
  SharedLibrary libc("libc.so.6");
  std::size_t (*length)(const char*) = nullptr;
  libc.bind(length, "strlen");
  ASSERT_TRUE(libc.ok()) << libc.error();
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("block"), 5u);

  void (*nothing)() = nullptr;
  libc.bind(nothing, "no_such_function_here");
  EXPECT_EQ(nothing, nullptr);
  EXPECT_EQ(libc.error(), "libc.so.6 has no no_such_function_here");

  // length still holds strlen from the first bind, so finding it null after this bind shows bind
  // clears the pointer rather than leaving it untouched.
  SharedLibrary absent("libno-such-library.so.9");
  EXPECT_FALSE(absent.ok());
  EXPECT_NE(absent.error().find("libno-such-library.so.9"), std::string::npos) << absent.error();
  absent.bind(length, "strlen");  // a library that did not open binds nothing
  EXPECT_EQ(length, nullptr);
}

}  // namespace
}  // namespace loader::platform
