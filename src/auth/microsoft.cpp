/*
 * Carries out Microsoft's device-code sign-in and the refresh of a stored sign-in.
 * request_device_code and poll_device_code send form posts and hand the replies to
 * read_device_code_reply and read_poll_reply, which turn Microsoft's JSON into a DeviceCode, a
 * DevicePoll or a SignInError. wait_for_device_grant drives the polling on an injected clock, and
 * sign_in_with_device_code strings together the request, the display, the wait and the services
 * chain. refresh_sign_in instead trades the stored refresh token for new tokens and runs the same
 * chain, which is the step that stores the result.
 */
#include "auth/microsoft.hpp"

#include <cstdlib>
#include <limits>

#include "auth/account.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"

namespace loader::auth {

namespace {

using nlohmann::json;

// Both cases pass, so an id typed in upper case is kept as typed.
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Returns a pointer into body, not a copy, so it is valid only while body lives. It is null for a
// non-object body, a missing key or a non-string value.
const std::string* string_member(const json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// A JSON integer that is not negative; fractions, exponents and numbers past 64 bits are not.
std::optional<std::uint64_t> non_negative_integer(const json& body, std::string_view key) {
  // nlohmann stores a parsed non-negative integer as unsigned and a negative one as signed. So
  // {"interval": 7} takes the first branch, a signed 7 built in code takes the second, and -3, 7.5
  // or 1e2 give none.
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

// UTF-8 is checked before trimming. The trimmed id is then walked group by group: each group needs
// exactly its count of hex digits, and every group but the last needs a '-' after it. A valid id
// is therefore 36 characters: 32 hex digits and 4 dashes.
std::optional<std::string> parse_client_id(std::string_view text) {
  if (!core::is_valid_utf8(text)) return std::nullopt;
  std::string_view id = core::trim_white_space(text);
  constexpr std::size_t GROUPS[] = {8, 4, 4, 4, 12};
  std::size_t at = 0;
  for (std::size_t g = 0; g < 5; ++g) {
    for (std::size_t i = 0; i < GROUPS[g]; ++i, ++at)
      if (at >= id.size() || !is_hex_digit(id[at])) return std::nullopt;
    if (g < 4) {
      if (at >= id.size() || id[at] != '-') return std::nullopt;
      ++at;
    }
  }
  // Anything after the last group's twelfth digit, such as a thirteenth digit or a closing brace,
  // rejects the id.
  if (at != id.size()) return std::nullopt;
  // The trimmed form is returned, so surrounding white space never reaches a request.
  return std::string(id);
}

std::optional<std::string> msa_client_id() {
  // An unset variable means sign-in is not set up. A set but malformed one ends the same way
  // through parse_client_id.
  const char* value = std::getenv("REVOVAVOVIV_MSA_CLIENT_ID");
  if (value == nullptr) return std::nullopt;
  return parse_client_id(value);
}

std::string oauth_error_message(const json& body, std::string_view fallback) {
  const std::string* error = string_member(body, "error");
  // Only these four error codes get their own sentence. Any other code, or a body with no string
  // error member, gets the fallback.
  if (error) {
    if (*error == "expired_token") return "The sign-in code expired. Press Sign in to get a new one.";
    if (*error == "invalid_client" || *error == "unauthorized_client")
      return "Sign-in is not set up correctly for this build (the Microsoft app registration is not valid).";
    if (*error == "bad_verification_code") return "Microsoft did not recognise the sign-in code.";
    if (*error == "authorization_declined") return "Sign-in was declined.";
  }
  return std::string(fallback);
}

SignInError oauth_error(const json& body, std::string_view fallback) {
  const std::string* error = string_member(body, "error");
  // Only expired_token becomes Expired, so a caller can offer a fresh code. Every other error,
  // known or not, is Refused.
  const auto kind =
      error && *error == "expired_token" ? SignInError::Kind::Expired : SignInError::Kind::Refused;
  return {kind, oauth_error_message(body, fallback)};
}

std::expected<MicrosoftTokens, SignInError> read_microsoft_tokens(const json& body) {
  auto missing = [](std::string text) {
    return std::unexpected(SignInError{SignInError::Kind::Failed, text});
  };
  // Both tokens must be non-empty strings. An empty refresh token could not serve a later refresh,
  // since read_refresh_token treats an empty secret as none.
  const std::string* access = string_member(body, "access_token");
  if (!access || access->empty()) return missing("Microsoft's reply had no access token.");
  const std::string* refresh = string_member(body, "refresh_token");
  if (!refresh || refresh->empty()) return missing("Microsoft's reply had no refresh token.");
  return MicrosoftTokens{*access, *refresh};
}

std::expected<DeviceCode, SignInError> read_device_code_reply(const SignInReply& reply) {
  auto missing = [](std::string text) {
    return std::unexpected(SignInError{SignInError::Kind::Failed, text});
  };
  // Any status but 200 is read as an OAuth error body. The device and user codes are only looked
  // for on a 200.
  if (reply.status != 200)
    return std::unexpected(oauth_error(reply.body, "Microsoft refused to start sign-in."));
  const std::string* device_code = string_member(reply.body, "device_code");
  if (!device_code) return missing("Microsoft's reply had no device code.");
  const std::string* user_code = string_member(reply.body, "user_code");
  if (!user_code) return missing("Microsoft's reply had no user code.");
  DeviceCode code;
  code.device_code = *device_code;
  code.user_code = *user_code;
  const std::string* page = string_member(reply.body, "verification_uri");
  // A reply that names no page falls back to DEFAULT_DEVICE_LOGIN_PAGE rather than failing.
  code.verification_uri = page ? *page : std::string(DEFAULT_DEVICE_LOGIN_PAGE);
  // A reply of 0 would poll without pause and becomes 1; one of 60 becomes 30. A missing or
  // unusable value keeps the default 5 seconds, and a missing expires_in likewise keeps 900.
  if (auto n = non_negative_integer(reply.body, "interval"))
    code.interval = std::clamp<std::uint64_t>(*n, 1, 30);
  if (auto n = non_negative_integer(reply.body, "expires_in")) code.expires_in = *n;
  return code;
}

std::expected<DevicePoll, SignInError> read_poll_reply(const SignInReply& reply) {
  // Tokens are read only on a 200. A 200 that lacks either token is a Failed error, not another
  // round of waiting.
  if (reply.status == 200) {
    auto tokens = read_microsoft_tokens(reply.body);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    return DevicePoll{DevicePoll::Granted{std::move(*tokens)}};
  }
  // The two keep-polling errors are accepted from any non-200 reply. Every other error ends the
  // wait through oauth_error.
  if (const std::string* error = string_member(reply.body, "error")) {
    if (*error == "authorization_pending") return DevicePoll{DevicePoll::Pending{}};
    if (*error == "slow_down") return DevicePoll{DevicePoll::SlowDown{}};
  }
  return std::unexpected(oauth_error(reply.body, "Sign-in failed."));
}

std::expected<DeviceCode, SignInError> request_device_code(SignInAgent& agent,
                                                           const SignInEndpoints& endpoints,
                                                           std::string_view client_id) {
  // offline_access in MSA_SCOPE is what makes Microsoft return the refresh token that
  // read_microsoft_tokens requires.
  auto reply = post_form(agent, device_code_url(endpoints),
                         {{"client_id", std::string(client_id)}, {"scope", std::string(MSA_SCOPE)}});
  // A transport failure passes through as it is, for example Cancelled when the agent's stop token
  // ends the request.
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read_device_code_reply(*reply);
}

std::expected<DevicePoll, SignInError> poll_device_code(SignInAgent& agent, const SignInEndpoints& endpoints,
                                                        std::string_view client_id,
                                                        std::string_view device_code) {
  auto reply = post_form(agent, token_url(endpoints),
                         {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                          {"client_id", std::string(client_id)},
                          {"device_code", std::string(device_code)}});
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read_poll_reply(*reply);
}

// The stop token is captured by value, so the returned clock stays usable on its own. Its sleep
// returns false as soon as a stop is requested.
DeviceWaitClock system_wait_clock(std::stop_token stop) {
  return DeviceWaitClock{
      [] { return std::chrono::steady_clock::now(); },
      [stop](std::chrono::seconds d) { return core::sleep_unless_stopped(stop, d); },
  };
}

std::expected<MicrosoftTokens, SignInError> wait_for_device_grant(const DeviceCode& code, const PollFn& poll,
                                                                  const DeviceWaitClock& clock) {
  using Clock = std::chrono::steady_clock;
  // The lifetime comes from the reply unbounded: a huge one means "no deadline", never a
  // wrapped-around one in the past.
  const Clock::time_point start = clock.now();
  // room is the number of whole seconds left before the clock's maximum. If expires_in reaches it,
  // adding would overflow, so the deadline becomes the maximum. With the default 900 and an
  // ordinary start, the deadline is start plus 900 s.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - start);
  const Clock::time_point deadline =
      code.expires_in >= static_cast<std::uint64_t>(room.count())
          ? Clock::time_point::max()
          : start + std::chrono::seconds(static_cast<std::int64_t>(code.expires_in));
  // interval is unsigned and can grow past the largest signed count through slow-downs, so it is
  // capped before the cast to seconds.
  constexpr auto MAX_SECONDS = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t interval = code.interval;
  for (;;) {
    // The sleep comes before the first poll too. With interval 5, the first poll goes out 5 s
    // after the code was shown.
    if (!clock.sleep(std::chrono::seconds(static_cast<std::int64_t>(std::min(interval, MAX_SECONDS)))))
      return std::unexpected(SignInError{SignInError::Kind::Cancelled, {}});
    // The deadline is checked after waking, so a poll never goes out past it.
    if (clock.now() > deadline) return std::unexpected(SignInError{SignInError::Kind::Expired, {}});
    auto polled = poll();
    if (!polled) return std::unexpected(std::move(polled.error()));
    if (auto* granted = std::get_if<DevicePoll::Granted>(&polled->outcome)) return std::move(granted->tokens);
    // Each slow_down adds 5 s to every later wait, and the 1-to-30 clamp is not applied again: 5
    // becomes 10, then 15. Pending changes nothing and loops.
    if (std::holds_alternative<DevicePoll::SlowDown>(polled->outcome))
      interval = core::saturating_add(interval, 5);
  }
}

std::expected<CompletedSignIn, SignInError> sign_in_with_device_code(
    SignInAgent& agent, const SignInEndpoints& endpoints, std::string_view client_id,
    platform::CredentialStore& store, const std::filesystem::path& data_home, const DeviceWaitClock& clock,
    const std::function<void(const DeviceCode&)>& show_code) {
  auto code = request_device_code(agent, endpoints, client_id);
  if (!code) return std::unexpected(std::move(code.error()));
  // show_code may be empty; the code is then fetched and waited on without being shown.
  if (show_code) show_code(*code);
  auto tokens = wait_for_device_grant(
      *code, [&] { return poll_device_code(agent, endpoints, client_id, code->device_code); }, clock);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  // The chain runs on the default transport's JSON post and bearer get. refresh_sign_in instead
  // takes its transport from the caller.
  auto transport = sign_in_transport();
  return complete_sign_in(agent, transport.post_json, transport.get_with_bearer, endpoints, store, data_home,
                          *tokens);
}

std::expected<CompletedSignIn, RefreshError> refresh_sign_in(
    SignInAgent& agent, const SignInTransport& transport, const SignInEndpoints& endpoints,
    platform::CredentialStore& store, const std::filesystem::path& data_home, std::string_view client_id) {
  auto stored = read_refresh_token(store);
  // With no usable stored token, the result is NotSignedIn before any request goes out.
  if (!stored) return std::unexpected(RefreshError{RefreshError::Kind::NotSignedIn, "Sign in to play."});
  auto reply = transport.post_form(agent, token_url(endpoints),
                                   {{"grant_type", "refresh_token"},
                                    {"client_id", std::string(client_id)},
                                    {"refresh_token", std::move(*stored)},
                                    {"scope", std::string(MSA_SCOPE)}});
  // A failure becomes Cancelled only when the SignInError was Cancelled. Everything else becomes
  // Other, worded by sign_in_error_text, and Other does not call for a sign-out.
  auto failed = [](const SignInError& error) {
    const auto kind = error.kind == SignInError::Kind::Cancelled ? RefreshError::Kind::Cancelled
                                                                 : RefreshError::Kind::Other;
    return std::unexpected(RefreshError{kind, sign_in_error_text(error)});
  };
  if (!reply) return failed(reply.error());
  if (reply->status != 200) {
    // A refused grant (400, 401, 403) means the stored token is no good. A timeout, a rate
    // limit (408, 429) or a server failure says nothing about it, so callers must not sign
    // the player out over it.
    const auto status = reply->status;
    // For example, 400 gives Expired, while 429 or 500 gives Other carrying the same sentence.
    auto kind = status == 400 || status == 401 || status == 403 ? RefreshError::Kind::Expired
                                                                : RefreshError::Kind::Other;
    return std::unexpected(RefreshError{kind, "Your sign-in has expired. Sign in again."});
  }
  // A 200 reply missing a token becomes Other, not Expired, so it never signs the player out.
  auto tokens = read_microsoft_tokens(reply->body);
  if (!tokens) return failed(tokens.error());
  // The chain stores the rotated refresh token only after all its steps succeed, so a failing step
  // leaves the old token stored.
  auto done = complete_sign_in(agent, transport.post_json, transport.get_with_bearer, endpoints, store,
                               data_home, *tokens);
  if (!done) return failed(done.error());
  return std::move(*done);
}

}  // namespace loader::auth
