// Everything the window's logic does to the world outside itself goes through here, so the
// whole state machine runs headless in tests with a fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "game/game_command.hpp"
#include "game/game_process.hpp"
#include "platform/credential_store.hpp"
#include "store/settings.hpp"

namespace loader::app {

// A texture the window uploaded; released when the last holder lets go.
class WindowTexture {
 public:
  virtual ~WindowTexture() = default;
  // The id the drawing code hands to its draw calls, and the picture's size in pixels.
  virtual void* draw_id() const { return nullptr; }
  virtual int width() const { return 0; }
  virtual int height() const { return 0; }
};

// The texture's draw id, or none when there is no texture.
inline void* draw_id(const std::shared_ptr<WindowTexture>& texture) {
  return texture ? texture->draw_id() : nullptr;
}

// A started game as the window watches it: polled every frame, never waited for.
class RunningGame {
 public:
  virtual ~RunningGame() = default;
  virtual game::GamePoll poll() = 0;
};

// A repaint request that threads may keep: safe from any thread, and harmless once the window
// has closed.
using RepaintHandle = std::function<void()>;

class WindowEffects {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~WindowEffects() = default;

  virtual Clock::time_point now() = 0;
  virtual std::chrono::system_clock::time_point wall_now() = 0;

  virtual RepaintHandle repaint_handle() = 0;
  // Starts a job on the window's job runner with a stop token of its own, which fires when
  // the window closes; false when no thread could be had.
  virtual bool start_job(std::function<void(std::stop_token)> body) = 0;

  // Shared, since a job may still use it after the window closed.
  virtual std::shared_ptr<platform::CredentialStore> credentials() = 0;

  virtual bool window_minimised() = 0;
  virtual bool window_focused() = 0;
  virtual void minimise_window() = 0;
  virtual void close_window() = 0;
  // Brings a minimised window back and gives it the keyboard focus.
  virtual void restore_and_focus_window() {}

  virtual std::expected<std::filesystem::path, std::string> own_program_path() = 0;
  virtual std::uint64_t own_process_id() = 0;
  // Starts a program without waiting for it; the environment is the inherited one plus `set_env`.
  virtual std::expected<void, std::string> start_program(
      const std::filesystem::path& program, const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::string>>& set_env) = 0;

  // An 8 x 8 RGBA picture (256 bytes) with nearest-neighbour filtering; none when the
  // device refused it.
  virtual std::shared_ptr<WindowTexture> upload_face(std::span<const std::uint8_t> rgba) = 0;
  // A picture under a name (straight RGBA rows from the top, width x height), nearest-neighbour
  // filtered, clamped, no mipmaps; none headless or when the device refused it.
  virtual std::shared_ptr<WindowTexture> upload_picture(std::string_view /*name*/, std::uint32_t /*width*/,
                                                        std::uint32_t /*height*/,
                                                        std::span<const std::uint8_t> /*rgba*/) {
    return nullptr;
  }

  // The look, set up once before the first frame: the typeface's fonts, the theme, and a
  // built-in picture ("hero", "wordmark") fitted within the renderer's largest texture side.
  // Headless, they do nothing and there is no picture.
  // Starts the game with its command; the game outlives the window.
  virtual std::expected<std::unique_ptr<RunningGame>, std::string> start_game(
      const std::filesystem::path& home, const game::GameCommand& command) {
    (void)home;
    (void)command;
    return std::unexpected("The game cannot be started here.");
  }

  virtual void install_fonts(store::Typeface) {}
  virtual void apply_theme() {}
  virtual std::shared_ptr<WindowTexture> upload_builtin_picture(std::string_view /*name*/) { return nullptr; }
};

// Effects for a state without a window or jobs (benchmarks, tools): the steady clock, no
// threads, an empty credential store in memory, and a window that is never there.
std::shared_ptr<WindowEffects> quiet_window_effects();

}  // namespace loader::app
