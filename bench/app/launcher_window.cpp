// The launcher's own window as the launcher opens it (options with the reduced icon,
// the application object with its fonts, theme and pictures), reporting its first frame
// and then idling. The first argument is the idle time in seconds; with a second argument
// "background" the window opens without the focus, as after a start in the background.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app/host/open_window.hpp"
#include "app/host/window_host.hpp"
#include "app/host/window_options.hpp"
#include "app/launcher_app.hpp"
#include "idle_report.hpp"

int main(int argc, char** argv) {
  using namespace loader::app;
  double idle_seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  bool background = argc > 2 && std::strcmp(argv[2], "background") == 0;
  auto idle_from = std::chrono::steady_clock::now();
  long frames = -1;  // frames shown after the first
  host::RunHooks hooks;
  hooks.on_presented = [&](host::WindowHost&, long frame) {
    if (frame == 0) {
      bench::report_first_frame();
      bench::start_idle();
      idle_from = std::chrono::steady_clock::now();
      frames = 0;
      return;
    }
    ++frames;
  };
  hooks.after_frame = [&](host::WindowHost& h) {
    if (frames >= 0 &&
        std::chrono::steady_clock::now() - idle_from > std::chrono::duration<double>(idle_seconds))
      h.close();
  };
  auto run = run_launcher_window(choose_renderer(std::getenv("REVOVAVOVIV_RENDERER")), background, hooks);
  if (!run) return 1;
  bench::report_idle(frames);
  return 0;
}
