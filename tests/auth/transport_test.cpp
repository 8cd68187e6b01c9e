/*
 * Calls post_form, post_json and get_with_bearer against LoopbackServer instances, with the agent
 * set through trusting() to accept the server's own CA. The tests check several things: the exact
 * bodies and headers on the wire, how reply bodies become JSON or null, and the size and encoding
 * rules that make a reply unreadable. They also check how unreachable, slow or plain-HTTP targets
 * fail, that control characters in a bearer token stop a request before it is sent, and that a
 * stop request ends a call in flight as Cancelled.
 */
#include <gtest/gtest.h>

#include <thread>

#include "auth/closed_port.hpp"
#include "auth/transport.hpp"
#include "support/http_server.hpp"
#include "support/request_gate.hpp"

namespace loader::auth {
namespace {

using loader::testing::CannedReply;
using loader::testing::LoopbackServer;
using loader::testing::RecordedRequest;
using loader::testing::Tls;

// Only ca_pem is set, so TLS to the loopback server verifies against its own certificate and every
// other option stays at its default.
SignInAgentOptions trusting(const LoopbackServer& server) {
  SignInAgentOptions options;
  options.ca_pem = server.ca_pem();
  return options;
}

// Gives nullopt when the header was not recorded, which lets EXPECT_FALSE assert that a header was
// never sent. The tests pass lower-case names.
std::optional<std::string> header(const RecordedRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  if (it == r.headers.end()) return std::nullopt;
  return it->second;
}

// A 400 or 404 reply is still a successful transport result that carries its status and parsed
// body; only failing to complete the exchange is an error.
TEST(SignInTransport, RequestsCarryTheirBodiesAndHeaders) {
  LoopbackServer server(Tls::On);
  server.handle("POST", "/form", [](const RecordedRequest&) {
    return CannedReply{400, {}, R"({"error":"authorization_pending"})", "application/json"};
  });
  server.handle("POST", "/json", [](const RecordedRequest&) {
    return CannedReply{200, {}, R"({"Token":"t"})"};
  });
  server.handle("GET", "/bearer", [](const RecordedRequest&) { return CannedReply{404, {}, "{}"}; });
  SignInAgent agent(trusting(server), {});

  auto form =
      post_form(agent, server.url("/form"),
                {{"client_id", "0123abcd"}, {"scope", "XboxLive.signin offline_access"}, {"x&y", "a=b~é"}});
  ASSERT_TRUE(form) << form.error().text;
  EXPECT_EQ(form->status, 400);
  EXPECT_EQ(form->body, nlohmann::json::parse(R"({"error":"authorization_pending"})"));

  auto json =
      post_json(agent, server.url("/json"), nlohmann::json{{"b", 1}, {"a", {{"z", true}, {"c", "d e"}}}});
  ASSERT_TRUE(json) << json.error().text;
  EXPECT_EQ(json->status, 200);
  EXPECT_EQ(json->body["Token"], "t");

  auto bearer = get_with_bearer(agent, server.url("/bearer"), "tok\tx");
  ASSERT_TRUE(bearer) << bearer.error().text;
  EXPECT_EQ(bearer->status, 404);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // Spaces become "+", and "&", "=" and the UTF-8 bytes of "é" are percent-escaped while "~" stays
  // literal.
  EXPECT_EQ(seen[0].body, "client_id=0123abcd&scope=XboxLive.signin+offline_access&x%26y=a%3Db~%C3%A9");
  EXPECT_EQ(header(seen[0], "content-type"), "application/x-www-form-urlencoded");
  // Keys come out sorted ("a" before "b", "c" before "z") because nlohmann::json objects keep
  // their keys ordered by default.
  EXPECT_EQ(seen[1].body, R"({"a":{"c":"d e","z":true},"b":1})");
  EXPECT_EQ(header(seen[1], "content-type"), "application/json");
  EXPECT_EQ(header(seen[1], "accept"), "application/json");
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].body, "");
  // A tab inside the token passes through unchanged, unlike the CR/LF, DEL and NUL rejected in
  // ControlCharactersInATokenStopTheRequest.
  EXPECT_EQ(header(seen[2], "authorization"), "Bearer tok\tx");
  // None of the three kinds of request sends a User-Agent or Accept-Encoding header.
  for (const auto& r : seen) {
    EXPECT_FALSE(header(r, "user-agent")) << r.path;
    EXPECT_FALSE(header(r, "accept-encoding")) << r.path;
  }
}

