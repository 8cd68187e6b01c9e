#include "cli/dispatcher.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "cli/commands.hpp"
#include "core/text.hpp"

namespace loader::cli {

const std::string_view USAGE_TEXT =
    "Tollen launcher: prepares and starts the game\n"
    "\n"
    "Usage: bramblecots-loader [command]\n"
    "  (no command)                     open the window\n"
    "  status                           what the Play button would say\n"
    "  install [DIR]                    verify and install a game bundle (no DIR: the one that\n"
    "                                   shipped in the 'bundle' folder beside the program)\n"
    "  verify                           check the installed bundle, file by file\n"
    "  rollback                         go back to the previous version\n"
    "  prepare                          prepare the game from Vantide's game files\n"
    "  play [--wait] [--world NAME]     start the game on the realm (--wait: stay until it\n"
    "                                   closes; --world: a solo world, developer builds only)\n"
    "  realm                            ask the realm whether it is open and who is there\n"
    "  pack DIR --version V [--commit C] [--notes FILE] [--sign-key FILE]\n"
    "                                   write manifest.json (and manifest.sig) for a bundle folder\n"
    "                                   (--notes: a text file of what's new, one note per line)\n"
    "  update [--apply]                 look for a newer game version and fetch it for the next start\n"
    "                                   (--apply: make a fetched version the current one now)\n"
    "  keygen FILE                      make a signing key; prints the public key\n"
    "  worlds                           list worlds\n"
    "  name [NAME]                      show or set the offline name you play under\n"
    "  login                            sign in with a Microsoft account (needs REVOVAVOVIV_MSA_CLIENT_ID)\n"
    "  logout / whoami                  forget the account / show it\n"
    "  copy-log                         print the redacted log tail\n"
    "Environment: REVOVAVOVIV_HOME (data folder), REVOVAVOVIV_VANTIDE_FILES, REVOVAVOVIV_MSA_CLIENT_ID,\n"
    "REVOVAVOVIV_SERVER (developer builds: the server to test against)";

namespace {

struct Command {
  std::string_view word;
  CommandHandler handler;
};

// Every command word, compared exactly (whole argument, case-sensitive).
constexpr Command COMMANDS[] = {
    {"status", status_command},     {"install", install_command},     {"verify", verify_command},
    {"rollback", rollback_command}, {"prepare", prepare_command},     {"play", play_command},
    {"realm", realm_command},       {"pack", pack_command},           {"update", update_command},
    {"keygen", keygen_command},     {"worlds", worlds_command},       {"name", name_command},
    {"login", login_command},       {"logout", logout_command},       {"whoami", whoami_command},
    {"copy-log", copy_log_command}, {"live-sync", live_sync_command},
};

}  // namespace

std::optional<int> run_command(std::span<const std::string> args) {
  if (args.empty()) return std::nullopt;
  const std::string& word = args.front();
  if (word == "help" || word == "-h" || word == "--help") {
    std::fwrite(USAGE_TEXT.data(), 1, USAGE_TEXT.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
  }
  CommandResult result =
      std::unexpected(fmt::format("Unknown command '{}'. Try: bramblecots-loader help", word));
  for (const auto& command : COMMANDS) {
    if (command.word == word) {
      result = command.handler(args.subspan(1));
      break;
    }
  }
  std::fflush(stdout);
  if (result) return 0;
  fmt::print(stderr, "{}\n", core::terminal_safe(result.error()));
  std::fflush(stderr);
  return 1;
}

}  // namespace loader::cli
