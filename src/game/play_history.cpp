/*
 * Keeps the play history in a small JSON file under the data home's cache folder, reading it,
 * adding finished games to it and writing it back. Text that cannot be read or parsed always falls
 * back to the zero history instead of an error. save_finished_games rereads the file inside
 * core::update_file_atomic's callback and adds each game there with add_finished_game. The caller
 * gets back the same History the callback serialized.
 */
#include "game/play_history.hpp"

#include <limits>
#include <system_error>

#include "core/atomic_file.hpp"
#include "platform/remove_tree.hpp"

namespace loader::game {

namespace {
// Far larger than any history the launcher writes.
constexpr std::uint64_t HISTORY_READ_LIMIT = 64 * 1024;

History history_of(std::string_view text) {
  auto history = core::json::read_json<History>(text);
  return history ? *history : History{};
}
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
  auto text = core::read_file(history_path(data_home), HISTORY_READ_LIMIT);
  if (!text) return {};
  return history_of(*text);
}

std::string history_json(const History& history) {
  // Numbers only: the compact dump cannot fail.
  return core::json::write_compact(history).value_or("{}");
}

FinishedGame finished_game(std::chrono::steady_clock::time_point started,
                           std::chrono::steady_clock::time_point now,
                           std::chrono::system_clock::time_point wall_now) {
  FinishedGame game;
  // A `now` earlier than `started` counts as zero time, so a negative duration never reaches the
  // unsigned cast below.
  auto elapsed = now > started ? now - started : std::chrono::steady_clock::duration::zero();
  game.seconds = std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  auto since_epoch = wall_now.time_since_epoch();
  // A wall clock before 1970 leaves `ended` empty, so a negative count is never cast to unsigned.
  if (since_epoch >= since_epoch.zero())
    game.ended = std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  return game;
}

void add_finished_game(History& history, const FinishedGame& game) {
  constexpr auto max_seconds = std::numeric_limits<std::uint64_t>::max();
  // The room left is compared before adding, so the sum cannot wrap. With seconds at max - 5 and a
  // 10-second game, 10 > 5 gives max.
  history.seconds =
      game.seconds > max_seconds - history.seconds ? max_seconds : history.seconds + game.seconds;
  if (history.sessions < std::numeric_limits<std::uint32_t>::max()) ++history.sessions;
  // This is a plain assignment, so a game with no end time also clears last_played.
  history.last_played = game.ended;
}

std::expected<History, std::error_code> save_finished_games(const std::filesystem::path& data_home,
                                                            std::span<const FinishedGame> games) {
  const auto path = history_path(data_home);
  if (auto made = platform::make_folders(path.parent_path()); !made) return std::unexpected(made.error());
  // Filled by the callback, so what is returned is exactly what was written.
  History written;
  auto saved = core::update_file_atomic(
      path, HISTORY_READ_LIMIT,
      [&](const std::optional<std::string>& current) -> std::expected<std::string, std::error_code> {
        // Without `current` the count starts from the zero history, as it does for damaged text.
        written = current ? history_of(*current) : History{};
        for (const FinishedGame& game : games) add_finished_game(written, game);
        return history_json(written);
      },
      {.turn = core::json_tmp_sibling(path)});
  if (!saved) return std::unexpected(saved.error());
  return written;
}

}  // namespace loader::game
