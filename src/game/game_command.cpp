/*
 * Builds the game client's command for one start: its program, arguments, environment to set and
 * to remove, and working folder. The account key selects the character hand-off files. The
 * credential-store overload derives that key and then defers to the key overload, which does the
 * work. The skin comes from the selected character's portrait beside its request file, else from
 * the wardrobe, and the cape from the wardrobe. Nothing is written, and any part that cannot be
 * read is simply left out.
 */
#include "game/game_command.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "character-core/record.hpp"
#include "characters/roster.hpp"
#include "core/atomic_file.hpp"
#include "game/realm.hpp"
#include "game/worlds.hpp"
#include "platform/paths.hpp"
#include "platform/program_names.hpp"
#include "platform/trust.hpp"
#include "wardrobe/capes.hpp"
#include "wardrobe/skins.hpp"

namespace loader::game {

namespace {

// Variables the launcher's own environment must never pass on: the session reaches the
// game only through --session-file, and the wardrobe's values are set afresh.
const std::vector<std::string> ENV_REMOVE{
    "VANTIDE_SHADER_PACK",      "VANTIDE_OFFLINE_SKIN", "VANTIDE_OFFLINE_SKIN_MODEL", "VANTIDE_OFFLINE_CAPE",
    "VANTIDE_ACCOUNT_SESSIONS", "VANTIDE_SESSION_FILE", "VANTIDE_LAUNCHER_EXE",       "VANTIDE_LAUNCHER_HOME",
};

// The server text the game is given: the host alone on the default port.
std::optional<std::string> server_text(const LaunchTarget& target) {
  // Only a server target gives text; a world or nothing gives none, so no multiplayer quick play
  // or server lock follows.
  const auto* server = std::get_if<LaunchServer>(&target);
  if (!server) return std::nullopt;
  auto address = parse_server_address(server->address);
  if (!address) return std::nullopt;
  // For example, port 25565 yields the bare host, while port 25566 yields "host:25566".
  if (address->port == 25565) return address->host;
  return fmt::format("{}:{}", address->host, address->port);
}

bool is_plain_entry(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow links, so a link, even to a file, counts as not plain, and a missing
  // path fails too.
  return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

// The fourth line of a request file (lines end at "\n" or "\r\n").
std::optional<std::string> fourth_line(const std::filesystem::path& request) {
  // A request is a few short lines; the cap only keeps a runaway file out of memory.
  auto text = core::read_file_prefix(request, 1 << 20);
  if (!text) return std::nullopt;
  // For "a\nb\nc\nrecord\r\n", three cuts leave "record\r\n", and the trailing "\r" is then
  // dropped. Fewer than three newlines, or nothing after the third, gives none.
  std::string_view rest = *text;
  for (int i = 0; i < 3; ++i) {
    auto nl = rest.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(nl + 1);
  }
  if (rest.empty()) return std::nullopt;
  // When no newline follows, find gives npos and substr takes the rest, so a last line without an
  // ending still counts.
  std::string line(rest.substr(0, rest.find('\n')));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The player's own home folder for the game: the inherited HOME when it is a folder of the
// player's that passes the trust rule on its whole way (a link of another user's to it would let
// her move it), else the password database's (`su` without `-` leaves another user's HOME behind,
// and the game would keep its files and read its settings there). None: HOME is left as it is.
std::optional<std::string> players_home() {
  const char* inherited = std::getenv("HOME");
  if (inherited != nullptr && inherited[0] == '/')
    if (auto walked = platform::open_trusted(inherited); walked && walked->complete) {
      struct stat st {};
      // The fstat is on the descriptor the walk opened, so what is checked is the folder walked
      // to. Returning none here keeps the inherited HOME.
      if (::fstat(walked->fd.get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        return std::nullopt;
    }
  auto user = platform::password_entry(::geteuid());
  // A missing entry or empty home also leaves HOME as it is, rather than setting it empty.
  if (!user || user->home.empty()) return std::nullopt;
  return user->home.string();
}

}  // namespace

std::optional<SkinChoice> character_skin(const std::filesystem::path& request) {
  auto portrait = request;
  // For example, "x.request" gives "x.png". Both entries must be plain, or no character skin is
  // chosen at all.
  portrait.replace_extension("png");
  if (!is_plain_entry(request) || !is_plain_entry(portrait)) return std::nullopt;
  std::string model = "classic";
  if (auto line = fourth_line(request)) {
    auto record = character_core::read_character_record(*line);
    // Only an arms value of 1 gives "slim"; any other value, or an unreadable line or record,
    // keeps "classic".
    if (record && character_core::look_arms(character_core::record_look_code(*record)) == 1) model = "slim";
  }
  return SkinChoice{portrait, model};
}

std::optional<SkinChoice> wardrobe_skin(const std::filesystem::path& home) {
  auto library = wardrobe::load_skin_library(home);
  if (!library || !library->selected) return std::nullopt;
  for (const auto& skin : library->skins) {
    if (skin.id != *library->selected) continue;
    auto path = wardrobe::skin_path(home, skin.id);
    // A selected entry whose path or picture fails ends the search with none; other entries are
    // not tried.
    if (!path || !wardrobe::load_skin(home, skin.id)) return std::nullopt;
    return SkinChoice{*path, skin.model == wardrobe::SkinModel::Slim ? "slim" : "classic"};
  }
  // The selected id names no entry in the library.
  return std::nullopt;
}

std::optional<std::filesystem::path> wardrobe_cape(const std::filesystem::path& home) {
  auto library = wardrobe::load_cape_library(home);
  if (!library || !library->selected) return std::nullopt;
  for (const auto& cape : library->capes) {
    if (cape.id != *library->selected) continue;
    auto path = wardrobe::cape_path(home, cape.id);
    if (!path || !wardrobe::load_cape(home, cape.id)) return std::nullopt;
    return *path;
  }
  return std::nullopt;
}

GameCommand build_game_command(const std::filesystem::path& home, const std::filesystem::path& program_folder,
                               const store::Settings& settings,
                               const std::optional<std::filesystem::path>& session_file,
                               const LaunchTarget& target, platform::CredentialStore* credentials) {
  // A null store means the system's credential store.
  const std::string key = characters::account_key(
      credentials ? *credentials : platform::system_credential_store(), home, settings);
  return build_game_command(home, program_folder, settings, session_file, target, key);
}

GameCommand build_game_command(const std::filesystem::path& home, const std::filesystem::path& program_folder,
                               const store::Settings& settings,
                               const std::optional<std::filesystem::path>& session_file,
                               const LaunchTarget& target, std::string_view key) {
  GameCommand command;
  command.program = program_folder / platform::GAME_CLIENT_PROGRAM;
  command.current_dir = game_dir(home);
  // The logs folder is passed both as --home and as VANTIDE_HOME.
  const std::string logs = (home / "logs").string();

  auto& args = command.args;
  args = {"--resources",
          (home / "prepared" / GAME_VERSION).string(),
          "--game-dir",
          game_dir(home).string(),
          "--home",
          logs,
          "--width",
          std::to_string(settings.window_width),
          "--height",
          std::to_string(settings.window_height),
          "--render-distance",
          std::to_string(settings.render_distance)};
  if (settings.fullscreen) args.push_back("--fullscreen");
  const auto server = server_text(target);
  // With a session file, --developer-single-player and --name are left out. Without one, the name
  // is passed only when it is valid.
  if (session_file) {
    args.push_back("--session-file");
    args.push_back(session_file->string());
  } else {
    if (!server) args.push_back("--developer-single-player");
    if (settings.player_name && store::is_valid_player_name(*settings.player_name)) {
      args.push_back("--name");
      args.push_back(*settings.player_name);
    }
  }
  // A target holds one alternative, so at most one quick-play option is added.
  if (const auto* world = std::get_if<LaunchWorld>(&target); world && is_world_folder_name(world->name)) {
    args.push_back("--quickPlaySingleplayer");
    args.push_back(world->name);
  }
  if (server) {
    args.push_back("--quickPlayMultiplayer");
    args.push_back(*server);
  }

  auto& env = command.env;
  env.emplace_back("VANTIDE_HOME", logs);
  env.emplace_back("VANTIDE_MOD_OWNS_TITLE", "1");
  env.emplace_back("VANTIDE_MENU_STYLE", "vanilla");
  const auto request = characters::request_file_path(home, key);
  env.emplace_back("TOLLEN_CHARACTER_HOME", characters::bridge_dir(home, key).string());
  env.emplace_back("TOLLEN_CHARACTER_RETIRE", characters::retire_file_path(home, key).string());
  env.emplace_back("TOLLEN_CHARACTER_REQUEST", request.string());
  env.emplace_back("VANTIDE_TELEMETRY_URL", "off");
  // HOME is set only when players_home finds the inherited one unfit.
  if (auto own = players_home()) env.emplace_back("HOME", std::move(*own));
  auto skin = character_skin(request);
  // The character's portrait wins over the wardrobe's skin.
  if (!skin) skin = wardrobe_skin(home);
  if (skin) {
    env.emplace_back("VANTIDE_OFFLINE_SKIN", skin->png.string());
    env.emplace_back("VANTIDE_OFFLINE_SKIN_MODEL", skin->model);
  }
  if (auto cape = wardrobe_cape(home)) env.emplace_back("VANTIDE_OFFLINE_CAPE", cape->string());
  if (server) env.emplace_back("VANTIDE_ONLY_SERVER", *server);
  // The removals come before the sets, so the wardrobe variables listed here are cleared from the
  // inherited environment and then set afresh only when chosen above.
  command.env_remove = ENV_REMOVE;
  return command;
}

}  // namespace loader::game
