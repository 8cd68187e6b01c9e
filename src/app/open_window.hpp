#pragma once

#include <expected>
#include <optional>
#include <string>

#include "app/host/window_host.hpp"
#include "app/state/launcher_state.hpp"

namespace loader::app {

// Opens the launcher's window (single instance per data home) and returns the exit code
// once it has closed; no result in a build without the window.
std::optional<int> run_window();

// The launcher's window with its options and application, until it closes (run_window
// without the lock and the fallback).
std::expected<void, std::string> run_launcher_window(host::RendererKind renderer,
                                                     WindowEnvironment environment,
                                                     const host::RunHooks& hooks = {});

}  // namespace loader::app
