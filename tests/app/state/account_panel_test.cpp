/*
 * Tests the account panel's handling of service replies. Each test builds an AccountPanelState and
 * an AccountForm, feeds apply_account_reply_value either a parsed JSON reply or a failure string,
 * and then checks the resulting state. The checks cover the panel mode, the message, the names,
 * the session token, the entry kept in a MemoryCredentialStore, and the pages a FakeDesktop was
 * asked to open. The request tests call start_service_request with a HeldThreads starter, which
 * keeps each worker body so the test decides whether and when it runs. They then poll
 * apply_account_reply for the answer. SessionCredential is checked against the same in-memory
 * store.
 */
#include "app/state/account_panel.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fake_desktop.hpp"

namespace loader::app {
namespace {

using nlohmann::json;
using testing::FakeDesktop;
using Mode = AccountPanelMode;

// Flattens the store's nested result: a failed read and a missing entry both come back as nullopt,
// so callers only ask whether a session is stored.
std::optional<std::string> stored(platform::MemoryCredentialStore& store) {
  auto read = store.read(SESSION_CREDENTIAL_SERVICE, SESSION_CREDENTIAL_USER);
  return read ? *read : std::nullopt;
}

// A panel that was signed in and is in the middle of something.
AccountPanelState busy_panel(Mode mode) {
  AccountPanelState s;
  s.mode = mode;
  // Matches the token each table case writes to the store first, so a case that keeps the session
  // expects "old-token" in both places.
  s.session_token = "old-token";
  s.account_message = "";  // emptied when the request started
  s.launcher_account_name = "ada";
  s.discord_name = "ada#1";
  s.discord_link_pending = true;
  return s;
}

// Its form, filled in.
AccountForm busy_form() {
  // Every field but email is non-empty, so each expectation that a field was emptied actually
  // shows a change.
  return {.username = "ada",
          .email = "",
          .password = "hunter22",
          .key = "123456",
          .discord_code = "discord-code"};
}

TEST(AccountReply, DocumentsMoveThePanelAsTheServiceSays) {
  // credential_removed means the stored session must be gone after the call; password_kept means
  // the form's password must survive, which the cases expect only for failures.
  struct Case {
    const char* what;
    Mode mode_before;
    const char* reply;
    Mode mode_after;
    std::string message;
    std::optional<std::string> account_name;
    std::string token;
    bool credential_removed;
    bool password_kept;
  };
  // Worked case: the reset-code reply has status 401, one pending flow "password_reset_by_code"
  // and no meta token. It moves ForgotPasswordForm to NewPasswordForm, keeps "old-token" and the
  // stored entry, and clears the password.
  const Case cases[] = {
      {"401 without flows signs out quietly", Mode::SignedInView, R"({"status":401})", Mode::SignInForm, "",
       std::nullopt, "", true, false},
      {"200 without a user signs out", Mode::SignInForm, R"({"status":200,"data":{}})", Mode::SignInForm, "",
       std::nullopt, "", true, false},
      {"410 in the new-password form signs out without the password line", Mode::NewPasswordForm,
       R"({"status":410})", Mode::SignInForm, "", std::nullopt, "", true, false},
      {"401 in the new-password form: the password was changed", Mode::NewPasswordForm, R"({"status":401})",
       Mode::SignInForm, std::string(PASSWORD_UPDATED), std::nullopt, "", true, false},
      {"a pending e-mail check keeps the new token", Mode::CreateAccountForm,
       R"({"status":401,"meta":{"session_token":"fresh"},
           "data":{"flows":[{"id":"login","is_pending":false},{"id":"verify_email","is_pending":true}]}})",
       Mode::VerifyEmailForm, "", std::string("ada"), "fresh", false, false},
      {"a pending reset code asks for the new password", Mode::ForgotPasswordForm,
       R"({"status":401,"data":{"flows":[{"id":"password_reset_by_code","is_pending":true}]}})",
       Mode::NewPasswordForm, "", std::string("ada"), "old-token", false, false},
      {"another pending flow at 401 signs out", Mode::SignInForm,
       R"({"status":401,"data":{"flows":[{"id":"mfa","is_pending":true}]}})", Mode::SignInForm, "",
       std::nullopt, "", true, false},
      {"a pending flow at 200 signs out", Mode::VerifyEmailForm,
       R"({"status":200,"data":{"flows":[{"id":"verify_email","is_pending":true}]}})", Mode::SignInForm, "",
       std::nullopt, "", true, false},
      {"a pending flow at 400 fails with the errors", Mode::VerifyEmailForm,
       R"({"status":400,"errors":[{"message":"Wrong code."},{"code":"x"},"text",{"message":"Try again."}],
           "data":{"flows":[{"id":"verify_email","is_pending":true}]}})",
       Mode::VerifyEmailForm, "Wrong code. Try again.", std::string("ada"), "old-token", false, true},
      {"a flow whose id is no string counts as none", Mode::SignInForm,
       R"({"status":401,"data":{"flows":[{"id":7,"is_pending":true}]}})", Mode::SignInForm, "", std::nullopt,
       "", true, false},
      {"errors without messages give the generic line", Mode::CreateAccountForm,
       R"({"status":422,"errors":[{"code":"invalid"},{"message":5}]})", Mode::CreateAccountForm,
       "Request failed (422). Please try again.", std::string("ada"), "old-token", false, true},
      {"no status and no user: the number 0", Mode::SignInForm, R"({"data":{"user":{"username":"ada"}}})",
       Mode::SignInForm, "Request failed (0). Please try again.", std::string("ada"), "old-token", false,
       true},
      {"no status, but errors", Mode::SignInForm, R"({"errors":[{"message":"Bad password."}]})",
       Mode::SignInForm, "Bad password.", std::string("ada"), "old-token", false, true},
      {"a negative or fractional status counts as none", Mode::SignInForm, R"({"status":-401})",
       Mode::SignInForm, "Request failed (0). Please try again.", std::string("ada"), "old-token", false,
       true},
      {"a 500 with a token only replaces the token", Mode::SignedInView,
       R"({"status":500,"meta":{"session_token":"t2"}})", Mode::SignedInView,
       "Request failed (500). Please try again.", std::string("ada"), "t2", false, true},
      {"not an object at all", Mode::SignInForm, R"([1,2,3])", Mode::SignInForm,
       "Request failed (0). Please try again.", std::string("ada"), "old-token", false, true},
  };
  // Each case gets a fresh store, desktop, panel and form, so no case depends on what an earlier
  // one left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::MemoryCredentialStore store;
    (void)store.write(SESSION_CREDENTIAL_SERVICE, SESSION_CREDENTIAL_USER, "old-token");
    FakeDesktop desktop;
    auto s = busy_panel(c.mode_before);
    AccountForm f = busy_form();
    apply_account_reply_value(s, f, json::parse(c.reply), store, desktop);
    EXPECT_EQ(s.mode, c.mode_after);
    EXPECT_EQ(s.account_message, c.message);
    EXPECT_EQ(s.launcher_account_name, c.account_name);
    EXPECT_EQ(s.session_token, c.token);
    // The stored entry must be absent exactly when the case signs out; cases that keep it leave
    // "old-token" in place.
    EXPECT_EQ(!stored(store).has_value(), c.credential_removed);
    EXPECT_EQ(f.password.empty(), !c.password_kept);
    // Sign-outs also drop the key, the Discord code, the Discord name and the pending link; cases
    // that keep the session leave these unchecked.
    if (c.credential_removed) {
      EXPECT_TRUE(f.key.empty());
      EXPECT_TRUE(f.discord_code.empty());
      EXPECT_FALSE(s.discord_name.has_value());
      EXPECT_FALSE(s.discord_link_pending);
    }
    // None of these replies carries a Discord object, so none of them may open a page.
    EXPECT_TRUE(desktop.opened.empty());
  }
}

