#include "update/delta.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "archive/safe_path.hpp"
#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "core/hex.hpp"
#include "core/path_error.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "platform/fd.hpp"

namespace loader::update {

namespace fs = std::filesystem;

void describe_json(core::json::RecordSpec<Entry>& spec) {
  spec.name("struct Entry")
      .field("path", &Entry::path)
      .field("sha256", &Entry::sha256)
      .field("size", &Entry::size)
      .field("packed", &Entry::packed, {.has_default = true})
      .field("mode", &Entry::mode);
}

namespace {
std::optional<unsigned> octal_mode(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<unsigned>(c - '0');
  }
  return mode;
}
}  // namespace

unsigned listed_mode(const Entry& entry) {
  const auto mode = entry.mode ? octal_mode(*entry.mode) : std::nullopt;
  return mode && (*mode & 0111) != 0 ? 0755u : 0644u;
}

void describe_json(core::json::RecordSpec<FileList>& spec) {
  spec.name("struct FileList").field("schema", &FileList::schema).field("files", &FileList::files);
}

Entry CompactFileList::entry(std::size_t i) const {
  const File& f = files_[i];
  Entry e{std::string(path(i)), sha256(i), f.size, f.packed, std::nullopt};
  if (f.has_mode) e.mode.emplace(f.mode.data(), f.mode_length);
  return e;
}

std::string_view CompactFileList::path(std::size_t i) const {
  const std::uint32_t start = i == 0 ? 0 : files_[i - 1].path_end;
  return std::string_view(paths_).substr(start, files_[i].path_end - start);
}

std::string CompactFileList::sha256(std::size_t i) const {
  return core::hex_encode(files_[i].digest);
}

std::string_view CompactFileList::digest_bytes(std::size_t i) const {
  return std::string_view(files_[i].digest.data(), files_[i].digest.size());
}

bool CompactFileList::names(std::string_view wanted) const {
  for (std::size_t i = 0; i < files_.size(); ++i)
    if (path(i) == wanted) return true;
  return false;
}

bool CompactFileList::add(const Entry& entry) {
  File f;
  f.size = entry.size;
  f.packed = entry.packed;
  paths_ += entry.path;
  f.path_end = static_cast<std::uint32_t>(paths_.size());
  const auto digest = is_lower_hex_digest(entry.sha256) ? core::sha256_from_hex(entry.sha256) : std::nullopt;
  bool readable = digest.has_value();
  if (digest) f.digest = *digest;
  if (entry.mode) {
    if (octal_mode(*entry.mode)) {
      f.has_mode = true;
      f.mode_length = static_cast<std::uint8_t>(entry.mode->size());
      std::copy(entry.mode->begin(), entry.mode->end(), f.mode.begin());
    } else {
      readable = false;
    }
  }
  files_.push_back(f);
  return readable;
}

