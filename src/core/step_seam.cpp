#include "core/step_seam.hpp"

#include <atomic>

namespace loader::core {

namespace {
std::atomic<StepHook> hook{nullptr};
}

void set_step_hook(StepHook h) {
  hook.store(h);
}

void step_reached(std::string_view step) {
  if (StepHook h = hook.load()) h(step);
}

}  // namespace loader::core
