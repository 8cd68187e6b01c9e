// Everything the commands print goes through here. A write that fails is remembered rather
// than thrown (fmt::print throws on a failed write, and nothing may cross a command): the
// dispatcher reports it once, when the command has ended.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace loader::cli {

enum class Flush { No, Yes };

// Writes the text; on standard output the first failure is kept for finish_output.
void write_out(std::FILE* out, std::string_view text, Flush flush = Flush::No);

template <class... T>
void print(std::FILE* out, fmt::format_string<T...> format, T&&... args) {
  write_out(out, fmt::format(format, std::forward<T>(args)...));
}

template <class... T>
void print(fmt::format_string<T...> format, T&&... args) {
  write_out(stdout, fmt::format(format, std::forward<T>(args)...));
}

// Flushes standard output and gives the error of its first write that failed, if any, and
// forgets it (each command starts afresh).
std::error_code finish_output();

// The failure sentence for output that could not be written, naming where it was going when
// the system can say: "Could not write the output to /dev/full (No space left on device)."
std::string output_failure(std::error_code error);

}  // namespace loader::cli
