/*
 * Turns runtime metadata entries into checked download jobs, fetches each file into a part file
 * whose size and SHA-1 are verified before it is committed, and runs many downloads on a worker
 * pool. make_download_job and runtime_relative_path check what the metadata names before anything
 * is fetched. download_one keeps a file already on disk when its size and digest match.
 * fetch_checked_json fetches a metadata document the same way and then parses it. download_all
 * reports progress by files finished and turns a pool failure into a single message through
 * download_failure_text.
 */
#include "game/resource_download.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "core/hex.hpp"
#include "core/path_error.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "platform/process.hpp"
#include "platform/remove_tree.hpp"

namespace loader::game {

namespace fs = std::filesystem;
using core::json::Value;

namespace {

// A JSON number written as a plain non-negative integer that fits 64 bits.
std::optional<std::uint64_t> plain_unsigned(const Value& v) {
  // Signs, fractions and exponents are refused even when JSON allows them. For example, "1000"
  // passes and "1e3" fails. from_chars also refuses values above 2^64-1.
  if (v.kind != Value::Kind::Number) return std::nullopt;
  const std::string& t = v.text;
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

std::string file_name_text(const fs::path& p) {
  return core::lossy_utf8(p.filename().native());
}

// Does nothing unless the job asks for it. A failure names the path it could not change.
std::expected<void, std::string> mark_executable(const DownloadJob& job) {
  if (!job.executable) return {};
  if (auto made = platform::make_executable(job.path); !made)
    return std::unexpected(core::path_failure("make a program of", job.path, made.error()));
  return {};
}

}  // namespace

// A non-object value gets the same "missing" message as an absent key.
std::expected<std::string, std::string> required_text(const Value& value, std::string_view key) {
  const Value* found = value.kind == Value::Kind::Object ? value.find(key) : nullptr;
  if (found == nullptr || found->kind != Value::Kind::String)
    return std::unexpected(fmt::format("The runtime metadata is missing {}.", key));
  return found->text;
}

// Checks in order: a 40-character hex SHA-1, an https URL, then a plain integer size no larger
// than MAX_RUNTIME_FILE. The first failure is the one reported.
std::expected<DownloadJob, std::string> make_download_job(const Value& entry, const fs::path& target) {
  auto sha1 = required_text(entry, "sha1");
  if (!sha1) return std::unexpected(sha1.error());
  if (!core::is_hex(*sha1, 40)) return std::unexpected(std::string("Invalid runtime checksum."));
  auto url = required_text(entry, "url");
  if (!url) return std::unexpected(url.error());
  if (!url->starts_with("https://")) return std::unexpected(std::string("Runtime downloads must use HTTPS."));
  const Value* size_value = entry.find("size");
  auto size = size_value != nullptr ? plain_unsigned(*size_value) : std::nullopt;
  if (!size) return std::unexpected(std::string("Missing runtime file size."));
  if (*size > MAX_RUNTIME_FILE) return std::unexpected(std::string("A runtime file is too large."));
  return DownloadJob{std::move(*url), std::move(*sha1), target, *size};
}

// Backslashes, colons and NUL are refused anywhere, as are a leading '/', any ".." part and a
// leading "." part. Other "." parts and empty parts are dropped. For example, "bin//./java" gives
// bin/java, "a/" gives a, and "./bin" or "a/../b" are refused.
std::expected<fs::path, std::string> runtime_relative_path(std::string_view text) {
  const auto unsafe = [] { return std::unexpected(std::string(UNSAFE_PATH)); };
  // NUL would cut the name short at the system call.
  if (text.empty() || text.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
    return unsafe();
  if (text.front() == '/') return unsafe();
  // Empty and "." components after the first are dropped, as a path reading drops them: kept,
  // "org/x/." would name the folder org/x itself.
  fs::path path;
  std::size_t start = 0;
  bool first = true;
  // Using <= lets a trailing slash yield one more empty part, which is then dropped rather than
  // read past the end.
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    std::string_view part =
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return unsafe();
    if (first && part == ".") return unsafe();
    first = false;
    if (!part.empty() && part != ".") path /= part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (path.empty()) return unsafe();
  return path;
}

std::expected<std::string, std::string> sha1_file_hex(const fs::path& path) {
  auto hex = core::file_digest_hex(path, core::DigestKind::Sha1);
  if (!hex) return std::unexpected(hex.error().message());
  return *hex;
}

// An existing file with the listed size and matching digest is kept and reported to the progress
// callback as fully done. A wrong size or digest leads to a fresh download. An error while hashing
// the existing file ends the job instead.
std::expected<void, std::string> download_one(const net::DownloadClient& client, const DownloadJob& job,
                                              const net::ByteProgress& progress, std::stop_token stop) {
  // Mojang lists lower-case digests; an upper-case listing must not make a good file look damaged.
  const std::string expected = core::ascii_lower(job.sha1);
  std::error_code ec;
  auto st = fs::status(job.path, ec);
  if (!ec && fs::exists(st) && !fs::is_directory(st)) {
    auto size = fs::file_size(job.path, ec);
    if (!ec && size == job.size) {
      auto hex = sha1_file_hex(job.path);
      if (!hex) return std::unexpected(hex.error());
      if (*hex == expected) {
        progress(job.size);
        return mark_executable(job);
      }
    }
  }

  const fs::path parent = job.path.parent_path();
  // A job path with no parent folder is refused before anything is created.
  if (parent.empty()) return std::unexpected(std::string("Invalid runtime path."));
  if (auto made = platform::make_folders(parent); !made)
    return std::unexpected(core::path_failure("create the folder", parent, made.error()));

  // Bytes go to the target name plus PART_SUFFIX, and the target is replaced only through commit.
  fs::path part = job.path;
  part += PART_SUFFIX;
  // Thousands of small files, each checked again on the next run: no flush to disk per file.
  auto file =
      net::PartFileWriter::create(job.path, core::DigestKind::Sha1, {.part_path = part, .durable = false});
  if (!file) return std::unexpected(file.error());
  auto got = net::download_to_writer(client, job.url, *file, job.size, progress, std::move(stop));
  if (!got) return std::unexpected(got.error());
  // commit checks the listed size and the lower-cased digest. An I/O failure passes on its own
  // detail; any other failure is reported as a checksum failure that names the file.
  if (auto committed = file->commit({.size = job.size, .digest_hex = expected}); !committed) {
    if (committed.error().kind == net::CommitError::Kind::Io)
      return std::unexpected(committed.error().detail);
    return std::unexpected(
        fmt::format("A runtime download failed its checksum: {}", file_name_text(job.path)));
  }
  return mark_executable(job);
}

// The document's bytes are not reported as progress. The file is read back up to its listed size,
// which max_bytes has already capped.
std::expected<Value, std::string> fetch_checked_json(const net::DownloadClient& client, const Value& entry,
                                                     const fs::path& target, const JsonDocument& document,
                                                     std::stop_token stop) {
  auto job = make_download_job(entry, target);
  if (!job) return std::unexpected(job.error());
  // Refused before any byte is fetched: the whole document is read and parsed in memory.
  if (job->size > document.max_bytes)
    return std::unexpected(fmt::format("{} is larger than the launcher takes ({} listed, at most {}).",
                                       document.name, core::size_text(job->size),
                                       core::size_text(document.max_bytes)));
  if (auto done = download_one(
          client, *job, [](std::uint64_t) {}, std::move(stop));
      !done)
    return std::unexpected(done.error());
  auto text = core::read_file(target, job->size);
  if (!text) return std::unexpected(text.error().message());
  auto value = core::json::parse(*text);
  if (!value) return std::unexpected(value.error().text());
  return std::move(*value);
}

// An empty job list succeeds without ever calling the sink. With stop_after_failure off, one
// failed file does not stop the other downloads.
std::expected<void, std::string> download_all(std::vector<DownloadJob> jobs, const core::ProgressSink& sink,
                                              const net::AgentOptions& agent_options, std::stop_token stop) {
  const std::size_t total = jobs.size();
  if (total == 0) return {};
  core::PoolOptions options{.workers = DOWNLOAD_WORKERS,
                            .stop = std::move(stop),
                            .stop_after_failure = false,
                            .failure_order = core::FailureOrder::Time};
  std::size_t reported = 0;
  // The sink is called only when the success count changes. For example, 250 of 1000 files reports
  // a fraction of 0.25.
  options.on_progress = [&](const core::PoolProgress& p) {
    if (p.tasks_succeeded == reported) return;
    reported = p.tasks_succeeded;
    sink(fmt::format("Downloading game resources — {}/{} files", reported, total),
         static_cast<float>(reported) / static_cast<float>(total));
  };
  // Each worker thread has a client of its own: no connection is shared between threads.
  std::vector<std::optional<net::DownloadClient>> clients(DOWNLOAD_WORKERS);
  auto done = core::run_ordered(
      total, options, [&](std::size_t i, core::TaskContext& task) -> std::expected<void, std::string> {
        auto& client = clients[task.worker()];
        if (!client) client = net::new_download_client(agent_options);
        auto one = download_one(
            *client, jobs[i], [](std::uint64_t) {}, task.stop());
        // The error is prefixed with the file name, so the single reported failure says which file
        // it came from.
        if (!one) return std::unexpected(fmt::format("{}: {}", file_name_text(jobs[i].path), one.error()));
        return {};
      });
  if (done) return {};
  return std::unexpected(download_failure_text(std::move(done.error())));
}

// A failed task's own message is passed on, and a stop becomes the cancellation text. A thrown
// task, a thread that never started, or a failed task with no message all fall through to
// DOWNLOAD_INTERRUPTED.
std::string download_failure_text(core::PoolFailure<std::string> failure) {
  switch (failure.fault) {
    case core::PoolFault::TaskFailed:
      if (failure.error) return std::move(*failure.error);
      break;
    case core::PoolFault::Stopped:
      return std::string(net::DOWNLOAD_CANCELLED);
    case core::PoolFault::TaskThrew:
    case core::PoolFault::ThreadNotStarted:
      break;
  }
  // Fewer files done than asked for, and no file said why.
  return std::string(DOWNLOAD_INTERRUPTED);
}

}  // namespace loader::game
