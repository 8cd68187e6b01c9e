#include <fmt/format.h>

#include "build_values/build_values.hpp"
#include "cli/game_commands.hpp"
#include "cli/output.hpp"
#include "core/text.hpp"
#include "store/data_home.hpp"

namespace loader::cli {

game::RealmEndpoints built_in_realm_endpoints() {
  auto built = build_values::service_endpoints();
  return {std::move(built.realm_primary), std::move(built.realm_alternate)};
}

CommandResult run_realm(const RealmCommandContext& context) {
  auto address = game::realm_address(context.data_home, context.endpoints);
  if (!address) return std::unexpected("This build has no realm.");
  auto answer = game::query_realm_with_failover(*address, game::alternate_route(*address, context.endpoints),
                                                context.limits);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(answer->ping.elapsed).count();
  print(context.out, "{}: open, {} of {} playing, answered in {} ms\n", core::terminal_safe(answer->address),
        answer->ping.online, answer->ping.max, ms);
  // A realm's description may hold a second line.
  if (!answer->ping.description.empty())
    print(context.out, "{}\n", core::terminal_safe(answer->ping.description, core::LineBreaks::Keep));
  return {};
}

CommandResult realm_command(CommandArgs) {
  RealmCommandContext context;
  context.data_home = store::data_home();
  context.endpoints = built_in_realm_endpoints();
  return run_realm(context);
}

}  // namespace loader::cli
