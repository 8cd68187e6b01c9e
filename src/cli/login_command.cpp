#include <fmt/format.h>

#include <cstdlib>

#include "auth/account.hpp"
#include "auth/microsoft.hpp"
#include "auth/services_chain.hpp"
#include "build_values/build_values.hpp"
#include "cli/account_commands.hpp"
#include "cli/output.hpp"
#include "core/text.hpp"
#include "store/data_home.hpp"
#include "store/settings.hpp"

namespace loader::cli {

auth::SignInEndpoints built_in_sign_in_endpoints() {
  return build_values::service_endpoints().sign_in;
}

AccountCommandContext default_account_context() {
  AccountCommandContext context;
  context.data_home = store::data_home();
  context.store = &platform::command_line_credential_store();
  context.endpoints = built_in_sign_in_endpoints();
  context.clock = auth::system_wait_clock(std::stop_token{});  // the command waits to its end
  return context;
}

CommandResult run_login(const AccountCommandContext& context) {
  auto client_id = auth::msa_client_id();
  if (!client_id) {
    const char* value = std::getenv("REVOVAVOVIV_MSA_CLIENT_ID");
    if (value == nullptr || core::trim_white_space(value).empty())
      return std::unexpected(
          "Sign-in is not set up: set REVOVAVOVIV_MSA_CLIENT_ID to your Azure application (client) ID.");
    return std::unexpected(fmt::format(
        "Sign-in is not set up: REVOVAVOVIV_MSA_CLIENT_ID is not an Azure application (client) ID ({}); "
        "one looks like 01234567-89ab-cdef-0123-456789abcdef.",
        value));
  }
  (void)store::load_settings(context.data_home);
  auth::SignInAgent agent(context.agent_options, std::stop_token{});  // a command runs to its end
  auto done = auth::sign_in_with_device_code(
      agent, context.endpoints, *client_id, *context.store, context.data_home, context.clock,
      [&](const auth::DeviceCode& code) {
        // The player needs the code now, not when the output buffer fills.
        write_out(context.out,
                  fmt::format("Open {} and enter the code: {}\n", core::terminal_safe(code.verification_uri),
                              core::terminal_safe(code.user_code)),
                  Flush::Yes);
      });
  if (!done) return std::unexpected(auth::sign_in_error_text(done.error()));
  if (done->store_warning) {
    write_out(context.err, core::terminal_safe(*done->store_warning) + "\n", Flush::Yes);
  }
  print(context.out, "Signed in as {}.\n", core::terminal_safe(done->login.name));
  return {};
}

CommandResult login_command(CommandArgs) {
  return run_login(default_account_context());
}

}  // namespace loader::cli