// A body parses only when the whole of it is JSON, and surrounding whitespace is allowed. Empty
// bodies, HTML and trailing text give null while the status is still reported, even 502.
TEST(SignInTransport, BodiesThatAreNotJsonBecomeNull) {
  LoopbackServer server(Tls::On);
  struct Case {
    int status;
    std::string body;
    nlohmann::json expected;
  };
  const Case cases[] = {
      {200, "", nullptr},
      {502, "<html><body>Bad gateway</body></html>", nullptr},
      {200, " {\"a\":1}\r\n", nlohmann::json{{"a", 1}}},
      {200, "{\"a\":1} trailing", nullptr},
      {200, "[1,2]", nlohmann::json::array({1, 2})},
  };
  SignInAgent agent(trusting(server), {});
  for (const auto& tc : cases) {
    server.serve_status("/r", tc.status, tc.body);
    auto reply = get_with_bearer(agent, server.url("/r"), "t");
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, tc.status);
    EXPECT_EQ(reply->body, tc.expected) << tc.body;
  }
}

TEST(SignInTransport, UnreadableRepliesAreErrors) {
  LoopbackServer server(Tls::On);
  server.serve_generated("/huge", MAX_REPLY_BYTES + 1);
  // A reply of exactly 10 MiB is read whole; one byte more is not.
  constexpr std::size_t BOUND = 10 * 1024 * 1024;
  // The opening {"a":" and the closing "} add 8 bytes to BOUND − 8 x's, so the reply is exactly
  // BOUND bytes.
  const std::string at_bound = "{\"a\":\"" + std::string(BOUND - 8, 'x') + "\"}";
  server.serve("/at-bound", at_bound);
  // The single added space would still parse, so the failure on /over can only come from the extra
  // byte.
  server.serve("/over", at_bound + " ");
  SignInAgent whole_agent(trusting(server), {});
  auto whole = get_with_bearer(whole_agent, server.url("/at-bound"), "t");
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->body.value("a", "").size(), BOUND - 8);
  // A lone 0xE9 byte is not valid UTF-8, and it fails as an unreadable reply rather than turning
  // into a null body.
  server.serve("/latin1", "{\"name\":\"Andr\xe9\"}");
  server.serve_lying_length("/short", "{\"a\":", 100);
  SignInAgent agent(trusting(server), {});
  for (const char* path : {"/huge", "/over", "/latin1", "/short"}) {
    auto reply = get_with_bearer(agent, server.url(path), "t");
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error().kind, SignInError::Kind::Failed);
    EXPECT_TRUE(reply.error().text.starts_with("Could not read the reply: ")) << reply.error().text;
  }
}

// A refused connection and a timeout both give Kind::Network with the same opening wording, and
// the detail sits in parentheses before the closing ").".
TEST(SignInTransport, UnreachableHostsShareOneMessage) {
  const std::string gone = testing::closed_loopback_url("https") + "/user/authenticate";
  SignInAgent agent({}, {});
  auto reply = post_json(agent, gone, nlohmann::json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, SignInError::Kind::Network);
  EXPECT_TRUE(reply.error().text.starts_with("Could not reach Microsoft. Check your internet connection ("))
      << reply.error().text;
  EXPECT_TRUE(reply.error().text.ends_with(").")) << reply.error().text;

  LoopbackServer stalled(Tls::On);
  stalled.serve_head_stall("/slow", std::chrono::seconds(10));
  SignInAgentOptions options = trusting(stalled);
  // A 300 ms overall timeout against a 10 s stall makes the call fail as Network long before the
  // stall ends.
  options.overall_timeout = std::chrono::milliseconds(300);
  SignInAgent impatient(options, {});
  auto late = get_with_bearer(impatient, stalled.url("/slow"), "t");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, SignInError::Kind::Network);
  EXPECT_TRUE(late.error().text.starts_with("Could not reach Microsoft.")) << late.error().text;
}