// A reply with is_authenticated true and a user moves the panel to the signed-in view, takes both
// names from the user, clears the password and key, and stores the meta token.
TEST(AccountReply, SignedInReplyStoresTheSessionAndShowsTheAccount) {
  platform::MemoryCredentialStore store;
  FakeDesktop desktop;
  AccountPanelState s = busy_panel(Mode::SignInForm);
  AccountForm f = busy_form();
  s.account_message.clear();
  apply_account_reply_value(
      s, f, json::parse(R"({"status":200,"meta":{"is_authenticated":true,"session_token":"tok"},
      "data":{"user":{"username":"ada","discord_username":"ada_d"}}})"),
      store, desktop);
  EXPECT_EQ(s.mode, Mode::SignedInView);
  EXPECT_EQ(s.launcher_account_name, "ada");
  EXPECT_EQ(s.discord_name, "ada_d");
  EXPECT_TRUE(f.password.empty());
  EXPECT_TRUE(f.key.empty());
  EXPECT_EQ(s.account_message, "");
  EXPECT_EQ(stored(store), "tok");

  // Authenticated must be the boolean true: anything else falls through to the status.
  AccountPanelState t = busy_panel(Mode::SignInForm);
  AccountForm t_form = busy_form();
  // With the string "true" the reply falls to status 401 without flows, so it signs out and
  // removes the "tok" stored by the first call.
  apply_account_reply_value(
      t, t_form,
      json::parse(R"({"status":401,"meta":{"is_authenticated":"true"},"data":{"user":{"username":"ada"}}})"),
      store, desktop);
  EXPECT_EQ(t.mode, Mode::SignInForm);
  EXPECT_FALSE(t.launcher_account_name.has_value());
  EXPECT_FALSE(stored(store).has_value());
}

