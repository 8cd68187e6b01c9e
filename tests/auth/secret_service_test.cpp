// Runs against a real Secret Service (scripts/with-keyring.sh starts a private one).
#include <gtest/gtest.h>

#include "auth/account.hpp"
#include "platform/credential_store.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace loader::platform {
namespace {

using loader::testing::run_launcher;
using loader::testing::TempDir;
using loader::testing::write_text;

TEST(SecretServiceStore, StoresReplacesAndRemoves) {
  SecretServiceStore store;
  auto empty = store.read("Revovavoviv-test", "a");
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_FALSE(*empty);

  const std::string secret = "0.AXk-\xc3\xa9t\xe2\x82\xac/+= tok";
  ASSERT_TRUE(store.write("Revovavoviv-test", "a", secret));
  ASSERT_TRUE(store.write("Revovavoviv-test", "b", "other"));
  EXPECT_EQ(store.read("Revovavoviv-test", "a").value(), secret);
  ASSERT_TRUE(store.write("Revovavoviv-test", "a", "second"));
  EXPECT_EQ(store.read("Revovavoviv-test", "a").value(), "second");
  EXPECT_EQ(store.read("Revovavoviv-test", "b").value(), "other");
  EXPECT_EQ(store.read("Revovavoviv-other", "a").value(), std::nullopt);

  ASSERT_TRUE(store.remove("Revovavoviv-test", "a"));
  EXPECT_EQ(store.read("Revovavoviv-test", "a").value(), std::nullopt);
  EXPECT_TRUE(store.remove("Revovavoviv-test", "a"));  // nothing left: still fine
  EXPECT_EQ(store.read("Revovavoviv-test", "b").value(), "other");
  ASSERT_TRUE(store.remove("Revovavoviv-test", "b"));
}

// The program itself reads and forgets the account kept in the real store.
TEST(SecretServiceStore, WhoamiAndLogoutUseTheSystemStore) {
  TempDir home;
  ASSERT_TRUE(auth::store_refresh_token(system_credential_store(), "refresh-secret"));
  write_text(home / "account.json", R"({"name":"Steve","uuid":"0123abcd","skin":null})");
  loader::testing::RunOptions options;
  options.env["REVOVAVOVIV_HOME"] = home.path().string();

  auto who = run_launcher({"whoami"}, options);
  EXPECT_EQ(who.exit_code, 0) << who.err;
  EXPECT_EQ(who.out, "Steve (0123abcd)\n");

  auto out = run_launcher({"logout"}, options);
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "Signed out.\n");
  EXPECT_FALSE(auth::read_refresh_token(system_credential_store()));
  EXPECT_FALSE(std::filesystem::exists(home / "account.json"));

  auto again = run_launcher({"whoami"}, options);
  EXPECT_EQ(again.out, "Not signed in.\n");
}

}  // namespace
}  // namespace loader::platform
