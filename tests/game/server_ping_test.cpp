#include "game/server_ping.hpp"

#include <gtest/gtest.h>

#include <future>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "support/ping_server.hpp"

namespace loader::game {
namespace {

using namespace std::chrono_literals;
using loader::testing::answer_with;
using loader::testing::closed_port;
using loader::testing::PingChunk;
using loader::testing::PingScript;
using loader::testing::PingServer;
using loader::testing::status_reply;
using loader::testing::varint;

const PingLimits FAST{500ms, 500ms, 2000ms};

// A ping's clock that moves only when the test moves it. The ping runs on a thread of its own;
// after each move the test waits until the ping has ended or has read the clock three times: a
// wait that is past its limit gives up within two reads (its deadline, then the check).
class TestClock {
 public:
  // A test that failed half-way lets its ping run out of time.
  ~TestClock() {
    if (ping_.joinable()) result();
  }
  // Frozen at its start until moved.
  core::MonotonicClock source() {
    return [this] {
      std::lock_guard lock(mu_);
      ++reads_;
      read_.notify_all();
      return START + now_;
    };
  }
  void start(const std::string& address, const PingLimits& limits) {
    ping_ = std::thread([this, address, limits] {
      auto result = ping_server(address, {}, limits, source());
      std::lock_guard lock(mu_);
      result_ = std::move(result);
      read_.notify_all();
    });
  }
  // Sets the time since the start; true when the ping still runs once it has seen that time.
  bool running_at(std::chrono::milliseconds since_start) {
    std::unique_lock lock(mu_);
    now_ = since_start;
    reads_ = 0;
    read_.wait(lock, [&] { return reads_ >= 3 || result_; });
    return !result_;
  }
  // The ping's result; one still running is let run out of time first.
  std::expected<RealmPing, std::string> result() {
    {
      std::lock_guard lock(mu_);
      now_ = std::chrono::hours(1);
    }
    ping_.join();
    return *result_;
  }
  // A clock that never moves: only the bytes can end a ping that reads it.
  static core::MonotonicClock frozen() {
    return [] { return START; };
  }

 private:
  static constexpr std::chrono::steady_clock::time_point START{std::chrono::hours(1)};
  std::mutex mu_;
  std::condition_variable read_;
  std::chrono::milliseconds now_{0};
  int reads_ = 0;
  std::optional<std::expected<RealmPing, std::string>> result_;
  std::thread ping_;
};

TEST(StatusRequest, IsByteExact) {
  auto bytes = status_request(ServerAddress{"abcdefghi", 25565});
  const std::vector<std::uint8_t> want{0x13, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x09, 'a',  'b',  'c',
                                       'd',  'e',  'f',  'g',  'h',  'i',  0x63, 0xdd, 0x01, 0x01, 0x00};
  EXPECT_EQ(bytes, want);
  // A host longer than 127 bytes takes a two-byte length.
  auto long_host = status_request(ServerAddress{std::string(200, 'a'), 1});
  EXPECT_EQ(long_host.size(), 2u + 1 + 5 + 2 + 200 + 2 + 1 + 2);
  EXPECT_EQ(long_host[0], 0xd3);  // 211: 0x53 with the top bit, then 0x01
  EXPECT_EQ(long_host[1], 0x01);
}

TEST(StatusRequest, ServerReceivesTheLowerCasedHost) {
  PingServer server(answer_with("{}"));
  auto ping = ping_server("127.0.0.1:" + std::to_string(server.port()), {}, FAST);
  ASSERT_TRUE(ping) << ping.error();
  auto want = status_request(ServerAddress{"127.0.0.1", server.port()});
  EXPECT_EQ(server.last_request(), std::string(want.begin(), want.end()));
}

TEST(StatusReply, DescriptionAndCounts) {
  struct Case {
    std::string json;
    std::string description;
    std::uint32_t online, max;
  };
  const Case cases[] = {
      {R"({"description":"\u00a7aHello  \u00a7lwide\tworld\u00a7r ","players":{"online":3,"max":20}})",
       "Hello wideworld", 3, 20},  // a tab is a control character, not a gap
      {R"({"description":{"text":"Tol","extra":["len",{"text":" realm"}]}})", "Tollen realm", 0, 0},
      {R"({"description":[{"extra":"b","text":"a"},7,null,true,"c"]})", "abc", 0, 0},
      {R"({"description":"line one\n\n  line two\u0000\u0085\u00a0end"})", "line one line two end", 0, 0},
      {R"({"description":"a\u00a7"})", "a", 0, 0},
      {R"({"description":"\u00a7\nx"})", "x", 0, 0},
      {R"({"description":"caf\u00e9 \u00a7\u00e9t\u00e9"})", "café té", 0, 0},
      {R"({"players":{"online":-1,"max":1.5}})", "", 0, 0},
      {R"({"players":{"online":"3","max":1e2}})", "", 0, 0},
      {R"({"players":{"online":4294967296,"max":99999999999999999999999}})", "", 4294967295u, 4294967295u},
      {R"({"players":{"online":4294967295,"max":0}})", "", 4294967295u, 0},
      {R"({"players":[3,20]})", "", 0, 0},
      {R"(["description"])", "", 0, 0},
      {R"("just text")", "", 0, 0},
  };
  for (const auto& c : cases) {
    RealmPing ping;
    ASSERT_TRUE(read_status_json(c.json, ping)) << c.json;
    EXPECT_EQ(ping.description, c.description) << c.json;
    EXPECT_EQ(ping.online, c.online) << c.json;
    EXPECT_EQ(ping.max, c.max) << c.json;
  }
}

TEST(Ping, GoodReplyOverLoopback) {
  PingServer server(answer_with(R"({"version":{"name":"x"},"description":{"text":"Hi"},
                                    "players":{"online":2,"max":50}})"));
  auto ping = ping_server(server.address(), {}, FAST);
  ASSERT_TRUE(ping) << ping.error();
  EXPECT_EQ(ping->description, "Hi");
  EXPECT_EQ(ping->online, 2u);
  EXPECT_EQ(ping->max, 50u);
  EXPECT_GT(ping->elapsed.count(), 0);
}

TEST(Ping, ReplyInManySmallPiecesIsReassembled) {
  std::string reply = status_reply(R"({"players":{"online":7,"max":8}})");
  PingScript script;
  for (char c : reply) script.chunks.push_back(PingChunk{std::string(1, c), 1ms});
  PingServer server(script);
  auto ping = ping_server(server.address(), {}, FAST);
  ASSERT_TRUE(ping) << ping.error();
  EXPECT_EQ(ping->online, 7u);
}

TEST(Ping, HostileRepliesAreNotAStatus) {
  const std::string json = R"({"players":{"online":1,"max":2}})";
  const std::string body_len = varint(static_cast<std::uint32_t>(json.size()));
  const std::string packet_len = varint(static_cast<std::uint32_t>(1 + body_len.size() + json.size()));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"varint of six bytes", "\xff\xff\xff\xff\xff\x01"},
      {"packet length zero", varint(0) + std::string(1, '\0')},
      {"packet length above the cap", varint(0x80001) + std::string(1, '\0') + varint(2) + "{}"},
      {"packet id one", packet_len + "\x01" + body_len + json},
      {"json longer than the packet", varint(3) + std::string(1, '\0') + varint(40) + json},
      {"json length above the cap", varint(0x80000) + std::string(1, '\0') + varint(0x80001)},
      {"json length dropping high bits", varint(10) + std::string(1, '\0') + "\x82\x80\x80\x80\x7f"},
      {"shorter than announced", packet_len + std::string(1, '\0') + varint(60) + json},
      {"not json", status_reply("hello")},
      {"empty json", status_reply("")},
      {"not utf-8", status_reply("{\"description\":\"\xff\xfe\"}")},
      {"deep nesting", status_reply(std::string(100000, '[') + std::string(100000, ']'))},
      {"end of stream at once", ""},
  };
  // The clock never moves: each is refused for its bytes or their end, never for the time.
  for (const auto& c : cases) {
    PingServer server(PingScript{{{c.bytes, {}}}});
    auto ping = ping_server(server.address(), {}, FAST, TestClock::frozen());
    ASSERT_FALSE(ping) << c.name;
    EXPECT_EQ(ping.error(), "The server answered with something that is not a status.") << c.name;
  }
}

