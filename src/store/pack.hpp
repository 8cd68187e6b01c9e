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
};

// `args` are the words after `pack`: DIR --version V [--commit C] [--notes FILE]
// [--sign-key FILE]. A failure is the sentence to show.
std::expected<PackReport, std::string> pack_bundle(std::span<const std::string> args);

// Non-blank lines, trimmed, after any leading byte-order marks.
std::vector<std::string> read_note_lines(std::string_view text);

// The manifest as pack writes it: two-space layout, `notes` only when there are some.
std::expected<std::string, std::string> manifest_json_bytes(const Manifest& manifest);

}  // namespace loader::store
