/*
 * Drives complete_sign_in through a scripted FakeTransport and checks three things: the requests
 * it sends, the message and kind it gives for each refusal or malformed reply, and what it leaves
 * in the credential store and the home directory. Each test builds a Chain, which bundles the fake
 * transport, an in-memory credential store and a temporary directory, and then calls run(). A
 * reply scripted with reply() before script_good_chain overrides one endpoint of the good chain.
 * Separate tests call owns_minecraft and pick_skin_url directly on parsed JSON. RefusingStore lets
 * a sign-in finish while its token write fails.
 */
#include <gtest/gtest.h>

#include "auth/account.hpp"
#include "auth/fake_services.hpp"
#include "auth/microsoft.hpp"
#include "auth/services_chain.hpp"
#include "support/temp_dir.hpp"

namespace loader::auth {
namespace {

using loader::testing::read_text;
using loader::testing::TempDir;
using loader::testing::write_text;
using testing::fake_endpoints;
using testing::FakeTransport;
using testing::script_good_chain;

// Tokens handed to every run(). The access token shows up as the RpsTicket "d=ms-access" in the
// first request, and the refresh token is what a successful run stores.
const MicrosoftTokens TOKENS{"ms-access", "ms-refresh"};

// A store that refuses to keep anything, as a locked or missing keyring does.
class RefusingStore final : public platform::CredentialStore {
 public:
  // Reports an empty optional rather than an error, so a later load_account on this store simply
  // finds nothing.
  std::expected<std::optional<std::string>, platform::CredentialError> read(std::string_view,
                                                                            std::string_view) override {
    return std::optional<std::string>{};
  }
  std::expected<void, platform::CredentialError> write(std::string_view, std::string_view,
                                                       std::string_view) override {
    // The write fails with Kind::Unavailable. Its text reappears in parentheses inside the
    // store_warning checked by RefusedTokenStillSignsInWithAWarning.
    return std::unexpected(platform::CredentialError{platform::CredentialError::Kind::Unavailable,
                                                     "no Secret Service is reachable"});
  }
  std::expected<void, platform::CredentialError> remove(std::string_view, std::string_view) override {
    return {};
  }
};

// A new Chain is built for each case, so requests recorded and replies scripted in one case never
// carry into the next.
struct Chain {
  FakeTransport fake;
  platform::MemoryCredentialStore store;
  TempDir dir;
  // Built with default options and a default second argument; run() passes it to complete_sign_in
  // next to the fake's post_json and get_with_bearer.
  SignInAgent agent{{}, {}};
  // other_store swaps in a different CredentialStore for one run; without it the in-memory store
  // is used. The home directory is always dir/home.
  std::expected<CompletedSignIn, SignInError> run(platform::CredentialStore* other_store = nullptr) {
    auto t = fake.table();
    return complete_sign_in(agent, t.post_json, t.get_with_bearer, fake_endpoints(),
                            other_store ? *other_store : store, dir / "home", TOKENS);
  }
};

// On the good path five requests go out in a fixed order, and each carries a value from the reply
// before it. The XSTS body holds "user-token", and the login body joins the uhs "hash1" with
// "xsts-token" as "XBL3.0 x=hash1;xsts-token".
TEST(CompleteSignIn, SendsTheExactRequestsAndStoresOnlyAtTheEnd) {
  Chain c;
  script_good_chain(c.fake);
  auto done = c.run();
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->login.name, "Steve");
  EXPECT_EQ(done->login.id, "0123abcd");
  EXPECT_EQ(done->login.access_token, "mc-token");
  EXPECT_EQ(done->login.xuid, "xuid-1");
  EXPECT_EQ(done->login.skin, "https://skin/1");
  EXPECT_FALSE(done->store_warning);

