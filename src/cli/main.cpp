#include <string>
#include <vector>

#include "cli/entry.hpp"
#include "platform/process_init.hpp"

int main(int argc, char** argv) {
  loader::platform::init_process();
  std::vector<std::string> args(argv + 1, argv + argc);
  return loader::cli::run_entry(std::move(args));
}
