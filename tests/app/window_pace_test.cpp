// The real window's pace while a job reports progress (scripts/test.sh starts Xvfb).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "app/host/window_host.hpp"
#include "app/launcher_app.hpp"
#include "app/state/job_link.hpp"
#include "live_window.hpp"
#include "support/temp_dir.hpp"

namespace loader::app {
namespace {

using namespace std::chrono_literals;
using loader::testing::TempDir;

// Left unfocused while a download reports its progress many times a second, the window draws
// at its own unfocused pace: after each frame a burst of progress from the job brings no frame
// forward, and the next frame shows the newest progress. Counted in frames and messages.
TEST(WindowPace, AnUnfocusedWindowDrawsAJobsProgressAtItsOwnPace) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display != nullptr && *display != '\0') << "the window tests need a display";
  TempDir home;
  LauncherApp* app = nullptr;
  constexpr int BURST = 200;
  constexpr int CHECKED_FRAMES = 5;
  int frames = 0, checked = 0, brought_forward = 0, stale = 0;
  long sent = 0;
  host::RunHooks hooks;
  hooks.after_frame = [&](host::WindowHost& h) {
    LauncherState& s = app->state();
    if (++frames > 200 || checked == CHECKED_FRAMES) {
      h.close();
      return;
    }
    if (h.has_focus()) return;
    if (sent > 0) {
      // Every message sent before this frame was taken by it.
      if (!s.job_progress || s.job_progress->detail != std::to_string(sent)) ++stale;
      ++checked;
    }
    // The job's news right after the frame, as a download sends it.
    const auto before = h.repaint_signal()->deadline();
    const JobLink link = s.job_link();
    std::thread([&] {
      for (int i = 0; i < BURST; ++i)
        post_and_repaint(link, message::Progress{{"Getting ready", std::to_string(++sent), 0.5f}});
    }).join();
    if (h.repaint_signal()->deadline() != before) ++brought_forward;
  };
  // Opened in the background: the window does not take the focus.
  auto run = testing::run_launcher(
      home.path(), WindowConfig{}, hooks, [&](LauncherApp& made) { app = &made; }, true);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(checked, CHECKED_FRAMES) << "the window was never without the focus";
  EXPECT_EQ(brought_forward, 0) << "a job's progress brought the window's frames forward";
  EXPECT_EQ(stale, 0) << "a frame did not show the newest progress";
}

}  // namespace
}  // namespace loader::app
