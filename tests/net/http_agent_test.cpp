#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "auth/raw_server.hpp"
#include "net/http.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace loader::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Tls;

HttpTimeouts short_limits() {
  return {.connect = 5s, .per_read = 1500ms, .response_head = 1500ms};
}

HttpAgentConfig test_config() {
  HttpAgentConfig c;
  c.trust.ca_pem = testing::test_ca_pem();
  c.timeouts = short_limits();
  return c;
}

TEST(HttpAgent, PostCarriesHeadersAndBodyAndStatusesAreReplies) {
  LoopbackServer server(Tls::On);
  server.handle("POST", "/token", [](const testing::RecordedRequest& r) {
    testing::CannedReply reply;
    reply.status = 400;
    reply.body = "echo:" + r.body;
    reply.content_type = "application/json";
    reply.headers = {{"X-Seen", r.headers.count("x-custom") ? r.headers.find("x-custom")->second : "none"}};
    return reply;
  });
  auto config = test_config();
  config.default_headers = {{"X-Custom", "default"}, {"Accept", "application/json"}};
  HttpAgent agent = build_http_agent(config);

  auto reply = send_request(agent, {.method = "POST",
                                    .url = server.url("/token"),
                                    .headers = {{"X-Custom", "mine"}, {"Content-Type", "application/json"}},
                                    .body = std::string(R"({"a":1})")});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, R"(echo:{"a":1})");
  EXPECT_EQ(reply->header("x-seen"), "mine");  // the request's own value replaces the default
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.headers.count("x-custom"), 1u);
  EXPECT_EQ(seen.headers.find("accept")->second, "application/json");
  EXPECT_EQ(seen.headers.find("content-type")->second, "application/json");
  EXPECT_EQ(seen.headers.count("user-agent"), 0u);
  EXPECT_EQ(seen.headers.count("expect"), 0u);

  server.serve("/s", "up");
  for (int status : {404, 500, 503}) {
    server.serve_status("/s", status, "<html>down</html>");  // replaces what /s served before
    auto r = send_request(agent, {.url = server.url("/s")});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, "<html>down</html>");
  }
}

TEST(HttpAgent, HeaderValuesWithControlCharactersAreRefusedBeforeSending) {
  LoopbackServer server;
  server.serve("/a", "x");
  HttpAgent agent = build_http_agent(test_config());
  for (std::string bad :
       std::vector<std::string>{"tok\r\nX-Evil: 1", "tok\n", std::string("t\0k", 3), "a\x7f", "\x01"}) {
    auto r = send_request(agent, {.url = server.url("/a"), .headers = {{"Authorization", "Bearer " + bad}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpFailure::NoReply);
  }
  auto bad_name = send_request(agent, {.url = server.url("/a"), .headers = {{"Bad Name", "v"}}});
  EXPECT_FALSE(bad_name);
  EXPECT_EQ(server.requests().size(), 0u);

  // A tab and any printable byte (including UTF-8) pass.
  auto ok = send_request(agent, {.url = server.url("/a"), .headers = {{"X-V", "a\tb \xc3\xa9"}}});
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(is_allowed_header_value(""));
  EXPECT_FALSE(is_allowed_header_name(""));
  EXPECT_FALSE(is_allowed_header_name("X:Y"));
}

TEST(HttpAgent, DownloadAgentsFollowTheirRedirectRules) {
  LoopbackServer https(Tls::On);
  LoopbackServer http;
  https.serve("/end", "arrived");
  http.serve("/end", "arrived over http");
  for (int i = 0; i < 7; ++i) {
    https.serve_redirect("/hop" + std::to_string(i), i == 0 ? "/end" : "/hop" + std::to_string(i - 1));
  }
  https.serve_redirect("/to-http", http.url("/end"));
  http.serve_redirect("/moved", "/end");
  AgentOptions options{.trust = {.ca_pem = testing::test_ca_pem()}, .timeouts = short_limits()};
  HttpAgent secure = build_http_agent(true, options);
  HttpAgent plain = build_http_agent(false, options);

  auto five = send_request(secure, {.url = https.url("/hop4")});  // five redirects
  ASSERT_TRUE(five) << five.error().text;
  EXPECT_EQ(five->status, 200);
  EXPECT_EQ(five->body, "arrived");

  auto six = send_request(secure, {.url = https.url("/hop5")});
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().kind, HttpFailure::NoReply);

  // libcurl follows every 3xx that names a place: the reply is the one at the end, whole.
  for (int status : {300, 301, 303, 304, 305, 307, 308, 399}) {
    https.serve_redirect("/odd", "/end", status);
    auto followed = send_request(secure, {.url = https.url("/odd")});
    ASSERT_TRUE(followed) << status << ": " << followed.error().text;
    EXPECT_EQ(followed->status, 200) << status;
    EXPECT_EQ(followed->body, "arrived") << status;
  }
  https.serve_redirect("/nowhere", "", 301);  // no place named: the reply itself
  auto unnamed = send_request(secure, {.url = https.url("/nowhere")});
  ASSERT_TRUE(unnamed) << unnamed.error().text;
  EXPECT_EQ(unnamed->status, 301);

  auto downgrade = send_request(secure, {.url = https.url("/to-http")});
  ASSERT_FALSE(downgrade);
  EXPECT_EQ(downgrade.error().kind, HttpFailure::NoReply);
  EXPECT_EQ(http.requests().size(), 0u);

  auto plain_start = send_request(secure, {.url = http.url("/end")});
  EXPECT_FALSE(plain_start);
  EXPECT_EQ(http.requests().size(), 0u);

  // The plain agent hands the redirect back as the reply.
  auto kept = send_request(plain, {.url = http.url("/moved")});
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->header("Location"), "/end");

  const auto last = https.requests().back().headers;
  auto ua = last.find("user-agent");
  ASSERT_NE(ua, last.end());
  EXPECT_EQ(ua->second, "revovavoviv-loader/0.1.0");
}

