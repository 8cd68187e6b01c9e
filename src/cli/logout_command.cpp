#include <fmt/format.h>

#include "auth/account.hpp"
#include "cli/account_commands.hpp"

namespace loader::cli {

CommandResult run_logout(const AccountCommandContext& context) {
  if (auto forgotten = auth::forget_account(*context.store, context.data_home); !forgotten)
    return std::unexpected(std::move(forgotten.error()));
  fmt::print(context.out, "Signed out.\n");
  return {};
}

CommandResult logout_command(CommandArgs) {
  return run_logout(default_account_context());
}

}  // namespace loader::cli
