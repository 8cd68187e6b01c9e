// What each measured window program reports: a line when its first frame is shown, the CPU
// time it spent settling after that, and after the idle period the CPU time spent idle, the
// frames drawn and the peak memory. Both programs measure the same stretches: settling from
// the first frame for SETTLE_SECONDS (start-up work that waits for the first frame, the
// page's fade-in), then idle until just before the window is closed (not its teardown).
#pragma once

namespace bench {

inline constexpr double SETTLE_SECONDS = 2.0;

void report_first_frame();
// Ends the settling and starts the idle period.
void start_idle();
void report_idle(long frames_while_idle);

}  // namespace bench