  // Bodies are compared as exact strings, so key order and the absence of spaces in the serialised
  // JSON are part of what is checked.
  const auto& sent = c.fake.sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].url, "https://xbl.test/user/authenticate");
  EXPECT_EQ(
      sent[0].body,
      R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=ms-access","SiteName":"user.auth.xboxlive.com"},)"
      R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
  EXPECT_EQ(sent[1].url, "https://xsts.test/xsts/authorize");
  EXPECT_EQ(sent[1].body, R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["user-token"]},)"
                          R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
  EXPECT_EQ(sent[2].url, "https://mc.test/authentication/login_with_xbox");
  EXPECT_EQ(sent[2].body, R"({"identityToken":"XBL3.0 x=hash1;xsts-token"})");
  // The last two requests go through get_with_bearer with the Minecraft access token rather than
  // through post_json.
  EXPECT_EQ(sent[3].kind, "bearer");
  EXPECT_EQ(sent[3].url, "https://mc.test/entitlements/mcstore");
  EXPECT_EQ(sent[3].token, "mc-token");
  EXPECT_EQ(sent[4].url, "https://mc.test/minecraft/profile");
  EXPECT_EQ(sent[4].token, "mc-token");

  // The refresh token goes to the credential store, while account.json holds only name, uuid and
  // skin.
  EXPECT_EQ(read_refresh_token(c.store), "ms-refresh");
  EXPECT_EQ(read_text(c.dir / "home" / "account.json"),
            R"({"name":"Steve","uuid":"0123abcd","skin":"https://skin/1"})");
  // Reading the account back through load_account shows that the store entry and the file written
  // by the chain fit together.
  auto account = load_account(c.store, c.dir / "home");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->name, "Steve");
}

// Each case seeds an old refresh token and an old account.json, then overrides one endpoint's
// reply. The chain must then fail with the listed message and leave both old values as they were.
TEST(CompleteSignIn, EveryRefusalHasItsMessageAndStoresNothing) {
  const std::string xbl = "https://xbl.test/user/authenticate";
  const std::string xsts = "https://xsts.test/xsts/authorize";
  const std::string login = "https://mc.test/authentication/login_with_xbox";
  const std::string items = "https://mc.test/entitlements/mcstore";
  const std::string profile = "https://mc.test/minecraft/profile";
  struct Case {
    std::string url;
    int status;
    std::string body;
    std::string message;
  };
  // At the entitlements endpoint, a 200 whose items lack the game (empty, object-shaped or
  // missing) says the account does not own it. A 200 body that is not a JSON object says the check
  // could not be made. A non-200 status fails even with a usable body, as the 201 at xbl shows.
  const Case cases[] = {
      {xbl, 401, "{}", "Xbox Live refused the sign-in. Try again in a moment."},
      {xbl, 201, R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":"h"}]}})",
       "Xbox Live refused the sign-in. Try again in a moment."},
      {xbl, 200, R"({"DisplayClaims":{"xui":[{"uhs":"h"}]}})", "Xbox Live sent no token."},
      {xbl, 200, "not json", "Xbox Live sent no token."},
      {xbl, 200, R"({"Token":"t","DisplayClaims":{"xui":[]}})", "Xbox Live sent no user hash."},
      {xbl, 200, R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":7}]}})", "Xbox Live sent no user hash."},
      {xsts, 200, R"({"token":"x"})", "Xbox Live sent no security token."},
      {login, 403, "{}", "This app is not approved by Mojang yet, so it cannot sign you in."},
      {login, 429, "{}", "Minecraft's servers asked us to wait. Try again in a minute."},
      {login, 204, "", "Minecraft's servers refused the sign-in."},
      {login, 500, "{}", "Minecraft's servers refused the sign-in."},
      {login, 200, R"({"access_token":5})", "Minecraft sent no access token."},
      {items, 500, "{}", "Could not check that this account owns Minecraft. Try again."},
      {items, 200, R"({"items":[]})", "This account does not own Minecraft: Java Edition."},
      {items, 200, R"({"items":[{"name":"product_dungeons"},"game_minecraft"]})",
       "This account does not own Minecraft: Java Edition."},
      {items, 200, R"({"items":{"name":"game_minecraft"}})",
       "This account does not own Minecraft: Java Edition."},
      {items, 200, "{}", "This account does not own Minecraft: Java Edition."},
      {items, 200, "not json", "Could not check that this account owns Minecraft. Try again."},
      {items, 200, R"(["game_minecraft"])", "Could not check that this account owns Minecraft. Try again."},
      {profile, 404, "{}",
       "This account owns Minecraft but has no Java profile yet. Create one at "
       "https://www.minecraft.net/msaprofile/mygames/editprofile."},
      {profile, 503, "{}", "Could not read this account's Minecraft profile. Try again."},
      {profile, 200, "{}", "The profile had no name."},
      {profile, 200, R"({"name":"Steve","id":7})", "The profile had no id."},
  };
  for (const auto& tc : cases) {
    // The trace names the overridden endpoint, status and body, so a failed expectation points at
    // its case.
    SCOPED_TRACE(tc.url + " " + std::to_string(tc.status) + " " + tc.body);
    Chain c;
    write_text(c.dir / "home" / "account.json", R"({"name":"Old","uuid":"u"})");
    ASSERT_TRUE(c.store.write(CREDENTIAL_SERVICE, REFRESH_TOKEN_USER, "old-refresh"));
    c.fake.reply(tc.url, tc.status, tc.body);  // takes the place of the good reply below
    script_good_chain(c.fake);
    auto done = c.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, tc.message);
    // A service that answered no (a failure status, or an account without the game) refused;
    // an answer without what it must hold failed.
    const bool said_no = tc.status != 200 || tc.message.starts_with("This account does not own");
    // Example: a 200 "not json" at items gives "Could not check…", which is not a "does not own"
    // message, so the kind is Failed. A 200 {"items":[]} is Refused.
    EXPECT_EQ(done.error().kind, said_no ? SignInError::Kind::Refused : SignInError::Kind::Failed);
    // The untouched old values show that a failure at any step writes nothing, not even part of
    // the result.
    EXPECT_EQ(read_refresh_token(c.store), "old-refresh");
    EXPECT_EQ(read_text(c.dir / "home" / "account.json"), R"({"name":"Old","uuid":"u"})");
  }
}

