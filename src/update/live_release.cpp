/*
 * Reads and checks the release record from the live endpoint. parse_live_release turns JSON text
 * into a LiveRelease through the describe_json field lists. validate_live_release then checks the
 * schema, the build text, the version name and each archive's path, digest and size before any
 * folder or address is made from the record. The endpoint helpers join a base address with a
 * release path, and the digest helpers test for 64-character hex text.
 */
#include "update/live_release.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/version.hpp"

namespace loader::update {

namespace {

bool is_hex_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A build is exactly 31 characters: 14 decimal digits, a hyphen, then 16 hex digits in either
// case.
bool is_build_text(std::string_view build) {
  if (build.size() != 31) return false;
  for (std::size_t i = 0; i < 14; ++i)
    if (build[i] < '0' || build[i] > '9') return false;
  if (build[14] != '-') return false;
  for (std::size_t i = 15; i < 31; ++i)
    if (!is_hex_char(build[i])) return false;
  return true;
}

// An archive passes only at the exact path its build folder gives it, with a 64-digit hex digest
// and a size from 1 up to max_size.
bool archive_ok(const Artifact& a, const std::string& expected_path, std::uint64_t max_size) {
  return a.path == expected_path && is_hex_digest(a.sha256) && a.size >= 1 && a.size <= max_size;
}

}  // namespace

// Trailing slashes are dropped so live_address adds exactly one: "base//" becomes "base", and the
// path "releases/b/game.zip" then gives "base/releases/b/game.zip".
LiveEndpoint make_live_endpoint(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return LiveEndpoint{std::string(base_url)};
}

std::string live_address(const LiveEndpoint& endpoint, std::string_view path) {
  return fmt::format("{}/{}", endpoint.base_url, path);
}

void describe_json(core::json::RecordSpec<Artifact>& spec) {
  spec.name("struct Artifact")
      .field("path", &Artifact::path)
      .field("sha256", &Artifact::sha256)
      .field("size", &Artifact::size);
}

void describe_json(core::json::RecordSpec<LiveRelease>& spec) {
  spec.name("struct LiveRelease")
      .field("schema", &LiveRelease::schema)
      .field("build", &LiveRelease::build)
      .field("version", &LiveRelease::version)
      .field("launcher", &LiveRelease::launcher)
      .field("game", &LiveRelease::game)
      .field("launcher_sha256", &LiveRelease::launcher_sha256)
      .field("files", &LiveRelease::files);
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!is_hex_char(c)) return false;
  return true;
}

// Unlike is_hex_digest, any capital letter fails here.
bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::expected<LiveRelease, core::json::JsonError> parse_live_release(std::string_view text) {
  return core::json::read_json<LiveRelease>(text);
}

// With no current version, the release always replaces. Otherwise any difference in the text
// counts, not only a newer version.
bool release_replaces(const std::optional<std::string>& current, std::string_view release_version) {
  return !current || *current != release_version;
}

std::expected<void, std::string> validate_live_release(const LiveRelease& release) {
  auto damaged = [] { return std::unexpected(std::string(RELEASE_DAMAGED)); };
  auto invalid = [] { return std::unexpected(std::string(RELEASE_INVALID_DOWNLOAD)); };
  // A malformed record is reported as damaged; archive entries that don't match their build folder
  // are reported as an invalid download.
  if (release.schema != 1) return damaged();
  if (!is_build_text(release.build)) return damaged();
  if (!core::is_plain_folder_name(release.version)) return damaged();
  if (!is_hex_digest(release.launcher_sha256)) return damaged();

  // Every path must sit under releases/<build>/, so a record can only name its own build's
  // archives. The file list is optional and checked only when present.
  const std::string folder = fmt::format("releases/{}/", release.build);
  if (!archive_ok(release.launcher, folder + "launcher.zip", ARCHIVE_MAX_SIZE)) return invalid();
  if (!archive_ok(release.game, folder + "game.zip", ARCHIVE_MAX_SIZE)) return invalid();
  if (release.files && !archive_ok(*release.files, folder + "game-files.json", FILE_LIST_MAX_SIZE))
    return invalid();
  return {};
}

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
  auto digest = core::sha256_file_hex(path);
  if (!digest) return std::unexpected(digest.error().message());
  return std::move(*digest);
}

}  // namespace loader::update
