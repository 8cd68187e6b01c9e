#include "game/play_history.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace loader::game {
namespace {

using namespace std::chrono_literals;
using loader::testing::read_text;
using loader::testing::TempDir;
using loader::testing::write_text;
using Clock = std::chrono::steady_clock;

const auto WALL = std::chrono::system_clock::time_point{} + 1'700'000'123s;

TEST(PlayHistory, AFinishedGameIsCountedInTheFileAsCompactJson) {
  TempDir home;
  const FinishedGame game = finished_game(Clock::time_point{}, Clock::time_point{} + 59900ms, WALL);
  EXPECT_EQ(game.seconds, 59u) << "whole seconds, fractions dropped";
  auto saved = save_finished_games(home.path(), std::array{game});  // no cache folder yet: it is made
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (History{59, 1, 1'700'000'123}));
  EXPECT_EQ(read_text(home / "cache/history.json"),
            R"({"seconds":59,"sessions":1,"last_played":1700000123})");
  EXPECT_EQ(read_history(home.path()), *saved);
  EXPECT_FALSE(std::filesystem::exists(home / "cache/history.json.tmp"));

  // Counted in what the file holds: a damaged file counts as the zero history and is replaced.
  write_text(home / "cache/history.json", "damaged");
  EXPECT_EQ(save_finished_games(home.path(), std::array{game}), (History{59, 1, 1'700'000'123}));
  // The monotonic clock going backwards counts nothing; a wall clock before 1970 writes null.
  const FinishedGame odd = finished_game(Clock::time_point{} + 10s, Clock::time_point{},
                                         std::chrono::system_clock::time_point{} - 5s);
  EXPECT_EQ(save_finished_games(home.path(), std::array{odd}), (History{59, 2, std::nullopt}));
  EXPECT_EQ(read_text(home / "cache/history.json"), R"({"seconds":59,"sessions":2,"last_played":null})");

  History full{UINT64_MAX - 1, UINT32_MAX, std::nullopt};
  add_finished_game(full, {10, 5});
  EXPECT_EQ(full, (History{UINT64_MAX, UINT32_MAX, 5}));
}

TEST(PlayHistory, UnreadableFilesGiveTheZeroHistoryAndAreLeftAlone) {
  for (std::string bad :
       {"", "not json", R"({"seconds":-1,"sessions":0,"last_played":null})",
        R"({"seconds":1,"sessions":1,"sessions":2,"last_played":null})", "{\"seconds\":\xff}"}) {
    TempDir home;
    write_text(home / "cache/history.json", bad);
    EXPECT_EQ(read_history(home.path()), History{}) << bad;
    EXPECT_EQ(read_text(home / "cache/history.json"), bad);
  }
  TempDir missing;
  EXPECT_EQ(read_history(missing.path()), History{});
  // Where the folder cannot be, nothing is written and nothing is lost.
  TempDir blocked;
  write_text(blocked / "cache", "a file where the folder should be");
  EXPECT_FALSE(save_finished_games(blocked.path(), std::array{FinishedGame{5, 1}}));
  EXPECT_EQ(read_text(blocked / "cache"), "a file where the folder should be");
}

// The window and the command line count their games in one file: writers at the same time take
// turns, and none undoes a game another counted.
TEST(PlayHistory, WritersAtTheSameTimeLoseNoGame) {
  TempDir home;
  constexpr int WRITERS = 4, GAMES = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w)
    writers.emplace_back([&home] {
      for (int g = 0; g < GAMES; ++g)
        ASSERT_TRUE(save_finished_games(home.path(), std::array{FinishedGame{2, 7}}));
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(read_history(home.path()), (History{2 * WRITERS * GAMES, WRITERS * GAMES, 7}));
}

}  // namespace
}  // namespace loader::game
