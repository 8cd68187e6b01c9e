/*
 * Tests the realm address rules: parsing a host with an optional port, reading the remembered
 * route from realm-route.json in a home folder, choosing between the two built-in endpoints or an
 * environment override, and asking a realm with failover to the other route. Tests that touch the
 * route set or clear the override variable through ScopedEnv, because realm_address and
 * alternate_route consult it. The failover tests ping loopback PingServer instances and use a
 * closed port as a dead route, with FAST limits so a refused connection ends quickly.
 */
#include "game/realm.hpp"

#include <gtest/gtest.h>

#include "support/ping_server.hpp"
#include "support/temp_dir.hpp"

namespace loader::game {
namespace {

using loader::testing::answer_with;
using loader::testing::closed_port;
using loader::testing::PingServer;
using loader::testing::ScopedEnv;
using loader::testing::TempDir;
using loader::testing::write_text;

// The first endpoint is the proxy route and the second the direct one: with no route file the
// first is chosen, and after "direct" is written the second.
const RealmEndpoints ENDPOINTS{"10.0.0.1:47734", "10.0.0.2:47734"};

TEST(ServerAddress, AcceptsAndRefusesByTheRule) {
  struct Case {
    std::string text;
    std::optional<ServerAddress> want;
  };
  // Hosts are lower-cased, a missing port becomes 25565, a leading plus on the port is accepted,
  // and the port must lie in 1..65535. A host may not start or end with a hyphen or dot, hold an
  // empty label, an underscore or a non-ASCII byte, or exceed 253 characters. Bracketed and bare
  // IPv6 forms are refused.
  const Case cases[] = {
      {"Realm.Example.ORG", ServerAddress{"realm.example.org", 25565}},
      {"host:+8080", ServerAddress{"host", 8080}},
      {"10.0.0.1:47734", ServerAddress{"10.0.0.1", 47734}},
      {"a:65535", ServerAddress{"a", 65535}},
      {std::string(253, 'a'), ServerAddress{std::string(253, 'a'), 25565}},
      {"host:0", {}},
      {"host:", {}},
      {"host:+", {}},
      {"host:-", {}},
      {"host:-1", {}},
      {"host:65536", {}},
      {"host:99999999999999999999", {}},
      {"host:8 0", {}},
      {":25565", {}},
      {"", {}},
      {"-host", {}},
      {"host-", {}},
      {".host", {}},
      {"host.", {}},
      {"a..b", {}},
      {"ho_st", {}},
      {"h\xc3\xa9st", {}},
      {std::string(254, 'a'), {}},
      {"[::1]:25565", {}},
      {"::1", {}},
  };
  // Every refusal carries the same message, so the check does not depend on which rule failed.
  for (const auto& c : cases) {
    auto got = parse_server_address(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), "That is not a server address.");
    }
  }
}

TEST(RealmRouteFile, OnlyTheExactWordsChooseARoute) {
  TempDir home;
  EXPECT_EQ(read_realm_route(home.path()), RealmRoute::Proxy);  // missing
  struct Case {
    std::string content;
    RealmRoute want;
  };
  // Only a JSON string equal to "direct" (escapes and surrounding whitespace allowed) or an object
  // whose single key is "direct" with a null value picks Direct. Other case, trailing data, a
  // second value, an array, a byte-order mark or an empty file all fall back to Proxy.
  const Case cases[] = {
      {R"("direct")", RealmRoute::Direct},
      {" \n\t\"direct\"\r\n ", RealmRoute::Direct},
      {R"("\u0064irect")", RealmRoute::Direct},
      {R"({"direct": null})", RealmRoute::Direct},
      {R"("proxy")", RealmRoute::Proxy},
      {R"("DIRECT")", RealmRoute::Proxy},
      {"1", RealmRoute::Proxy},
      {R"("direct" x)", RealmRoute::Proxy},
      {R"("direct""direct")", RealmRoute::Proxy},
      {R"({"direct": 1})", RealmRoute::Proxy},
      {R"({"direct": null, "proxy": null})", RealmRoute::Proxy},
      {R"(["direct"])", RealmRoute::Proxy},
      {"\xEF\xBB\xBF\"direct\"", RealmRoute::Proxy},
      {"", RealmRoute::Proxy},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so each reading sees only its own content.
    write_text(home / "realm-route.json", c.content);
    EXPECT_EQ(read_realm_route(home.path()), c.want) << c.content;
  }
}

TEST(RealmAddress, FollowsTheRemembredRoute) {
  ScopedEnv no_override("REVOVAVOVIV_SERVER", nullptr);
  TempDir home;
  EXPECT_EQ(realm_address(home.path(), ENDPOINTS), "10.0.0.1:47734");
  // With no route file and a proxy endpoint present, the starting status is Asking.
  EXPECT_EQ(initial_realm_status(home.path(), ENDPOINTS).kind, RealmStatus::Kind::Asking);
  write_text(home / "realm-route.json", R"("direct")");
  EXPECT_EQ(realm_address(home.path(), ENDPOINTS), "10.0.0.2:47734");
  // A build without a second endpoint has no address on the direct route.
  EXPECT_EQ(realm_address(home.path(), RealmEndpoints{"10.0.0.1:47734", ""}), std::nullopt);
  // With both endpoints empty there is nothing to ask, and the starting status is Solo.
  EXPECT_EQ(initial_realm_status(home.path(), RealmEndpoints{"", ""}).kind, RealmStatus::Kind::Solo);
}

