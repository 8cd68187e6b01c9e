// Runs against a real Secret Service (scripts/with-keyring.sh starts a private one).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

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

// A locked keyring keeps its items out of plain searches: signing out must not take that
// for "nothing stored" while the token stays behind. Locks the whole keyring, so it runs
// in a keyring of its own (see CMakeLists.txt).
TEST(LockedKeyring, RemovingReportsTheTokenThatStays) {
  SecretServiceStore store;
  ASSERT_TRUE(auth::store_refresh_token(store, "refresh-secret"));

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  GList* collections = secret_service_get_collections(service);
  ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);

  auto removed = store.remove(auth::CREDENTIAL_SERVICE, auth::REFRESH_TOKEN_USER);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, CredentialError::Kind::Failed);
  EXPECT_EQ(removed.error().text.find("refresh-secret"), std::string::npos);

  TempDir home;
  write_text(home / "account.json", R"({"name":"Steve","uuid":"0123abcd","skin":null})");
  auto forgotten = auth::forget_account(store, home.path());
  ASSERT_FALSE(forgotten);
  EXPECT_TRUE(
      forgotten.error().starts_with("Could not remove your sign-in from the system credential store ("))
      << forgotten.error();

  // Nothing stored under the names is still no failure.
  EXPECT_TRUE(store.remove("Revovavoviv-none", "nobody"));
}

}  // namespace
}  // namespace loader::platform
