// Fake preparers and Vantide game folders for the game preparation tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/digest.hpp"
#include "support/bundle_builder.hpp"
#include "support/temp_dir.hpp"

namespace loader::testing {

// A preparer script in `bundle` (written without execute bits, as bundles carry no modes),
// with a research lock beside it, both listed in the bundle's manifest.
inline void write_preparer(const std::filesystem::path& bundle, const std::string& body) {
  write_text(bundle / "vantide-prepare", "#!/bin/sh\n" + body);
  ::chmod((bundle / "vantide-prepare").c_str(), 0644);
  if (!std::filesystem::exists(bundle / "research-lock.json"))
    write_text(bundle / "research-lock.json", "{}");
  list_bundle_files(bundle);
}

// A Vantide layout: <root>/minecraft/versions/26.3/{26.3.json,26.3.jar} and the server file at
// <root>/server-jars/26.3.jar. Returns the game files folder.
inline std::filesystem::path make_vantide_files(const std::filesystem::path& root,
                                                const std::string& server_jar = "server jar bytes") {
  auto files = root / "minecraft";
  write_text(files / "versions/26.3/26.3.json",
             R"({"id":"26.3","downloads":{"server":{"sha1":")" + core::sha1_hex(server_jar) + R"("}}})");
  write_text(files / "versions/26.3/26.3.jar", "client jar");
  write_text(root / "server-jars/26.3.jar", server_jar);
  return files;
}

}  // namespace loader::testing
