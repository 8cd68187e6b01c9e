// The capped download primitive of the release and update roads: one GET streamed into a
// writer through a 64 KiB buffer, with a byte cap, a whole-body time limit that grows with
// the cap, and progress at most every 100 ms. Failures are finished sentences.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/digest.hpp"
#include "net/address.hpp"
#include "net/http.hpp"

namespace loader::net {

// Takes each chunk whole, or fails with a text of its own.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual std::expected<void, std::string> write(std::string_view chunk) = 0;
};

// Buffered writer to a new or truncated file (close-on-exec). finish() writes out the
// buffer, flushes to disk and closes; a writer dropped without it leaves what was written.
class FileWriter final : public ByteWriter {
 public:
  static std::expected<FileWriter, std::string> create(const std::filesystem::path& path);
  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  ~FileWriter() override;

  std::expected<void, std::string> write(std::string_view chunk) override;
  std::expected<void, std::string> flush();
  std::expected<void, std::string> finish();

 private:
  explicit FileWriter(int fd);
  std::expected<void, std::string> write_through(std::string_view bytes);
  int fd_ = -1;
  std::string buffer_;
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

using ByteProgress = std::function<void(std::uint64_t received)>;
using FractionSink = std::function<void(float fraction)>;

// done / max(total, 1), each converted to float first.
void fraction_of_bytes(std::uint64_t done, std::uint64_t total, const FractionSink& sink);

struct DownloadClient {
  HttpAgent secure;  // https addresses: up to 5 redirects, https only, environment proxy
  HttpAgent plain;   // http to the loopback host: no redirects, no proxy
  bool allow_loopback_http = true;
  // Whole-body limit of download_to_writer: cap / 8192 seconds plus this.
  std::chrono::milliseconds body_limit_extra{120'000};
  // Overall limit of one http_get_text request.
  std::chrono::milliseconds text_limit{30'000};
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
// writer and its partial file.
std::expected<std::uint64_t, std::string> download_to_writer(const DownloadClient& client,
                                                             std::string_view address, ByteWriter& writer,
                                                             std::uint64_t cap, const ByteProgress& progress);

// The body as UTF-8 text of at most `limit` bytes (after the client's decoding), or a sentence.
std::expected<std::string, std::string> http_get_text(const DownloadClient& client, std::string_view address,
                                                      std::uint64_t limit);

// The sentences of this primitive, for callers and tests that compare them.
inline constexpr std::string_view ADDRESS_NOT_ALLOWED = "The update address is not allowed.";
inline constexpr std::string_view DOWNLOAD_TOO_LARGE =
    "The download is larger than it should be, so it was stopped.";
inline constexpr std::string_view TEXT_TOO_LARGE = "The update server sent more than it should have.";
inline constexpr std::string_view TEXT_NOT_UTF8 = "The update server's reply is not text.";

}  // namespace loader::net
