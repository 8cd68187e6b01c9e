// Opens the launcher's window as the program does (renderer from REVOVAVOVIV_RENDERER,
// start page from REVOVAVOVIV_LOADER_PAGE, data home from REVOVAVOVIV_HOME), lets it run for
// a moment so that the page has faded in, and writes the drawn frame as a PNG.
// Usage: launcher-window-picture OUTPUT.png [SECONDS]
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/host/open_window.hpp"
#include "app/host/pictures.hpp"
#include "app/host/window_options.hpp"

int main(int argc, char** argv) {
  using namespace loader::app;
  if (argc < 2) {
    fmt::print(stderr, "usage: {} OUTPUT.png [SECONDS]\n", argv[0]);
    return 2;
  }
  double wait = argc > 2 ? std::atof(argv[2]) : 1.0;
  std::optional<host::RgbaImage> shot;
  host::RunHooks hooks;
  hooks.after_draw = [&](host::WindowHost& h, long frame) {
    // A slow start can put the first frame past the wait; areas that size themselves to their
    // content show from their second frame, so a few frames are always drawn first.
    if (h.time() < wait || frame < 10) {
      h.request_repaint_after(std::chrono::milliseconds(16));
      return;
    }
    shot = h.read_frame();
    h.close();
  };
  auto run = run_launcher_window(choose_renderer(std::getenv("REVOVAVOVIV_RENDERER")), false, hooks);
  if (!run) {
    fmt::print(stderr, "The window could not open: {}\n", run.error());
    return 1;
  }
  if (!shot) {
    fmt::print(stderr, "No frame was read back.\n");
    return 1;
  }
  if (auto written = host::write_png_file(argv[1], *shot); !written) {
    fmt::print(stderr, "{}\n", written.error());
    return 1;
  }
  return 0;
}
