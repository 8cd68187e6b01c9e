#include "app/open_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "app/host/window_host.hpp"
#include "app/host/window_options.hpp"
#include "app/launcher_app.hpp"
#include "app/message_window.hpp"
#include "app/state/close_writes.hpp"
#include "app/state/jobs.hpp"
#include "core/path_error.hpp"
#include "core/process_flags.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"
#include "platform/process_init.hpp"
#include "platform/remove_tree.hpp"
#include "platform/window_focus.hpp"
#include "store/data_home.hpp"
#include "store/trust.hpp"
#include "store/turns.hpp"

namespace loader::app {

namespace {

using namespace std::chrono_literals;

// How long a start waits for a window that has gone from the screen to give up the instance
// lock.
constexpr std::chrono::milliseconds CLOSING_WINDOW_WAIT = 2s;

bool focus_running_window() {
  return platform::focus_existing_window("Tollen") || platform::focus_existing_window("Revovavoviv");
}

}  // namespace

std::expected<int, std::string> run_launcher_window(host::RendererKind renderer, WindowConfig config,
                                                    const host::RunHooks& hooks,
                                                    const std::function<void()>& window_gone,
                                                    const std::function<void(LauncherApp&)>& made) {
  // The pictures decode while the window and its graphics device start, the wordmark's
  // reduction waiting for the desktop's scale, which the window's start tells once (on every
  // way out too).
  auto desktop_scale = std::make_shared<std::promise<float>>();
  BuiltinPictures pictures = BuiltinPictures::start(desktop_scale->get_future().share());
  // The settings are read first so that the stored typeface's glyphs bake while the window opens.
  store::SettingsStore settings = store::load_settings(store::data_home());
  host::WindowOptions options = launcher_window_options(renderer, config.environment.started_in_background);
  options.typeface = settings.settings.typeface;
  options.desktop_scale_found = [desktop_scale](float scale) { desktop_scale->set_value(scale); };
  auto close_writes = std::make_shared<CloseWrites>();
  config.close_writes = close_writes;
  host::AppCreator create = launcher_app_creator(std::move(pictures), std::move(settings), std::move(config));
  if (made)
    create = [create = std::move(create),
              &made](host::WindowHost& host) -> std::unique_ptr<host::Application> {
      auto app = create(host);
      made(static_cast<LauncherApp&>(*app));
      return app;
    };
  auto run = host::run_window(options, create, hooks);
  if (window_gone) window_gone();
  // The window is gone: its jobs stop (the accessibility bridge's thread among them), and the
  // writes and keyring changes its close left are made, all within one bound (what a job writes
  // is whole at every step). Each not made by then is named.
  const auto deadline = std::chrono::steady_clock::now() + JOB_STOP_LIMIT;
  window_job_runner().request_stop_all();
  const std::vector<std::string> unmade = close_writes->wait_until(deadline, JOB_STOP_LIMIT);
  for (const auto& what : unmade) fmt::print(stderr, "{}\n", what);
  const auto left = deadline - std::chrono::steady_clock::now();
  (void)window_job_runner().join(std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(left)));
  if (!run) return std::unexpected(std::move(run.error()));
  // What the player changed and the disk does not hold is lost: the process says so in its status.
  return unmade.empty() ? 0 : 1;
}

std::optional<int> run_window() {
  std::filesystem::path home = store::data_home();
  // Nothing is made or read in a data home another user can change; the player is told why.
  if (auto trusted = store::trust_data_home(home); !trusted) return tell_in_window(trusted.error());
  auto made = store::make_data_home(home);
  if (auto trusted = store::trust_data_home(home); !trusted) return tell_in_window(trusted.error());
  if (!made) return tell_in_window(made.error().message());

  // One window per data home: the instance lock is held while the window is open. Only a window
  // of the player's holds it (one of another user's is refused as every other failure is).
  const std::filesystem::path instance_file = home / store::LOADER_LOCK_FILE;
  auto lock = store::take_window_lock(instance_file, 0ms);
  if (lock && lock->state == store::WindowLock::State::Held) {
    // Another window runs for this data home: show it instead. None to show: it is closing
    // (its window goes first, then the lock), and this start opens its own.
    if (focus_running_window()) return 0;
    lock = store::take_window_lock(instance_file, CLOSING_WINDOW_WAIT);
  }
  if (!lock) return tell_in_window(lock.error().message());
  if (lock->state == store::WindowLock::State::Held) {
    // A window is opening, or cannot be reached from this display: this one does not open, and
    // says so where the player looks.
    if (focus_running_window()) return 0;
    return tell_in_window(store::window_not_brought_forward_text(instance_file, lock->holders));
  }
  // Without locks no second window can be told apart: this one opens, and says so.
  if (lock->state == store::WindowLock::State::WithoutLocks)
    fmt::print(stderr, "{}\n", store::no_locks_warning(home));
  // The window's own files (settings, history, the wardrobe's libraries) are read as it opens
  // and written until its process ends, after its window and the instance lock have gone: a
  // window opens once the one before has made its last writes.
  const std::filesystem::path files_file = home / store::WINDOW_FILES_LOCK_FILE;
  auto files = store::take_window_lock(
      files_file, store::WINDOW_FILES_PATIENCE,
      [&](const platform::LockHolders& holders) {
        fmt::print(stderr, "{}\n", store::window_files_wait_text(files_file, holders));
        std::fflush(stderr);
      },
      store::WINDOW_FILES_TOLD_AFTER);
  if (!files) return tell_in_window(files.error().message());
  if (files->state == store::WindowLock::State::Held)
    fmt::print(stderr, "{}\n", store::window_files_given_up_text(files_file, files->holders));

  host::RendererKind renderer = choose_renderer(std::getenv("REVOVAVOVIV_RENDERER"));
  WindowConfig config = built_in_window_config();
  config.environment = read_window_environment();
  auto run = run_launcher_window(renderer, std::move(config), {}, [&] { lock->fd.reset(); });
  // A job past the bound may still run: end without static destructors or exit handlers racing it.
  if (run) platform::end_process(*run);
  files->fd.reset();
  if (renderer == host::RendererKind::Vulkan) {
    fmt::print(stderr, "The window could not open: {}\n", run.error());
    return 1;
  }
  fmt::print(stderr, "OpenGL could not open the window ({}); trying again with {}.\n", run.error(),
             host::VULKAN_SELECTOR);
  std::fflush(stderr);
  // The restarted copy takes both locks itself (the instance lock went with the window).
  auto self = platform::own_program_path();
  if (!self) return 1;
  auto code =
      platform::run_and_wait(*self, {}, {{"REVOVAVOVIV_RENDERER", std::string(host::VULKAN_SELECTOR)}});
  return code && *code == 0 ? 0 : 1;
}

}  // namespace loader::app
