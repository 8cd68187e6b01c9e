// Starting another program and waiting for it, without a shell (spawn_process, process.hpp).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace loader::platform {

// Runs `program` with `args` (argv[0] is the program path), this process's environment
// plus `set_env` (each name replaced when already present) and the standard streams
// inherited; waits for it to end. Gives its exit code, or 128 + signal number when a
// signal ended it.
std::expected<int, std::error_code> run_and_wait(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& set_env);

// Starts it the same way in a session of its own, with standard input from /dev/null, and does
// not wait: it outlives this process.
std::expected<void, std::error_code> start_detached(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& set_env);

}  // namespace loader::platform
