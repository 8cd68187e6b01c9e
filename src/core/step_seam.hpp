// Named points between the steps of the operations that change the data home. A test sets a
// hook that ends the process at one of them, to show that the next run recovers from an
// interruption there, or one that makes a step fail as a failing disk would. Without a hook
// they cost one atomic load.
#pragma once

#include <string_view>
#include <system_error>

namespace loader::core {

using StepHook = void (*)(std::string_view step);

void set_step_hook(StepHook hook);
void step_reached(std::string_view step);

using FailureHook = std::error_code (*)(std::string_view step);

void set_failure_hook(FailureHook hook);
// The error a test's hook gives for this step; none without a hook.
std::error_code injected_failure(std::string_view step);

}  // namespace loader::core
