// A stand-in for everything the window's logic does outside itself: a clock the test moves,
// threads that are only recorded (the test runs them when it wants), an in-memory credential
// store, and a record of repaints, window commands, started programs and uploads.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/effects.hpp"
#include "app/state/launcher_state.hpp"
#include "store/settings.hpp"

namespace loader::app::testing {

struct FakeTexture : WindowTexture {
  std::vector<std::uint8_t> rgba;
};

// A game whose polls the test scripts: running until `result` is set.
struct FakeGame final : RunningGame {
  std::shared_ptr<std::optional<game::GamePoll>> result = std::make_shared<std::optional<game::GamePoll>>();
  game::GamePoll poll() override { return result->value_or(game::GamePoll{}); }
};

class FakeEffects final : public WindowEffects {
 public:
  Clock::time_point clock = Clock::time_point{} + std::chrono::hours(1);
  std::chrono::system_clock::time_point wall =
      std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000);
  std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
  // The jobs started, each with the token of `stop_jobs`.
  std::vector<std::function<void()>> threads;
  std::stop_source stop_jobs;
  bool refuse_threads = false;
  std::shared_ptr<platform::MemoryCredentialStore> store =
      std::make_shared<platform::MemoryCredentialStore>();
  bool minimised = false;
  bool focused = true;
  int minimise_calls = 0;
  int close_calls = 0;
  int restore_calls = 0;
  // The games started, with their commands; a set `game_error` refuses the start.
  std::vector<game::GameCommand> game_commands;
  std::optional<std::string> game_error;
  std::shared_ptr<std::optional<game::GamePoll>> last_game_result;
  std::expected<std::filesystem::path, std::string> own_path =
      std::filesystem::path("/opt/loader/revovavoviv-loader");
  struct Started {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
  };
  std::vector<Started> started;
  std::optional<std::string> start_error;
  int uploads = 0;

  Clock::time_point now() override { return clock; }
  std::chrono::system_clock::time_point wall_now() override { return wall; }
  // Runs on every repaint request, from the requesting thread (set it before the job runs).
  std::shared_ptr<std::function<void()>> repaint_hook = std::make_shared<std::function<void()>>();
  RepaintHandle repaint_handle() override {
    return [count = repaints, hook = repaint_hook] {
      ++*count;
      if (*hook) (*hook)();
    };
  }
  bool start_job(std::function<void(std::stop_token)> body) override {
    if (refuse_threads) return false;
    threads.push_back([body = std::move(body), stop = stop_jobs.get_token()] { body(stop); });
    return true;
  }
  // Another store in place of the in-memory one (a keyring that holds its answers).
  std::shared_ptr<platform::CredentialStore> credentials_override;
  std::shared_ptr<platform::CredentialStore> credentials() override {
    if (credentials_override) return credentials_override;
    return store;
  }
  bool window_minimised() override { return minimised; }
  bool window_focused() override { return focused; }
  void minimise_window() override { ++minimise_calls; }
  void close_window() override { ++close_calls; }
  void restore_and_focus_window() override { ++restore_calls; }
  std::expected<std::unique_ptr<RunningGame>, std::string> start_game(
      const std::filesystem::path&, const game::GameCommand& command) override {
    if (game_error) return std::unexpected(*game_error);
    game_commands.push_back(command);
    auto started = std::make_unique<FakeGame>();
    last_game_result = started->result;
    return started;
  }
  std::expected<std::filesystem::path, std::string> own_program_path() override { return own_path; }
  std::uint64_t own_process_id() override { return 4242; }
  std::expected<void, std::string> start_program(
      const std::filesystem::path& program, const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::string>>& env) override {
    if (start_error) return std::unexpected(*start_error);
    started.push_back({program, args, env});
    return {};
  }
  // The pictures uploaded by name (the wardrobe's, the plain figure's).
  std::vector<std::string> picture_names;
  std::shared_ptr<WindowTexture> upload_picture(std::string_view name, std::uint32_t, std::uint32_t,
                                                std::span<const std::uint8_t> rgba) override {
    picture_names.emplace_back(name);
    auto t = std::make_shared<FakeTexture>();
    t->rgba.assign(rgba.begin(), rgba.end());
    return t;
  }
  std::shared_ptr<WindowTexture> upload_face(std::span<const std::uint8_t> rgba) override {
    ++uploads;
    auto t = std::make_shared<FakeTexture>();
    t->rgba.assign(rgba.begin(), rgba.end());
    return t;
  }

  // Runs the most recently started thread (a job) and forgets it.
  void run_last_thread() {
    auto body = std::move(threads.back());
    threads.pop_back();
    body();
  }
};

// Counts the refreshes that other parts of the window own.
struct HookCounts {
  int installed = 0;
  int derived = 0;
  std::vector<std::pair<PlayTarget, std::optional<std::filesystem::path>>> games;
};

inline WindowHooks counting_hooks(HookCounts& counts) {
  return WindowHooks{
      .refresh_installed_state = [&counts](LauncherState&) { ++counts.installed; },
      .refresh_derived_status = [&counts](LauncherState&) { ++counts.derived; },
      .start_game =
          [&counts](LauncherState&, PlayTarget target, std::optional<std::filesystem::path> session) {
            counts.games.emplace_back(std::move(target), std::move(session));
          },
  };
}

}  // namespace loader::app::testing
