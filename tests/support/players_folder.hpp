// A folder of the player's own, holding files whose names an install, a prune or a sync might
// take for its own: tests link one of the launcher's folders (versions, prepare-root, a version's
// name) to it and check afterwards that every file is as it was.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.hpp"

namespace loader::testing {

class PlayersFolder {
 public:
  PlayersFolder() {
    // The manifest names another version: a copy the player keeps, not one the launcher made.
    const std::map<std::string, std::string> files = {
        {"notes.txt", "the player's notes"},
        {"0.9.0/save.txt", "a saved game"},
        {"mygame/manifest.json",
         R"({"version": "1.0.0", "game": "26.3", "min_loader": "0.1.0", "files": []})"},
        {"mods/my-mod.jar", "the player's mod"},
        {"tools/tool.txt", "the player's tool"},
        {"exporters/exporter.txt", "the player's exporter"},
        {"research-lock.json", "{\"the player's\": true}"},
    };
    for (const auto& [name, content] : files) write_text(dir_ / name, content);
    written_ = files;
  }

  const std::filesystem::path& path() const { return dir_.path(); }
  const std::map<std::string, std::string>& written() const { return written_; }

  // Every regular file below the folder now, by its path relative to it.
  std::map<std::string, std::string> now() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (e.is_regular_file()) out[e.path().lexically_relative(dir_.path()).string()] = read_text(e.path());
    return out;
  }

 private:
  TempDir dir_;
  std::map<std::string, std::string> written_;
};

}  // namespace loader::testing
