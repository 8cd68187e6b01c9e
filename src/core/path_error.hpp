// A failure of the operating system about one file or folder, told the one way every area
// tells it: a sentence that names the path, then the system's own text in parentheses.
#pragma once

#include <filesystem>
#include <optional>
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

// What stands at `path` where a folder was to be made, as an error whose text says it: "a file
// stands there", "a link to a missing folder stands there" and so on. None when nothing stands
// there, or a folder (or a link to one) does.
// With LinkedFolders::Refuse a link to a folder is in the way too, for a folder whose contents
// the launcher clears (it must never reach into the link's target).
enum class LinkedFolders { Accept, Refuse };
std::optional<std::error_code> what_stands_there(const std::filesystem::path& path,
                                                 LinkedFolders linked = LinkedFolders::Accept);

// The error of a link at `path` that another user made (its owner is not this process's user):
// followed, it would lead the launcher's files out of the data home. None for anything else.
std::optional<std::error_code> foreign_link(const std::filesystem::path& path);

// A folder that could not be made (`ec`), told by what stands in the way at it or at one of its
// parents ("a file stands there"), naming that path; else by `ec`, naming the folder.
PathError folder_error(const std::filesystem::path& folder, std::error_code ec);

// An error whose text is a sentence made when it is told (it names files, processes, users), for
// a PathError's parentheses. Each distinct text is kept once, for the life of the process.
std::error_code said_error(std::string text);

// PathError{code, path, doing}.message().
std::string path_failure(std::string_view doing, const std::filesystem::path& path, std::error_code code);

}  // namespace loader::core
