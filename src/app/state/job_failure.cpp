/*
 * Builds the generic job-failure sentence and provides three places a JobFailure can send it:
 * under Play, as a notice, or nowhere.
 */
#include "app/state/job_failure.hpp"

#include <fmt/format.h>

#include "app/state/launcher_state.hpp"

namespace loader::app {

std::string job_failure_text(std::string_view cause) {
  return fmt::format("A background task stopped unexpectedly ({}).", cause);
}

// Also recomputes the derived status so the error shows.
void show_under_play(LauncherState& state, std::string text) {
  state.status_error = std::move(text);
  state.refresh_derived_status();
}

void show_as_notice(LauncherState& state, std::string text) {
  state.push_notice(NoticeKind::Error, std::move(text));
}

void show_nothing(LauncherState&, std::string) {}

void apply_message(LauncherState& state, message::JobFailed& m) {
  // A message with no failure set is ignored.
  if (m.failure) m.failure(state, std::move(m.text));
}

}  // namespace loader::app
