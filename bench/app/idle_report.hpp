// What each measured window program reports: a line when its first frame is shown, and
// after the idle period the CPU time spent idle, the frames drawn and the peak memory.
#pragma once

namespace bench {

void report_first_frame();
void start_idle();
void report_idle(long frames_while_idle);

}  // namespace bench
