#include <gtest/gtest.h>

#include "auth/account.hpp"
#include "platform/credential_store.hpp"
#include "support/temp_dir.hpp"

namespace loader::platform {
namespace {

// A session bus address where nothing listens: the store must report, not crash or fall
// back to a file.
TEST(SecretServiceStore, UnreachableStoreFailsToStoreAndReadsNothing) {
  loader::testing::TempDir dir;
  loader::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                                 ("unix:path=" + (dir / "no-bus").string()).c_str());
  loader::testing::ScopedEnv home("HOME", dir.path().c_str());
  loader::testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
  SecretServiceStore store;
  auto write = store.write("Revovavoviv-test", "a", "tok-8f3a");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind, CredentialError::Kind::Unavailable);
  EXPECT_TRUE(write.error().text.starts_with("no Secret Service is reachable")) << write.error().text;
  EXPECT_EQ(write.error().text.find("tok-8f3a"), std::string::npos);
  auto read = store.read("Revovavoviv-test", "a");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CredentialError::Kind::Unavailable);
  EXPECT_FALSE(auth::read_refresh_token(store));
  // Nothing was written anywhere in its place.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// With no bus address GLib would start a bus through dbus-launch on every connection; once
// that failed the failure is kept, but only while no address is set.
TEST(SecretServiceStore, ABusThatCannotStartIsRememberedUntilAnAddressIsSet) {
  loader::testing::TempDir dir;
  loader::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  loader::testing::ScopedEnv display("DISPLAY", nullptr);
  SecretServiceStore store;
  auto first = store.read("Revovavoviv-test", "a");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, CredentialError::Kind::Unavailable);
  {
    // A display would let GLib try dbus-launch again; the remembered failure answers instead.
    loader::testing::ScopedEnv some_display("DISPLAY", ":97");
    auto again = store.read("Revovavoviv-test", "a");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, first.error().text);
  }
  loader::testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS",
                                     ("unix:path=" + (dir / "no-bus").string()).c_str());
  auto addressed = store.read("Revovavoviv-test", "a");
  ASSERT_FALSE(addressed);
  EXPECT_EQ(addressed.error().kind, CredentialError::Kind::Unavailable);
  EXPECT_NE(addressed.error().text, first.error().text);
}

}  // namespace
}  // namespace loader::platform
