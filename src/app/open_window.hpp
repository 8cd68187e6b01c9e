#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/host/window_host.hpp"
#include "app/state/launcher_state.hpp"

namespace loader::app {

// Opens the launcher's window (single instance per data home) and returns the exit code
// once it has closed; no result in a build without the window.
std::optional<int> run_window();

// The launcher's window with its options and application, until it closes and the writes
// its close left are made (run_window without the locks and the fallback). `window_gone` is
// called as soon as the window has gone, before those writes are waited for (a bounded time).
std::expected<void, std::string> run_launcher_window(host::RendererKind renderer,
                                                     WindowEnvironment environment,
                                                     const host::RunHooks& hooks = {},
                                                     const std::function<void()>& window_gone = {});

}  // namespace loader::app
