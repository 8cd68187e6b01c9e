// The command handlers. Each takes the arguments after its command word, prints its
// output on standard output, and returns success or a failure sentence (no line end)
// that the dispatcher prints on standard error.
#pragma once

#include <expected>
#include <span>
#include <string>

namespace loader::cli {

using CommandResult = std::expected<void, std::string>;
using CommandArgs = std::span<const std::string>;
using CommandHandler = CommandResult (*)(CommandArgs);

CommandResult status_command(CommandArgs args);
CommandResult install_command(CommandArgs args);
CommandResult verify_command(CommandArgs args);
CommandResult rollback_command(CommandArgs args);
CommandResult prepare_command(CommandArgs args);
CommandResult play_command(CommandArgs args);
CommandResult realm_command(CommandArgs args);
CommandResult pack_command(CommandArgs args);
CommandResult update_command(CommandArgs args);
CommandResult keygen_command(CommandArgs args);
CommandResult worlds_command(CommandArgs args);
CommandResult name_command(CommandArgs args);
CommandResult login_command(CommandArgs args);
CommandResult logout_command(CommandArgs args);
CommandResult whoami_command(CommandArgs args);
CommandResult copy_log_command(CommandArgs args);
CommandResult live_sync_command(CommandArgs args);

}  // namespace loader::cli
