// Packing: a folder of game files becomes a bundle by writing its manifest.json (every
// file hashed) and, given a signing key, manifest.sig over the manifest's exact bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/bundle.hpp"

namespace loader::store {

struct PackReport {
  std::string version;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool is_signed = false;
  // What the bundle lacks for the launcher to install, prepare or start it: it is packed all
  // the same, and these sentences say so before a player meets the fault.
  std::vector<std::string> warnings;
};

// `args` are the words after `pack`: DIR --version V [--commit C] [--notes FILE]
// [--sign-key FILE]. A failure is the sentence to show.
std::expected<PackReport, std::string> pack_bundle(std::span<const std::string> args);

// Non-blank lines, trimmed, after any leading byte-order marks.
std::vector<std::string> read_note_lines(std::string_view text);

// The warnings of a pack of this manifest: one for each file the launcher needs at the
// bundle's top to prepare and start the game that it does not list, and one for a version the
// launcher would not install.
std::vector<std::string> pack_warnings(const Manifest& manifest);

// The manifest as pack writes it: two-space layout, `notes` only when there are some.
std::expected<std::string, std::string> manifest_json_bytes(const Manifest& manifest);

}  // namespace loader::store
