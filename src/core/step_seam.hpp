// Named points between the steps of the operations that change the data home. A test sets a
// hook that ends the process at one of them, to show that the next run recovers from an
// interruption there. Without a hook they cost one atomic load.
#pragma once

#include <string_view>

namespace loader::core {

using StepHook = void (*)(std::string_view step);

void set_step_hook(StepHook hook);
void step_reached(std::string_view step);

}  // namespace loader::core
