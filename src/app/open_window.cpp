#include "app/open_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/host/window_host.hpp"
#include "app/host/window_options.hpp"
#include "app/launcher_app.hpp"
#include "app/state/close_writes.hpp"
#include "app/state/jobs.hpp"
#include "core/process_flags.hpp"
#include "platform/child_process.hpp"
#include "platform/lock_file.hpp"
#include "platform/paths.hpp"
#include "platform/window_focus.hpp"
#include "store/data_home.hpp"

namespace loader::app {

std::expected<void, std::string> run_launcher_window(host::RendererKind renderer,
                                                     WindowEnvironment environment,
                                                     const host::RunHooks& hooks) {
  // The pictures decode while the window and its graphics device start.
  BuiltinPictures pictures = BuiltinPictures::start();
  // The settings are read first so that the stored typeface's glyphs bake while the window opens.
  store::SettingsStore settings = store::load_settings(store::data_home());
  host::WindowOptions options = launcher_window_options(renderer, environment.started_in_background);
  options.typeface = settings.settings.typeface;
  WindowConfig config = built_in_window_config();
  config.environment = std::move(environment);
  auto close_writes = std::make_shared<CloseWrites>();
  config.close_writes = close_writes;
  auto run = host::run_window(
      options, launcher_app_creator(std::move(pictures), std::move(settings), std::move(config)), hooks);
  // The window is gone: its jobs stop, and the writes its close left are made, all within one
  // bound (what a job writes is whole at every step). A file not written by then is named.
  const auto deadline = std::chrono::steady_clock::now() + JOB_STOP_LIMIT;
  window_job_runner().request_stop_all();
  for (const auto& file : close_writes->wait_until(deadline))
    fmt::print(stderr, "{}\n", unwritten_at_close_text(file, JOB_STOP_LIMIT));
  const auto left = deadline - std::chrono::steady_clock::now();
  (void)window_job_runner().join(
      std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left)));
  return run;
}

std::optional<int> run_window() {
  std::filesystem::path home = store::data_home();
  std::error_code ignored;
  std::filesystem::create_directories(home, ignored);

  auto lock = platform::LockFile::open(home / "loader.lock");
  bool held = false;
  if (lock) {
    auto locked = lock->try_lock_exclusive();
    held = locked && *locked;
    if (!held) lock->close();
  }
  if (!held) {
    // Another window runs for this data home (or the lock cannot be had): show it instead.
    if (!platform::focus_existing_window("Tollen")) platform::focus_existing_window("Revovavoviv");
    return 0;
  }

  host::RendererKind renderer = choose_renderer(std::getenv("REVOVAVOVIV_RENDERER"));
  auto run = run_launcher_window(renderer, read_window_environment());
  if (run) {
    lock->close();
    // A job past the bound may still run: end without static destructors racing it.
    std::fflush(nullptr);
    std::quick_exit(0);
  }
  if (renderer == host::RendererKind::Vulkan) {
    fmt::print(stderr, "The window could not open: {}\n", run.error());
    lock->close();
    return 1;
  }
  fmt::print(stderr, "OpenGL could not open the window ({}); trying again with {}.\n", run.error(),
             host::VULKAN_SELECTOR);
  std::fflush(stderr);
  // The restarted copy must be able to take the lock.
  lock->close();
  auto self = platform::own_program_path();
  if (!self) return 1;
  auto code =
      platform::run_and_wait(*self, {}, {{"REVOVAVOVIV_RENDERER", std::string(host::VULKAN_SELECTOR)}});
  return code && *code == 0 ? 0 : 1;
}

}  // namespace loader::app