TEST(Ping, LargestReplyUnderTheCapIsRead) {
  // The packet (id, JSON length and JSON) fills the cap exactly.
  const std::size_t text = 0x80000 - 4 - 24;
  std::string json = R"({"description":")" + std::string(text, 'x') + R"(","a":1})";
  PingServer server(answer_with(json));
  auto ping = ping_server(server.address(), {}, FAST);
  ASSERT_TRUE(ping) << ping.error();
  EXPECT_EQ(ping->description.size(), text);
}

TEST(Ping, SilentServerEndsAtTheReadLimit) {
  PingServer server(PingScript{{}, true});
  TestClock clock;
  clock.start(server.address(), PingLimits{500ms, 500ms, 5s});
  ASSERT_TRUE(server.wait_for_request());
  EXPECT_TRUE(clock.running_at(0ms));
  EXPECT_TRUE(clock.running_at(499ms));
  EXPECT_FALSE(clock.running_at(500ms));
  auto ping = clock.result();
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error(), "The server answered with something that is not a status.");
}

// A stop ends a ping that waits on a silent server long before its limits: the window closing
// never waits for a realm that does not answer. The bound is a latch for a loaded machine,
// far under the limits, not a timing.
TEST(Ping, AStopEndsAPingWaitingOnASilentServer) {
  PingServer server(PingScript{{}, true});
  std::stop_source stop;
  auto ping = std::async(std::launch::async, [&] {
    return ping_server(server.address(), stop.get_token(), PingLimits{10min, 10min, 10min});
  });
  ASSERT_TRUE(server.wait_for_request());
  stop.request_stop();
  ASSERT_EQ(ping.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(ping.get());
}

TEST(Ping, TheOverallLimitCutsOffAReadWithinItsOwnLimit) {
  // Part of a reply, then silence; each read alone could wait far longer.
  PingServer server(PingScript{{{status_reply(R"({"players":{}})").substr(0, 5), {}}}, true});
  TestClock clock;
  clock.start(server.address(), PingLimits{500ms, 5s, 1000ms});
  ASSERT_TRUE(server.wait_for_request());
  EXPECT_TRUE(clock.running_at(0ms));
  EXPECT_TRUE(clock.running_at(999ms));
  EXPECT_FALSE(clock.running_at(1000ms));
  auto ping = clock.result();
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error(), "The server answered with something that is not a status.");
}

TEST(Ping, NetworkFailuresAreNotAnswering) {
  auto refused = ping_server("127.0.0.1:" + std::to_string(closed_port()), {}, FAST);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The realm is not answering right now.");
  auto malformed = ping_server("bad host", {}, FAST);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error(), "That is not a server address.");
}

}  // namespace
}  // namespace loader::game
