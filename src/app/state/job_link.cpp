#include "app/state/job_link.hpp"

#include <string>
#include <utility>

#include "store/running_game.hpp"

namespace loader::app {

void post_and_repaint(const JobLink& link, TaskMessage message) {
  (void)link.sender.send(std::move(message));
  if (link.repaint) link.repaint();
}

void report_sync_progress(const JobLink& link, std::string_view detail, float fraction) {
  // Waiting for another window's or command's preparation is preparing, as Home says then.
  const char* status = detail == store::PREPARE_WAIT ? "Preparing" : "Getting ready";
  post_and_repaint(link, message::Progress{{status, std::string(detail), fraction}});
}

}  // namespace loader::app
