#include "app/state/job_link.hpp"

#include <string>
#include <utility>

namespace loader::app {

void post_and_repaint(const JobLink& link, TaskMessage message) {
  (void)link.sender.send(std::move(message));
  if (link.repaint) link.repaint();
}

void report_sync_progress(const JobLink& link, std::string_view detail, float fraction) {
  post_and_repaint(link, message::Progress{{"Getting ready", std::string(detail), fraction}});
}

}  // namespace loader::app
