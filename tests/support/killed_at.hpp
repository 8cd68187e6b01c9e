// Interrupting an operation at a named step, as a crash or a kill would: the operation runs
// in a forked copy of the test process, which is killed (SIGKILL) when it reaches the step.
#pragma once

#include <functional>
#include <string>

namespace loader::testing {

enum class Interrupted { AtStep, Finished, Failed };

// AtStep when the copy was killed at `step` (the `nth` time it reached it); Finished when it
// never got that far.
Interrupted run_killed_at(const std::string& step, const std::function<void()>& operation, int nth = 1);

}  // namespace loader::testing
