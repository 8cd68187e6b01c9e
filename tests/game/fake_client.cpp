// Plays the game client in tests. It records what it was given in client-record.txt in its
// working folder (arguments, variables, working folder, whether it leads its own session,
// whether standard input is empty, which descriptors it inherited), then acts as
// FAKE_CLIENT_ACT says: "exit:N", "signal:N", "sleep:MS", "output:BYTES" (then exit 0),
// "until:PATH" (runs until that file exists, then exits 0), "first-thread-exits:PATH" (the first
// thread ends, leaving first-thread-ended in its folder; another thread runs until that file
// exists, then exits 0).
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
  {
    std::ofstream record("client-record.txt", std::ios::binary);
    for (int i = 1; i < argc; ++i) record << "arg " << argv[i] << "\n";
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      if (entry.starts_with("VANTIDE_") || entry.starts_with("TOLLEN_") || entry.starts_with("FAKE_"))
        record << "env " << entry << "\n";
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) record << "cwd " << cwd << "\n";
    record << "session_leader " << (getsid(0) == getpid() ? "yes" : "no") << "\n";
    char c;
    record << "stdin_empty " << (read(0, &c, 1) == 0 ? "yes" : "no") << "\n";
    if (DIR* fds = opendir("/proc/self/fd")) {
      while (dirent* d = readdir(fds)) {
        int fd = std::atoi(d->d_name);
        if (d->d_name[0] == '.' || fd <= 2 || fd == dirfd(fds)) continue;
        char target[4096] = {};
        std::string link = std::string("/proc/self/fd/") + d->d_name;
        (void)readlink(link.c_str(), target, sizeof target - 1);
        record << "extra_fd " << target << "\n";
      }
      closedir(fds);
    }
  }
  std::printf("fake client started\n");
  std::fflush(stdout);
  std::fprintf(stderr, "fake client error stream\n");
  const char* act = std::getenv("FAKE_CLIENT_ACT");
  std::string what = act ? act : "exit:0";
  auto colon = what.find(':');
  std::string verb = what.substr(0, colon);
  long value = colon == std::string::npos ? 0 : std::atol(what.c_str() + colon + 1);
  if (verb == "signal") {
    std::signal(static_cast<int>(value), SIG_DFL);
    raise(static_cast<int>(value));
  }
  if (verb == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(value));
  if (verb == "first-thread-exits") {
    static std::string path;
    path = what.substr(colon + 1);
    std::thread([] {
      // Told only once the first thread has gone.
      while (access("/proc/self/task", F_OK) == 0) {
        bool first_gone = true;
        if (FILE* stat = std::fopen(("/proc/" + std::to_string(getpid()) + "/stat").c_str(), "r")) {
          char line[512] = {};
          (void)!std::fgets(line, sizeof line, stat);
          std::fclose(stat);
          const char* end = std::strrchr(line, ')');
          first_gone = end != nullptr && end[1] == ' ' && end[2] == 'Z';
        }
        if (first_gone) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::ofstream("first-thread-ended") << "";
      while (access(path.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      _exit(0);
    }).detach();
    pthread_exit(nullptr);
  }
  if (verb == "until") {
    const std::string path = what.substr(colon + 1);
    while (access(path.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (verb == "output") {
    std::string line(99, 'x');
    line += '\n';
    for (long written = 0; written < value; written += 100) std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
  }
  return verb == "exit" ? static_cast<int>(value) : 0;
}
