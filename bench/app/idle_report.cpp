/*
 * Prints the benchmark's report lines, each flushed at once. CPU time is the process's user plus
 * system time, and the settle and idle figures are differences from marks kept in two file-level
 * values, so the three calls must come in order.
 */
#include "idle_report.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace bench {

namespace {

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Gives -1 when the file can't be opened or no line starts with key; when several lines match, the
// last one's number wins.
long status_kb(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, key, n) == 0) std::sscanf(line + n, "%ld", &kb);
  std::fclose(f);
  return kb;
}

double first_frame = 0;
double idle_start = 0;

}  // namespace

void report_first_frame() {
  first_frame = cpu_ms();
  std::printf("presented cpu_ms=%.1f\n", first_frame);
  std::fflush(stdout);
}

void start_idle() {
  idle_start = cpu_ms();
  std::printf("settle_cpu_ms=%.1f\n", idle_start - first_frame);
  std::fflush(stdout);
}

void report_idle(long frames) {
  std::printf("idle_cpu_ms=%.1f frames=%ld peak_rss_kb=%ld rss_kb=%ld\n", cpu_ms() - idle_start, frames,
              status_kb("VmHWM:"), status_kb("VmRSS:"));
  std::fflush(stdout);
}

}  // namespace bench
