/*
 * Keeps the account panel in step with the account service. start_service_request puts a fresh
 * receiver in the state and runs one request on its own thread. apply_account_reply polls that
 * receiver each frame, and apply_account_reply_value turns the JSON reply into the panel's mode,
 * message, session token and Discord fields. The reply travels through a shared slot under a
 * mutex: the sender keeps only the first reply, and the receiver learns the thread ended without
 * replying once the last copy of the sender is destroyed.
 */
#include "app/state/account_panel.hpp"

#include <fmt/format.h>

#include <initializer_list>

#include "app/state/links.hpp"
#include "core/secret.hpp"
#include "core/text.hpp"

namespace loader::app {

namespace {

using nlohmann::json;

// Follows object members only; none when a step is missing or not an object.
const json* member_at(const json& document, std::initializer_list<const char*> path) {
  // Each step must land on an object holding the key; for {"data", "flows"} a "data" that is a
  // string or array ends the walk with none.
  const json* at = &document;
  for (const char* key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::optional<std::string> string_at(const json& document, std::initializer_list<const char*> path) {
  const json* value = member_at(document, path);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

// A missing, negative, fractional or non-numeric status reads as 0, which no branch of
// apply_account_reply_value treats as success, so it ends in fail.
std::uint64_t status_of(const json& document) {
  const json* status = member_at(document, {"status"});
  if (status == nullptr) return 0;
  if (status->is_number_unsigned()) return status->get<std::uint64_t>();
  if (status->is_number_integer() && status->get<std::int64_t>() >= 0) return status->get<std::uint64_t>();
  return 0;
}

// The first pending flow: an object whose "is_pending" is true.
const json* pending_flow(const json& document) {
  const json* flows = member_at(document, {"data", "flows"});
  if (flows == nullptr || !flows->is_array()) return nullptr;
  for (const auto& flow : *flows) {
    if (!flow.is_object()) continue;
    auto it = flow.find("is_pending");
    if (it != flow.end() && it->is_boolean() && it->get<bool>()) return &flow;
  }
  return nullptr;
}

// Counts lead bytes only: each one- to three-byte sequence is one unit and each four-byte sequence
// is two. For bytes C3 A9 F0 9F 98 80 this gives 1 + 2 = 3 units.
std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

void sign_out(AccountPanelState& state, AccountForm& form, std::uint64_t status,
              platform::CredentialStore& credentials) {
  // Taken before the mode is reset. Leaving the new-password form with any status but 410 means
  // the reset went through; the message is set after clear_account_form has emptied it.
  bool password_changed = state.mode == AccountPanelMode::NewPasswordForm && status != 410;
  state.launcher_account_name.reset();
  SessionCredential{credentials}.remove();
  state.mode = AccountPanelMode::SignInForm;
  clear_account_form(state, form);
  if (password_changed) state.account_message = PASSWORD_UPDATED;
  state.account_message_failed = false;
}

// With no usable "errors" messages the status is shown as is, so a reply lacking "status" shows
// "Request failed (0)".
void fail(AccountPanelState& state, const json& document, std::uint64_t status) {
  state.account_message_failed = true;
  if (const json* errors = member_at(document, {"errors"}); errors != nullptr && errors->is_array()) {
    auto joined = join_error_messages(*errors);
    if (!joined.empty()) {
      state.account_message = std::move(joined);
      return;
    }
  }
  state.account_message = fmt::format("Request failed ({}). Please try again.", status);
}

}  // namespace

// ---- reply channel -------------------------------------------------------------------------

std::pair<AccountReplyReceiver, auth::ReplySender> AccountReplyReceiver::make() {
  auto slot = std::make_shared<Slot>();
  // Marks the sending end gone when the last copy of the sender is dropped.
  struct SendingEnd {
    std::shared_ptr<Slot> slot;
    ~SendingEnd() {
      if (!slot) return;
      std::lock_guard lock(slot->mutex);
      slot->sender_gone = true;
    }
  };
  auto end = std::make_shared<SendingEnd>();
  end->slot = slot;
  // Every copy of the sender shares one SendingEnd, so the sender_gone flag is set only when the
  // last copy is gone. A second reply is dropped; the first one stays until polled.
  auth::ReplySender sender = [end](auth::AccountServiceReply reply) {
    std::lock_guard lock(end->slot->mutex);
    if (!end->slot->reply) end->slot->reply = std::move(reply);
  };
  return {AccountReplyReceiver(std::move(slot)), std::move(sender)};
}

AccountReplyReceiver::State AccountReplyReceiver::poll(std::optional<auth::AccountServiceReply>& reply) {
  std::lock_guard lock(slot_->mutex);
  if (slot_->reply) {
    // Moving out of an optional leaves it engaged, so it is reset. Otherwise the same reply would
    // be reported as Arrived again.
    reply = std::move(slot_->reply);
    slot_->reply.reset();
    return State::Arrived;
  }
  return slot_->sender_gone ? State::Gone : State::Waiting;
}

// ---- requests ------------------------------------------------------------------------------

void clear_account_form(AccountPanelState& state, AccountForm& form) {
  wipe_field(form.password);
  wipe_field(form.key);
  form.discord_code.clear();
  state.account_message.clear();
  state.account_message_failed = false;
  wipe_field(state.session_token);
  state.discord_name.reset();
  state.discord_link_pending = false;
}

void wipe_field(std::string& field) noexcept {
  // Zeros the whole capacity, not just the size, so bytes left behind by a longer earlier value
  // are wiped too.
  core::wipe_bytes(field.data(), field.capacity());
  field.clear();
}

void start_service_request(AccountPanelState& state, const AccountService& service,
                           const ThreadStarter& start_thread, auth::ServiceMethod method, std::string path,
                           std::optional<nlohmann::json> body) {
  auto [receiver, sender] = AccountReplyReceiver::make();
  state.reply_receiver = std::move(receiver);
  state.account_message.clear();
  state.account_message_failed = false;
  // Kept outside the request so a failed or missing thread starter can still answer. The reply
  // lands in the slot before this copy dies, so poll reports Arrived rather than Gone.
  auth::ReplySender answer_here = sender;
  auth::AccountServiceRequest request{
      .reply = std::move(sender),
      .session_token = state.session_token,
      .body = body ? std::move(*body) : nlohmann::json(),
      .path = std::move(path),
      .method = method,
      .service_base = service.base,
      .overall_timeout = service.timeout,
      .ca_pem = service.ca_pem,
  };
  // The job's own stop token is put into the request only once the thread runs.
  bool started = start_thread && start_thread([request = std::move(request)](std::stop_token stop) mutable {
                   request.stop = std::move(stop);
                   auth::service_request_worker(std::move(request));
                 });
  if (!started) answer_here(std::unexpected(std::string("Could not reach Tollen. Please try again.")));
}

// ---- stored session ------------------------------------------------------------------------

std::optional<std::string> SessionCredential::read() {
  auto stored = store.read(SESSION_CREDENTIAL_SERVICE, SESSION_CREDENTIAL_USER);
  // A store error and an absent entry both end as none, so callers cannot tell them apart.
  if (!stored || !stored->has_value()) return std::nullopt;
  if (!core::is_valid_utf8(**stored)) return std::nullopt;
  return std::move(**stored);
}

std::expected<void, std::string> SessionCredential::write(std::string_view token) {
  // The limit is in UTF-16 units, not bytes; a 1300-byte ASCII token is refused before the store
  // is asked.
  if (utf16_units(token) > SESSION_TOKEN_UNITS_LIMIT)
    return std::unexpected(std::string("the session is longer than the keyring entry allows"));
  auto written = store.write(SESSION_CREDENTIAL_SERVICE, SESSION_CREDENTIAL_USER, token);
  if (!written) return std::unexpected(std::move(written.error().text));
  return {};
}

void SessionCredential::remove() {
  (void)store.remove(SESSION_CREDENTIAL_SERVICE, SESSION_CREDENTIAL_USER);
}

// ---- replies -------------------------------------------------------------------------------

std::string join_error_messages(const nlohmann::json& errors) {
  std::string joined;
  if (!errors.is_array()) return joined;
  for (const auto& error : errors) {
    auto message = string_at(error, {"message"});
    if (!message) continue;
    if (!joined.empty()) joined += ' ';
    joined += *message;
  }
  return joined;
}

void apply_account_reply(AccountPanelState& state, AccountForm& form, platform::CredentialStore& credentials,
                         Desktop& desktop) {
  if (!state.reply_receiver) return;
  std::optional<auth::AccountServiceReply> reply;
  switch (state.reply_receiver->poll(reply)) {
    case AccountReplyReceiver::State::Waiting:
      return;
    case AccountReplyReceiver::State::Gone:
      // The thread ended without replying; this is shown as a failure like any error reply.
      reply = std::unexpected(std::string(REQUEST_INTERRUPTED));
      break;
    case AccountReplyReceiver::State::Arrived:
      break;
  }
  apply_account_reply_value(state, form, std::move(*reply), credentials, desktop);
}

void apply_account_reply_value(AccountPanelState& state, AccountForm& form, auth::AccountServiceReply reply,
                               platform::CredentialStore& credentials, Desktop& desktop) {
  // Dropped first, so the panel no longer counts a request as in flight, whichever branch follows.
  state.reply_receiver.reset();
  if (!reply) {
    state.account_message = std::move(reply.error());
    state.account_message_failed = true;
    return;
  }
  const json& document = *reply;
  // The old token's bytes are wiped before a new token from "meta" replaces it.
  if (auto token = string_at(document, {"meta", "session_token"})) {
    wipe_field(state.session_token);
    state.session_token = std::move(*token);
  }

  // A "discord" member decides the whole reply; the sign-in and flow checks below never run for
  // it. An "authorize_url" opens the page and marks the link as pending.
  if (const json* discord = member_at(document, {"discord"})) {
    state.discord_name = string_at(*discord, {"username"});
    state.discord_link_pending = false;
    form.discord_code.clear();
    state.account_message = string_at(*discord, {"message"}).value_or("");
    state.account_message_failed = false;
    if (auto url = string_at(*discord, {"authorize_url"})) {
      open_link(desktop, *url);
      state.discord_link_pending = true;
    }
    return;
  }

  const json* authenticated = member_at(document, {"meta", "is_authenticated"});
  auto username = string_at(document, {"data", "user", "username"});
  // Signed in only when the username is a string and "is_authenticated" is the boolean true. A
  // failed keyring write keeps the sign-in for this launch and shows SESSION_NOT_SAVED.
  if (username && authenticated != nullptr && authenticated->is_boolean() && authenticated->get<bool>()) {
    state.launcher_account_name = std::move(*username);
    state.discord_name = string_at(document, {"data", "user", "discord_username"});
    state.mode = AccountPanelMode::SignedInView;
    wipe_field(form.password);
    wipe_field(form.key);
    if (!SessionCredential{credentials}.write(state.session_token)) {
      state.account_message = SESSION_NOT_SAVED;
      state.account_message_failed = true;
    }
    return;
  }

  std::uint64_t status = status_of(document);
  const json* flow = pending_flow(document);
  const json* id = flow != nullptr ? member_at(*flow, {"id"}) : nullptr;
  // A pending flow with a string id chooses the next form. Only 401 keeps the player in the flow:
  // verify_email and password_reset_by_code open their forms, any other flow signs out. 200 and
  // 410 sign out, and other statuses fail.
  if (id != nullptr && id->is_string()) {
    const auto& name = id->get_ref<const std::string&>();
    if (status == 200 || status == 410) {
      sign_out(state, form, status, credentials);
    } else if (status == 401) {
      if (name == "verify_email") {
        state.mode = AccountPanelMode::VerifyEmailForm;
        wipe_field(form.password);
      } else if (name == "password_reset_by_code") {
        state.mode = AccountPanelMode::NewPasswordForm;
        wipe_field(form.password);
      } else {
        sign_out(state, form, status, credentials);
      }
    } else {
      fail(state, document, status);
    }
    return;
  }
  // Without a pending flow, 200, 401 and 410 all sign out; for 200 after a password reset this
  // shows PASSWORD_UPDATED.
  if (status == 200 || status == 401 || status == 410)
    sign_out(state, form, status, credentials);
  else
    fail(state, document, status);
}

}  // namespace loader::app
