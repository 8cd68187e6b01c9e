#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/host/window_host.hpp"
#include "app/launcher_app.hpp"
#include "app/state/launcher_state.hpp"

namespace loader::app {

// Opens the launcher's window (single instance per data home) and returns the exit code
// once it has closed; no result in a build without the window.
std::optional<int> run_window();

// The launcher's window with its options and application, until it closes and the writes
// its close left are made (run_window without the locks and the fallback). `window_gone` is
// called as soon as the window has gone, before those writes are waited for (a bounded time).
// The process's exit code once the window has been: 1 when a write or change its close left
// was not made (each is named on standard error), else 0; an error when the window could not
// open.
// `config` is the build's own with the process's environment in the program; `made` is given
// the window's application as soon as it is made.
std::expected<int, std::string> run_launcher_window(host::RendererKind renderer, WindowConfig config,
                                                    const host::RunHooks& hooks = {},
                                                    const std::function<void()>& window_gone = {},
                                                    const std::function<void(LauncherApp&)>& made = {});

}  // namespace loader::app
