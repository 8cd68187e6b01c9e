#pragma once

#include <optional>

namespace loader::app {

// Opens the launcher's window (single instance per data home) and returns the exit code
// once it has closed; no result in a build without the window.
std::optional<int> run_window_road();

}  // namespace loader::app
