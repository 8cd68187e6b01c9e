// The window's application object: the one window state (LauncherState) with its
// host effects, and the per-frame update that runs the logic's steps, paints the background
// scene, the window's frame, the notices and the cursor sparkle and then runs the actions.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>

#include "app/host/window_effects.hpp"
#include "app/host/window_host.hpp"
#include "app/pages/window_frame.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/typeface.hpp"

namespace loader::app {

class LauncherApp final : public host::Application {
 public:
  // Builds the window state: the stored typeface and the theme, "hero" and "wordmark"
  // (fitted within the renderer's largest texture side, linear filtering), the start page,
  // the first jobs; minimises the window when the process was started in the background.
  LauncherApp(host::WindowHost& host, store::SettingsStore settings,
              BuiltinPictures pictures = BuiltinPictures::start(),
              WindowConfig config = built_in_window_config());

  void update(host::WindowHost& host) override;
  std::array<float, 4> clear_colour() const override { return {0.03f, 0.027f, 0.094f, 1.0f}; }
  bool layout_settling() const override { return drawing_.repaint_soon; }
  bool keyboard_settling() const override { return keyboard_settling_; }
  void first_frame_shown() override { effects_->first_frame_shown(); }

  LauncherState& state() { return *state_; }
  DrawingState& drawing() { return drawing_; }
  const std::filesystem::path& data_home() const { return state_->data_home(); }
  // Page bodies drawn inside the window frame's page hosts; the pages fill these in.
  PageBodies bodies;

 private:
  void draw_window_edge(host::WindowHost& host, Rect content);
  // Keeps, for readers, when the characters the toolkit took in this frame came.
  void note_typed_characters(const std::vector<std::chrono::steady_clock::time_point>& came);

  std::shared_ptr<HostWindowEffects> effects_;
  std::unique_ptr<LauncherState> state_;
  DrawingState drawing_;
  SceneClock scene_clock_;
  bool scene_running_ = true;  // decided at the end of the previous frame
  bool keyboard_settling_ = false;
  // The frame last handed to the accessibility bridge, brought up to date after each frame.
  host::AccessibleFrame accessible_;
};

struct RepaintState {
  bool minimised = false;
  bool game_running = false;
  bool job_running = false;    // a job reports progress
  bool play_starting = false;  // the play job runs
  bool animating = false;      // the page fades in, the scene's veil moves, or a widget animates
  bool focused = false;
  bool notice_shown = false;
  bool dialog_open = false;
  bool account_request = false;  // the account dialog waits for a launcher-account reply
};
// How soon the next frame is due when nothing else asks earlier. A job's progress is shown at
// this pace too: the jobs' own requests wait for these frames.
std::chrono::milliseconds repaint_delay(const RepaintState& state);
// The background scene moves (at the animation rate) while the window has the focus or
// something is busy or moving; otherwise it holds still.
bool scene_moves(const RepaintState& state);
// The window state's part of the repaint rule, joined with what the host knows.
RepaintState repaint_state(const LauncherState& state, bool minimised, bool focused, bool animating);

// The creator the window's opening hands to the host: the app with the data home's stored
// settings and the pictures that were set decoding before the window opened.
host::AppCreator launcher_app_creator(BuiltinPictures pictures, store::SettingsStore settings,
                                      WindowConfig config);

}  // namespace loader::app