TEST(RealmAddress, OverrideIsTrimmedKeepsItsCaseAndDropsTheFallback) {
  TempDir home;
  {
    // The override is trimmed of surrounding whitespace but not lower-cased. While it is set,
    // alternate_route offers nothing, even for text equal to a built-in endpoint.
    ScopedEnv over("REVOVAVOVIV_SERVER", "  Test.Example:25566 \n");
    EXPECT_EQ(realm_address(home.path(), ENDPOINTS), "Test.Example:25566");
    EXPECT_EQ(alternate_route("10.0.0.1:47734", ENDPOINTS), std::nullopt);
  }
  {
    // An empty override is still an override: it yields no address and a Solo status instead of
    // falling back to the built-in endpoints.
    ScopedEnv over("REVOVAVOVIV_SERVER", "");
    EXPECT_EQ(realm_address(home.path(), ENDPOINTS), std::nullopt);
    EXPECT_EQ(initial_realm_status(home.path(), ENDPOINTS).kind, RealmStatus::Kind::Solo);
  }
  {
    // A set but unparsable override yields no address.
    ScopedEnv over("REVOVAVOVIV_SERVER", "not an address");
    EXPECT_EQ(realm_address(home.path(), ENDPOINTS), std::nullopt);
  }
  {
    // Not Unicode: the override is ignored, the built-in route stays.
    ScopedEnv over("REVOVAVOVIV_SERVER", "\xff\xfe");
    EXPECT_EQ(realm_address(home.path(), ENDPOINTS), "10.0.0.1:47734");
  }
}

TEST(AlternateRoute, SwapsOnlyExactEndpoints) {
  ScopedEnv no_override("REVOVAVOVIV_SERVER", nullptr);
  // Swapping works in both directions, but only for text equal to an endpoint. A different port or
  // a leading space gives none, and an empty direct endpoint leaves the proxy with no alternate.
  EXPECT_EQ(alternate_route("10.0.0.1:47734", ENDPOINTS), "10.0.0.2:47734");
  EXPECT_EQ(alternate_route("10.0.0.2:47734", ENDPOINTS), "10.0.0.1:47734");
  EXPECT_EQ(alternate_route("10.0.0.1:47735", ENDPOINTS), std::nullopt);
  EXPECT_EQ(alternate_route(" 10.0.0.1:47734", ENDPOINTS), std::nullopt);
  EXPECT_EQ(alternate_route("10.0.0.1:47734", RealmEndpoints{"10.0.0.1:47734", ""}), std::nullopt);
}

// As the ping tests show, the second limit bounds each read and the third bounds the whole ping.
const PingLimits FAST{std::chrono::milliseconds(500), std::chrono::milliseconds(500),
                      std::chrono::milliseconds(2000)};

TEST(Failover, AnsweringPrimaryNeverAsksTheAlternate) {
  PingServer primary(answer_with(R"({"players":{"online":1,"max":2}})"));
  PingServer alternate(answer_with(R"({})"));
  auto answer = query_realm_with_failover(primary.address(), alternate.address(), {}, FAST);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->address, primary.address());
  EXPECT_EQ(answer->ping.online, 1u);
  // No connection reaches the alternate when the primary answers.
  EXPECT_EQ(alternate.connections(), 0);
}

TEST(Failover, SilentPrimaryFallsOverToTheAlternate) {
  // closed_port gives a port with no listener, so connecting to the primary is refused.
  auto dead = "127.0.0.1:" + std::to_string(closed_port());
  PingServer alternate(answer_with(R"({"players":{"online":4,"max":9}})"));
  auto answer = query_realm_with_failover(dead, alternate.address(), {}, FAST);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->address, alternate.address());
  EXPECT_EQ(answer->ping.max, 9u);
}

TEST(Failover, NoRouteAnsweringGivesTheEitherRouteText) {
  auto dead = "127.0.0.1:" + std::to_string(closed_port());
  const char* want = "The realm is not answering on either connection route. Please try again shortly.";
  // With no alternate, a dead primary still reports the either-route text rather than the single
  // ping's message.
  auto alone = query_realm_with_failover(dead, std::nullopt, {}, FAST);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), want);
  // A server answering with something other than JSON counts as not answering, the same as a
  // refused connection.
  PingServer broken(answer_with("not json"));
  auto both = query_realm_with_failover(dead, broken.address(), {}, FAST);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), want);
  // An alternate equal to the primary is not asked twice.
  auto same = query_realm_with_failover(broken.address(), broken.address(), {}, FAST);
  ASSERT_FALSE(same);
  // Two connections in all: one from the call at 167, where broken was the alternate, and one from
  // this call. The equal alternate was not tried a second time.
  EXPECT_EQ(broken.connections(), 2);
}

TEST(Failover, AskRealmTakesTheOtherBuiltInRoute) {
  ScopedEnv no_override("REVOVAVOVIV_SERVER", nullptr);
  PingServer direct(answer_with(R"({"description":"up"})"));
  RealmEndpoints endpoints{"127.0.0.1:" + std::to_string(closed_port()), direct.address()};
  // Only the proxy address is passed. ask_realm finds the direct endpoint as its alternate because
  // no override is set.
  auto answer = ask_realm(endpoints.proxy, endpoints, {}, FAST);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->address, direct.address());
  EXPECT_EQ(answer->ping.description, "up");
}

}  // namespace
}  // namespace loader::game
