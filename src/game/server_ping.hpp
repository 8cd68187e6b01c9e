// The status ping of the game's server list: one TCP exchange that reports the server's
// description and player counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.hpp"

namespace loader::game {

struct ServerAddress {
  std::string host;  // lower-cased
  std::uint16_t port = 0;
  friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};

struct RealmPing {
  std::string description;
  std::chrono::nanoseconds elapsed{0};
  std::uint32_t online = 0;
  std::uint32_t max = 0;
};

struct PingLimits {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds io{3000};  // each send and each receive
  // The whole exchange after name resolution: a server that trickles its reply must not
  // hold a ping (and the start waiting for it) for as long as it likes.
  std::chrono::milliseconds overall{10000};
};

inline constexpr std::uint32_t MAX_STATUS_PACKET = 0x80000;

inline constexpr std::string_view REALM_NOT_ANSWERING = "The realm is not answering right now.";
inline constexpr std::string_view NOT_A_STATUS = "The server answered with something that is not a status.";

// The handshake asking for the status state, followed by the status request.
std::vector<std::uint8_t> status_request(const ServerAddress& address);

// Reads the description text and the counts from a status reply's JSON; false when the
// bytes are not JSON.
bool read_status_json(std::string_view json, RealmPing& out);

// The description's formatting codes and control characters removed, white space runs
// collapsed to single spaces and both ends trimmed.
std::string clean_description(std::string_view text);

// `clock` times the limits and the answer (tests hand in one of their own); `stop` ends the
// exchange within a twentieth of a second, as one that is not answered.
std::expected<RealmPing, std::string> ping_server(
    std::string_view address, std::stop_token stop, const PingLimits& limits = {},
    const core::MonotonicClock& clock = core::steady_clock_source());

}  // namespace loader::game
