// A process of another user (nobody) that holds locks on files of the player's, as one that
// opened them while they were open to others could. Needs root (setuid).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace loader::testing {

// Holds `operation` (LOCK_EX or LOCK_SH) on each of `files` (opened for reading, as a file open
// to others lets anyone) until it is ended. It keeps none of this process's descriptors but its
// locks: nothing of the test's output or the launcher's pipes stays open in it, and it dies with
// the test. `pid` is -1 when it could not hold them.
struct OtherUsersLock {
  pid_t pid = -1;
  explicit OtherUsersLock(const std::vector<std::filesystem::path>& files, int operation = LOCK_EX) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.string());
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(101);
      std::vector<int> held;
      for (const auto& path : paths) {
        held.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (held.back() < 0 || ::flock(held.back(), operation | LOCK_NB) != 0) ::_exit(102);
      }
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
      (void)!::write(ready[1], "1", 1);
      for (int fd = 3; fd < 1024; ++fd)
        if (std::find(held.begin(), held.end(), fd) == held.end()) ::close(fd);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool holds = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    pid = child;
    if (!holds) end();
  }
  OtherUsersLock(const OtherUsersLock&) = delete;
  OtherUsersLock& operator=(const OtherUsersLock&) = delete;
  ~OtherUsersLock() { end(); }
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
  }
};

}  // namespace loader::testing
