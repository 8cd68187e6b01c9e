#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace loader::testing {

struct RunResult {
  int exit_code = -1;  // -1 when the program died from a signal or could not start
  std::string out;
  std::string err;
};

struct RunOptions {
  // Variables set (or, with no value, removed) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::string> stdin_text;
  std::filesystem::path cwd;
  std::chrono::seconds timeout{60};
};

// Runs a program to its end, collecting both output streams.
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// The launcher under test (LOADER_PROGRAM, set by the test build).
std::filesystem::path launcher_program();
RunResult run_launcher(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace loader::testing
