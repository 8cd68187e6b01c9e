#include <fmt/format.h>

#include "auth/account.hpp"
#include "cli/account_commands.hpp"

namespace loader::cli {

CommandResult run_logout(const AccountCommandContext& context) {
  auto forgotten = auth::forget_account(*context.store, context.data_home);
  if (!forgotten) return std::unexpected(std::move(forgotten.error()));
  fmt::print(context.out, "Signed out.\n");
  if (forgotten->warning) {
    std::fflush(context.out);
    fmt::print(context.err, "{}\n", *forgotten->warning);
  }
  return {};
}

CommandResult logout_command(CommandArgs) {
  return run_logout(default_account_context());
}

}  // namespace loader::cli
