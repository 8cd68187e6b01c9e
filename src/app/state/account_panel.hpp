// The launcher account on the Tollen account service, as the window keeps it: the panel's
// fields and mode, the one request in flight, how a reply changes them, and the stored
// session in the system keyring.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/desktop.hpp"
#include "auth/service_client.hpp"
#include "platform/credential_store.hpp"

namespace loader::app {

enum class AccountPanelMode : std::uint8_t {
  SignInForm = 0,
  CreateAccountForm = 1,
  VerifyEmailForm = 2,
  ForgotPasswordForm = 3,
  NewPasswordForm = 4,
  SignedInView = 5,
};

// The receiving end of one request's reply. It also tells when the request thread ended
// without replying.
class AccountReplyReceiver {
 public:
  struct Slot {
    std::mutex mutex;
    std::optional<auth::AccountServiceReply> reply;
    bool sender_gone = false;
  };
  enum class State { Waiting, Arrived, Gone };

  // The receiver and the sender to hand to the request; every copy of the sender counts as
  // one sending end, gone when the last copy is.
  static std::pair<AccountReplyReceiver, auth::ReplySender> make();

  // Takes the reply when it has arrived.
  State poll(std::optional<auth::AccountServiceReply>& reply);

 private:
  explicit AccountReplyReceiver(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<Slot> slot_;
};

// The panel's typed fields: the panel's own, which a reply wipes once they have served.
struct AccountForm {
  std::string username;  // user name or e-mail
  std::string email;
  std::string password;  // wiped whenever it is emptied here
  std::string key;       // the code sent by e-mail
  std::string discord_code;
};

struct AccountPanelState {
  // Present exactly while a request is in flight.
  std::optional<AccountReplyReceiver> reply_receiver;
  std::string session_token;
  std::string account_message;          // empty: nothing shown
  bool account_message_failed = false;  // the message tells a failure (shown in the error colour)
  std::optional<std::string> launcher_account_name;
  std::optional<std::string> discord_name;
  bool discord_link_pending = false;
  AccountPanelMode mode = AccountPanelMode::SignInForm;
};

// Zeros a text field's bytes and empties it.
void wipe_field(std::string& field) noexcept;
// Empties the account form, wiping the password, key and session fields.
void clear_account_form(AccountPanelState& state, AccountForm& form);

// Where requests go: the service's address ending in "/" (and a CA for tests).
struct AccountService {
  std::string base;
  std::optional<std::string> ca_pem{};
  std::chrono::milliseconds timeout{20'000};
};

// Starts `body` as a job with a stop token of its own; false when no thread could be had.
using ThreadStarter = std::function<bool(std::function<void(std::stop_token)> body)>;

// Replaces any request in flight (its reply will never be applied), empties the message and
// sends the request, with a copy of the session token, on a thread of its own.
void start_service_request(AccountPanelState& state, const AccountService& service,
                           const ThreadStarter& start_thread, auth::ServiceMethod method, std::string path,
                           std::optional<nlohmann::json> body = std::nullopt);

// The launcher-account session in the system keyring: service "Tollen launcher account",
// user "session". Nothing is ever kept in the clear elsewhere.
inline constexpr std::string_view SESSION_CREDENTIAL_SERVICE = "Tollen launcher account";
inline constexpr std::string_view SESSION_CREDENTIAL_USER = "session";
// Stored sessions are kept within what every platform's store holds: 1280 UTF-16 code units.
inline constexpr std::size_t SESSION_TOKEN_UNITS_LIMIT = 1280;

struct SessionCredential {
  platform::CredentialStore& store;
  // None when nothing is stored or the entry cannot be read or is not valid UTF-8.
  std::optional<std::string> read();
  std::expected<void, std::string> write(std::string_view token);
  void remove();
};

// Joins the "message" strings of the array's objects with single spaces.
std::string join_error_messages(const nlohmann::json& errors);

inline constexpr std::string_view REQUEST_INTERRUPTED = "Account request interrupted.";
inline constexpr std::string_view SESSION_NOT_SAVED =
    "Signed in for this launch. The system keyring could not save the session.";
inline constexpr std::string_view PASSWORD_UPDATED = "Password updated. Sign in with your new password.";

// Applies the reply of the request in flight once it has arrived (a frame step); does
// nothing while none is in flight or it is still under way.
void apply_account_reply(AccountPanelState& state, AccountForm& form, platform::CredentialStore& credentials,
                         Desktop& desktop);

// Applies one reply (the step above, once a reply is at hand).
void apply_account_reply_value(AccountPanelState& state, AccountForm& form, auth::AccountServiceReply reply,
                               platform::CredentialStore& credentials, Desktop& desktop);

}  // namespace loader::app
