// The play history: total time played, the number of finished games and when the last one
// ended, kept in cache/history.json as one compact JSON object. Only the window counts games (the
// command line's are not counted); each writer adds its games to what the file holds then.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "core/json.hpp"

namespace loader::game {

struct History {
  std::uint64_t seconds = 0;
  std::uint32_t sessions = 0;
  std::optional<std::uint64_t> last_played;  // Unix seconds of the last game's end
  friend bool operator==(const History&, const History&) = default;
};
void describe_json(core::json::RecordSpec<History>& spec);

std::filesystem::path history_path(const std::filesystem::path& data_home);

// A missing, unreadable or damaged file gives the zero history; the file is left as it is.
History read_history(const std::filesystem::path& data_home);

// {"seconds":..,"sessions":..,"last_played":..|null}
std::string history_json(const History& history);

// One finished game (also one that failed): how long it ran, in whole seconds (fractions
// dropped; none when the clock ran backwards), and when it ended, in Unix seconds (none for a
// system clock before 1970).
struct FinishedGame {
  std::uint64_t seconds = 0;
  std::optional<std::uint64_t> ended;
};
FinishedGame finished_game(std::chrono::steady_clock::time_point started,
                           std::chrono::steady_clock::time_point now,
                           std::chrono::system_clock::time_point wall_now);

// Counts the game in `history`: its time and one session (both saturating), and its end.
void add_finished_game(History& history, const FinishedGame& game);

// Counts the games in the file: what it holds now (the zero history when it is missing or
// damaged) plus `games`, written through a temporary sibling and a rename while holding the
// file's turn, so that writers (windows open at once) never undo one another's games.
// The history as written; on a failure the file is left as it was.
std::expected<History, std::error_code> save_finished_games(const std::filesystem::path& data_home,
                                                            std::span<const FinishedGame> games);

}  // namespace loader::game
