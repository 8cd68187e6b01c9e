// The window's application object. In this version it holds the theme, the fonts and the
// built-in pictures and draws the home scene's picture with the window's own title strip;
// the pages arrive in later versions.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "app/host/window_host.hpp"
#include "app/typeface.hpp"

namespace loader::app {

// The built-in pictures, decoding (possibly still) on threads of their own.
struct BuiltinPictures {
  std::shared_future<host::RgbaImage> hero;
  std::shared_future<host::RgbaImage> wordmark;
  static BuiltinPictures start();
};

class LauncherApp final : public host::Application {
 public:
  // Applies the typeface and the theme and uploads "hero" and "wordmark" (fitted within the
  // renderer's largest texture side, linear filtering). Minimises the window when the
  // process was started in the background.
  LauncherApp(host::WindowHost& host, std::filesystem::path data_home, Typeface typeface,
              BuiltinPictures pictures = BuiltinPictures::start());

  void update(host::WindowHost& host) override;
  std::array<float, 4> clear_colour() const override { return {0.03f, 0.027f, 0.094f, 1.0f}; }

  const host::Texture& hero() const { return hero_; }
  const host::Texture& wordmark() const { return wordmark_; }
  const std::filesystem::path& data_home() const { return data_home_; }

 private:
  void draw_title_strip(host::WindowHost& host);
  void draw_window_edge(host::WindowHost& host);

  std::filesystem::path data_home_;
  host::Texture hero_;
  host::Texture wordmark_;
};

struct RepaintState {
  bool minimised = false;
  bool game_running = false;
  bool busy = false;  // a job reports progress, a game is starting, or an animation runs
  bool focused = false;
};
// How soon the next frame is due when nothing else asks earlier.
std::chrono::milliseconds repaint_delay(const RepaintState& state);

// The creator the window road hands to the host: data home, the stored typeface, the app
// with the pictures that were set decoding before the window opened.
host::AppCreator launcher_app_creator(BuiltinPictures pictures);

}  // namespace loader::app