TEST(HttpAgent, ProxyRuleFollowsTheConfiguration) {
  LoopbackServer https(Tls::On);
  LoopbackServer http;
  https.serve("/a", "secure");
  http.serve("/a", "plain");
  // A proxy address on which nothing listens: a request that uses it cannot succeed.
  std::string dead_proxy;
  {
    LoopbackServer gone;
    dead_proxy = gone.base_url();
  }
  testing::ScopedEnv https_proxy("https_proxy", dead_proxy.c_str());
  testing::ScopedEnv http_proxy("http_proxy", dead_proxy.c_str());
  AgentOptions options{.trust = {.ca_pem = testing::test_ca_pem()}, .timeouts = short_limits()};

  auto via_env = send_request(build_http_agent(true, options), {.url = https.url("/a")});
  ASSERT_FALSE(via_env);
  EXPECT_EQ(via_env.error().kind, HttpFailure::NoReply);
  EXPECT_EQ(https.requests().size(), 0u);

  auto no_proxy = send_request(build_http_agent(false, options), {.url = http.url("/a")});
  ASSERT_TRUE(no_proxy) << no_proxy.error().text;
  EXPECT_EQ(no_proxy->body, "plain");
}

TEST(HttpAgent, TimeLimitsEndStalledTransfers) {
  LoopbackServer server;
  server.serve_head_stall("/head", 30s);
  server.serve_body_stall("/body", std::string(1000, 'b'), 100, 30s);
  server.serve_chunked("/slow", std::string(40, 's'), 1, 100ms);
  HttpAgent agent = build_http_agent(test_config());

  auto head = send_request(agent, {.url = server.url("/head")});
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, HttpFailure::NoReply);
  EXPECT_NE(head.error().text.find("reply head"), std::string::npos) << head.error().text;

  auto body = send_request(agent, {.url = server.url("/body")});
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, HttpFailure::BodyInterrupted);

  // Bytes keep coming, so no per-read limit trips; the whole-body limit does.
  auto slow = send_request(agent, {.url = server.url("/slow"), .body_limit = 1500ms});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, HttpFailure::BodyInterrupted);
  EXPECT_NE(slow.error().text.find("body took longer"), std::string::npos) << slow.error().text;

  auto overall = send_request(agent, {.url = server.url("/slow"), .overall_limit = 1000ms});
  ASSERT_FALSE(overall);
  EXPECT_EQ(overall.error().kind, HttpFailure::BodyInterrupted);

  // The whole-body limit starts with the body's first byte, not with the head: a pause before
  // the body is the per-read limit's to judge.
  server.serve_body_stall("/late", "all at once", 0, 2s);
  auto patient = test_config();
  patient.timeouts.per_read = 10s;
  auto late = send_request(build_http_agent(patient), {.url = server.url("/late"), .body_limit = 1000ms});
  ASSERT_TRUE(late) << late.error().text;
  EXPECT_EQ(late->body, "all at once");

  // Slow but steady within the limits arrives whole.
  server.serve_chunked("/steady", std::string(5, 's'), 1, 100ms);
  auto steady = send_request(agent, {.url = server.url("/steady")});
  ASSERT_TRUE(steady) << steady.error().text;
  EXPECT_EQ(steady->body, "sssss");
}

