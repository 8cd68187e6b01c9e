#include "core/step_seam.hpp"

#include <atomic>

namespace loader::core {

namespace {
std::atomic<StepHook> hook{nullptr};
std::atomic<FailureHook> failure_hook{nullptr};
}  // namespace

void set_step_hook(StepHook h) {
  hook.store(h);
}

void step_reached(std::string_view step) {
  if (StepHook h = hook.load()) h(step);
}

void set_failure_hook(FailureHook h) {
  failure_hook.store(h);
}

std::error_code injected_failure(std::string_view step) {
  if (FailureHook h = failure_hook.load()) return h(step);
  return {};
}

}  // namespace loader::core