// Tokens up to 1280 units are stored. A longer one still becomes s.session_token but is not
// written, and the panel shows SESSION_NOT_SAVED. The third token checks that the limit counts
// UTF-16 units rather than bytes.
TEST(AccountReply, ASessionTooLongForTheKeyringStaysForThisLaunchOnly) {
  platform::MemoryCredentialStore store;
  FakeDesktop desktop;
  for (auto [token, kept] :
       {std::pair{std::string(1280, 'a'), true}, std::pair{std::string(1281, 'a'), false},
        // 640 characters outside the basic plane take 1280 UTF-16 units.
        std::pair{[] {
                    std::string t;
                    for (int i = 0; i < 640; ++i) t += "\xF0\x9F\x98\x80";
                    return t;
                  }(),
                  true}}) {
    (void)store.remove(SESSION_CREDENTIAL_SERVICE, SESSION_CREDENTIAL_USER);
    AccountPanelState s;
    AccountForm f;
    json reply = {{"status", 200},
                  {"meta", {{"is_authenticated", true}, {"session_token", token}}},
                  {"data", {{"user", {{"username", "ada"}}}}}};
    apply_account_reply_value(s, f, reply, store, desktop);
    EXPECT_EQ(s.mode, Mode::SignedInView);
    EXPECT_EQ(s.session_token, token);
    EXPECT_EQ(s.account_message, kept ? "" : std::string(SESSION_NOT_SAVED));
    EXPECT_EQ(stored(store).has_value(), kept);
  }
}

