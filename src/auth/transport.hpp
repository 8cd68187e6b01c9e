// The three requests every sign-in step is made of. They deliver the reply's status and
// its body as JSON and never judge the status: what a 400 or a 404 means is the caller's
// business. Each makes exactly one request on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace loader::auth {

struct SignInReply {
  std::uint16_t status = 0;
  // The body parsed as one JSON document; null when it is not JSON (empty, HTML, text).
  nlohmann::json body;
};

// How a sign-in step ended when it did not succeed. Callers decide on the kind, never on the
// wording; `text` is the step's own sentence for the player, empty where the caller words it
// (Cancelled, and the device code running out while waiting: see sign_in_error_text).
struct SignInError {
  enum class Kind {
    Cancelled,  // the stop token: the player or the window closing called it off
    Expired,    // the device code ran out
    Network,    // no reply: the connection, a timeout, TLS
    Refused,    // a service answered and said no
    Failed,     // a reply that could not be read or lacked what it must hold
  };
  Kind kind = Kind::Failed;
  std::string text;
  friend bool operator==(const SignInError&, const SignInError&) = default;
};

// The sentence of a failed sign-in as the command line words it: the step's own, else
// "Sign-in cancelled." or "The sign-in code expired.".
std::string sign_in_error_text(const SignInError& error);

// A reply, or why there is none.
using SignInResult = std::expected<SignInReply, SignInError>;
using FormPairs = std::vector<std::pair<std::string, std::string>>;

struct SignInAgentOptions {
  // Connecting, sending and reading the whole reply.
  std::chrono::milliseconds overall_timeout{30'000};
  // PEM certificates to trust instead of the system's (tests with their own CA).
  std::optional<std::string> ca_pem;
};

// The HTTP agent of one sign-in or refresh run: error statuses come back as replies,
// redirects are followed only to https, so a refresh token never goes out in clear.
class SignInAgent {
 public:
  // `stop` ends every request of the agent at once when requested (SignInError::Kind::Cancelled).
  SignInAgent(SignInAgentOptions options, std::stop_token stop);
  ~SignInAgent();
  SignInAgent(const SignInAgent&) = delete;
  SignInAgent& operator=(const SignInAgent&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

SignInResult post_form(SignInAgent& agent, const std::string& url, const FormPairs& pairs);
SignInResult post_json(SignInAgent& agent, const std::string& url, const nlohmann::json& body);
SignInResult get_with_bearer(SignInAgent& agent, const std::string& url, std::string_view token);

using PostFormFn = std::function<SignInResult(SignInAgent&, const std::string&, const FormPairs&)>;
using PostJsonFn = std::function<SignInResult(SignInAgent&, const std::string&, const nlohmann::json&)>;
using GetWithBearerFn = std::function<SignInResult(SignInAgent&, const std::string&, std::string_view)>;

struct SignInTransport {
  PostFormFn post_form;
  PostJsonFn post_json;
  GetWithBearerFn get_with_bearer;
};

// The table the program uses: the three operations above.
SignInTransport sign_in_transport();

// application/x-www-form-urlencoded: "+" for a space, %XX for every byte outside the
// unreserved characters.
std::string form_encode(const FormPairs& pairs);

// One JSON value with white space around it allowed; anything else is null.
nlohmann::json parse_reply_body(std::string_view text);

inline constexpr std::uint64_t MAX_REPLY_BYTES = 10 * 1024 * 1024;
// The sentences of a sign-in stopped by the player (the agent's or the wait's stop token) and
// of a device code that ran out while waiting.
inline constexpr std::string_view SIGN_IN_CANCELLED = "Sign-in cancelled.";
inline constexpr std::string_view SIGN_IN_CODE_EXPIRED = "The sign-in code expired.";

}  // namespace loader::auth
