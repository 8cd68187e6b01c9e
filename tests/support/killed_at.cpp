/*
 * Runs the operation in a forked child whose step hook raises SIGKILL on the nth arrival at the
 * named step; the parent maps the child's end to AtStep, Finished or Failed, with a thrown
 * exception exiting 2 and so counting as Failed.
 */
#include "support/killed_at.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/step_seam.hpp"

namespace loader::testing {

namespace {
// Set in the forked copy only.
std::string kill_at;
int reached_before_kill = 0;

void kill_here(std::string_view step) {
  // With nth = 2, the first arrival leaves 1 and the second kills.
  if (step == kill_at && --reached_before_kill <= 0) ::raise(SIGKILL);
}
}  // namespace

Interrupted run_killed_at(const std::string& step, const std::function<void()>& operation, int nth) {
  const pid_t pid = ::fork();
  if (pid < 0) return Interrupted::Failed;
  if (pid == 0) {
    kill_at = step;
    reached_before_kill = nth;
    core::set_step_hook(&kill_here);
    try {
      operation();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  // Retries when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return Interrupted::AtStep;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Interrupted::Finished;
  return Interrupted::Failed;
}

}  // namespace loader::testing
