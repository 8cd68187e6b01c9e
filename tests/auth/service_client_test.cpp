/*
 * Tests service_request_worker, which sends one request to the account service and passes the
 * result to the request's reply callback. It runs against three targets: a loopback server with
 * scripted routes, a raw one-shot server that keeps the exact request head, and a closed loopback
 * port. The checks cover methods, bodies and headers, how every failure collapses into one of
 * three user texts, the 10 MiB reply bound, the overall timeout, unfollowed redirects, rejected
 * header values, and a stop that ends a held request.
 */
#include <gtest/gtest.h>

#include <thread>

#include "auth/closed_port.hpp"
#include "auth/raw_server.hpp"
#include "auth/service_client.hpp"
#include "support/http_server.hpp"
#include "support/request_gate.hpp"

namespace loader::auth {
namespace {

using loader::testing::CannedReply;
using loader::testing::LoopbackServer;
using loader::testing::RecordedRequest;

// Runs the worker synchronously and checks that the callback fired exactly once. got starts as a
// "no reply" error so that a missing callback still shows up.
AccountServiceReply ask(LoopbackServer& server, ServiceMethod method, std::string path,
                        std::string session = "", nlohmann::json body = nullptr,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  AccountServiceReply got = std::unexpected(std::string("no reply"));
  int replies = 0;
  AccountServiceRequest request;
  request.reply = [&](AccountServiceReply r) {
    got = std::move(r);
    ++replies;
  };
  request.session_token = std::move(session);
  request.body = std::move(body);
  request.path = std::move(path);
  request.method = method;
  request.service_base = server.url("/accounts/api/app/v1/auth/");
  request.overall_timeout = limit;
  service_request_worker(std::move(request));
  EXPECT_EQ(replies, 1);
  return got;
}

std::optional<std::string> header(const RecordedRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  if (it == r.headers.end()) return std::nullopt;
  return it->second;
}

// Whether or not the host ends in '/', exactly one slash comes before the fixed path.
TEST(AccountService, BaseAddress) {
  EXPECT_EQ(account_service_base("https://a.test/"), "https://a.test/accounts/api/app/v1/auth/");
  EXPECT_EQ(account_service_base("https://a.test"), "https://a.test/accounts/api/app/v1/auth/");
}

TEST(AccountService, MethodsHeadersAndBodies) {
  LoopbackServer server;
  const std::string base = "/accounts/api/app/v1/auth/";
  server.handle("GET", base + "session", [](const RecordedRequest&) {
    return CannedReply{401, {}, R"({"error":"no_session"})", "application/json"};
  });
  server.handle("POST", base + "login", [](const RecordedRequest&) {
    return CannedReply{200, {}, R"({"ok":1})"};
  });
  server.handle("DELETE", base + "session", [](const RecordedRequest&) {
    return CannedReply{410, {}, "[]\n"};
  });

  // A 401 with a JSON body still comes back as a success carrying that JSON.
  auto session = ask(server, ServiceMethod::Get, "session");
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(*session, nlohmann::json::parse(R"({"error":"no_session"})"));
  auto login = ask(server, ServiceMethod::PostJson, "login", "sess-1",
                   nlohmann::json{{"password", "p w"}, {"email", "e"}});
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ((*login)["ok"], 1);
  // The body passed to a Delete is not sent, and the 410 reply "[]\n" parses despite its trailing
  // newline.
  auto logout = ask(server, ServiceMethod::Delete, "session", "sess-1", nlohmann::json{{"ignored", true}});
  ASSERT_TRUE(logout) << logout.error();
  EXPECT_EQ(*logout, nlohmann::json::array());

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(header(seen[0], "content-type"));
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "POST");
  // nlohmann::json keeps object keys sorted, so email comes before password in the body on the
  // wire.
  EXPECT_EQ(seen[1].body, R"({"email":"e","password":"p w"})");
  EXPECT_EQ(header(seen[1], "content-type"), "application/json");
  EXPECT_EQ(header(seen[1], "x-session-token"), "sess-1");
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_EQ(seen[2].body, "");
  EXPECT_FALSE(header(seen[2], "content-type"));
  for (const auto& r : seen) {
    EXPECT_FALSE(header(r, "user-agent"));
    EXPECT_FALSE(header(r, "accept-encoding"));
  }
}

TEST(AccountService, AnEmptySessionTokenIsStillSent) {
  // A raw server is needed because the loopback server's parser drops empty-valued headers. With
  // the token never set, an "X-Session-Token:" line with an empty value must still be sent, and
  // the request goes out as a GET.
  testing::RawOneShotServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  AccountServiceReply got;
  AccountServiceRequest request;
  request.reply = [&](AccountServiceReply r) { got = std::move(r); };
  request.service_base = raw.url("/accounts/api/app/v1/auth/");
  request.path = "session";
  service_request_worker(std::move(request));
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(raw.head().starts_with("GET /accounts/api/app/v1/auth/session HTTP/1.1\r\n")) << raw.head();
  EXPECT_NE(raw.head().find("\r\nX-Session-Token:\r\n"), std::string::npos) << raw.head();
}

TEST(AccountService, TheThreeFailureTexts) {
  LoopbackServer server;
  const std::string base = "/accounts/api/app/v1/auth/";
  server.serve_status(base + "html", 502, "<html>Bad gateway</html>");
  server.serve_status(base + "empty", 204);
  server.serve(base + "trailing", "{\"a\":1}\nmore");
  server.serve_generated(base + "huge", 10 * 1024 * 1024 + 1);
  // A reply of exactly 10 MiB is read whole; one byte more is not.
  const std::string at_bound = "{\"a\":\"" + std::string(10 * 1024 * 1024 - 8, 'x') + "\"}";
  server.serve(base + "at-bound", at_bound);
  server.serve(base + "over", at_bound + " ");
  server.serve_lying_length(base + "cut", "{\"a\":", 50);
  server.serve_head_stall(base + "silent", std::chrono::seconds(10));
  server.serve(base + "target", "{\"moved\":true}");
  server.serve_redirect(base + "moved", server.url(base + "target"), 302);

  // A 502 with HTML, a 204 with no body, trailing text after the JSON, and a redirect all give
  // "temporarily unavailable". Over-size, short-of-length and over-bound bodies give "Incomplete
  // reply".
  const std::pair<const char*, const char*> cases[] = {
      {"html", "Tollen is temporarily unavailable."},     {"empty", "Tollen is temporarily unavailable."},
      {"trailing", "Tollen is temporarily unavailable."}, {"moved", "Tollen is temporarily unavailable."},
      {"huge", "Incomplete reply from Tollen."},          {"cut", "Incomplete reply from Tollen."},
      {"over", "Incomplete reply from Tollen."},
  };
  for (const auto& [path, text] : cases) {
    auto reply = ask(server, ServiceMethod::Get, path);
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error(), text) << path;
  }
  auto whole = ask(server, ServiceMethod::Get, "at-bound");
  EXPECT_TRUE(whole) << whole.error();
  // A server that takes the request and never answers: the overall limit (20 s in the
  // program, shortened here) ends it.
  auto silent = ask(server, ServiceMethod::Get, "silent", "", nullptr, std::chrono::milliseconds(500));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "Could not reach Tollen. Please try again.");
  EXPECT_EQ(server.request_count(base + "target"), 0u);  // the redirect was not followed

  // A token containing CR LF is refused before anything is sent. The html route's count stays at
  // the 1 left by the loop above.
  auto bad_token = ask(server, ServiceMethod::Get, "html", "sess\r\nX-Evil: 1");
  ASSERT_FALSE(bad_token);
  EXPECT_EQ(bad_token.error(), "Could not reach Tollen. Please try again.");
  EXPECT_EQ(server.request_count(base + "html"), 1u);

  const std::string gone = testing::closed_loopback_url("http") + "/";
  AccountServiceReply got;
  AccountServiceRequest request;
  request.reply = [&](AccountServiceReply r) { got = std::move(r); };
  request.service_base = gone;
  request.path = "session";
  service_request_worker(std::move(request));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Could not reach Tollen. Please try again.");
}

