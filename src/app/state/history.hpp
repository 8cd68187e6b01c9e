// The play history: total time played from the window, the number of finished games and
// when the last one ended, kept in cache/history.json as one compact JSON object.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace loader::app {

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

// Writes through history.json.tmp and a rename. Failures are ignored: the history in memory
// stays, and the next finished game writes it again in full.
void save_history(const std::filesystem::path& data_home, const History& history);

// Counts one finished game (also one that failed); the window then saves the history.
void record_finished_session(History& history, std::chrono::steady_clock::time_point started,
                             std::chrono::steady_clock::time_point now,
                             std::chrono::system_clock::time_point wall_now);

}  // namespace loader::app
