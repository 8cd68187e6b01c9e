// A failure of the operating system about one file or folder, told the one way every area
// tells it: a sentence that names the path, then the system's own text in parentheses.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace loader::core {

struct PathError {
  std::error_code code;
  std::filesystem::path path;
  // What was being done to the path, as a verb with its object left out: "create the folder",
  // "write", "lock". Always a literal.
  std::string_view doing = "use";

  // "Could not write /home/p/data/settings.json (No space left on device)."
  std::string message() const;
  // "/home/p/data/settings.json: No space left on device", for a sentence whose wording is
  // fixed and that holds the system's text in its own parentheses.
  std::string detail() const;
  friend bool operator==(const PathError&, const PathError&) = default;
};

// PathError{code, path, doing}.message().
std::string path_failure(std::string_view doing, const std::filesystem::path& path, std::error_code code);

}  // namespace loader::core
