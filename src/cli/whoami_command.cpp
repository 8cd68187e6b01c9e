#include <fmt/format.h>

#include "auth/account.hpp"
#include "cli/account_commands.hpp"
#include "cli/output.hpp"
#include "core/text.hpp"
#include "store/data_home.hpp"
#include "store/settings.hpp"

namespace loader::cli {

CommandResult run_whoami(const AccountCommandContext& context) {
  // Reading the settings also creates the data home's folders and sets aside a damaged file.
  (void)store::load_settings(context.data_home);
  auto stored = auth::stored_account(*context.store, context.data_home);
  if (!stored) {
    using Kind = platform::CredentialError::Kind;
    return std::unexpected(fmt::format(
        "Could not tell whether you are signed in: the system credential store {} ({}).",
        stored.error().kind == Kind::Unavailable ? "could not be reached" : "failed", stored.error().text));
  }
  const auto& account = *stored;
  if (!account)
    print(context.out, "Not signed in.\n");
  else
    print(context.out, "{} ({})\n", core::terminal_safe(account->name), core::terminal_safe(account->uuid));
  return {};
}

CommandResult whoami_command(CommandArgs) {
  return run_whoami(default_account_context());
}

}  // namespace loader::cli
