// The play and storage starters until their jobs are in: play starts offline at once, and the
// storage rows come back empty.
#include "app/shell/launcher_state.hpp"

namespace loader::app::shell {

void LauncherState::start_play(PlayTarget target) {
  if (game_running() || starting_play || job_progress) return;
  starting_play = true;
  bool started = start_job([target = std::move(target)](const JobLink& link) {
    post_and_repaint(link, message::LaunchReady{target, std::monostate{}});
  });
  if (!started) starting_play = false;
}

void LauncherState::measure_storage() {
  if (measuring_storage) return;
  measuring_storage = true;
  if (!start_job([](const JobLink& link) { post_and_repaint(link, message::StorageMeasured{}); }))
    measuring_storage = false;
}

}  // namespace loader::app::shell
