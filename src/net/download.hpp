// The capped download primitive of the release and update roads: one GET streamed into a
// writer through a 64 KiB buffer, with a byte cap, a whole-body time limit that grows with
// the cap, and progress at most every 100 ms. Failures are finished sentences.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/digest.hpp"
#include "core/known_digests.hpp"
#include "core/progress.hpp"
#include "net/address.hpp"
#include "net/http.hpp"

namespace loader::net {

// Takes each chunk whole, or fails with a text of its own.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual std::expected<void, std::string> write(std::string_view chunk) = 0;
};

// Buffered writer to a new or truncated file (close-on-exec, never through a symbolic link).
// finish() writes out the buffer, flushes to disk (unless told not to) and closes; a writer dropped without
// it leaves what was written (PartFileWriter removes it instead). Its failures name the file:
// "/home/p/data/downloads/1.2.zip.part: No space left on device".
class FileWriter final : public ByteWriter {
 public:
  static std::expected<FileWriter, std::string> create(const std::filesystem::path& path);
  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  ~FileWriter() override;

  std::expected<void, std::string> write(std::string_view chunk) override;
  std::expected<void, std::string> flush();
  std::expected<void, std::string> finish(bool sync = true);
  // Starts writing what was handed to the system out to disk, without waiting for it: a flush
  // soon after then finds little left to do.
  void start_writeback() noexcept;
  // Closes without writing out the buffer (the file is about to be removed).
  void discard() noexcept;
  // The file as it was when finish() closed it: its content can no longer change unnoticed.
  const std::optional<core::FileIdentity>& finished_identity() const { return identity_; }

 private:
  FileWriter(int fd, std::filesystem::path path);
  std::expected<void, std::string> write_through(std::string_view bytes);
  std::string failure(std::error_code error) const;
  int fd_ = -1;
  std::filesystem::path path_;
  std::string buffer_;
  std::optional<core::FileIdentity> identity_;
};

// Counts, caps and hashes what it passes on to `inner`.
class CappedHashingWriter final : public ByteWriter {
 public:
  CappedHashingWriter(ByteWriter& inner, std::uint64_t limit);
  std::expected<void, std::string> write(std::string_view chunk) override;

  bool refused() const { return refused_; }
  std::uint64_t written() const { return written_; }
  // SHA-256 of the accepted bytes as 64 lowercase hex digits; call once, after the transfer.
  std::string finish_sha256_hex() { return digest_.finish_hex(); }

 private:
  ByteWriter& inner_;
  core::Digest digest_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  bool refused_ = false;
};

// What a finished download must be before it takes its final name.
struct ContentCheck {
  std::optional<std::uint64_t> size{};
  std::optional<std::string> digest_hex{};  // of the writer's digest kind, hex (either case)
  // Compare digest_hex as exact text with the lowercase digest, for records whose digests are
  // defined as lowercase text: a digest spelt in capitals then never matches.
  bool digest_exact_text = false;
};

struct CommitError {
  enum class Kind { WrongSize, WrongDigest, Io };
  Kind kind;
  std::string detail;  // "expected 10 bytes, got 9", or the system's error text
};

struct PartFileOptions {
  std::filesystem::path part_path{};  // empty: "<final name>.part" beside it
  // Off for many small files that are checked again on the next run anyway: the rename
  // still only ever shows a whole file, but nothing is forced to disk first.
  bool durable = true;
  // Off when the caller flushes the folder once after a batch of commits: each file is
  // still flushed before its rename, only the renames wait for that one folder flush.
  bool sync_folder = true;
};

// A download's file that appears under its final name only when it is complete: bytes go to
// "<name>.part" beside it (a stale one is replaced), commit() writes them out, flushes, checks
// the size and digest and renames the part over the final name; abort(), a failed commit or
// dropping the writer removes the part. The final name never holds a partial download, and
// a file already there stays untouched until the new one is whole.
class PartFileWriter final : public ByteWriter {
 public:
  static std::expected<PartFileWriter, std::string> create(std::filesystem::path final_path,
                                                           core::DigestKind digest = core::DigestKind::Sha256,
                                                           PartFileOptions options = {});
  PartFileWriter(PartFileWriter&& other) noexcept;
  PartFileWriter& operator=(PartFileWriter&&) = delete;
  ~PartFileWriter() override;

