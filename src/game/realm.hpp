// The realm: which address to ask, over which of the two built-in routes, and the
// realm's state as the launcher shows it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "game/server_ping.hpp"

namespace loader::game {

// The remembered route; each names one of the built-in endpoints.
enum class RealmRoute : std::uint8_t { Proxy, Direct };

struct RealmStatus {
  enum class Kind : std::uint8_t { Solo, NoRealm, Asking, Open, NotAnswering };
  Kind kind = Kind::Solo;
  std::uint32_t online = 0;  // Open only
  std::uint32_t max = 0;     // Open only
  friend bool operator==(const RealmStatus&, const RealmStatus&) = default;
};

// The build's two realm endpoints as written ("host:port"); empty: the build has none.
struct RealmEndpoints {
  std::string proxy;
  std::string direct;
};

inline constexpr std::string_view NOT_A_SERVER_ADDRESS = "That is not a server address.";
inline constexpr std::string_view REALM_NOT_ANSWERING_EITHER_ROUTE =
    "The realm is not answering on either connection route. Please try again shortly.";

std::expected<ServerAddress, std::string> parse_server_address(std::string_view text);

// realm-route.json in the data home; anything missing or unreadable means Proxy.
RealmRoute read_realm_route(const std::filesystem::path& home);

// The remembered route's endpoint, or REVOVAVOVIV_SERVER when set; none when that text is
// not a server address. The text comes back trimmed but otherwise as written.
std::optional<std::string> realm_address(const std::filesystem::path& home, const RealmEndpoints& endpoints);

// Asking when the data home has a realm address, else Solo.
RealmStatus initial_realm_status(const std::filesystem::path& home, const RealmEndpoints& endpoints);

// The other built-in endpoint when `address` is exactly one of them; never with an override.
std::optional<std::string> alternate_route(std::string_view address, const RealmEndpoints& endpoints);

struct RealmAnswer {
  std::string address;  // the route that answered
  RealmPing ping;
};

// Asks the primary, then (only if it failed) a differing alternate.
// `stop` ends either ping early.
std::expected<RealmAnswer, std::string> query_realm_with_failover(const std::string& primary,
                                                                  const std::optional<std::string>& alternate,
                                                                  std::stop_token stop,
                                                                  const PingLimits& limits = {});

std::expected<RealmAnswer, std::string> ask_realm(const std::string& address, const RealmEndpoints& endpoints,
                                                  std::stop_token stop, const PingLimits& limits = {});

}  // namespace loader::game
