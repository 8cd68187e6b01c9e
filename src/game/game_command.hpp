// The game client's command line and environment for one start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "game/vantide.hpp"
#include "platform/credential_store.hpp"
#include "store/settings.hpp"

namespace loader::game {

// What the game opens at once: its title screen, a solo world (folder name) or a server.
struct LaunchNothing {
  friend bool operator==(const LaunchNothing&, const LaunchNothing&) = default;
};
struct LaunchWorld {
  std::string name;
  friend bool operator==(const LaunchWorld&, const LaunchWorld&) = default;
};
struct LaunchServer {
  std::string address;
  friend bool operator==(const LaunchServer&, const LaunchServer&) = default;
};
using LaunchTarget = std::variant<LaunchNothing, LaunchWorld, LaunchServer>;

struct GameCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set, in order, after the removals
  std::vector<std::string> env_remove;
  std::filesystem::path current_dir;
};

struct SkinChoice {
  std::filesystem::path png;
  std::string model;  // "classic" or "slim"
};

// The selected character's portrait beside its request file, with the arm model of the
// character record on the request's fourth line ("classic" when it cannot be read).
std::optional<SkinChoice> character_skin(const std::filesystem::path& request);
// The wardrobe's selected skin or cape, when its library entry and picture are sound.
std::optional<SkinChoice> wardrobe_skin(const std::filesystem::path& home);
std::optional<std::filesystem::path> wardrobe_cape(const std::filesystem::path& home);

// Reads the wardrobe and the character hand-off files, changes nothing and cannot fail:
// whatever cannot be read is left out of the command. `account_key` names the character
// hand-off files.
GameCommand build_game_command(const std::filesystem::path& home, const std::filesystem::path& program_folder,
                               const store::Settings& settings,
                               const std::optional<std::filesystem::path>& session_file,
                               const LaunchTarget& target, std::string_view account_key);
// As above, with the key of the account stored in `credentials` (null: the system's store).
GameCommand build_game_command(const std::filesystem::path& home, const std::filesystem::path& program_folder,
                               const store::Settings& settings,
                               const std::optional<std::filesystem::path>& session_file,
                               const LaunchTarget& target, platform::CredentialStore* credentials = nullptr);

}  // namespace loader::game
