// The session file handed to the game for an online start: the profile and its access
// token in sessions/<16 hex>.json, readable by the player alone.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "auth/services_chain.hpp"

namespace loader::game {

std::filesystem::path sessions_dir(const std::filesystem::path& home);

// The record the game reads from the session file.
struct GameSession {
  std::string access_token;
  std::string name;
  std::string user_type = "msa";
  std::string uuid;
  std::optional<std::string> xuid;
};
GameSession game_session_of(const auth::MinecraftLogin& login);

// {"access_token":..,"name":..,"user_type":"msa","uuid":..[,"xuid":..]}, compact.
std::string game_session_json(const GameSession& session);
inline std::string game_session_json(const auth::MinecraftLogin& login) {
  return game_session_json(game_session_of(login));
}

// Empties the sessions folder of files and writes a new session file; gives its path, or a
// sentence naming what failed, where, and why.
std::expected<std::filesystem::path, std::string> write_game_session(const std::filesystem::path& home,
                                                                     const auth::MinecraftLogin& login);

}  // namespace loader::game