// A reply head line past the client's limit is told as what it is, never as memory running out.
TEST(HttpAgent, AnOversizedReplyHeadIsToldAsSuch) {
  auth::testing::RawOneShotServer server("HTTP/1.1 200 OK\r\nX-Big: " + std::string(200'000, 'a') +
                                         "\r\nContent-Length: 2\r\n\r\nok");
  auto reply = send_request(build_http_agent(test_config()), {.url = server.url("/")});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpFailure::NoReply);
  EXPECT_EQ(reply.error().text, "a line of the reply head is longer than the client takes");
}

// A listener that never accepts, with its queue filled, so further connects hang.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd_, 0), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), len);
      fillers_.push_back(c);
    }
  }
  ~FullListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST(HttpAgent, ConnectLimitCoversAConnectionThatNeverCompletes) {
  FullListener listener;
  auto config = test_config();
  config.timeouts = {.connect = 500ms, .per_read = {}, .response_head = {}};
  config.overall_limit = 15s;  // a hang guard should the connection be accepted after all
  auto r = send_request(build_http_agent(config),
                        {.url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/a"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpFailure::NoReply);
  // libcurl words this "Timeout was reached", "Connection timeout after" or "Connection timed out".
  const auto& text = r.error().text;
  EXPECT_TRUE(text.find("imeout") != std::string::npos || text.find("timed out") != std::string::npos)
      << text;
}

TEST(HttpAgent, AFailedReplyDoesNotSpoilTheNextRequest) {
  LoopbackServer server;
  server.serve_lying_length("/short", "abc", 100);
  server.serve("/ok", "fine");
  HttpAgent agent = build_http_agent(test_config());
  auto broken = send_request(agent, {.url = server.url("/short")});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, HttpFailure::BodyInterrupted);
  auto next = send_request(agent, {.url = server.url("/ok")});
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_EQ(next->body, "fine");
}

TEST(HttpAgent, BodyLimitAppliesToDecodedBytes) {
  LoopbackServer server;
  const std::string text(100'000, 'a');  // compresses to a few hundred bytes
  server.serve_gzip("/z", text);
  HttpAgent agent = build_http_agent(test_config());

  auto whole = send_request(agent, {.url = server.url("/z"), .max_body_bytes = text.size()});
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->body, text);

  auto over = send_request(agent, {.url = server.url("/z"), .max_body_bytes = text.size() - 1});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, HttpFailure::BodyTooLarge);

  // Without decoding the bytes arrive as sent.
  auto config = test_config();
  config.decode_content = false;
  auto raw = send_request(build_http_agent(config), {.url = server.url("/z")});
  ASSERT_TRUE(raw);
  EXPECT_LT(raw->body.size(), 2000u);
  EXPECT_EQ(raw->header("Content-Encoding"), "gzip");
}

TEST(HttpAgent, CopiesShareOneConnectionPoolAcrossThreads) {
  LoopbackServer server(Tls::On);
  server.serve("/a", "x");
  server.serve_chunked("/slow", std::string(10, 's'), 1, 50ms);
  HttpAgent agent = build_http_agent(test_config());

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send_request(HttpAgent(agent), {.url = server.url("/a")}));
  EXPECT_EQ(server.connections_seen(), 1u);  // kept alive and reused

  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto r = send_request(agent, {.url = server.url("/slow")});
      if (r && r->body == std::string(10, 's')) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(server.max_concurrent(), 4u);
}

TEST(HttpAgent, UnknownCertificateAuthorityIsRefused) {
  LoopbackServer server(Tls::On);
  server.serve("/a", "x");
  auto config = test_config();
  config.trust = {};
  auto r = send_request(build_http_agent(config), {.url = server.url("/a")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpFailure::NoReply);
  EXPECT_EQ(server.requests().size(), 0u);

  auto by_name = send_request(build_http_agent(test_config()),
                              {.url = "https://localhost:" + std::to_string(server.port()) + "/a"});
  ASSERT_TRUE(by_name) << by_name.error().text;
}

}  // namespace
}  // namespace loader::net
