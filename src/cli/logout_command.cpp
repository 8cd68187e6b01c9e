#include <fmt/format.h>

#include "auth/account.hpp"
#include "cli/account_commands.hpp"
#include "cli/output.hpp"

namespace loader::cli {

CommandResult run_logout(const AccountCommandContext& context) {
  auto forgotten = auth::forget_account(*context.store, context.data_home);
  if (!forgotten) return std::unexpected(std::move(forgotten.error()));
  print(context.out, "Signed out.\n");
  if (forgotten->warning) {
    print(context.err, "{}\n", *forgotten->warning);
  }
  return {};
}

CommandResult logout_command(CommandArgs) {
  return run_logout(default_account_context());
}

}  // namespace loader::cli
