// An output stream for a command run in-process: a temporary file read back whole.
#pragma once

#include <cstdio>
#include <string>

namespace loader::testing {

struct CapturedFile {
  std::FILE* file = std::tmpfile();
  CapturedFile() = default;
  CapturedFile(const CapturedFile&) = delete;
  CapturedFile& operator=(const CapturedFile&) = delete;
  ~CapturedFile() { std::fclose(file); }
  std::string text() {
    std::fflush(file);
    std::rewind(file);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file)) out.append(buf, n);
    return out;
  }
};

}  // namespace loader::testing
