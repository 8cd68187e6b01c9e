/*
 * Always yields an empty optional: nothing opens and no exit code.
 */
#include "app/window_road.hpp"

namespace loader::app {

std::optional<int> run_window_road() { return std::nullopt; }

}  // namespace loader::app
