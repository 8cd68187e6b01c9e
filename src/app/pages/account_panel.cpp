#include <fmt/format.h>
#include <imgui.h>

#include "app/drawing/accessibility.hpp"
#include "app/pages/account_panel_model.hpp"
#include "app/pages/page_widgets.hpp"
#include "app/pages/pages.hpp"

namespace loader::app::pages {

namespace {

// A single-line field bound to a text; a password's buffers are wiped after each frame's use.
// True when Return was pressed in it and `submits`: the form's last field sends the form, as its
// button does.
bool text_field(const char* id, std::string_view name, std::string& value, bool password = false,
                bool submits = false) {
  ImGui::SetNextItemWidth(ImGui::CalcItemWidth());
  return text_input(id, value,
                    {.name = name, .max_bytes = 511, .password = password, .enter_returns = submits})
      .entered;
}

// The form's first field takes the keyboard whenever no control of the dialog has it: as the
// dialog opens, as the name dialog's field does, and not while a request is out.
bool first_field(const char* id, std::string_view name, std::string& value, bool takes_keyboard,
                 bool submits = false) {
  if (takes_keyboard && !ImGui::IsAnyItemActive() && !keyboard_on_other_control(ImGui::GetID(id)))
    ImGui::SetKeyboardFocusHere();
  return text_field(id, name, value, false, submits);
}

void plain(std::string_view text) {
  wrapped_text(text);
  a11y::record(a11y::Role::Label, text);
}

// A link under the buttons, its words on the column's left edge as the fields' are.
bool link(Ui& ui, std::string_view text) {
  return link_button(ui, text).clicked;
}

// The request runs after the frame, like every action.
void start_account_request(ActionList& actions, ServiceCall call) {
  actions.push_back(action::AccountRequest{call.method, std::string(call.path), std::move(call.body)});
}

void account_panel(Ui& ui, const AccountPanelState& a, AccountForm& form, ActionList& actions) {
  const bool takes_keyboard = !a.reply_receiver.has_value();
  // Another form shows from the next frame, its fields emptied.
  auto switch_mode = [&actions](AccountPanelMode mode) { actions.push_back(action::AccountForm{mode}); };
  const AccountPanelMode mode = a.mode;
  bool submitted = false;
  ImGui::PushID("account-panel");
  if (mode == AccountPanelMode::SignInForm || mode == AccountPanelMode::CreateAccountForm) {
    bool in_sign_in = mode == AccountPanelMode::SignInForm;
    // The tabs carry the words of the submit buttons below them: their own ids keep a click on
    // a button from landing on the tab of the same name.
    a11y::begin_group(a11y::Role::Group, "Sign in or create account");
    bool to_sign_in = tab_button(ui, "sign-in-tab", "Sign in", in_sign_in).clicked;
    ImGui::SameLine(0, 6);
    bool to_create = tab_button(ui, "create-account-tab", "Create account", !in_sign_in).clicked;
    a11y::end_group();
    if (to_sign_in) switch_mode(AccountPanelMode::SignInForm);
    if (to_create) switch_mode(AccountPanelMode::CreateAccountForm);
    space(8);
    std::string_view name_label =
        mode == AccountPanelMode::SignInForm ? "Username or email" : "Username (2\u201316 characters)";
    plain(name_label);
    first_field("##username", name_label, form.username, takes_keyboard);
  }
  if (mode == AccountPanelMode::CreateAccountForm || mode == AccountPanelMode::ForgotPasswordForm) {
    plain("Email address");
    if (mode == AccountPanelMode::ForgotPasswordForm)
      submitted = first_field("##email", "Email address", form.email, takes_keyboard, true);
    else
      text_field("##email", "Email address", form.email);
  }
  if (mode == AccountPanelMode::VerifyEmailForm || mode == AccountPanelMode::NewPasswordForm) {
    plain("Enter the code sent to your email");
    submitted = first_field("##key", "Enter the code sent to your email", form.key, takes_keyboard,
                            mode == AccountPanelMode::VerifyEmailForm);
  }
  if (mode == AccountPanelMode::SignInForm || mode == AccountPanelMode::CreateAccountForm ||
      mode == AccountPanelMode::NewPasswordForm) {
    std::string_view pw_label = mode == AccountPanelMode::NewPasswordForm ? "New password" : "Password";
    plain(pw_label);
    submitted = text_field("##password", pw_label, form.password, true, true);
  }
  if (mode == AccountPanelMode::SignedInView) {
    // Readers are told the sign-in's outcome as it shows.
    const std::string name = a.launcher_account_name.value_or("");
    wrapped_text(name);
    a11y::record(a11y::Role::Notice, fmt::format("Signed in as {}", name));
    ImGui::Separator();
    if (a.discord_name) {
      plain(fmt::format("\nDiscord: @{}", *a.discord_name));
      if (toolkit_button("Unlink Discord"))
        start_account_request(actions, discord_request(DiscordButton::Unlink, form.discord_code));
    } else if (a.discord_link_pending) {
      plain("Approve in Discord, then paste the code here.");
      text_field("##discord-code", "Discord code", form.discord_code);
      if (toolkit_button("Finish linking", finish_linking_enabled(form.discord_code)))
        start_account_request(actions, discord_request(DiscordButton::Finish, form.discord_code));
      if (link(ui, "Start again"))
        start_account_request(actions, discord_request(DiscordButton::StartAgain, form.discord_code));
    } else {
      plain("Linking joins the Tollen Discord once. You can leave at any time.");
      if (toolkit_button("Link Discord"))
        start_account_request(actions, discord_request(DiscordButton::Link, form.discord_code));
    }
    ImGui::Separator();
  }
  space(8);
  if (toolkit_button(primary_label(mode)) || submitted) {
    ServiceCall call = primary_request(mode, {form.username, form.email, form.key, form.password});
    start_account_request(actions, std::move(call));
  }
  if (mode == AccountPanelMode::SignInForm && link(ui, "Forgot password?"))
    switch_mode(AccountPanelMode::ForgotPasswordForm);
  if ((mode == AccountPanelMode::VerifyEmailForm || mode == AccountPanelMode::ForgotPasswordForm ||
       mode == AccountPanelMode::NewPasswordForm) &&
      link(ui, "Back to sign in"))
    switch_mode(AccountPanelMode::SignInForm);
  ImGui::PopID();
}

}  // namespace

void account_dialog_panel(Ui& ui, const LauncherState& s, AccountForm& form, ActionList& actions) {
  const AccountPanelState& a = s.accounts.account_panel_state;
  // The message's line above the panel and the spinner's room below it are kept whether they
  // show or not, so that the dialog keeps its size and place as a request comes and goes.
  // The message is the outcome of a request: readers are told it as it shows; a failure is in
  // the error colour.
  // Without a message its line's room is kept at the dialog's foot, not as an empty band under
  // the title.
  const float message_top = ImGui::GetCursorPosY();
  const float line = ImGui::GetTextLineHeightWithSpacing();
  float kept_at_foot = 0;
  if (!a.account_message.empty()) {
    if (a.account_message_failed)
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_imgui(palette::ERROR)));
    wrapped_text(a.account_message);
    if (a.account_message_failed) ImGui::PopStyleColor();
    a11y::record(a11y::Role::Notice, a.account_message);
    if (ImGui::GetCursorPosY() < message_top + line)
      ImGui::Dummy(ImVec2(0, message_top + line - ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y));
    // A message of several lines stands clear of the form under it, as one of a line does.
    space(8);
  } else {
    kept_at_foot = line + 8;
  }
  bool in_flight = a.reply_receiver.has_value();
  ImGui::BeginDisabled(in_flight);
  account_panel(ui, a, form, actions);
  ImGui::EndDisabled();
  const float size = ImGui::GetFrameHeight();
  if (in_flight) {
    // Below the panel, at the toolkit's own size. Readers are told the dialog is busy, and hear it.
    spinner(ui, size, palette::MUTED);
    a11y::group_busy();
    a11y::record(a11y::Role::Notice, "Working");
  } else {
    ImGui::Dummy(ImVec2(size, size));
  }
  if (kept_at_foot > 0) ImGui::Dummy(ImVec2(0, kept_at_foot - ImGui::GetStyle().ItemSpacing.y));
}

}  // namespace loader::app::pages
