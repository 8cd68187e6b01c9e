// The writes the window's close leaves to its jobs, by the file each makes. The window goes at
// once; the process then waits for them with one bound for all, and says which files were not
// written by then.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace loader::app {

class CloseWrites {
 public:
  using Clock = std::chrono::steady_clock;
  // Waits until the write is made or the deadline passes; true when it was made.
  using Wait = std::function<bool(Clock::time_point deadline)>;

  void add(std::filesystem::path file, Wait written) {
    writes_.push_back({std::move(file), std::move(written)});
  }
  // The files whose writes were not made by `deadline`, each once, in the order added.
  std::vector<std::filesystem::path> wait_until(Clock::time_point deadline) const {
    std::vector<std::filesystem::path> unwritten;
    for (const auto& w : writes_)
      if (!w.written(deadline) && std::find(unwritten.begin(), unwritten.end(), w.file) == unwritten.end())
        unwritten.push_back(w.file);
    return unwritten;
  }

 private:
  struct Write {
    std::filesystem::path file;
    Wait written;
  };
  std::vector<Write> writes_;
};

// What the process says on standard error of a file not written within `bound` of the close.
inline std::string unwritten_at_close_text(const std::filesystem::path& file,
                                           std::chrono::milliseconds bound) {
  return fmt::format(
      "The file {} could not be written as the window closed (the disk did not answer within {} s).",
      file.string(), std::chrono::duration<double>(bound).count());
}

}  // namespace loader::app
