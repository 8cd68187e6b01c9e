// The launcher's own window as the launcher opens it (options with the reduced icon,
// the application object with its fonts, theme and pictures), reporting its first frame
// and then idling. The first argument is the idle time in seconds (0: close after the first
// frame); with a second argument "background" the window opens without the focus, as after
// a start in the background.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "app/host/window_host.hpp"
#include "app/host/window_options.hpp"
#include "app/launcher_app.hpp"
#include "app/open_window.hpp"
#include "idle_report.hpp"

int main(int argc, char** argv) {
  using namespace loader::app;
  double idle_seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  bool background = argc > 2 && std::strcmp(argv[2], "background") == 0;
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  std::optional<Clock::time_point> first_at, idle_from;
  long frames = 0;  // frames shown while idle
  host::RunHooks hooks;
  hooks.on_presented = [&](host::WindowHost&, long frame) {
    if (frame == 0) {
      bench::report_first_frame();
      first_at = Clock::now();
    } else if (idle_from) {
      ++frames;
    }
  };
  // Frames are laid out (and this runs) at least every 400 ms, also when none is shown.
  hooks.after_frame = [&](host::WindowHost& h) {
    if (!first_at) return;
    if (idle_seconds <= 0) {
      h.close();
    } else if (!idle_from && since(*first_at) >= bench::SETTLE_SECONDS) {
      bench::start_idle();
      idle_from = Clock::now();
    } else if (idle_from && since(*idle_from) > idle_seconds) {
      bench::report_idle(frames);
      h.close();
    }
  };
  WindowConfig config = built_in_window_config();
  config.environment = read_window_environment();
  config.environment.started_in_background = background;
  auto run =
      run_launcher_window(choose_renderer(std::getenv("REVOVAVOVIV_RENDERER")), std::move(config), hooks);
  return run ? 0 : 1;
}
