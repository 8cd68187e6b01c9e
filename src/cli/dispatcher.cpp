#include "cli/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "core/text.hpp"
#include "store/data_home.hpp"
#include "store/trust.hpp"

namespace loader::cli {

const std::string USAGE_TEXT = fmt::format(
    "Tollen launcher: prepares and starts the game\n"
    "\n"
    "Usage: {} [command]\n"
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
    "REVOVAVOVIV_SERVER (developer builds: the server to test against)",
    PROGRAM_NAME);

namespace {

// Commands that read the game's state or change it make the data home's folders first (loading
// the settings does); one that cannot be made is their failure, named, rather than a state read
// from nowhere or a bare "Not a directory" later on. Every command that reads or writes anything
// in the data home first makes sure no other user can change it.
enum class Home { Needed, Used, NotUsed };

struct Command {
  std::string_view word;
  CommandHandler handler;
  Home home = Home::Needed;
};

// Every command word, compared exactly (whole argument, case-sensitive).
constexpr Command COMMANDS[] = {
    {"status", status_command},
    {"install", install_command},
    {"verify", verify_command},
    {"rollback", rollback_command},
    {"prepare", prepare_command},
    {"play", play_command},
    {"realm", realm_command, Home::Used},
    {"pack", pack_command, Home::NotUsed},
    {"update", update_command},
    {"keygen", keygen_command, Home::NotUsed},
    {"worlds", worlds_command},
    {"name", name_command},
    {"login", login_command, Home::Used},
    {"logout", logout_command, Home::Used},
    {"whoami", whoami_command, Home::Used},
    // Prints what log there is; it fails only for a data home another user can change.
    {"copy-log", copy_log_command, Home::Used},
    {"live-sync", live_sync_command},
};

bool is_help_option(std::string_view arg) {
  return arg == "-h" || arg == "--help";
}

const Command* find_command(std::string_view word) {
  for (const auto& command : COMMANDS)
    if (command.word == word) return &command;
  return nullptr;
}

CommandResult run_found(const Command* command, std::string_view word, CommandArgs args) {
  // A command asked for help does nothing else: `keygen --help` must not write a key to "--help".
  if (word == "help" || is_help_option(word) || (command && std::ranges::any_of(args, is_help_option))) {
    write_out(stdout, USAGE_TEXT + "\n");
    return {};
  }
  if (!command) return std::unexpected(fmt::format("Unknown command '{}'. Try: {} help", word, PROGRAM_NAME));
  // The command's looks below the data home go on from the home its check walked to, not from
  // the root again: one walk a command.
  std::optional<platform::HeldWalk> held;
  if (command->home != Home::NotUsed) {
    const auto home = store::data_home();
    auto trusted = store::trust_data_home(home);
    if (!trusted) return std::unexpected(trusted.error());
    if (*trusted) held.emplace(home, std::move(**trusted));
    if (command->home == Home::Needed) {
      // A stray entry where one of the data folders goes stops only what needs that folder; a
      // data home that cannot be a folder at all stops every command.
      std::error_code ec;
      auto made = store::ensure_data_dirs(home);
      if (!held) {
        // Made just now in a folder others may add to (/tmp): it must still be the one made here.
        auto again = store::trust_data_home(home);
        if (!again) return std::unexpected(again.error());
        if (*again) held.emplace(home, std::move(**again));
      }
      if (!made && !std::filesystem::is_directory(home, ec)) return std::unexpected(made.error().message());
    }
  }
  return command->handler(args);
}

}  // namespace

std::optional<int> run_command(std::span<const std::string> args) {
  if (args.empty()) return std::nullopt;
  const std::string& word = args.front();
  CommandResult result = run_found(find_command(word), word, args.subspan(1));
  // Output that could not be written fails the command, as it does the standard tools; a reader
  // that went away early (`| head`) wanted no more of it, which is no failure worth a word.
  const std::error_code unwritten = finish_output();
  if (result && unwritten && unwritten != std::errc::broken_pipe)
    result = std::unexpected(output_failure(unwritten));
  if (result) return 0;
  write_out(stderr, core::terminal_safe(result.error()) + "\n", Flush::Yes);
  return 1;
}

}  // namespace loader::cli