TEST(AccountReply, DiscordRepliesComeFirstAndOpenOnlyAllowedPages) {
  platform::MemoryCredentialStore store;
  FakeDesktop desktop;
  const std::string authorize = "https://discord.com/oauth2/authorize?client_id=9";

  // Both a Discord member and an authenticated user: handled as a Discord reply only.
  auto s = busy_panel(Mode::SignedInView);
  AccountForm f = busy_form();
  // The launcher name stays "ada" rather than "other" and nothing is stored, because the Discord
  // key is handled instead of the meta and data keys.
  apply_account_reply_value(s, f,
                            json{{"discord", {{"username", "ada_d"}, {"message", "Linked."}}},
                                 {"meta", {{"is_authenticated", true}}},
                                 {"data", {{"user", {{"username", "other"}}}}}},
                            store, desktop);
  EXPECT_EQ(s.discord_name, "ada_d");
  EXPECT_EQ(s.account_message, "Linked.");
  EXPECT_EQ(s.launcher_account_name, "ada");
  EXPECT_FALSE(s.discord_link_pending);
  EXPECT_TRUE(f.discord_code.empty());
  EXPECT_FALSE(stored(store).has_value());

  // A string in place of the object clears the name and the message and opens nothing.
  s = busy_panel(Mode::SignedInView);
  f = busy_form();
  apply_account_reply_value(s, f, json{{"discord", "linked"}}, store, desktop);
  EXPECT_FALSE(s.discord_name.has_value());
  EXPECT_EQ(s.account_message, "");
  EXPECT_FALSE(s.discord_link_pending);
  EXPECT_TRUE(desktop.opened.empty());

  s = busy_panel(Mode::SignedInView);

  f = busy_form();
  // An authorize_url marks the link as pending and asks the desktop to open that address as given.
  apply_account_reply_value(s, f, json{{"discord", {{"authorize_url", authorize}}}}, store, desktop);
  EXPECT_TRUE(s.discord_link_pending);
  ASSERT_EQ(desktop.opened, std::vector<std::string>{authorize});

  // An address off the allow-list is never opened, whoever sends it.
  s = busy_panel(Mode::SignedInView);
  f = busy_form();
  apply_account_reply_value(
      s, f, json{{"discord", {{"authorize_url", "https://evil.example/oauth2/authorize?"}}}}, store, desktop);
  // The desktop is shared with the previous call, so a size of 1 means this call added nothing to
  // the earlier entry.
  EXPECT_EQ(desktop.opened.size(), 1u);
}

TEST(AccountReply, FailedExchangesShowTheirTextAndChangeNothingElse) {
  platform::MemoryCredentialStore store;
  (void)store.write(SESSION_CREDENTIAL_SERVICE, SESSION_CREDENTIAL_USER, "old-token");
  FakeDesktop desktop;
  auto s = busy_panel(Mode::VerifyEmailForm);
  AccountForm f = busy_form();
  // The failure text is shown unchanged, while the mode, the token and the stored credential all
  // keep their old values.
  apply_account_reply_value(s, f, std::unexpected(std::string("Tollen is temporarily unavailable.")), store,
                            desktop);
  EXPECT_EQ(s.account_message, "Tollen is temporarily unavailable.");
  EXPECT_EQ(s.mode, Mode::VerifyEmailForm);
  EXPECT_EQ(s.session_token, "old-token");
  EXPECT_EQ(stored(store), "old-token");
}

// Only string "message" fields of object elements count, joined with one space. Non-objects,
// nested arrays and non-string messages are skipped, and a non-array input gives "".
TEST(JoinErrorMessages, TakesTheMessageStringsOfObjectsOnly) {
  EXPECT_EQ(join_error_messages(json::parse(R"([{"message":"A."},{"message":"B."}])")), "A. B.");
  EXPECT_EQ(join_error_messages(json::parse(R"([{"message":1},"C.",[{"message":"D."}],null])")), "");
  EXPECT_EQ(join_error_messages(json::parse(R"([])")), "");
  EXPECT_EQ(join_error_messages(json::parse(R"({"message":"E."})")), "");
}

// A thread starter that keeps the bodies for the test to run or drop.
struct HeldThreads {
  // Each held body wraps the worker with a default-constructed stop_token, so running it never
  // signals a stop.
  std::vector<std::function<void()>> bodies;
  // When set, the starter returns false without keeping the body, as if no thread could be
  // started.
  bool refuse = false;
  ThreadStarter starter() {
    return [this](std::function<void(std::stop_token)> body) {
      if (refuse) return false;
      bodies.push_back([body = std::move(body)] { body({}); });
      return true;
    };
  }
};

