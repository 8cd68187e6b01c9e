// login, logout and whoami with everything they touch handed in, so tests can run them
// against loopback services, an in-memory credential store and a fake clock. The command
// handlers fill this with the program's built-in values.
#pragma once

#include <cstdio>
#include <filesystem>

#include "auth/endpoints.hpp"
#include "auth/microsoft.hpp"
#include "auth/transport.hpp"
#include "cli/commands.hpp"
#include "platform/credential_store.hpp"

namespace loader::cli {

struct AccountCommandContext {
  std::filesystem::path data_home;
  platform::CredentialStore* store = nullptr;
  auth::SignInEndpoints endpoints;
  auth::SignInAgentOptions agent_options;
  auth::DeviceWaitClock clock;
  std::FILE* out = stdout;
  std::FILE* err = stderr;  // warnings that do not fail the command
};

// The build's sign-in hosts.
auth::SignInEndpoints built_in_sign_in_endpoints();
// The data home, the system credential store, the build's hosts and the real clock.
AccountCommandContext default_account_context();

CommandResult run_login(const AccountCommandContext& context);
CommandResult run_logout(const AccountCommandContext& context);
CommandResult run_whoami(const AccountCommandContext& context);

}  // namespace loader::cli
