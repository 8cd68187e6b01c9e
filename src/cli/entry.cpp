#include "cli/entry.hpp"

#include <cstdio>

#include "cli/dispatcher.hpp"
#include "cli/output.hpp"
#include "core/process_flags.hpp"
#include "core/version.hpp"
#include "update/self_replace.hpp"

namespace loader::cli {

std::optional<std::uint32_t> parse_process_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  auto value = core::parse_u64_digits(text);
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

EntryPlan plan_entry(std::vector<std::string> args) {
  EntryPlan plan;
  if (!args.empty() && args.front() == "--live-managed") {
    plan.self_update_allowed = false;
    args.erase(args.begin());
    if (!args.empty() && args.front() == "--background") {
      plan.start_in_background = true;
      args.erase(args.begin());
    }
  } else if (!args.empty() && args.front() == "--replace-launcher") {
    std::optional<std::uint32_t> pid;
    if (args.size() >= 2) pid = parse_process_id(args[1]);
    if (!pid || args.size() < 3) {
      plan.road = EntryPlan::Road::BadArguments;
      return plan;
    }
    plan.road = EntryPlan::Road::ReplaceLauncher;
    plan.old_pid = *pid;
    plan.old_path = args[2];
    plan.background = args.size() >= 4 && args[3] == "--background";
    return plan;
  }
  plan.args = std::move(args);
  return plan;
}

std::optional<int> run_entry(std::vector<std::string> args) {
  EntryPlan plan = plan_entry(std::move(args));
  switch (plan.road) {
    case EntryPlan::Road::BadArguments:
      return 1;
    case EntryPlan::Road::ReplaceLauncher:
      // Nothing is printed on this road: the process has no console to print to.
      return update::replace_launcher(plan.old_pid, plan.old_path, plan.background) ? 0 : 1;
    case EntryPlan::Road::Command:
      break;
  }
  core::check_launcher_on_sync = plan.self_update_allowed;
  core::started_in_background = plan.start_in_background;
  return run_command(plan.args);
}

void print_usage() {
  write_out(stdout, USAGE_TEXT + "\n");
  (void)finish_output();
}

}  // namespace loader::cli