// The window closing stops a request held by a slow service: it ends at once with its one
// reply, and nothing waits for the service.
TEST(AccountService, AStoppedRequestEndsWithItsOneReply) {
  LoopbackServer server;
  // The handler blocks on the gate, so the service never answers. The stopper requests the stop
  // only once the request has arrived.
  auto gate = std::make_shared<loader::testing::RequestGate>();
  server.handle("GET", "/accounts/api/app/v1/auth/slow", [gate](const RecordedRequest&) {
    gate->hold();
    return CannedReply{200, {}, "{}"};
  });
  std::stop_source stop;
  int replies = 0;
  AccountServiceReply got = std::unexpected(std::string("no reply"));
  AccountServiceRequest request;
  request.reply = [&](AccountServiceReply r) {
    got = std::move(r);
    ++replies;
  };
  request.service_base = server.url("/accounts/api/app/v1/auth/");
  request.path = "slow";
  request.stop = stop.get_token();
  std::thread stopper([&] {
    gate->arrived.wait();
    stop.request_stop();
  });
  // The worker must return while the handler is still held. The gate is opened only afterwards, so
  // the server thread can finish before the server is destroyed.
  service_request_worker(std::move(request));
  gate->open();
  stopper.join();
  EXPECT_EQ(replies, 1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Incomplete reply from Tollen.");
}

}  // namespace
}  // namespace loader::auth
