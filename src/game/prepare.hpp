// The full preparer run: the server file check, the prepare root, the preparer's JSON-line
// progress on standard output and its standard error, and one sentence when it fails.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <stop_token>

#include "core/progress.hpp"
#include "store/holder_file.hpp"

namespace loader::game {

inline constexpr std::string_view PREPARE_STOPPED = "Preparing the game was stopped.";

// Whether another window or command prepares the game now (its preparation turn is held); a
// turn that cannot be looked at is said by whoever takes it.
bool preparing_elsewhere(const std::filesystem::path& data_home);
// Waits while another window or command prepares the game, telling `notice` once
// (store::PREPARE_WAIT); false when `stop` ended the wait.
bool wait_for_preparation_elsewhere(const std::filesystem::path& data_home,
                                    const store::LockWaitNotice& notice, std::stop_token stop);

// One preparation at a time per data home: a run waits for one under way (told to `notice`),
// and the preparer holds the turn itself until it has ended, even past a launcher killed with
// SIGKILL; meanwhile no clean-up removes the version folder the preparer runs from. The
// preparer ends with the launcher (a signal it can catch) and with `stop`.
std::expected<void, std::string> prepare_game(const std::filesystem::path& data_home,
                                              const std::filesystem::path& bundle,
                                              const std::filesystem::path& game_files,
                                              const std::optional<std::filesystem::path>& java_home,
                                              const core::ProgressSink& sink,
                                              const store::LockWaitNotice& notice, std::stop_token stop);

// The sentence shown for a preparer's failure text (its "error" line or its standard error).
std::string classify_prepare_failure(std::string_view text);

// Reads the preparer's progress lines and keeps what they say. Lines come in as bytes without
// their line end; feed() returns false once reading must stop (a line that is not UTF-8).
class PrepareProgressReader {
 public:
  explicit PrepareProgressReader(const core::ProgressSink& sink) : sink_(sink) {}
  bool feed_line(std::string_view line);
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  const core::ProgressSink& sink_;
  std::string message_ = "Preparing game resources";
  std::optional<std::string> failure_;
};

}  // namespace loader::game
