// The live release service's latest release record (latest.json): what it names, how it is
// read, and the checks every use of it is preceded by.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace loader::update {

// Where the live release service lives. The program fills it from its build value; tests
// point it at a loopback server.
struct LiveEndpoint {
  std::string base_url;  // no trailing "/"
};

// Drops trailing "/" from a configured base address.
LiveEndpoint make_live_endpoint(std::string_view base_url);

// "{base}/{path}": the address of a file on the service.
std::string live_address(const LiveEndpoint& endpoint, std::string_view path);

// One downloadable file of a release, as served.
struct Artifact {
  std::string path;  // relative to the base address
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

struct LiveRelease {
  std::uint32_t schema = 0;
  std::string build;
  std::string version;
  Artifact launcher;
  Artifact game;
  std::string launcher_sha256;
  std::optional<Artifact> files;  // none: no delta update offered
  friend bool operator==(const LiveRelease&, const LiveRelease&) = default;
};

void describe_json(core::json::RecordSpec<Artifact>& spec);
void describe_json(core::json::RecordSpec<LiveRelease>& spec);

inline constexpr std::uint64_t LATEST_JSON_LIMIT = 1'048'576;
inline constexpr std::uint64_t ARCHIVE_MAX_SIZE = 8'589'934'592;
inline constexpr std::uint64_t FILE_LIST_MAX_SIZE = 33'554'432;

inline constexpr std::string_view RELEASE_DAMAGED = "The live release information is damaged.";
inline constexpr std::string_view RELEASE_INVALID_DOWNLOAD = "The live release names an invalid download.";

std::expected<LiveRelease, core::json::JsonError> parse_live_release(std::string_view text);

// Nothing, or one of the two texts above.
std::expected<void, std::string> validate_live_release(const LiveRelease& release);

// Whether a sync makes the release current in place of the installed version (`current`, none
// when none is installed), where one that is the release's own is kept and its damaged files
// mended. The window words its advice on damaged files by it too.
bool release_replaces(const std::optional<std::string>& current, std::string_view release_version);

// 64 lowercase hex digits of the file's SHA-256, or the text of the I/O error.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

// Exactly 64 characters from 0-9, a-f and A-F.
bool is_hex_digest(std::string_view text);
// Exactly 64 characters from 0-9 and a-f.
bool is_lower_hex_digest(std::string_view text);

}  // namespace loader::update
