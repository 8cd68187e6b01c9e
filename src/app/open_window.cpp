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
#include "core/process_flags.hpp"
#include "platform/child_process.hpp"
#include "platform/lock_file.hpp"
#include "platform/paths.hpp"
#include "platform/process_init.hpp"
#include "platform/remove_tree.hpp"
#include "platform/window_focus.hpp"
#include "store/data_home.hpp"
#include "store/data_lock.hpp"
#include "store/trust.hpp"

namespace loader::app {

namespace {

using namespace std::chrono_literals;

// How long a start waits for a window that has gone from the screen to give up the instance
// lock, and for the writes the one before it left as it closed (that process ends within its
// own bound; this one is for a disk that holds even that).
constexpr std::chrono::milliseconds CLOSING_WINDOW_WAIT = 2s;
constexpr std::chrono::milliseconds PREVIOUS_WRITES_WAIT = 30s;

// Yes when this process holds the lock, taken at once or within `patience`; WithoutLocks when
// the file system keeps none (the process goes on as if it held it).
enum class Held { No, Yes, WithoutLocks };
Held take_lock(platform::LockFile& lock, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto locked = lock.try_lock_exclusive();
    if (!locked) return Held::No;
    if (*locked == platform::LockResult::Taken) return Held::Yes;
    if (*locked == platform::LockResult::Unsupported) return Held::WithoutLocks;
    if (std::chrono::steady_clock::now() >= until) return Held::No;
    std::this_thread::sleep_for(20ms);
  }
}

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
  (void)platform::make_folders(home);
  if (auto trusted = store::trust_data_home(home); !trusted) return tell_in_window(trusted.error());

  // One window per data home: the instance lock is held while the window is open.
  auto lock = platform::LockFile::open(home / "loader.lock");
  Held held = lock ? take_lock(*lock, 0ms) : Held::No;
  if (lock && held == Held::No) {
    // Another window runs for this data home: show it instead. None to show: it is closing
    // (its window goes first, then the lock), and this start opens its own.
    if (focus_running_window()) return 0;
    held = take_lock(*lock, CLOSING_WINDOW_WAIT);
  }
  if (held == Held::No) {
    // The lock cannot be had: a window is opening or cannot be reached.
    if (lock) lock->close();
    (void)focus_running_window();
    return 0;
  }
  // Without locks no second window can be told apart: this one opens, and says so.
  if (held == Held::WithoutLocks) fmt::print(stderr, "{}\n", store::no_locks_warning(home));
  // The window's own files (settings, history, the wardrobe's libraries) are read as it opens
  // and written until its process ends, after its window and the instance lock have gone: a
  // window opens once the one before has made its last writes.
  auto files = platform::LockFile::open(home / "window-files.lock");
  if (files && take_lock(*files, PREVIOUS_WRITES_WAIT) == Held::No)
    fmt::print(stderr,
               "The window opens without waiting any longer for the last one to finish writing its "
               "files (window-files.lock could not be taken within {} s).\n",
               std::chrono::duration_cast<std::chrono::seconds>(PREVIOUS_WRITES_WAIT).count());

  host::RendererKind renderer = choose_renderer(std::getenv("REVOVAVOVIV_RENDERER"));
  WindowConfig config = built_in_window_config();
  config.environment = read_window_environment();
  auto run = run_launcher_window(renderer, std::move(config), {}, [&] { lock->close(); });
  // A job past the bound may still run: end without static destructors or exit handlers racing it.
  if (run) platform::end_process(*run);
  if (files) files->close();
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
