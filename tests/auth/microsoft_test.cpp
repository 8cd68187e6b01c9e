/*
 * Tests the Microsoft sign-in steps without a network. It covers client-id parsing, from an
 * argument and from the environment, and how device-code and poll replies become typed results or
 * a SignInError with a fixed user sentence. The device-grant wait loop runs against FakeClock,
 * whose time moves only when the loop sleeps, so its sleeps vector is an exact log of every wait.
 * Poll outcomes come from a script. refresh_sign_in runs against FakeTransport and an in-memory
 * credential store, with a fresh Refresh fixture for each case.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stop_token>
#include <thread>

#include "auth/account.hpp"
#include "auth/fake_services.hpp"
#include "auth/microsoft.hpp"
#include "support/temp_dir.hpp"

namespace loader::auth {
namespace {

using loader::testing::ScopedEnv;
using loader::testing::TempDir;
using testing::fake_endpoints;
using testing::FakeTransport;
using testing::script_good_chain;

TEST(ClientId, AcceptsOnlyAGuid) {
  // Leading and trailing whitespace (tab, U+3000, newline) is trimmed and upper-case hex is kept.
  // Braces, one hex digit short or long, a missing dash, an extra group, a non-hex 'g' and a space
  // in place of a dash each give nullopt.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"0123abcd-4567-89ef-0123-456789abcdef", "0123abcd-4567-89ef-0123-456789abcdef"},
      {" \t0123ABCD-4567-89EF-0123-456789ABCDEF\u3000\n", "0123ABCD-4567-89EF-0123-456789ABCDEF"},
      {"{0123abcd-4567-89ef-0123-456789abcdef}", std::nullopt},
      {"", std::nullopt},
      {"0123abcd-4567-89ef-0123-456789abcde", std::nullopt},
      {"0123abcd-4567-89ef-0123-456789abcdef0", std::nullopt},
      {"0123abcd-4567-89ef-0123456789abcdef", std::nullopt},
      {"0123abcd-4567-89ef-0123-456789abcdef-0", std::nullopt},
      {"0123abcg-4567-89ef-0123-456789abcdef", std::nullopt},
      {"0123abcd 4567-89ef-0123-456789abcdef", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(parse_client_id(text), id) << text;
}

TEST(ClientId, ReadFromTheEnvironment) {
  {
    // The value read from the environment goes through the same trimming, so the spaces around it
    // are dropped.
    ScopedEnv env("REVOVAVOVIV_MSA_CLIENT_ID", " 0123abcd-4567-89ef-0123-456789abcdef ");
    EXPECT_EQ(msa_client_id(), "0123abcd-4567-89ef-0123-456789abcdef");
  }
  {
    // One trailing byte that is not part of the GUID is enough to reject the whole value.
    ScopedEnv env("REVOVAVOVIV_MSA_CLIENT_ID", "0123abcd-4567-89ef-0123-456789abcdef\xff");
    EXPECT_FALSE(msa_client_id());
  }
  // With nullptr given to ScopedEnv, msa_client_id must also come back empty.
  ScopedEnv env("REVOVAVOVIV_MSA_CLIENT_ID", nullptr);
  EXPECT_FALSE(msa_client_id());
}

// Builds a SignInReply the same way FakeTransport::reply does, so the reply readers can be called
// directly without a transport.
SignInReply reply(int status, const char* body) {
  return SignInReply{static_cast<std::uint16_t>(status), parse_reply_body(body)};
}

TEST(DeviceCodeReply, IntervalLifetimeAndPage) {
  struct Case {
    const char* extra;
    std::uint64_t interval;
    std::uint64_t expires_in;
  };
  // Absent fields give interval 5 and lifetime 900. An interval of 0 is raised to 1, 45 is capped
  // at 30, and a lifetime of 0 or of UINT64_MAX is kept as given. Fractions, negatives, strings,
  // exponent notation (1e1) and 2^64 (one past UINT64_MAX) all fall back to the defaults.
  const Case cases[] = {
      {"", 5, 900},
      {R"(,"interval":0,"expires_in":0)", 1, 0},
      {R"(,"interval":45,"expires_in":18446744073709551615)", 30, UINT64_MAX},
      {R"(,"interval":30,"expires_in":1800)", 30, 1800},
      {R"(,"interval":2.5,"expires_in":2.5)", 5, 900},
      {R"(,"interval":-3,"expires_in":-3)", 5, 900},
      {R"(,"interval":"7","expires_in":"60")", 5, 900},
      {R"(,"interval":1e1,"expires_in":18446744073709551616)", 5, 900},
  };
  for (const auto& tc : cases) {
    std::string body = std::string(R"({"device_code":"dc","user_code":"ABCD-1234")") + tc.extra + "}";
    SCOPED_TRACE(body);
    auto code = read_device_code_reply(reply(200, body.c_str()));
    ASSERT_TRUE(code) << code.error().text;
    EXPECT_EQ(code->device_code, "dc");
    EXPECT_EQ(code->user_code, "ABCD-1234");
    EXPECT_EQ(code->verification_uri, "https://www.microsoft.com/link");
    EXPECT_EQ(code->interval, tc.interval);
    EXPECT_EQ(code->expires_in, tc.expires_in);
  }
  // When the reply names its own verification_uri, that value replaces the default link checked
  // above.
  auto named = read_device_code_reply(
      reply(200, R"({"device_code":"d","user_code":"u","verification_uri":"https://example.test/device"})"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->verification_uri, "https://example.test/device");
}

TEST(DeviceCodeReply, Refusals) {
  using Kind = SignInError::Kind;
  // A non-JSON body or a missing device_code gives Failed, and so does a user_code that is a
  // number. A 400 with invalid_client gets the set-up sentence, and its error_description never
  // reaches the text. Status 201 is refused even with a complete body.
  const std::tuple<int, const char*, Kind, const char*> cases[] = {
      {200, "<html>", Kind::Failed, "Microsoft's reply had no device code."},
      {200, R"({"user_code":"u"})", Kind::Failed, "Microsoft's reply had no device code."},
      {200, R"({"device_code":"d","user_code":12})", Kind::Failed, "Microsoft's reply had no user code."},
      {400, R"({"error":"invalid_client","error_description":"AADSTS700016 secret detail"})", Kind::Refused,
       "Sign-in is not set up correctly for this build (the Microsoft app registration is not valid)."},
      {400, R"({"error":"invalid_request"})", Kind::Refused, "Microsoft refused to start sign-in."},
      {201, R"({"device_code":"d","user_code":"u"})", Kind::Refused, "Microsoft refused to start sign-in."},
  };
  for (const auto& [status, body, kind, message] : cases) {
    auto code = read_device_code_reply(reply(status, body));
    ASSERT_FALSE(code) << body;
    EXPECT_EQ(code.error(), (SignInError{kind, message}));
  }
}

TEST(PollReply, OutcomesAndMessages) {
  // authorization_pending and slow_down arrive with status 400 but are successful reads carrying
  // an outcome, not errors.
  auto pending = read_poll_reply(reply(400, R"({"error":"authorization_pending"})"));
  ASSERT_TRUE(pending);
  EXPECT_TRUE(std::holds_alternative<DevicePoll::Pending>(pending->outcome));
  auto slow = read_poll_reply(reply(400, R"({"error":"slow_down"})"));
  ASSERT_TRUE(slow);
  EXPECT_TRUE(std::holds_alternative<DevicePoll::SlowDown>(slow->outcome));
  auto granted = read_poll_reply(reply(200, R"({"access_token":"a","refresh_token":"r","expires_in":3600})"));
  ASSERT_TRUE(granted);
  auto* tokens = std::get_if<DevicePoll::Granted>(&granted->outcome);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->tokens.access_token, "a");
  EXPECT_EQ(tokens->tokens.refresh_token, "r");

  // An expired code is told apart from a refusal by its kind; the sentences stay the service's.
  using Kind = SignInError::Kind;
  // A non-string error value (an array) and a non-JSON body both fall to the generic "Sign-in
  // failed."; error_description is ignored here too.
  const std::tuple<const char*, Kind, const char*> failed[] = {
      {R"({"error":"expired_token"})", Kind::Expired,
       "The sign-in code expired. Press Sign in to get a new one."},
      {R"({"error":"unauthorized_client"})", Kind::Refused,
       "Sign-in is not set up correctly for this build (the Microsoft app registration is not valid)."},
      {R"({"error":"bad_verification_code"})", Kind::Refused,
       "Microsoft did not recognise the sign-in code."},
      {R"({"error":"authorization_declined"})", Kind::Refused, "Sign-in was declined."},
      {R"({"error":"access_denied","error_description":"no"})", Kind::Refused, "Sign-in failed."},
      {R"({"error":["slow_down"]})", Kind::Refused, "Sign-in failed."},
      {"<html>", Kind::Refused, "Sign-in failed."},
  };
  for (const auto& [body, kind, message] : failed) {
    auto poll = read_poll_reply(reply(400, body));
    ASSERT_FALSE(poll) << body;
    EXPECT_EQ(poll.error(), (SignInError{kind, message}));
  }

  // Bad token replies are errors of the poll, not a finished grant.
  const std::pair<const char*, const char*> errors[] = {
      {R"({"refresh_token":"r"})", "Microsoft's reply had no access token."},
      {R"({"access_token":"","refresh_token":"r"})", "Microsoft's reply had no access token."},
      {R"({"access_token":"a","refresh_token":""})", "Microsoft's reply had no refresh token."},
      {R"({"access_token":"a"})", "Microsoft's reply had no refresh token."},
  };
  // An empty token string counts as missing, the same as an absent field.
  for (const auto& [body, message] : errors) {
    auto poll = read_poll_reply(reply(200, body));
    ASSERT_FALSE(poll) << body;
    EXPECT_EQ(poll.error(), (SignInError{Kind::Failed, message}));
  }
}

// A clock that moves only when the code under test sleeps.
struct FakeClock {
  // Starts at the clock's epoch and only moves forward inside the sleep lambda.
  std::chrono::steady_clock::time_point now{};
  std::vector<std::int64_t> sleeps;
  bool stop_after_first = false;
  // The lambdas capture this, so the FakeClock must outlive the returned clock. A false return
  // from sleep, on the first sleep when stop_after_first is set, is what the wait loop treats as a
  // cancel.
  DeviceWaitClock clock() {
    return DeviceWaitClock{[this] { return now; },
                           [this](std::chrono::seconds d) {
                             sleeps.push_back(d.count());
                             now += d;
                             return !(stop_after_first && sleeps.size() == 1);
                           }};
  }
};

// Hands out the scripted outcomes in order and counts them through polls. at() throws on a poll
// beyond the script, so an empty script proves that no poll happens.
PollFn scripted(std::vector<std::expected<DevicePoll, SignInError>> outcomes, int* polls) {
  return [outcomes = std::move(outcomes), polls]() mutable {
    auto next = outcomes.at(static_cast<std::size_t>(*polls));
    ++*polls;
    return next;
  };
}

DeviceCode code_with(std::uint64_t interval, std::uint64_t expires_in) {
  return DeviceCode{"dc", "uc", "https://www.microsoft.com/link", interval, expires_in};
}

TEST(DeviceWait, SlowDownLengthensEveryLaterWait) {
  FakeClock fake;
  int polls = 0;
  auto tokens =
      wait_for_device_grant(code_with(5, 900),
                            scripted({DevicePoll{DevicePoll::Pending{}}, DevicePoll{DevicePoll::SlowDown{}},
                                      DevicePoll{DevicePoll::Pending{}}, DevicePoll{DevicePoll::SlowDown{}},
                                      DevicePoll{DevicePoll::Granted{{"a", "r"}}}},
                                     &polls),
                            fake.clock());
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->refresh_token, "r");
  // Each poll follows a sleep, and each slow_down adds 5 s. Trace: sleep 5, Pending; sleep 5,
  // SlowDown; sleep 10, Pending; sleep 10, SlowDown; sleep 15, Granted.
  EXPECT_EQ(fake.sleeps, (std::vector<std::int64_t>{5, 5, 10, 10, 15}));
  EXPECT_EQ(polls, 5);
}

TEST(DeviceWait, NeverPollsAfterTheDeadline) {
  FakeClock fake;
  int polls = 0;
  // Lifetime 3 is shorter than the 5 s interval. After the first sleep the time is 5, already past
  // the deadline, so the wait reports Expired without polling.
  auto shorter = wait_for_device_grant(code_with(5, 3), scripted({}, &polls), fake.clock());
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().kind, SignInError::Kind::Expired);
  EXPECT_EQ(fake.sleeps, (std::vector<std::int64_t>{5}));
  EXPECT_EQ(polls, 0);

  // A poll exactly at the deadline is still allowed; the next wait passes it.
  FakeClock exact;
  // polls is not reset here, which works only because the wait above made no poll. Trace: t=5
  // Pending, t=10 Pending (exactly at the deadline), t=15 past it, so Expired after 3 sleeps and 2
  // polls.
  auto at_deadline = wait_for_device_grant(
      code_with(5, 10),
      scripted({DevicePoll{DevicePoll::Pending{}}, DevicePoll{DevicePoll::Pending{}}}, &polls),
      exact.clock());
  ASSERT_FALSE(at_deadline);
  EXPECT_EQ(at_deadline.error().kind, SignInError::Kind::Expired);
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(exact.sleeps.size(), 3u);
}

TEST(DeviceWait, HugeLifetimeDoesNotWrapTheDeadline) {
  for (std::uint64_t expires_in :
       {UINT64_MAX, static_cast<std::uint64_t>(INT64_MAX), std::uint64_t{1} << 62}) {
    FakeClock fake;
    // Starts the fake time about 100 years in. Adding any of these lifetimes as seconds would
    // overflow the time point, yet the wait must still poll a second time and get the grant.
    fake.now = std::chrono::steady_clock::time_point(std::chrono::hours(24 * 365 * 100));
    int polls = 0;
    auto tokens = wait_for_device_grant(
        code_with(5, expires_in),
        scripted({DevicePoll{DevicePoll::Pending{}}, DevicePoll{DevicePoll::Granted{{"a", "r"}}}}, &polls),
        fake.clock());
    EXPECT_TRUE(tokens) << expires_in;
    EXPECT_EQ(polls, 2);
  }
}

TEST(DeviceWait, FailuresAndCancelStopTheWait) {
  FakeClock fake;
  int polls = 0;
  const SignInError declined{SignInError::Kind::Refused, "Sign-in was declined."};
  // A failed poll ends the wait at once with that same error, after one poll.
  auto failed =
      wait_for_device_grant(code_with(1, 900), scripted({std::unexpected(declined)}, &polls), fake.clock());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), declined);
  EXPECT_EQ(polls, 1);

  FakeClock stopping;
  stopping.stop_after_first = true;
  polls = 0;
  // The first sleep returns false, so the result is Cancelled and the empty script is never
  // touched.
  auto cancelled = wait_for_device_grant(code_with(1, 900), scripted({}, &polls), stopping.clock());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, SignInError::Kind::Cancelled);
  EXPECT_EQ(polls, 0);
}

// The real sleeper ends as soon as its stop token is requested, and at once when it was
// requested before.
TEST(DeviceCodeWait, TheSystemSleepEndsWhenStopped) {
  std::stop_source stop;
  auto clock = system_wait_clock(stop.get_token());
  // The stop may land before or during the first sleep; either way the 600 s sleep must return
  // false long before 600 s pass.
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(clock.sleep(std::chrono::seconds(600)));
  stopper.join();
  EXPECT_FALSE(clock.sleep(std::chrono::seconds(600)));
  // With an empty stop token, a zero-length sleep completes and returns true.
  EXPECT_TRUE(system_wait_clock({}).sleep(std::chrono::seconds(0)));
}

// A well-formed client id; it appears verbatim as client_id in the refresh form body.
const std::string CLIENT = "0123abcd-4567-89ef-0123-456789abcdef";

struct Refresh {
  FakeTransport fake;
  platform::MemoryCredentialStore store;
  TempDir dir;
  // Built in place and never copied: fake.table() hands out lambdas that capture the address of
  // fake.
  SignInAgent agent{{}, {}};
  std::expected<CompletedSignIn, RefreshError> run() {
    return refresh_sign_in(agent, fake.table(), fake_endpoints(), store, dir.path(), CLIENT);
  }
};

TEST(RefreshSignIn, RotatesTheStoredToken) {
  Refresh r;
  ASSERT_TRUE(store_refresh_token(r.store, "old refresh/token"));
  r.fake.reply("https://msa.test/consumers/oauth2/v2.0/token", 200,
               R"({"access_token":"ms-access","refresh_token":"new-refresh"})");
  // script_good_chain supplies the five later replies, so only the token endpoint needs its own
  // reply here.
  script_good_chain(r.fake);
  auto done = r.run();
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->login.name, "Steve");
  ASSERT_FALSE(r.fake.sent().empty());
  EXPECT_EQ(r.fake.sent()[0].kind, "form");
  // The stored token is form-encoded: the space becomes '+' and '/' becomes %2F.
  EXPECT_EQ(r.fake.sent()[0].body,
            "grant_type=refresh_token&client_id=" + CLIENT +
                "&refresh_token=old+refresh%2Ftoken&scope=XboxLive.signin+offline_access");
  // After the whole chain succeeds, the stored token is replaced by the one the token endpoint
  // returned.
  EXPECT_EQ(read_refresh_token(r.store), "new-refresh");
}

TEST(RefreshSignIn, SaysWhatKindOfFailureItWas) {
  {
    Refresh r;
    auto none = r.run();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, RefreshError::Kind::NotSignedIn);
    EXPECT_EQ(none.error().text, "Sign in to play.");
    EXPECT_TRUE(r.fake.sent().empty());
  }
  // 400 invalid_grant, 401 and 403 mean the stored sign-in is dead (Expired). 408, 429 and 503
  // share the sentence but are Other. A 200 without a refresh token passes on the reader's own
  // text. In every case exactly one request goes out and the stored token stays.
  const std::tuple<int, const char*, RefreshError::Kind, const char*> cases[] = {
      {400, R"({"error":"invalid_grant"})", RefreshError::Kind::Expired,
       "Your sign-in has expired. Sign in again."},
      {401, R"({"error":"anything"})", RefreshError::Kind::Expired,
       "Your sign-in has expired. Sign in again."},
      {403, R"({"error":"anything"})", RefreshError::Kind::Expired,
       "Your sign-in has expired. Sign in again."},
      // Temporary: the same sentence, but the stored sign-in is still good.
      {408, "", RefreshError::Kind::Other, "Your sign-in has expired. Sign in again."},
      {429, R"({"error":"slow_down"})", RefreshError::Kind::Other,
       "Your sign-in has expired. Sign in again."},
      {503, "<html>", RefreshError::Kind::Other, "Your sign-in has expired. Sign in again."},
      {200, R"({"access_token":"a"})", RefreshError::Kind::Other, "Microsoft's reply had no refresh token."},
  };
  for (const auto& [status, body, kind, text] : cases) {
    Refresh r;
    ASSERT_TRUE(store_refresh_token(r.store, "stored"));
    r.fake.reply("https://msa.test/consumers/oauth2/v2.0/token", status, body);
    auto failed = r.run();
    ASSERT_FALSE(failed) << body;
    EXPECT_EQ(failed.error().kind, kind) << body;
    EXPECT_EQ(failed.error().text, text);
    EXPECT_EQ(read_refresh_token(r.store), "stored");
    EXPECT_EQ(r.fake.sent().size(), 1u);
  }
  Refresh r;
  ASSERT_TRUE(store_refresh_token(r.store, "stored"));
  // The token endpoint returns a new refresh token "b", but Xbox Live then refuses. The store
  // still holds "stored", so the new token is only saved once the later steps succeed.
  r.fake.reply("https://msa.test/consumers/oauth2/v2.0/token", 200,
               R"({"access_token":"a","refresh_token":"b"})");
  r.fake.reply("https://xbl.test/user/authenticate", 400, "{}");
  auto chain = r.run();
  ASSERT_FALSE(chain);
  EXPECT_EQ(chain.error().kind, RefreshError::Kind::Other);
  EXPECT_EQ(chain.error().text, "Xbox Live refused the sign-in. Try again in a moment.");
  EXPECT_EQ(read_refresh_token(r.store), "stored");

  // Stopped on its way (the window closing): neither a refusal nor a reason to sign out.
  Refresh stopped;
  ASSERT_TRUE(store_refresh_token(stopped.store, "stored"));
  // A transport error of kind Cancelled becomes RefreshError Cancelled with its own text, and the
  // stored token is kept.
  stopped.fake.reply("https://msa.test/consumers/oauth2/v2.0/token",
                     std::unexpected(SignInError{SignInError::Kind::Cancelled, {}}));
  auto cancelled = stopped.run();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, RefreshError::Kind::Cancelled);
  EXPECT_EQ(cancelled.error().text, "Sign-in cancelled.");
  EXPECT_EQ(read_refresh_token(stopped.store), "stored");
}

}  // namespace
}  // namespace loader::auth
