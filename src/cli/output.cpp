#include "cli/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/path_error.hpp"

namespace loader::cli {

namespace {
std::error_code first_stdout_error;

void note(std::FILE* out, int err) {
  if (out == stdout && !first_stdout_error)
    first_stdout_error = std::error_code(err != 0 ? err : EIO, std::generic_category());
}
}  // namespace

void write_out(std::FILE* out, std::string_view text, Flush flush) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) note(out, errno);
  if (flush == Flush::Yes && std::fflush(out) != 0) note(out, errno);
}

std::error_code finish_output() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) note(stdout, errno);
  std::clearerr(stdout);
  return std::exchange(first_stdout_error, {});
}

std::string output_failure(std::error_code error) {
  char target[4096];
  const ssize_t n = ::readlink("/proc/self/fd/1", target, sizeof target - 1);
  // A pipe or a socket has no name worth showing ("pipe:[1234]"), nor has the /dev/null that
  // stands in for an output the program was started without.
  if (n > 0 && target[0] == '/' && error != std::errc::bad_file_descriptor)
    return core::path_failure("write the output to", std::string(target, static_cast<std::size_t>(n)), error);
  return fmt::format("Could not write the output ({}).", error.message());
}

}  // namespace loader::cli
