// Microsoft sign-in through the OAuth 2.0 device authorization grant, and the refresh of
// a stored sign-in before play.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "auth/endpoints.hpp"
#include "auth/services_chain.hpp"
#include "auth/transport.hpp"
#include "platform/credential_store.hpp"

namespace loader::auth {

inline constexpr std::string_view MSA_SCOPE = "XboxLive.signin offline_access";
// Where the player types the code when Microsoft's reply names no page.
inline constexpr std::string_view DEFAULT_DEVICE_LOGIN_PAGE = "https://www.microsoft.com/link";

struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t interval = 5;  // seconds between polls, 1 to 30
  std::uint64_t expires_in = 900;
};

struct MicrosoftTokens {
  std::string access_token;
  std::string refresh_token;
};

// A poll that got an answer it can go on from; a refusal is a SignInError.
struct DevicePoll {
  struct Pending {};
  struct SlowDown {};
  struct Granted {
    MicrosoftTokens tokens;
  };
  std::variant<Pending, SlowDown, Granted> outcome;
};

// REVOVAVOVIV_MSA_CLIENT_ID when it holds a GUID (white space around it removed); none
// when sign-in is not set up.
std::optional<std::string> msa_client_id();
// The rule on its own: five groups of 8-4-4-4-12 hex digits, either case.
std::optional<std::string> parse_client_id(std::string_view text);

std::expected<DeviceCode, SignInError> request_device_code(SignInAgent& agent,
                                                           const SignInEndpoints& endpoints,
                                                           std::string_view client_id);
std::expected<DevicePoll, SignInError> poll_device_code(SignInAgent& agent, const SignInEndpoints& endpoints,
                                                        std::string_view client_id,
                                                        std::string_view device_code);

// The reply handling of the two requests above.
std::expected<DeviceCode, SignInError> read_device_code_reply(const SignInReply& reply);
std::expected<DevicePoll, SignInError> read_poll_reply(const SignInReply& reply);

std::expected<MicrosoftTokens, SignInError> read_microsoft_tokens(const nlohmann::json& body);
// Microsoft's OAuth error reply: an expired code is Expired, anything else Refused, each
// with its sentence (`fallback` for an error this does not know).
SignInError oauth_error(const nlohmann::json& body, std::string_view fallback);
std::string oauth_error_message(const nlohmann::json& body, std::string_view fallback);

// Waiting for the player to approve a device code.
struct DeviceWaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  // Sleeps the given time; false when the wait was called off.
  std::function<bool(std::chrono::seconds)> sleep;
};
// The steady clock, and a sleep that ends early (returning false) once `stop` is requested.
DeviceWaitClock system_wait_clock(std::stop_token stop);

using PollFn = std::function<std::expected<DevicePoll, SignInError>()>;

// Sleeps the interval before every poll (the first too), adds 5 s after each SlowDown and
// never polls after the code's lifetime has run out. A sleep called off is Cancelled, a
// lifetime run out Expired (both without text: the caller words them); a failed poll is the
// poll's own error.
std::expected<MicrosoftTokens, SignInError> wait_for_device_grant(const DeviceCode& code, const PollFn& poll,
                                                                  const DeviceWaitClock& clock);

// The whole device-code sign-in: asks for a code, hands it to `show_code` (the player opens
// the page and types it), waits for the grant on `clock`, then runs the services chain and
// stores the sign-in. The agent's stop token ends a request in flight, and the clock's sleep
// the wait, both as Cancelled; sign_in_error_text words any failure for the command line.
std::expected<CompletedSignIn, SignInError> sign_in_with_device_code(
    SignInAgent& agent, const SignInEndpoints& endpoints, std::string_view client_id,
    platform::CredentialStore& store, const std::filesystem::path& data_home, const DeviceWaitClock& clock,
    const std::function<void(const DeviceCode&)>& show_code);

struct RefreshError {
  enum class Kind {
    NotSignedIn,  // nothing stored to refresh with
    Expired,      // Microsoft refused the stored token: the player must sign in again
    Cancelled,    // the agent's stop token ended it; the stored sign-in is untouched
    Other,        // the network, a service or a reply failed; the stored sign-in may still be good
  };
  Kind kind = Kind::Other;
  std::string text;
};

// Exchanges the stored refresh token for new tokens and runs the services chain again;
// the stored token is rotated on success and left alone on a refusal.
std::expected<CompletedSignIn, RefreshError> refresh_sign_in(
    SignInAgent& agent, const SignInTransport& transport, const SignInEndpoints& endpoints,
    platform::CredentialStore& store, const std::filesystem::path& data_home, std::string_view client_id);

}  // namespace loader::auth