std::expected<CompactFileList, std::string> parse_compact_file_list(std::string_view text) {
  // The entries are read as they are parsed, and a list longer than a game can be is refused
  // at the entry past the limit, before the rest of it is read.
  CompactFileList compact;
  // Room for as many entries as the text names digests (no more than a list may hold), so that
  // a long list is not copied as it grows.
  std::size_t digests = 0;
  for (auto at = text.find("\"sha256\""); at != std::string_view::npos && digests <= FILE_LIST_MAX_ENTRIES;
       at = text.find("\"sha256\"", at + 1))
    ++digests;
  compact.files_.reserve(std::min(digests, FILE_LIST_MAX_ENTRIES));
  // The first entry whose digest or mode does not read, judged in list order with the rest.
  std::optional<std::size_t> unreadable;
  auto add = [&](const Entry& entry) {
    if (!compact.add(entry) && !unreadable) unreadable = compact.size() - 1;
  };
  bool too_many = false;
  static constexpr std::string_view FILES[] = {"files"};
  auto value = core::json::parse_streaming(
      text, FILES, [&](core::json::Value&& item) -> std::expected<void, core::json::JsonError> {
        if (compact.size() == FILE_LIST_MAX_ENTRIES) {
          too_many = true;
          return std::unexpected(core::json::JsonError{"too many entries", item.pos});
        }
        Entry entry;
        if (auto read = core::json::read_value(item, entry); !read) return read;
        add(entry);
        return {};
      });
  if (too_many) return std::unexpected(std::string(FILE_LIST_DAMAGED));
  if (!value)
    return std::unexpected(fmt::format("The game file list is damaged ({}).", value.error().text()));
  FileList list;
  if (auto read = core::json::read_value(*value, list); !read)
    return std::unexpected(fmt::format("The game file list is damaged ({}).", read.error().text()));
  // A list whose entries were not streamed (the array form) is read whole.
  if (compact.size() == 0) {
    if (list.files.size() > FILE_LIST_MAX_ENTRIES) return std::unexpected(std::string(FILE_LIST_DAMAGED));
    for (const Entry& entry : list.files) add(entry);
    list.files = {};
  }
  if (list.schema != 1 || compact.size() == 0) return std::unexpected(std::string(FILE_LIST_DAMAGED));
  if (compact.paths_.size() > UINT32_MAX) return std::unexpected(std::string(FILE_LIST_TOO_LARGE));
  std::unordered_set<std::string_view> paths;
  paths.reserve(compact.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const std::string_view path = compact.path(i);
    if (path.ends_with('/') || archive::path_fault(path))
      return std::unexpected(fmt::format("The game file list names an unsafe path ({}).", path));
    if (unreadable == i) return std::unexpected(std::string(FILE_LIST_DAMAGED));
    if (!paths.insert(path).second) return std::unexpected(std::string(FILE_LIST_DAMAGED));
    total = core::saturating_add(total, compact.file_size(i));
  }
  if (total > GAME_MAX_TOTAL) return std::unexpected(std::string(FILE_LIST_TOO_LARGE));
  compact.total_size_ = total;
  return compact;
}

std::expected<FileList, std::string> parse_file_list(std::string_view text) {
  auto compact = parse_compact_file_list(text);
  if (!compact) return std::unexpected(std::move(compact.error()));
  FileList list{1, {}};
  list.files.reserve(compact->size());
  for (std::size_t i = 0; i < compact->size(); ++i) list.files.push_back(compact->entry(i));
  return list;
}

std::expected<std::string, std::string> fetch_file_list_text(const net::DownloadClient& client,
                                                             const LiveEndpoint& endpoint,
                                                             const LiveRelease& release,
                                                             std::stop_token stop) {
  if (!release.files) return std::unexpected(std::string(FILE_LIST_DAMAGED));
  const Artifact& artifact = *release.files;
  auto text =
      net::http_get_text(client, live_address(endpoint, artifact.path), artifact.size, std::move(stop));
  if (!text) return std::unexpected(std::move(text.error()));
  if (text->size() != artifact.size || core::sha256_hex(*text) != artifact.sha256)
    return std::unexpected(std::string(FILE_LIST_CHECKSUM_FAILED));
  return text;
}

std::expected<FileList, std::string> fetch_file_list(const net::DownloadClient& client,
                                                     const LiveEndpoint& endpoint, const LiveRelease& release,
                                                     std::stop_token stop) {
  auto text = fetch_file_list_text(client, endpoint, release, std::move(stop));
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_file_list(*text);
}

std::uint64_t object_byte_cap(const Entry& entry) {
  if (entry.packed != 0) return entry.packed;
  return core::saturating_add(core::saturating_add(entry.size, entry.size / 100), 1024);
}

namespace {

using platform::errno_text;

constexpr std::size_t INFLATE_CHUNK = 64 * 1024;
constexpr auto PROGRESS_TICK = std::chrono::milliseconds(200);

// The end of one object's write chain: refuses bytes beyond the listed size before they
// reach the disk, and counts what it takes in the run's shared byte counter; the part file
// behind it hashes, flushes, checks and renames.
class ObjectWriter final : public net::ByteWriter {
 public:
  ObjectWriter(net::PartFileWriter& file, core::TaskContext& task, std::uint64_t limit)
      : file_(file), task_(task), limit_(limit) {}

  std::expected<void, std::string> write(std::string_view chunk) override {
    if (limit_ - written_ < chunk.size()) return std::unexpected(std::string(OBJECT_TOO_LARGE));
    if (auto r = file_.write(chunk); !r) return r;
    written_ += chunk.size();
    task_.add_bytes(chunk.size());
    return {};
  }

