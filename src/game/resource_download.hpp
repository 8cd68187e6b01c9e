// Download jobs taken from Mojang's metadata, the per-file rule (skip a present, intact file;
// otherwise fetch through a part file and check it), and the twelve workers that run them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/progress.hpp"
#include "core/worker_pool.hpp"
#include "net/download.hpp"
#include "net/http.hpp"

namespace loader::game {

struct DownloadJob {
  std::string url;   // always https://
  std::string sha1;  // 40 hex digits as listed
  std::filesystem::path path;
  std::uint64_t size = 0;
  // Given execute bits once present (runtime files marked executable; downloads carry no mode).
  bool executable = false;
  friend bool operator==(const DownloadJob&, const DownloadJob&) = default;
};

inline constexpr std::size_t DOWNLOAD_WORKERS = 12;
inline constexpr std::uint64_t MAX_RUNTIME_FILE = 1ull << 30;
inline constexpr std::string_view PART_SUFFIX = ".download-part";
inline constexpr std::string_view UNSAFE_PATH = "The runtime metadata names an unsafe path.";

// The string under `key`, or "The runtime metadata is missing {key}."
std::expected<std::string, std::string> required_text(const core::json::Value& value, std::string_view key);

std::expected<DownloadJob, std::string> make_download_job(const core::json::Value& entry,
                                                          const std::filesystem::path& target);

// A "/"-separated relative path of plain names, or UNSAFE_PATH.
std::expected<std::filesystem::path, std::string> runtime_relative_path(std::string_view text);

std::expected<std::string, std::string> sha1_file_hex(const std::filesystem::path& path);

// The part file is removed again when the download fails; `stop` cancels the transfer.
std::expected<void, std::string> download_one(const net::DownloadClient& client, const DownloadJob& job,
                                              const net::ByteProgress& progress, std::stop_token stop);

// A metadata document read whole into memory: its name as a refusal says it, and its bound.
struct JsonDocument {
  std::string_view name;  // "The game resource index"
  std::uint64_t max_bytes = 0;
};

// Fetches one metadata file under the job rules and parses it; one listed above the document's
// bound is refused before it is fetched. `stop` cancels the transfer.
std::expected<core::json::Value, std::string> fetch_checked_json(const net::DownloadClient& client,
                                                                 const core::json::Value& entry,
                                                                 const std::filesystem::path& target,
                                                                 const JsonDocument& document,
                                                                 std::stop_token stop);

// Runs every job on DOWNLOAD_WORKERS threads of the worker pool, each with a client of its
// own; one failure does not stop the others, and the failure reported is the first to
// happen. Reports "Downloading game resources — {done}/{total} files" per file done. `stop`
// cancels the transfers under way and starts no more.
std::expected<void, std::string> download_all(std::vector<DownloadJob> jobs, const core::ProgressSink& sink,
                                              const net::AgentOptions& agent_options, std::stop_token stop);

inline constexpr std::string_view DOWNLOAD_INTERRUPTED = "The resource download was interrupted.";
// What a run that did not download every file says: a file's own failure, the stop's sentence
// when it was stopped, and otherwise (a worker lost, or none started) DOWNLOAD_INTERRUPTED.
std::string download_failure_text(core::PoolFailure<std::string> failure);

}  // namespace loader::game
