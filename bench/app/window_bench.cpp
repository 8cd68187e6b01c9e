// Runs the launcher's window and the plain GLFW + ImGui baseline, alternating so that both
// see the same machine load, and prints per setting the medians of: the time from process
// start to the first shown frame (wall clock, and the CPU time the process used until
// then), the CPU used while settling (the 2 s after it), the peak and the idle memory, and
// the CPU used while idle (after settling, up to the close).
// Needs a display (DISPLAY, e.g. Xvfb). Arguments: runs per setting, idle seconds. With 0
// idle seconds only the first frame is measured: each window closes once it is shown, and
// the launcher's settings are also given as their median ratio to the baseline run just
// before them.
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Sample {
  double first_frame_ms = 0;
  double first_frame_cpu_ms = 0;
  double settle_cpu_ms = 0;
  double idle_cpu_ms = 0;
  long frames = 0;
  long peak_kb = 0;
  long rss_kb = 0;
};

bool run_once(const char* program, std::vector<std::string> args, bool first_frame_only, Sample& out) {
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
  std::vector<char*> argv{const_cast<char*>(program)};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fd[1]);
  if (rc != 0) {
    close(pipe_fd[0]);
    return false;
  }
  std::FILE* in = fdopen(pipe_fd[0], "r");
  char line[256];
  bool ok = false;
  while (std::fgets(line, sizeof line, in) != nullptr) {
    if (std::sscanf(line, "presented cpu_ms=%lf", &out.first_frame_cpu_ms) == 1) {
      out.first_frame_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    } else if (std::sscanf(line, "settle_cpu_ms=%lf", &out.settle_cpu_ms) == 1) {
    } else if (std::sscanf(line, "idle_cpu_ms=%lf frames=%ld peak_rss_kb=%ld rss_kb=%ld", &out.idle_cpu_ms,
                           &out.frames, &out.peak_kb, &out.rss_kb) == 4) {
      ok = true;
    }
  }
  std::fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  if (first_frame_only) ok = out.first_frame_ms > 0;
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename F>
double median(const std::vector<Sample>& s, F f) {
  std::vector<double> v;
  for (auto& x : s) v.push_back(double(f(x)));
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Setting {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  std::vector<Sample> samples;
  const char* renderer = nullptr;  // REVOVAVOVIV_RENDERER for the launcher; unset when none
  std::vector<double> ratios{};    // first frame against the baseline run before it
};

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  double idle = argc > 2 ? std::atof(argv[2]) : 3.0;
  std::string idle_text = fmt::format("{}", idle);
  // Pairs: a baseline and the launcher at the same idle frame rate.
  bool first_frame_only = idle <= 0;
  std::vector<Setting> settings;
  if (first_frame_only)
    settings = {
        {"baseline", BASELINE_PROGRAM, {"0", "0.033"}, {}},
        {"launcher opengl", LAUNCHER_PROGRAM, {"0"}, {}, "opengl"},
        {"baseline", BASELINE_PROGRAM, {"0", "0.033"}, {}},
        {"launcher vulkan", LAUNCHER_PROGRAM, {"0"}, {}, "vulkan"},
    };
  else
    settings = {
        {"baseline, frame every 400 ms", BASELINE_PROGRAM, {idle_text, "0.4"}, {}},
        {"launcher, unfocused (400 ms)", LAUNCHER_PROGRAM, {idle_text, "background"}, {}},
        {"baseline, frame every 33 ms", BASELINE_PROGRAM, {idle_text, "0.033"}, {}},
        {"launcher, focused (33 ms)", LAUNCHER_PROGRAM, {idle_text}, {}},
        {"baseline + picture, 33 ms", BASELINE_PROGRAM, {idle_text, "0.033", "picture"}, {}},
        {"launcher vulkan, unfocused", LAUNCHER_PROGRAM, {idle_text, "background"}, {}, "vulkan"},
        {"launcher vulkan, focused", LAUNCHER_PROGRAM, {idle_text}, {}, "vulkan"},
    };
  for (int i = 0; i < runs; ++i) {
    const Sample* baseline = nullptr;
    for (Setting& s : settings) {
      Sample one;
      if (s.renderer != nullptr)
        setenv("REVOVAVOVIV_RENDERER", s.renderer, 1);
      else
        unsetenv("REVOVAVOVIV_RENDERER");
      if (!run_once(s.program, s.args, first_frame_only, one)) continue;
      s.samples.push_back(one);
      if (s.program == std::string_view(BASELINE_PROGRAM))
        baseline = &s.samples.back();
      else if (baseline != nullptr)
        s.ratios.push_back(one.first_frame_ms / baseline->first_frame_ms);
    }
  }
  if (first_frame_only) {
    fmt::print("{:<30} {:>6} {:>12} {:>12} {:>12}\n", "setting", "runs", "1st frame ms", "1st frame CPU",
               "ratio");
    for (Setting& s : settings) {
      std::sort(s.ratios.begin(), s.ratios.end());
      fmt::print("{:<30} {:>6} {:>12.1f} {:>12.1f} {:>12}\n", s.name, s.samples.size(),
                 median(s.samples, [](auto& x) { return x.first_frame_ms; }),
                 median(s.samples, [](auto& x) { return x.first_frame_cpu_ms; }),
                 s.ratios.empty() ? std::string("") : fmt::format("{:.2f}", s.ratios[s.ratios.size() / 2]));
    }
    return 0;
  }
  fmt::print("{:<30} {:>6} {:>12} {:>12} {:>10} {:>10} {:>10} {:>10} {:>9}\n", "setting", "runs",
             "1st frame ms", "1st frame CPU", "settle CPU", "peak MiB", "idle MiB", "idle CPU%", "shown fps");
  for (const Setting& s : settings) {
    const auto& v = s.samples;
    fmt::print("{:<30} {:>6} {:>12.1f} {:>12.1f} {:>10.1f} {:>10.1f} {:>10.1f} {:>10.2f} {:>9.1f}\n", s.name,
               v.size(), median(v, [](auto& x) { return x.first_frame_ms; }),
               median(v, [](auto& x) { return x.first_frame_cpu_ms; }),
               median(v, [](auto& x) { return x.settle_cpu_ms; }),
               median(v, [](auto& x) { return x.peak_kb; }) / 1024.0,
               median(v, [](auto& x) { return x.rss_kb; }) / 1024.0,
               median(v, [&](auto& x) { return x.idle_cpu_ms / (idle * 10.0); }),
               median(v, [&](auto& x) { return x.frames / idle; }));
  }
  return 0;
}