  std::expected<void, std::string> write(std::string_view chunk) override;
  std::expected<void, CommitError> commit(const ContentCheck& check = {});
  // commit() without the flush and the rename, for a batch whose files are flushed together:
  // the part is written out, checked and closed, its write-back started, and it stays under
  // its part name. The caller flushes the part and only then renames it to its final name.
  // A failed check removes the part.
  std::expected<void, CommitError> seal(const ContentCheck& check = {});
  void abort() noexcept;

  std::uint64_t written() const { return written_; }
  // The committed file's identity (taken from its descriptor before the rename).
  const std::optional<core::FileIdentity>& committed_identity() const { return file_.finished_identity(); }
  const std::filesystem::path& final_path() const { return final_path_; }
  const std::filesystem::path& part_path() const { return part_path_; }
  static std::filesystem::path part_path_for(const std::filesystem::path& final_path);

 private:
  PartFileWriter(std::filesystem::path final_path, std::filesystem::path part_path, FileWriter file,
                 core::DigestKind digest, bool durable, bool sync_folder);
  // Checks the size and digest, writes out and closes; a failure removes the part.
  std::expected<void, CommitError> check_and_close(const ContentCheck& check, bool sync, bool writeback);
  std::filesystem::path final_path_;
  std::filesystem::path part_path_;
  FileWriter file_;
  core::Digest digest_;
  std::uint64_t written_ = 0;
  bool durable_ = true;
  bool sync_folder_ = true;
  bool open_ = true;  // neither committed nor aborted
};

using ByteProgress = std::function<void(std::uint64_t received)>;
using FractionSink = std::function<void(float fraction)>;

// done / max(total, 1), each converted to float first.
void fraction_of_bytes(std::uint64_t done, std::uint64_t total, const FractionSink& sink);

// A folder that stands in for a service: an address below `base` is answered with the file at
// the same place below `folder`, as a static web server would answer it (404 for a file that is
// not there). A distributor checks a release this way before any player can fetch it.
struct ServedFolder {
  std::string base;  // no trailing "/"
  std::filesystem::path folder;
};

struct DownloadClient {
  HttpAgent secure;  // https addresses: up to 5 redirects, https only, environment proxy
  HttpAgent plain;   // http to the loopback host: no redirects, no proxy
  bool allow_loopback_http = true;
  // None: the network. Set: every address is read from the folder, and one outside its base is
  // not allowed.
  std::optional<ServedFolder> served_from{};
  // Whole-body limit of download_to_writer: cap / 8192 seconds plus this.
  std::chrono::milliseconds body_limit_extra{120'000};
  // Overall limit of one http_get_text request.
  std::chrono::milliseconds text_limit{30'000};
  // Paces download_to_writer's progress calls (tests hand in a clock of their own).
  core::MonotonicClock clock = core::steady_clock_source();
};

DownloadClient new_download_client(const AgentOptions& options = {});

struct AgentChoice {
  const HttpAgent* agent;
  ParsedAddress address;
};
// "The update address is not allowed." when the address fails the rule.
std::expected<AgentChoice, std::string> agent_for_address(const DownloadClient& client,
                                                          std::string_view address);

// Bytes written, or a sentence. Nothing is flushed, closed or deleted here: the caller owns the
// writer (a PartFileWriter to commit or drop). `stop` ends the transfer within a fraction of a
// second with DOWNLOAD_CANCELLED.
std::expected<std::uint64_t, std::string> download_to_writer(const DownloadClient& client,
                                                             std::string_view address, ByteWriter& writer,
                                                             std::uint64_t cap, const ByteProgress& progress,
                                                             std::stop_token stop);

// The body as UTF-8 text of at most `limit` bytes (after the client's decoding), or a sentence.
std::expected<std::string, std::string> http_get_text(const DownloadClient& client, std::string_view address,
                                                      std::uint64_t limit, std::stop_token stop);

// The sentences of this primitive, for callers and tests that compare them.
inline constexpr std::string_view ADDRESS_NOT_ALLOWED = "The update address is not allowed.";
inline constexpr std::string_view DOWNLOAD_TOO_LARGE =
    "The download is larger than it should be, so it was stopped.";
inline constexpr std::string_view TEXT_TOO_LARGE = "The update server sent more than it should have.";
inline constexpr std::string_view TEXT_NOT_UTF8 = "The update server's reply is not text.";
inline constexpr std::string_view DOWNLOAD_CANCELLED = "The download was cancelled.";

}  // namespace loader::net