TEST(AccountRequest, OneReplyIsAwaitedAndAThreadThatEndsSilentlyIsReported) {
  platform::MemoryCredentialStore store;
  FakeDesktop desktop;
  HeldThreads threads;
  AccountService service{.base = "http://127.0.0.1:9/accounts/api/app/v1/auth/"};
  AccountPanelState s;
  AccountForm f;
  s.account_message = "stale";
  // Starting a request clears the stale message and sets reply_receiver, which stays set until a
  // reply or a failure is taken.
  start_service_request(s, service, threads.starter(), auth::ServiceMethod::Get, "session");
  EXPECT_TRUE(s.reply_receiver.has_value());
  EXPECT_EQ(s.account_message, "");
  apply_account_reply(s, f, store, desktop);  // nothing has come yet
  EXPECT_TRUE(s.reply_receiver.has_value());

  // The request thread ends without replying.
  threads.bodies.clear();
  // The held body was dropped without running, which stands for a worker that ended without
  // replying. Polling then drops the receiver and shows REQUEST_INTERRUPTED.
  apply_account_reply(s, f, store, desktop);
  EXPECT_FALSE(s.reply_receiver.has_value());
  EXPECT_EQ(s.account_message, REQUEST_INTERRUPTED);

  // No thread at all: the request is answered at once as unreachable.
  threads.refuse = true;
  // The refused starter leaves no worker, yet the next poll still yields the unreachable message
  // and ends the wait.
  start_service_request(s, service, threads.starter(), auth::ServiceMethod::Get, "session");
  apply_account_reply(s, f, store, desktop);
  EXPECT_EQ(s.account_message, "Could not reach Tollen. Please try again.");
  EXPECT_FALSE(s.reply_receiver.has_value());
}

TEST(AccountRequest, ANewRequestDropsTheReplyOfTheOneBefore) {
  platform::MemoryCredentialStore store;
  FakeDesktop desktop;
  HeldThreads threads;
  // Nothing listens on the discard port: the worker answers with its failure text.
  AccountService service{.base = "http://127.0.0.1:9/", .timeout = std::chrono::milliseconds(2000)};
  AccountPanelState s;
  AccountForm f;
  start_service_request(s, service, threads.starter(), auth::ServiceMethod::Get, "session");
  // The second start replaces reply_receiver, so only the second body's reply can reach the panel.
  start_service_request(s, service, threads.starter(), auth::ServiceMethod::Delete, "session");
  ASSERT_EQ(threads.bodies.size(), 2u);
  threads.bodies[0]();  // the first request's reply goes nowhere
  // The first body's failure was not taken: the panel still waits, and its message stays empty.
  apply_account_reply(s, f, store, desktop);
  EXPECT_TRUE(s.reply_receiver.has_value());
  EXPECT_EQ(s.account_message, "");
  // This body makes a real request that fails within the two-second timeout, and its failure text
  // is the one shown.
  threads.bodies[1]();
  apply_account_reply(s, f, store, desktop);
  EXPECT_FALSE(s.reply_receiver.has_value());
  EXPECT_EQ(s.account_message, "Could not reach Tollen. Please try again.");
}

TEST(SessionCredential, ReadsOnlyAValidStoredSession) {
  platform::MemoryCredentialStore store;
  SessionCredential credential{store};
  EXPECT_FALSE(credential.read().has_value());
  // Writing an empty session succeeds and reads back as a stored empty string, distinct from no
  // entry.
  ASSERT_TRUE(credential.write(""));
  EXPECT_EQ(credential.read(), "");  // an empty session is still a stored one
  (void)store.write(SESSION_CREDENTIAL_SERVICE, SESSION_CREDENTIAL_USER, "\xFF\xFE");
  // Raw bytes written straight to the store are not accepted as a session, so read reports none
  // rather than failing.
  EXPECT_FALSE(credential.read().has_value());
  credential.remove();
  // Removing twice must not fail; the second call finds nothing to remove.
  credential.remove();  // nothing there: no failure
  // After removal the store read itself succeeds but holds no value.
  EXPECT_FALSE(store.read(SESSION_CREDENTIAL_SERVICE, SESSION_CREDENTIAL_USER)->has_value());
}

}  // namespace
}  // namespace loader::app
