#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "auth/account.hpp"
#include "support/temp_dir.hpp"

namespace loader::auth {
namespace {

using loader::testing::TempDir;
using loader::testing::write_text;
namespace fs = std::filesystem;

TEST(LoadAccount, NeedsATokenAndAWellFormedFile) {
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> file;
    std::optional<Account> expected;
  };
  const Account steve{"Steve", "u-1", std::nullopt};
  const Case cases[] = {
      {"tok", R"({"name":"Steve","uuid":"u-1"})", steve},
      {"tok", R"({"name":"Steve","uuid":"u-1","skin":null})", steve},
      {"tok",
       R"( {"skin":"https://s/1","uuid":"u-1","name":"Steve","extra":[1]} )"
       "\n",
       Account{"Steve", "u-1", "https://s/1"}},
      {"tok", std::nullopt, std::nullopt},
      {std::nullopt, R"({"name":"Steve","uuid":"u-1"})", std::nullopt},
      {"", R"({"name":"Steve","uuid":"u-1"})", std::nullopt},
      {std::string("t\xff", 2), R"({"name":"Steve","uuid":"u-1"})", std::nullopt},
      {"tok", R"({"name":"Steve","uuid":7})", std::nullopt},
      {"tok", R"({"name":"Steve","name":"Alex","uuid":"u-1"})", std::nullopt},
      {"tok", R"({"name":"Steve"})", std::nullopt},
      {"tok", R"({"name":"Steve","uuid":"u-1","skin":3})", std::nullopt},
      {"tok", R"({"name":"Steve","uuid":"u-1"} x)", std::nullopt},
      {"tok", "", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.file.value_or("(no file)"));
    TempDir dir;
    platform::MemoryCredentialStore store;
    if (tc.token) {
      ASSERT_TRUE(store.write(CREDENTIAL_SERVICE, REFRESH_TOKEN_USER, *tc.token));
    }
    if (tc.file) write_text(dir / "account.json", *tc.file);
    auto account = load_account(store, dir.path());
    ASSERT_EQ(account.has_value(), tc.expected.has_value());
    if (!account) continue;
    EXPECT_EQ(account->name, tc.expected->name);
    EXPECT_EQ(account->uuid, tc.expected->uuid);
    EXPECT_EQ(account->skin, tc.expected->skin);
  }
}

TEST(AccountFile, CompactInFieldOrderAndCreatesTheDataHome) {
  TempDir dir;
  const fs::path home = dir / "a" / "b";
  ASSERT_TRUE(write_account_file(home, Account{"Ste\"ve", "u", std::nullopt}));
  EXPECT_EQ(loader::testing::read_text(home / "account.json"),
            R"({"name":"Ste\"ve","uuid":"u","skin":null})");
  ASSERT_TRUE(write_account_file(home, Account{"Alex", "v", "https://s"}));
  EXPECT_EQ(loader::testing::read_text(home / "account.json"),
            R"({"name":"Alex","uuid":"v","skin":"https://s"})");
  EXPECT_FALSE(fs::exists(home / "account.json.tmp"));
}

// The window and the command line may finish a sign-in at the same moment: whatever the
// interleaving, the file always holds one whole profile.
TEST(AccountFile, ConcurrentWritersNeverMixTheirProfiles) {
  TempDir dir;
  const std::vector<Account> accounts = {
      {"Steve", "u-1", std::nullopt},
      {"Alexandra_Long_Name", "0123456789abcdef0123456789abcdef", "https://skins.test/a/very/long/address"},
      {"Al", "u", "https://s"},
  };
  std::set<std::string> whole;
  for (const auto& a : accounts) whole.insert(account_json(a));
  std::atomic<bool> done{false};
  std::vector<std::string> seen_bad;
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(dir / "account.json", std::ios::binary);
      if (!in) continue;
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!whole.contains(text) && seen_bad.size() < 3) seen_bad.push_back(text);
    }
  });
  std::vector<std::thread> writers;
  for (const auto& a : accounts)
    writers.emplace_back([&dir, a] {
      for (int i = 0; i < 300; ++i) (void)write_account_file(dir.path(), a);
    });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(seen_bad, std::vector<std::string>{});
  EXPECT_TRUE(whole.contains(loader::testing::read_text(dir / "account.json")));
  // Every writer's scratch file was renamed into place, none left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

// Answers every operation with the failure it was made with.
class FailingStore final : public platform::CredentialStore {
 public:
  explicit FailingStore(platform::CredentialError::Kind kind) : kind_(kind) {}
  std::expected<std::optional<std::string>, platform::CredentialError> read(std::string_view,
                                                                            std::string_view) override {
    return std::unexpected(error());
  }
  std::expected<void, platform::CredentialError> write(std::string_view, std::string_view,
                                                       std::string_view) override {
    return std::unexpected(error());
  }
  std::expected<void, platform::CredentialError> remove(std::string_view, std::string_view) override {
    return std::unexpected(error());
  }

 private:
  platform::CredentialError error() const { return {kind_, "the collection is locked"}; }
  platform::CredentialError::Kind kind_;
};

TEST(ForgetAccount, RemovesBothAndReportsOnlyRealFailures) {
  {
    TempDir dir;
    platform::MemoryCredentialStore store;
    EXPECT_TRUE(forget_account(store, dir.path()));  // nothing stored
    ASSERT_TRUE(store_refresh_token(store, "tok"));
    write_text(dir / "account.json", R"({"name":"S","uuid":"u"})");
    EXPECT_TRUE(forget_account(store, dir.path()));
    EXPECT_FALSE(read_refresh_token(store));
    EXPECT_FALSE(fs::exists(dir / "account.json"));
  }
  {
    // A store that cannot be reached may still hold the token: a failure too, not "nothing there".
    TempDir dir;
    FailingStore unreachable(platform::CredentialError::Kind::Unavailable);
    write_text(dir / "account.json", "{}");
    auto result = forget_account(unreachable, dir.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error(),
        "Could not remove your sign-in: the system credential store could not be reached (the collection "
        "is locked).");
    // The token may still be stored: the profile stays with it.
    EXPECT_TRUE(fs::exists(dir / "account.json"));
  }
  {
    TempDir dir;
    FailingStore refusing(platform::CredentialError::Kind::Failed);
    write_text(dir / "account.json", "{}");
    auto result = forget_account(refusing, dir.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Could not remove your sign-in from the system credential store (the collection is locked).");
    EXPECT_TRUE(fs::exists(dir / "account.json"));
  }
  {
    TempDir dir;
    platform::MemoryCredentialStore store;
    ASSERT_TRUE(store_refresh_token(store, "tok"));
    write_text(dir / "account.json" / "inside", "x");  // a folder in the file's place cannot be removed
    // The token is gone, so the player is signed out: the file left behind only earns a warning.
    auto result = forget_account(store, dir.path());
    ASSERT_TRUE(result);
    EXPECT_FALSE(read_refresh_token(store));
    ASSERT_TRUE(result->warning);
    EXPECT_TRUE(result->warning->starts_with("Could not remove the stored account " +
                                             (dir / "account.json").string() + " ("));
  }
  {
    // A locked store keeps the token: that is still a failure, whatever happened to the file.
    TempDir dir;
    FailingStore refusing(platform::CredentialError::Kind::Failed);
    write_text(dir / "account.json" / "inside", "x");
    auto result = forget_account(refusing, dir.path());
    ASSERT_FALSE(result);
    EXPECT_TRUE(
        result.error().starts_with("Could not remove your sign-in from the system credential store ("));
  }
}

}  // namespace
}  // namespace loader::auth
