// Version texts: the release order, the strict triple for a bundle's minimum loader,
// and the rule for a version text that names one folder.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace loader::core {

inline constexpr std::string_view LOADER_VERSION = "0.1.0";

struct VersionNumber {
  // Trailing zeros removed: 1.2.0 and 1.2 are both [1, 2].
  std::vector<std::uint64_t> core;
  // Pre-release pieces: numbers and lower-cased letter runs; none without a "-".
  using Piece = std::variant<std::uint64_t, std::string>;
  std::optional<std::vector<Piece>> pre;

  friend bool operator==(const VersionNumber&, const VersionNumber&) = default;
};

std::optional<VersionNumber> parse_version(std::string_view text);
std::strong_ordering compare_versions(const VersionNumber& a, const VersionNumber& b);
bool is_newer_version(std::string_view a, std::string_view b);

using VersionTriple = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
std::optional<VersionTriple> parse_version_triple(std::string_view text);

enum class MinLoader { Met, TooOld, Unreadable };
MinLoader check_min_loader(std::string_view min_loader);

bool is_plain_folder_name(std::string_view text);

// Parses unsigned decimal digits (no sign) into a u64; none on overflow or any other character.
std::optional<std::uint64_t> parse_u64_digits(std::string_view digits);

}  // namespace loader::core