// A 307 to another HTTPS path re-sends the POST and succeeds. A 307 to the plain server, or a
// direct plain URL, fails before the plain server records any request, so the refresh token is
// never sent over plain HTTP.
TEST(SignInTransport, TokensNeverGoOutInClear) {
  LoopbackServer tls(Tls::On);
  LoopbackServer plain;
  plain.serve("/token", R"({"access_token":"a"})");
  tls.serve_redirect("/to-plain", plain.url("/token"), 307);
  tls.serve_redirect("/to-tls", tls.url("/final"), 307);
  tls.handle("POST", "/final", [](const RecordedRequest&) { return CannedReply{200, {}, "{\"ok\":true}"}; });
  SignInAgent agent(trusting(tls), {});

  auto followed = post_form(agent, tls.url("/to-tls"), {{"refresh_token", "r"}});
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->body["ok"], true);

  auto refused = post_form(agent, tls.url("/to-plain"), {{"refresh_token", "secret-refresh"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("Could not reach Microsoft.")) << refused.error().text;
  auto direct = post_form(agent, plain.url("/token"), {{"refresh_token", "secret-refresh"}});
  ASSERT_FALSE(direct);
  EXPECT_EQ(plain.requests().size(), 0u);
}

// CR/LF, DEL and an embedded NUL each fail as Kind::Failed with the network wording. The message
// leaves out the token's text, and the server sees nothing but the first good request.
TEST(SignInTransport, ControlCharactersInATokenStopTheRequest) {
  LoopbackServer server(Tls::On);
  server.serve("/profile", "{}");
  SignInAgent agent(trusting(server), {});
  ASSERT_TRUE(get_with_bearer(agent, server.url("/profile"), "good"));
  for (std::string token :
       {std::string("abc\r\nX-Injected: 1"), std::string("abc\x7f"), std::string("abc\0b", 4)}) {
    auto reply = get_with_bearer(agent, server.url("/profile"), token);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, SignInError::Kind::Failed);
    EXPECT_TRUE(
        reply.error().text.starts_with("Could not reach Microsoft. Check your internet connection ("));
    EXPECT_EQ(reply.error().text.find("abc"), std::string::npos) << reply.error().text;
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

// A stop ends a request the service is holding: Cancelled, whatever the wording, at once.
TEST(SignInTransport, AStopEndsARequestInFlightAsCancelled) {
  LoopbackServer server(Tls::On);
  // The gate is shared with the handler, which runs on the server's side and blocks in hold()
  // until open() is called.
  auto gate = std::make_shared<loader::testing::RequestGate>();
  server.handle("POST", "/token", [gate](const RecordedRequest&) {
    gate->hold();
    return CannedReply{200, {}, "{}"};
  });
  std::stop_source stop;
  SignInAgentOptions options = trusting(server);
  SignInAgent agent(options, stop.get_token());
  // The stopper waits until the request has reached the handler before requesting stop, so the
  // stop lands while the call is in flight.
  std::thread stopper([&] {
    gate->arrived.wait();
    stop.request_stop();
  });
  auto reply = post_form(agent, server.url("/token"), {{"grant_type", "x"}});
  // The gate opens only after the call has returned, which shows the call ended without the server
  // ever answering. Opening it also releases the handler.
  gate->open();
  stopper.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), (SignInError{SignInError::Kind::Cancelled, {}}));
  // The Cancelled error carries empty text, and sign_in_error_text supplies the wording shown for
  // it.
  EXPECT_EQ(sign_in_error_text(reply.error()), "Sign-in cancelled.");
}

}  // namespace
}  // namespace loader::auth
