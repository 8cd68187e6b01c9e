#include <string>
#include <vector>

#include "app/open_window.hpp"
#include "cli/entry.hpp"
#include "platform/process_init.hpp"

// The program chooses its face here: a command runs on the console; no command opens the
// window; a build without the window says what the command line offers instead.
int main(int argc, char** argv) {
  loader::platform::init_process();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto code = loader::cli::run_entry(std::move(args))) return *code;
  if (auto code = loader::app::run_window()) return *code;
  loader::cli::print_usage();
  return 0;
}