// An XSTS 401 picks its message from XErr. In these cases only an integer equal to a listed code
// gives a specific message. A string, a float, a negative number, a missing field or a non-JSON
// body gives the general refusal.
TEST(CompleteSignIn, XstsRefusalsFollowTheXErrCode) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"XErr":2148916233})",
       "This Microsoft account has no Xbox profile. Sign in once at https://www.xbox.com/live to create one, "
       "then "
       "try again."},
      {R"({"XErr":2148916234})", "Xbox Live refused this account."},
      {R"({"XErr":2148916235})", "Xbox Live is not available in your country or region."},
      {R"({"XErr":2148916236})", "This account needs adult verification on the Xbox site."},
      {R"({"XErr":2148916237})", "This account needs adult verification on the Xbox site."},
      {R"({"XErr":2148916238,"Message":"x"})",
       "This is a child account. A family organiser must add it to a family group on "
       "https://account.microsoft.com/family first."},
      {R"({"XErr":2148916239})", "Xbox Live refused this account."},
      {R"({"XErr":2148916232})", "Xbox Live refused this account."},
      {R"({"XErr":"2148916238"})", "Xbox Live refused this account."},
      {R"({"XErr":2148916238.0})", "Xbox Live refused this account."},
      {R"({"XErr":-2146051063})", "Xbox Live refused this account."},
      {R"({})", "Xbox Live refused this account."},
      {"<html></html>", "Xbox Live refused this account."},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(body);
    Chain c;
    c.fake.reply("https://xsts.test/xsts/authorize", 401, body);
    script_good_chain(c.fake);
    auto done = c.run();
    ASSERT_FALSE(done);
    // The whole SignInError is compared, so the kind must be Refused for every body, not just the
    // text right.
    EXPECT_EQ(done.error(), (SignInError{SignInError::Kind::Refused, message}));
  }
  // The same rule for a body built in code, where the number is a signed one.
  EXPECT_EQ(xsts_refusal_message(nlohmann::json{{"XErr", 2148916235LL}}),
            "Xbox Live is not available in your country or region.");
}

