#include "platform/process_init.hpp"

#include <clocale>
#include <csignal>

namespace loader::platform {

void init_process() {
  std::signal(SIGPIPE, SIG_IGN);
  // Numbers are formatted by fmt and std::to_chars, which ignore the locale; the character
  // type is set so libraries that convert names see UTF-8 rather than ASCII.
  std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace loader::platform