 private:
  net::PartFileWriter& file_;
  core::TaskContext& task_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
};

// A gzip stream (one member) decoded as it arrives. Output leaves in chunks of at most
// 64 KiB, so a stream that inflates without end is stopped by the writer's limit with
// flat memory. The trailer is judged when the stream is finished.
class GzipDecoder final : public net::ByteWriter {
 public:
  explicit GzipDecoder(net::ByteWriter& out) : out_(out), buffer_(INFLATE_CHUNK) {
    ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
  }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;
  ~GzipDecoder() override {
    if (ok_) inflateEnd(&zs_);
  }

  std::expected<void, std::string> write(std::string_view chunk) override {
    if (!ok_) return std::unexpected(std::string("could not start the gzip decoder"));
    if (trailer_bad_) return {};  // the verdict waits for finish()
    if (ended_) {
      if (chunk.empty()) return {};
      return std::unexpected(std::string("unexpected data after the gzip stream"));
    }
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    zs_.avail_in = static_cast<uInt>(chunk.size());
    // Inflate stops when the input is used up or the output chunk is full; a full chunk
    // may leave more output behind, so go again until it is not full.
    for (;;) {
      zs_.next_out = buffer_.data();
      zs_.avail_out = static_cast<uInt>(buffer_.size());
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      const std::size_t produced = buffer_.size() - zs_.avail_out;
      if (produced > 0) {
        if (auto w = out_.write(std::string_view(reinterpret_cast<const char*>(buffer_.data()), produced));
            !w)
          return w;
      }
      if (rc == Z_STREAM_END) {
        ended_ = true;
        if (zs_.avail_in > 0) return std::unexpected(std::string("unexpected data after the gzip stream"));
        return {};
      }
      if (rc == Z_DATA_ERROR && is_check_failure()) {
        trailer_bad_ = true;
        return {};
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR)
        return std::unexpected(zs_.msg != nullptr ? std::string(zs_.msg) : fmt::format("zlib error {}", rc));
      if (zs_.avail_out != 0) return {};
    }
  }

  // The stream must have ended with a trailer matching its data.
  std::expected<void, std::string> finish() {
    if (!ok_ || trailer_bad_ || !ended_) return std::unexpected(std::string(GZIP_TRAILER_MISMATCH));
    return {};
  }

 private:
  bool is_check_failure() const {
    return zs_.msg != nullptr && (std::strcmp(zs_.msg, "incorrect data check") == 0 ||
                                  std::strcmp(zs_.msg, "incorrect length check") == 0);
  }

