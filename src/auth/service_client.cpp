/*
 * Sends one request to the launcher-account service and turns the outcome into an
 * AccountServiceReply: the parsed JSON body for any status, or one of three failure sentences.
 * exchange builds an HTTP agent and a request from the AccountServiceRequest.
 * service_request_worker runs it on the calling thread and passes the result to the request's
 * sender.
 */
#include "auth/service_client.hpp"

#include "core/text.hpp"
#include "net/http.hpp"

namespace loader::auth {

namespace {

constexpr std::string_view UNREACHABLE = SERVICE_UNREACHABLE;
constexpr std::string_view INCOMPLETE = "Incomplete reply from Tollen.";
constexpr std::string_view UNAVAILABLE = "Tollen is temporarily unavailable.";
// Reply bodies are capped at 10 MiB, that is 10,485,760 bytes.
constexpr std::uint64_t MAX_REPLY_BYTES = 10 * 1024 * 1024;

AccountServiceReply exchange(const AccountServiceRequest& request) {
  net::HttpAgentConfig config;
  config.user_agent.reset();
  config.decode_content = false;
  config.max_redirects = 0;  // a redirect reply is the reply; the session token stays here
  config.proxy = net::ProxyRule::FromEnvironment;
  config.timeouts = net::HttpTimeouts{std::chrono::milliseconds{0}, std::chrono::milliseconds{0},
                                      std::chrono::milliseconds{0}};
  config.overall_limit = request.overall_timeout;
  config.trust.ca_pem = request.ca_pem;

  // An invalid session token must fail before anything is sent.
  if (!net::is_allowed_header_value(request.session_token)) return std::unexpected(std::string(UNREACHABLE));

  net::HttpRequest http;
  http.url = request.service_base + request.path;
  http.max_body_bytes = MAX_REPLY_BYTES;
  http.stop = request.stop;
  switch (request.method) {
    case ServiceMethod::Get:
      http.method = "GET";
      break;
    case ServiceMethod::PostJson:
      http.method = "POST";
      http.headers.push_back({"Content-Type", "application/json"});
      try {
        // dump can throw, for example on a string that is not valid UTF-8. That is reported as
        // unreachable, and nothing is sent.
        http.body = request.body.dump();
      } catch (...) {
        return std::unexpected(std::string(UNREACHABLE));
      }
      break;
    case ServiceMethod::Delete:
      http.method = "DELETE";
      break;
  }
  http.headers.push_back({"X-Session-Token", request.session_token});

  auto reply = net::send_request(net::build_http_agent(config), http);
  if (!reply) {
    // Only a request that got no reply at all counts as unreachable. Any other transport failure
    // counts as an incomplete reply.
    if (reply.error().kind == net::HttpFailure::NoReply) return std::unexpected(std::string(UNREACHABLE));
    return std::unexpected(std::string(INCOMPLETE));
  }
  if (!core::is_valid_utf8(reply->body)) return std::unexpected(std::string(INCOMPLETE));
  try {
    // The status is not checked, so an error status with a JSON body comes back as that JSON. A
    // body that is not JSON reads as the service being unavailable.
    auto value = nlohmann::json::parse(reply->body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::unexpected(std::string(UNAVAILABLE));
    return value;
  } catch (...) {
    return std::unexpected(std::string(UNAVAILABLE));
  }
}

}  // namespace

std::string account_service_base(std::string_view host_base) {
  std::string base(host_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/accounts/api/app/v1/auth/";
}

void service_request_worker(AccountServiceRequest request) {
  AccountServiceReply reply = exchange(request);
  // An empty sender drops the reply; otherwise the sender receives exactly one.
  if (request.reply) request.reply(std::move(reply));
}

}  // namespace loader::auth
