/*
 * Builds the service requests that the account panel's buttons send, and the label of each mode's
 * primary button. primary_request copies the password out of the form and passes the field to
 * wipe_field. It then fills a JSON body chosen by the mode, with white space trimmed from each
 * field, and wipes its own copy before returning. discord_request maps each Discord button to a
 * method and path. finish_linking_enabled enables Finish only when the code is more than white
 * space.
 */
#include "app/pages/account_panel_model.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace loader::app::pages {

namespace {

std::string trimmed(std::string_view s) {
  return std::string(core::trim_white_space(s));
}

}  // namespace

ServiceCall primary_request(AccountPanelMode mode, AccountFields form) {
  // The password leaves the form before anything else happens; only the body holds it.
  std::string password = form.password;
  wipe_field(form.password);
  using M = auth::ServiceMethod;
  nlohmann::json body = nlohmann::json::object();
  ServiceCall call{M::PostJson, "", std::nullopt};
  switch (mode) {
    case AccountPanelMode::SignInForm:
      // A '@' anywhere in the name sends it as an email: "ann@x" goes as email, "ann" as username.
      if (form.username.find('@') != std::string::npos)
        body["email"] = trimmed(form.username);
      else
        body["username"] = trimmed(form.username);
      body["password"] = password;
      call.path = "login";
      break;
    case AccountPanelMode::CreateAccountForm:
      body["email"] = trimmed(form.email);
      body["password"] = password;
      body["username"] = trimmed(form.username);
      call.path = "signup";
      break;
    case AccountPanelMode::VerifyEmailForm:
      body["key"] = trimmed(form.key);
      call.path = "email/verify";
      break;
    case AccountPanelMode::ForgotPasswordForm:
      body["email"] = trimmed(form.email);
      call.path = "password/request";
      break;
    case AccountPanelMode::NewPasswordForm:
      body["key"] = trimmed(form.key);
      body["password"] = password;
      call.path = "password/reset";
      break;
    case AccountPanelMode::SignedInView:
      // This case returns early and skips the wipe below, so the copy is wiped here.
      wipe_field(password);
      return {M::Delete, "session", std::nullopt};
  }
  wipe_field(password);
  call.body = std::move(body);
  return call;
}

std::string_view primary_label(AccountPanelMode mode) {
  static constexpr std::array<std::string_view, 6> labels = {
      "Sign in", "Create account", "Verify email", "Send reset code", "Set new password", "Sign out"};
  // Indexed by the mode's numeric value; the modulo keeps any value inside the six labels, so 7
  // gives "Create account".
  return labels[std::size_t(mode) % labels.size()];
}

ServiceCall discord_request(DiscordButton button, std::string_view discord_code) {
  using M = auth::ServiceMethod;
  switch (button) {
    case DiscordButton::Link:
    // Start again sends the same request as Link.
    case DiscordButton::StartAgain:
      return {M::PostJson, "discord", nlohmann::json::object()};
    case DiscordButton::Finish:
      return {M::PostJson, "discord/finish", nlohmann::json{{"code", trimmed(discord_code)}}};
    case DiscordButton::Unlink:
      break;
  }
  // Unlink, and any value outside the enum, ends here as a DELETE with no body.
  return {M::Delete, "discord", std::nullopt};
}

bool finish_linking_enabled(std::string_view discord_code) {
  return !core::trim_white_space(discord_code).empty();
}

}  // namespace loader::app::pages
