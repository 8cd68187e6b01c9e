#include "auth/transport.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "net/http.hpp"

namespace loader::auth {

struct SignInAgent::Impl {
  net::HttpAgent http;
  std::stop_token stop;
};

namespace {

net::HttpAgentConfig sign_in_config(const SignInAgentOptions& options) {
  net::HttpAgentConfig config;
  // The client's own defaults: no User-Agent of ours, no compression asked for.
  config.user_agent.reset();
  config.decode_content = false;
  // A refresh token must never go out in clear, neither first nor after a redirect.
  config.max_redirects = 10;
  config.https_only = true;
  config.proxy = net::ProxyRule::FromEnvironment;
  // One limit for the whole exchange, nothing finer.
  config.timeouts = net::HttpTimeouts{std::chrono::milliseconds{0}, std::chrono::milliseconds{0},
                                      std::chrono::milliseconds{0}};
  config.overall_limit = options.overall_timeout;
  config.trust.ca_pem = options.ca_pem;
  return config;
}

// A request that never got a reply: Network, unless it could not even be sent as it stood.
SignInError unreachable(std::string_view why, SignInError::Kind kind = SignInError::Kind::Network) {
  return {kind, fmt::format("Could not reach Microsoft. Check your internet connection ({}).", why)};
}

SignInError unreadable(std::string_view why) {
  return {SignInError::Kind::Failed, fmt::format("Could not read the reply: {}", why)};
}

SignInResult send(SignInAgent& agent, net::HttpRequest request) {
  // Checked here, with a description of our own, so that no client text can ever quote a
  // token back.
  for (const auto& header : request.headers)
    if (!net::is_allowed_header_value(header.value))
      return std::unexpected(
          unreachable(fmt::format("the {} header holds a character HTTP does not allow", header.name),
                      SignInError::Kind::Failed));
  request.max_body_bytes = MAX_REPLY_BYTES;
  request.stop = agent.impl().stop;
  auto reply = net::send_request(agent.impl().http, request);
  if (!reply) {
    if (reply.error().kind == net::HttpFailure::Cancelled)
      return std::unexpected(SignInError{SignInError::Kind::Cancelled, {}});
    if (reply.error().kind == net::HttpFailure::NoReply)
      return std::unexpected(unreachable(reply.error().text));
    return std::unexpected(unreadable(reply.error().text));
  }
  if (!core::is_valid_utf8(reply->body)) return std::unexpected(unreadable("the reply is not valid UTF-8"));
  return SignInReply{reply->status, parse_reply_body(reply->body)};
}

}  // namespace

std::string sign_in_error_text(const SignInError& error) {
  if (!error.text.empty()) return error.text;
  switch (error.kind) {
    case SignInError::Kind::Cancelled:
      return std::string(SIGN_IN_CANCELLED);
    case SignInError::Kind::Expired:
      return std::string(SIGN_IN_CODE_EXPIRED);
    case SignInError::Kind::Network:
    case SignInError::Kind::Refused:
    case SignInError::Kind::Failed:
      break;
  }
  return "Sign-in failed.";
}

SignInAgent::SignInAgent(SignInAgentOptions options, std::stop_token stop)
    : impl_(std::make_unique<Impl>(Impl{net::build_http_agent(sign_in_config(options)), std::move(stop)})) {}
SignInAgent::~SignInAgent() = default;

std::string form_encode(const FormPairs& pairs) {
  auto encode = [](std::string& out, std::string_view text) {
    constexpr char HEX[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += HEX[c >> 4];
        out += HEX[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    encode(out, key);
    out += '=';
    encode(out, value);
  }
  return out;
}

nlohmann::json parse_reply_body(std::string_view text) {
  try {
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return nullptr;
    return value;
  } catch (...) {
    return nullptr;
  }
}

static net::HttpRequest request(std::string method, const std::string& url,
                                std::vector<net::HttpHeader> headers, std::optional<std::string> body) {
  net::HttpRequest r;
  r.method = std::move(method);
  r.url = url;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

SignInResult post_form(SignInAgent& agent, const std::string& url, const FormPairs& pairs) {
  return send(agent, request("POST", url, {{"Content-Type", "application/x-www-form-urlencoded"}},
                             form_encode(pairs)));
}

SignInResult post_json(SignInAgent& agent, const std::string& url, const nlohmann::json& body) {
  std::string text;
  try {
    text = body.dump();
  } catch (...) {
    return std::unexpected(unreachable("the request body is not valid UTF-8", SignInError::Kind::Failed));
  }
  return send(agent,
              request("POST", url, {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                      std::move(text)));
}

SignInResult get_with_bearer(SignInAgent& agent, const std::string& url, std::string_view token) {
  return send(agent, request("GET", url, {{"Authorization", fmt::format("Bearer {}", token)}}, std::nullopt));
}

SignInTransport sign_in_transport() {
  return SignInTransport{post_form, post_json, get_with_bearer};
}

}  // namespace loader::auth
