#include "platform/child_process.hpp"

#include "platform/process.hpp"

namespace loader::platform {

namespace {
ProcessCommand command_for(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& set_env) {
  ProcessCommand command;
  command.program = program;
  command.args = args;
  command.env_set = set_env;
  return command;
}
}  // namespace

std::expected<void, std::error_code> start_detached(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& set_env) {
  ProcessCommand command = command_for(program, args, set_env);
  command.own_session = true;
  command.std_in = StreamMode::Null;
  auto child = spawn_process(command);
  if (!child) return std::unexpected(child.error());
  child->leave();
  return {};
}

std::expected<int, std::error_code> run_and_wait(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& set_env) {
  auto child = spawn_process(command_for(program, args, set_env));
  if (!child) return std::unexpected(child.error());
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  if (status->code) return *status->code;
  return 128 + status->signal;
}

}  // namespace loader::platform
