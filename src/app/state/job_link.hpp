// What a window job holds: the sending end of the window's message channel and the repaint
// request, both safe to keep after the window closed. Job bodies report only through these.
#pragma once

#include <stop_token>
#include <string_view>

#include "app/state/channel.hpp"
#include "app/state/effects.hpp"
#include "app/state/task_message.hpp"

namespace loader::app {

// What a starter hands a job: the sending end and the repaint request, both safe to keep
// after the window closed, and the job's stop token, which fires as the window closes.
struct JobLink {
  Sender<TaskMessage> sender;
  RepaintHandle repaint;
  std::stop_token stop{};
};

// Sends the message (dropped when the window is gone), then asks for a repaint.
void post_and_repaint(const JobLink& link, TaskMessage message);

// The live sync's progress sink: a Progress message "Getting ready" with the sync's text.
void report_sync_progress(const JobLink& link, std::string_view detail, float fraction);

}  // namespace loader::app
