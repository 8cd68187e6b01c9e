/*
 * Chooses the realm's address from the remembered route file, the build's two endpoints and an
 * environment override, checks it as a host with an optional port, and pings it with a fallback to
 * the other built-in endpoint. The route file is read again on each call, so realm_address,
 * initial_realm_status and ask_realm all follow changes to it. When the override variable is set,
 * it replaces the chosen endpoint in realm_address and disables the fallback in alternate_route.
 */
#include "game/realm.hpp"

#include <cstdlib>
#include <iterator>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace loader::game {

namespace {

constexpr const char* SERVER_OVERRIDE = "REVOVAVOVIV_SERVER";

// Accepts only ASCII letters, digits, '-' and '.'. Underscores, brackets and non-ASCII bytes make
// a host invalid.
bool is_host_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// One leading '+' is allowed. The loop stops as soon as the value passes 65535, so the 32-bit sum
// never overflows. For example, "+25565" gives 25565, while "70000" is refused at its fifth digit.
// Empty text and 0 are refused.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<RealmRoute> route_named(std::string_view name) {
  if (name == "proxy") return RealmRoute::Proxy;
  if (name == "direct") return RealmRoute::Direct;
  return std::nullopt;
}

}  // namespace

// Splits at the last colon and uses port 25565 when there is none. "host:" with nothing after the
// colon is refused. The host is lowercased only in the result. For example, "Mc.Host:7000" gives
// host "mc.host" and port 7000.
std::expected<ServerAddress, std::string> parse_server_address(std::string_view text) {
  std::string_view host = text;
  std::uint16_t port = 25565;
  if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    auto parsed = parse_port(text.substr(colon + 1));
    if (!parsed) return std::unexpected(std::string(NOT_A_SERVER_ADDRESS));
    port = *parsed;
  }
  bool ok = !host.empty() && host.size() <= 253 && host.front() != '-' && host.front() != '.' &&
            host.back() != '-' && host.back() != '.' && host.find("..") == std::string_view::npos;
  for (char c : host) ok = ok && is_host_byte(c);
  if (!ok) return std::unexpected(std::string(NOT_A_SERVER_ADDRESS));
  ServerAddress out{std::string(host), port};
  for (char& c : out.host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts either a JSON string such as "direct" or an object with a single key whose value is
// null, such as {"direct": null}. Any other word or shape means Proxy.
RealmRoute read_realm_route(const std::filesystem::path& home) {
  // A route is one short word; a file far larger than that is not one.
  auto bytes = core::read_file(home / "realm-route.json", 65536);
  if (!bytes) return RealmRoute::Proxy;
  auto value = core::json::parse(*bytes);
  if (!value) return RealmRoute::Proxy;
  using Kind = core::json::Value::Kind;
  std::optional<RealmRoute> route;
  if (value->kind == Kind::String) {
    route = route_named(value->text);
  } else if (value->kind == Kind::Object && value->members.size() == 1 && value->members[0].value.is_null()) {
    route = route_named(value->members[0].key);
  }
  return route.value_or(RealmRoute::Proxy);
}

std::optional<std::string> realm_address(const std::filesystem::path& home, const RealmEndpoints& endpoints) {
  std::string text = read_realm_route(home) == RealmRoute::Direct ? endpoints.direct : endpoints.proxy;
  // The override is used only when it is valid UTF-8. It replaces the route's endpoint before
  // trimming, so the override is checked as an address too; text that fails the check yields none.
  if (const char* over = std::getenv(SERVER_OVERRIDE); over && core::is_valid_utf8(over)) text = over;
  std::string trimmed(core::trim_white_space(text));
  if (!parse_server_address(trimmed)) return std::nullopt;
  return trimmed;
}

RealmStatus initial_realm_status(const std::filesystem::path& home, const RealmEndpoints& endpoints) {
  // Asking depends only on having a valid address. No ping is made here.
  if (realm_address(home, endpoints)) return {RealmStatus::Kind::Asking};
  return {RealmStatus::Kind::Solo};
}

std::optional<std::string> alternate_route(std::string_view address, const RealmEndpoints& endpoints) {
  // The override disables the fallback simply by being present, whatever its text.
  if (std::getenv(SERVER_OVERRIDE)) return std::nullopt;
  const std::string* other = nullptr;
  if (address == endpoints.proxy)
    other = &endpoints.direct;
  else if (address == endpoints.direct)
    other = &endpoints.proxy;
  // A build without a second endpoint has nothing to fall back to.
  if (!other || !parse_server_address(*other)) return std::nullopt;
  return *other;
}

std::expected<RealmAnswer, std::string> query_realm_with_failover(const std::string& primary,
                                                                  const std::optional<std::string>& alternate,
                                                                  std::stop_token stop,
                                                                  const PingLimits& limits) {
  if (auto ping = ping_server(primary, stop, limits)) return RealmAnswer{primary, std::move(*ping)};
  // The alternate is skipped when it equals the primary or when a stop was requested. Either way,
  // a failure returns the same message and drops the individual ping errors.
  if (alternate && *alternate != primary && !stop.stop_requested()) {
    if (auto ping = ping_server(*alternate, stop, limits)) return RealmAnswer{*alternate, std::move(*ping)};
  }
  return std::unexpected(std::string(REALM_NOT_ANSWERING_EITHER_ROUTE));
}

std::expected<RealmAnswer, std::string> ask_realm(const std::string& address, const RealmEndpoints& endpoints,
                                                  std::stop_token stop, const PingLimits& limits) {
  return query_realm_with_failover(address, alternate_route(address, endpoints), std::move(stop), limits);
}

}  // namespace loader::game
