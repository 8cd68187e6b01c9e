/*
 * Reads, saves and updates the play history, kept as one compact JSON object in the data home's
 * cache folder. Reading and saving both find the file through history_path, and describe_json maps
 * the three fields to their JSON keys. record_finished_session changes only the struct in memory,
 * so a caller saves it afterwards with save_history.
 */
#include "app/state/history.hpp"

#include <limits>
#include <system_error>

#include "core/atomic_file.hpp"
#include "platform/remove_tree.hpp"

namespace loader::app {

namespace {
// Far larger than any history the launcher writes.
constexpr std::uint64_t HISTORY_READ_LIMIT = 64 * 1024;
}  // namespace

void describe_json(core::json::RecordSpec<History>& spec) {
  spec.name("History")
      .field("seconds", &History::seconds)
      .field("sessions", &History::sessions)
      .field("last_played", &History::last_played);
}

std::filesystem::path history_path(const std::filesystem::path& data_home) {
  return data_home / "cache" / "history.json";
}

History read_history(const std::filesystem::path& data_home) {
  // The read is capped at HISTORY_READ_LIMIT. A failed read or a failed parse gives the default
  // History: zero seconds, zero sessions and no last_played.
  auto text = core::read_file(history_path(data_home), HISTORY_READ_LIMIT);
  if (!text) return {};
  auto history = core::json::read_json<History>(*text);
  return history ? *history : History{};
}

std::string history_json(const History& history) {
  // Numbers only: the compact dump cannot fail.
  return core::json::write_compact(history).value_or("{}");
}

void save_history(const std::filesystem::path& data_home, const History& history) {
  auto path = history_path(data_home);
  // If the cache folder cannot be made, the write is skipped and the caller is not told.
  if (!platform::make_folders(path.parent_path())) return;
  (void)core::write_file_atomic(path, history_json(history), {.turn = core::json_tmp_sibling(path)});
}

void record_finished_session(History& history, std::chrono::steady_clock::time_point started,
                             std::chrono::steady_clock::time_point now,
                             std::chrono::system_clock::time_point wall_now) {
  // Elapsed time never goes below zero: when now equals started, or is earlier, the game counts as
  // zero seconds.
  auto elapsed = now > started ? now - started : std::chrono::steady_clock::duration::zero();
  auto whole = std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  constexpr auto max_seconds = std::numeric_limits<std::uint64_t>::max();
  // The add saturates. With seconds at max-10 and 30 new seconds, 30 > 10, so seconds stays at the
  // maximum instead of wrapping to 19.
  history.seconds = whole > max_seconds - history.seconds ? max_seconds : history.seconds + whole;
  // sessions stops at the uint32 maximum rather than wrapping to zero.
  if (history.sessions < std::numeric_limits<std::uint32_t>::max()) ++history.sessions;
  auto since_epoch = wall_now.time_since_epoch();
  // A wall clock before the epoch cannot be stored as unsigned seconds, so last_played is cleared.
  if (since_epoch < since_epoch.zero())
    history.last_played.reset();
  else
    history.last_played =
        std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace loader::app
