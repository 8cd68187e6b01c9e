#include "platform/process_init.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace loader::platform {

void init_process() {
  // A standard stream the program was started without (closed by whoever started it) is held
  // on /dev/null: otherwise the next file opened takes its number, and what is written to that
  // stream, or handed to a child as it, reaches that file instead (a state file, the game's
  // lock). Read-only, so writing to it still fails as writing to a closed stream does.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);  // the lowest free number: this one
    if (held > 2) ::close(held);
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Numbers are formatted by fmt and std::to_chars, which ignore the locale; the character
  // type is set so libraries that convert names see UTF-8 rather than ASCII.
  std::setlocale(LC_CTYPE, "C.UTF-8");
}

void end_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(code);
}

void give_back_free_memory() {
  ::malloc_trim(0);
}

}  // namespace loader::platform