  net::ByteWriter& out_;
  z_stream zs_{};
  std::vector<Bytef> buffer_;
  bool ok_ = false;
  bool ended_ = false;
  bool trailer_bad_ = false;
};

// One object: decoded, size-capped, hashed and written in one pass to "<digest>.part", then
// checked and given its name at once, so a run cut short keeps it. Its bytes reach the disk
// with the one flush at the end of the run (see download_objects); a kept object is checked
// again before a later run uses it. Its digest is not remembered for the check of the new
// version, which reads it once more: it was written a moment ago, too recently for its change
// time to show a later change. A failed object leaves no part file, except after a failed rename.
std::expected<void, std::string> fetch_object(const net::DownloadClient& client, const LiveEndpoint& endpoint,
                                              const fs::path& folder, const Entry& entry,
                                              core::TaskContext& task, std::stop_token stop) {
  const fs::path final_path = folder / entry.sha256;
  auto file = net::PartFileWriter::create(final_path, core::DigestKind::Sha256);
  if (!file) return std::unexpected(std::move(file.error()));
  if (::chmod(file->part_path().c_str(), OBJECT_MODE) != 0) return std::unexpected(errno_text(errno));
  ObjectWriter writer(*file, task, entry.size);
  GzipDecoder decoder(writer);
  const std::string address = fmt::format("{}/objects/{}.gz", endpoint.base_url, entry.sha256);
  auto got = net::download_to_writer(client, address, decoder, object_byte_cap(entry), {}, std::move(stop));
  if (!got) return std::unexpected(std::move(got.error()));
  if (auto finished = decoder.finish(); !finished) return std::unexpected(std::move(finished.error()));
  auto sealed = file->seal({.size = entry.size, .digest_hex = entry.sha256});
  if (!sealed) {
    if (sealed.error().kind == net::CommitError::Kind::Io) return std::unexpected(sealed.error().detail);
    return std::unexpected(fmt::format("A downloaded game file failed its checksum ({}).", entry.path));
  }
  if (::rename(file->part_path().c_str(), final_path.c_str()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

std::string object_run_failure_text(const core::PoolFailure<std::string>& failure) {
  switch (failure.fault) {
    case core::PoolFault::TaskFailed:
      return failure.error.value_or(std::string());
    case core::PoolFault::TaskThrew:
      return fmt::format("a download worker stopped unexpectedly ({})", failure.detail);
    case core::PoolFault::ThreadNotStarted:
      return fmt::format("could not start a download worker ({})", failure.detail);
    case core::PoolFault::Stopped:
      break;
  }
  return std::string(OBJECTS_STOPPED);
}

std::expected<void, std::string> download_objects(const net::DownloadClient& client,
                                                  const LiveEndpoint& endpoint,
                                                  const fs::path& objects_folder,
                                                  const std::vector<Entry>& download_list,
                                                  const core::ProgressSink& sink,
                                                  const ObjectDownloadOptions& options) {
  std::uint64_t total = 0;
  for (const Entry& e : download_list) total = core::saturating_add(total, e.size);
  if (total == 0) total = 1;
  auto report = [&](std::uint64_t bytes, std::size_t done) {
    if (!sink) return;
    sink(fmt::format("Downloading changed game files \u2014 {} / {} ({} of {} files)", core::size_text(bytes),
                     core::size_text(total), done, download_list.size()),
         static_cast<float>(bytes) / static_cast<float>(total));
  };
  report(0, 0);
  if (download_list.empty()) return {};

  // A line for every finished object and at every tick while objects are in flight, so the
  // line lives on while transfers stall; the bytes alone send none.
  core::SteadyTicker steady(PROGRESS_TICK);
  core::PoolOptions pool{.workers = MAX_OBJECT_WORKERS,
                         .stop = options.stop,
                         .failure_order = core::FailureOrder::Time,
                         .ticker = options.ticker != nullptr ? options.ticker : &steady};
  pool.on_progress = [&](const core::PoolProgress& p) {
    if (p.event != core::PoolEvent::BytesAdded) report(p.bytes, p.tasks_succeeded);
  };
  // An object already on its way when another fails is finished, not cut off: only the
  // caller's stop reaches the transfers.
  // Which objects this run stored, each marked by the one worker that fetched it.
  std::vector<std::uint8_t> stored(download_list.size(), 0);
  // Opened before the downloads, so that a write-back error while they are written is seen.
  auto flush = core::FileSystemFlush::open(objects_folder);
  if (!flush)
    return std::unexpected(core::path_failure("save the game files in", objects_folder, flush.error()));
  auto fetched = core::run_ordered(
      download_list.size(), pool,
      [&](std::size_t i, core::TaskContext& task) -> std::expected<void, std::string> {
        auto r = fetch_object(client, endpoint, objects_folder, download_list[i], task, options.stop);
        if (r) stored[i] = 1;
        return r;
      });
  // Objects are not flushed one by one, which would make every worker wait for the disk in
  // turn: one flush of the file system makes all of them durable before anything is built
  // from them, and the folder is flushed once for all the renames.
  std::optional<std::string> unflushed;
  if (std::find(stored.begin(), stored.end(), 1) != stored.end()) {
    auto flushed = flush->run();
    if (flushed) flushed = flush->sync_entries();
    if (!flushed) {
      unflushed = core::path_failure("save the game files in", objects_folder, flushed.error());
      // Nothing vouches for them, and a later flush would not report the error again: a later
      // run fetches them anew rather than building on them.
      for (std::size_t i = 0; i < stored.size(); ++i)
        if (stored[i] != 0) (void)::unlink((objects_folder / download_list[i].sha256).c_str());
    }
  }
  if (!fetched) return std::unexpected(object_run_failure_text(fetched.error()));
  if (unflushed) return std::unexpected(std::move(*unflushed));
  return {};
}

}  // namespace loader::update
