// The launcher-account service client: each request runs on the caller's thread (a job of
// the window) and delivers exactly one reply, the reply body's JSON whatever the status, or a failure text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace loader::auth {

enum class ServiceMethod : std::uint8_t { Get = 0, PostJson = 1, Delete = 2 };

using AccountServiceReply = std::expected<nlohmann::json, std::string>;

// The sending end of the request's reply channel. It takes the reply and must drop it
// quietly when the receiver is gone.
using ReplySender = std::function<void(AccountServiceReply)>;

// The reply when the service cannot be reached (also when no thread could be started).
inline constexpr std::string_view SERVICE_UNREACHABLE = "Could not reach Tollen. Please try again.";

struct AccountServiceRequest {
  ReplySender reply;
  std::string session_token;  // empty when there is no session: the header is still sent
  nlohmann::json body;        // sent with Post only
  std::string path;           // appended to the service base, no leading "/"
  ServiceMethod method = ServiceMethod::Get;
  // Where requests go: the service's address ending in "/" (see account_service_base).
  std::string service_base;
  // Tests: a shorter limit and their own CA.
  std::chrono::milliseconds overall_timeout{20'000};
  std::optional<std::string> ca_pem;
  // Ends the request at once (the window closing); the reply is then the interrupted one's.
  std::stop_token stop{};
};

// The account service's API under a host base address ("https://host/" or "https://host").
std::string account_service_base(std::string_view host_base);

// Sends the request, forms its one reply and hands it to the request's sender.
void service_request_worker(AccountServiceRequest request);

}  // namespace loader::auth