// A transport error at the entitlements request comes back unchanged in kind and text, including a
// Cancelled with empty text, and no refresh token is stored.
TEST(CompleteSignIn, TransportErrorsArePassedOnUnchanged) {
  for (const SignInError& error :
       {SignInError{SignInError::Kind::Network,
                    "Could not reach Microsoft. Check your internet connection (x)."},
        SignInError{SignInError::Kind::Cancelled, {}}}) {
    Chain c;
    c.fake.reply("https://mc.test/entitlements/mcstore", std::unexpected(error));
    script_good_chain(c.fake);
    auto done = c.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), error);
    EXPECT_FALSE(read_refresh_token(c.store));
  }
}

// The login reply holds only access_token, and the profile has empty name and id and no skins
// field. Then xuid and skin come back empty, empty strings still pass the name and id checks, and
// account.json records skin as null.
TEST(CompleteSignIn, OptionalPartsOfTheReplies) {
  Chain c;
  c.fake.reply("https://mc.test/authentication/login_with_xbox", 200, R"({"access_token":"mc-token"})");
  c.fake.reply("https://mc.test/minecraft/profile", 200, R"({"name":"","id":""})");
  script_good_chain(c.fake);
  auto done = c.run();
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_FALSE(done->login.xuid);
  EXPECT_FALSE(done->login.skin);
  EXPECT_EQ(done->login.name, "");
  EXPECT_EQ(read_text(c.dir / "home" / "account.json"), R"({"name":"","uuid":"","skin":null})");
}

// A store that refuses the write does not fail the sign-in. account.json is still written,
// store_warning quotes the store's error text, and load_account on that store finds no account.
TEST(CompleteSignIn, RefusedTokenStillSignsInWithAWarning) {
  Chain c;
  RefusingStore refusing;
  script_good_chain(c.fake);
  auto done = c.run(&refusing);
  ASSERT_TRUE(done) << done.error().text;
  ASSERT_TRUE(done->store_warning);
  EXPECT_EQ(
      *done->store_warning,
      "Could not save your sign-in in the system credential store (no Secret Service is reachable). You will "
      "be asked to sign in again next time.");
  EXPECT_TRUE(std::filesystem::exists(c.dir / "home" / "account.json"));
  EXPECT_FALSE(load_account(refusing, c.dir / "home"));
}

// Ownership needs an array with at least one object whose name is exactly the string
// "product_minecraft" or "game_minecraft". Other entries are skipped, and a differently cased
// name, a name held in an array, or an object in place of the array does not count.
TEST(OwnsMinecraft, NeedsAnObjectNamedForTheGame) {
  const std::pair<const char*, bool> cases[] = {
      {R"([{"name":"product_minecraft"}])", true},
      {R"([1,"x",null,{"name":"other"},{"name":"game_minecraft","signature":"s"}])", true},
      {R"([{"name":"Game_minecraft"},{"name":["game_minecraft"]}])", false},
      {R"([])", false},
      {R"({"name":"game_minecraft"})", false},
      {R"(null)", false},
  };
  for (const auto& [items, owns] : cases)
    EXPECT_EQ(owns_minecraft(nlohmann::json::parse(items)), owns) << items;
}

// The URL comes from the first entry whose state is exactly "ACTIVE", or else from the first
// entry. If that entry is not an object or has no string url, the result is empty and later
// entries are not tried. For example, an ACTIVE entry without url hides a later ACTIVE "b".
TEST(PickSkinUrl, ActiveEntryElseTheFirst) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"skins":[{"state":"INACTIVE","url":"a"},{"state":"ACTIVE","url":"b"}]})", "b"},
      {R"({"skins":[{"state":"INACTIVE","url":"a"},{"state":"active","url":"b"}]})", "a"},
      {R"({"skins":[{"state":"ACTIVE"},{"state":"ACTIVE","url":"b"}]})", std::nullopt},
      {R"({"skins":["x",{"state":"INACTIVE","url":"b"}]})", std::nullopt},
      {R"({"skins":[{"url":5}]})", std::nullopt},
      {R"({"skins":[]})", std::nullopt},
      {R"({"skins":{"url":"a"}})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [body, url] : cases) EXPECT_EQ(pick_skin_url(nlohmann::json::parse(body)), url) << body;
}

}  // namespace
}  // namespace loader::auth
