/*
 * Fetches release files over HTTP, or from a local served folder, and writes them to disk with
 * size and digest checks. download_to_writer and http_get_text each pick an agent through
 * agent_for_address, build a request, and pass head and body handlers to send. send either streams
 * from the network or reads a file under the served folder, feeding the same handlers; a handler's
 * refusal comes back as HttpFailure::Stopped, with the handler's own sentence kept aside.
 * FileWriter buffers writes into 64 KiB blocks. PartFileWriter adds a running digest and a ".part"
 * file, which is checked and then renamed or sealed. CappedHashingWriter caps and hashes bytes on
 * their way to another writer.
 */
#include "net/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/hex.hpp"
#include "core/path_error.hpp"
#include "core/text.hpp"
#include "platform/fd.hpp"

namespace loader::net {

namespace {

using platform::errno_text;

constexpr std::size_t DOWNLOAD_BUFFER = 64 * 1024;
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);

// These sentences become the caller's error text; the cause in parentheses comes from the transfer
// layer.
std::string no_reply_text(std::string_view cause) {
  return fmt::format("Could not reach the update server. Check your internet connection ({}).", cause);
}
std::string status_text(std::uint16_t status) {
  return fmt::format("The update server answered with an error ({}).", status);
}
std::string interrupted_text(std::string_view cause) {
  return fmt::format("The download was interrupted ({}).", cause);
}

// The status a static web server gives for a file it cannot send.
std::uint16_t status_for_open_error(int error) {
  // For example, a missing file gives 404 and a permission error gives 403; any errno not listed
  // gives 500.
  switch (error) {
    case EACCES:
    case EPERM:
      return 403;
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return 404;
    default:
      return 500;
  }
}

// The file an address below the folder's base names; none for "." or ".." on the way, which a
// web server would not serve either.
std::optional<std::filesystem::path> served_file(const ServedFolder& served, std::string_view address) {
  // Skips the base and the "/" after it. This relies on the address starting with base plus "/",
  // which agent_for_address checks. With base ".../r", the address ".../r/a//b.jar" gives
  // folder/a/b.jar, because the empty name between the two slashes is dropped.
  std::string_view rest = address.substr(served.base.size() + 1);
  std::filesystem::path file = served.folder;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto name = rest.substr(0, slash);
    if (name == "." || name == "..") return std::nullopt;
    if (!name.empty()) file /= name;
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  return file;
}

// One request answered from the served folder with the handlers a network reply would meet.
std::expected<HttpReply, HttpError> read_served(const ServedFolder& served, const HttpRequest& request,
                                                const ReplyHandlers& handlers) {
  HttpReply reply;
  const auto file = served_file(served, request.url);
  platform::UniqueFd fd(file ? ::open(file->c_str(), O_RDONLY | O_CLOEXEC) : -1);
  // errno is read at once, before fstat or any later call can change it. It is used only when open
  // was tried and failed; a refused path gets 404 without it.
  const int open_error = errno;
  struct stat st {};
  if (!fd) {
    reply.status = file ? status_for_open_error(open_error) : 404;
  } else if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reply.status = 404;
  } else {
    reply.status = 200;
    reply.content_length = static_cast<std::uint64_t>(st.st_size);
  }
  // on_head sees every status, as it would with a network reply, so the caller's handler decides
  // what to do; a refusal there becomes Stopped.
  if (!handlers.on_head(reply)) return std::unexpected(HttpError{HttpFailure::Stopped, "stopped"});
  if (reply.status != 200) return reply;
  std::string buffer(DOWNLOAD_BUFFER, '\0');
  std::uint64_t received = 0;
  while (true) {
    if (request.stop.stop_requested()) return std::unexpected(HttpError{HttpFailure::Cancelled, "cancelled"});
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(HttpError{HttpFailure::BodyInterrupted, errno_text(errno)});
    if (n == 0) return reply;
    const auto chunk = std::string_view(buffer.data(), static_cast<std::size_t>(n));
    // received never exceeds max_body_bytes, so the subtraction cannot wrap. A chunk that would
    // pass the limit ends the read before it reaches on_body.
    if (chunk.size() > request.max_body_bytes - received)
      return std::unexpected(HttpError{HttpFailure::BodyTooLarge, "more than the caller takes"});
    received += chunk.size();
    if (!handlers.on_body(chunk)) return std::unexpected(HttpError{HttpFailure::Stopped, "stopped"});
  }
}

std::expected<HttpReply, HttpError> send(const DownloadClient& client, const AgentChoice& choice,
                                         const HttpRequest& request, const ReplyHandlers& handlers) {
  // When a served folder is set, no network agent is used.
  if (client.served_from) return read_served(*client.served_from, request, handlers);
  return stream_request(*choice.agent, request, handlers);
}

}  // namespace

// ---- file writer ----

std::expected<FileWriter, std::string> FileWriter::create(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a link as the last path component, and O_TRUNC empties any file already
  // there.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(core::PathError{platform::last_errno(), path}.detail());
  return FileWriter(fd, path);
}

FileWriter::FileWriter(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {
  buffer_.reserve(DOWNLOAD_BUFFER);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)),
      identity_(std::move(other.identity_)) {
  // The moved-from writer is given -1, so its destructor neither flushes nor closes the descriptor
  // that now belongs to this one.
  other.fd_ = -1;
}

std::string FileWriter::failure(std::error_code error) const {
  return core::PathError{error, path_}.detail();
}

FileWriter::~FileWriter() {
  // Buffered bytes are written out on destruction and any error is dropped; calling discard or
  // finish beforehand avoids this.
  if (fd_ >= 0) {
    (void)flush();
    ::close(fd_);
  }
}

std::expected<void, std::string> FileWriter::write_through(std::string_view bytes) {
  if (auto r = platform::write_all(fd_, bytes); !r) return std::unexpected(failure(r.error()));
  return {};
}

void FileWriter::discard() noexcept {
  // Unlike the destructor, this drops buffered bytes without writing them.
  buffer_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, std::string> FileWriter::write(std::string_view chunk) {
  if (fd_ < 0) return std::unexpected(errno_text(EBADF));
  // With the 64 KiB buffer: if 60 KiB is held and 10 KiB arrives, the total passes the limit, so
  // the 60 KiB is flushed and the 10 KiB is kept. A chunk that brings the buffer to exactly 64 KiB
  // is flushed at once.
  if (buffer_.size() + chunk.size() <= DOWNLOAD_BUFFER) {
    buffer_.append(chunk);
    if (buffer_.size() < DOWNLOAD_BUFFER) return {};
    return flush();
  }
  if (auto r = flush(); !r) return r;
  // The buffer is empty after the flush, so a chunk of 64 KiB or more goes straight to the file
  // and byte order is kept.
  if (chunk.size() >= DOWNLOAD_BUFFER) return write_through(chunk);
  buffer_.append(chunk);
  return {};
}

std::expected<void, std::string> FileWriter::flush() {
  if (fd_ < 0) return std::unexpected(errno_text(EBADF));
  auto r = write_through(buffer_);
  // The buffer is cleared even when the write failed.
  buffer_.clear();
  return r;
}

void FileWriter::start_writeback() noexcept {
  // Offsets 0 and 0 cover the whole file. SYNC_FILE_RANGE_WRITE starts writeback without waiting
  // for it, and any error is ignored.
  if (fd_ >= 0) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::expected<void, std::string> FileWriter::finish(bool sync) {
  auto r = flush();
  if (r && sync && ::fsync(fd_) != 0) r = std::unexpected(failure(platform::last_errno()));
  // The identity is read from the still-open descriptor, and only when everything so far
  // succeeded.
  if (r) identity_ = core::file_identity(fd_);
  // A close error is reported only when nothing failed before it. The descriptor is given up
  // either way.
  if (::close(fd_) != 0 && r) r = std::unexpected(failure(platform::last_errno()));
  fd_ = -1;
  return r;
}

// ---- part file writer ----

std::filesystem::path PartFileWriter::part_path_for(const std::filesystem::path& final_path) {
  std::filesystem::path part = final_path;
  // For example, "game.jar" becomes "game.jar.part".
  part += ".part";
  return part;
}

std::expected<PartFileWriter, std::string> PartFileWriter::create(std::filesystem::path final_path,
                                                                  core::DigestKind digest,
                                                                  PartFileOptions options) {
  auto part = options.part_path.empty() ? part_path_for(final_path) : std::move(options.part_path);
  auto file = FileWriter::create(part);
  if (!file) return std::unexpected(std::move(file.error()));
  return PartFileWriter(std::move(final_path), std::move(part), std::move(*file), digest, options.durable,
                        options.sync_folder);
}

PartFileWriter::PartFileWriter(std::filesystem::path final_path, std::filesystem::path part_path,
                               FileWriter file, core::DigestKind digest, bool durable, bool sync_folder)
    : final_path_(std::move(final_path)),
      part_path_(std::move(part_path)),
      file_(std::move(file)),
      digest_(digest),
      durable_(durable),
      sync_folder_(sync_folder) {}

PartFileWriter::PartFileWriter(PartFileWriter&& other) noexcept
    : final_path_(std::move(other.final_path_)),
      part_path_(std::move(other.part_path_)),
      file_(std::move(other.file_)),
      digest_(std::move(other.digest_)),
      written_(other.written_),
      durable_(other.durable_),
      sync_folder_(other.sync_folder_),
      open_(std::exchange(other.open_, false)) {}

PartFileWriter::~PartFileWriter() {
  abort();
}

void PartFileWriter::abort() noexcept {
  // Only an open writer discards its buffer and removes its part file; after commit, seal or an
  // earlier abort, this returns at once.
  if (!open_) return;
  open_ = false;
  file_.discard();
  ::unlink(part_path_.c_str());
}

std::expected<void, std::string> PartFileWriter::write(std::string_view chunk) {
  if (!open_) return std::unexpected(errno_text(EBADF));
  if (auto r = file_.write(chunk); !r) return r;
  // The digest and the count take a chunk only after the file write succeeded, so they match the
  // bytes handed to the file.
  digest_.update(chunk);
  written_ += chunk.size();
  return {};
}

std::expected<void, CommitError> PartFileWriter::check_and_close(const ContentCheck& check, bool sync,
                                                                 bool writeback) {
  if (!open_) return std::unexpected(CommitError{CommitError::Kind::Io, errno_text(EBADF)});
  auto fail = [this](CommitError::Kind kind, std::string detail) {
    // Every failure below aborts, so a wrong or failed download leaves no part file behind.
    abort();
    return std::unexpected(CommitError{kind, std::move(detail)});
  };
  if (check.size && *check.size != written_)
    return fail(CommitError::Kind::WrongSize,
                fmt::format("expected {} bytes, got {}", *check.size, written_));
  if (check.digest_hex) {
    auto got = digest_.finish_hex();
    std::string wanted = *check.digest_hex;
    // Unless exact text is asked for, uppercase letters in the expected digest are lowered before
    // comparing, so "AB12" is compared as "ab12".
    if (!check.digest_exact_text)
      for (char& c : wanted) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (got != wanted)
      return fail(CommitError::Kind::WrongDigest, fmt::format("expected digest {}, got {}", wanted, got));
  }
  if (writeback) {
    // The flush runs first, so the writeback started next covers every byte.
    if (auto r = file_.flush(); !r) return fail(CommitError::Kind::Io, std::move(r.error()));
    file_.start_writeback();
  }
  if (auto r = file_.finish(sync); !r) return fail(CommitError::Kind::Io, std::move(r.error()));
  return {};
}

std::expected<void, CommitError> PartFileWriter::commit(const ContentCheck& check) {
  // durable_ decides whether the file is fsynced before closing; no writeback is started on this
  // path.
  if (auto r = check_and_close(check, durable_, false); !r) return r;
  // The rename happens only after the content is checked and the file is closed.
  if (::rename(part_path_.c_str(), final_path_.c_str()) != 0) {
    const int err = errno;
    abort();
    return std::unexpected(
        CommitError{CommitError::Kind::Io,
                    core::PathError{std::error_code(err, std::generic_category()), final_path_}.detail()});
  }
  // Marking the writer closed stops the destructor's abort from unlinking anything.
  open_ = false;
  // Syncing the folder is meant to make the rename itself durable; its errors are ignored.
  if (durable_ && sync_folder_) (void)core::sync_folder(final_path_.parent_path());
  return {};
}

std::expected<void, CommitError> PartFileWriter::seal(const ContentCheck& check) {
  // Seal checks and closes the file without fsync, after starting writeback, and does not rename
  // it. Clearing open_ then leaves the checked file at the part path.
  if (auto r = check_and_close(check, false, true); !r) return r;
  open_ = false;
  return {};
}

// ---- capped hashing writer ----

CappedHashingWriter::CappedHashingWriter(ByteWriter& inner, std::uint64_t limit)
    : inner_(inner), digest_(core::DigestKind::Sha256), limit_(limit) {}

std::expected<void, std::string> CappedHashingWriter::write(std::string_view chunk) {
  // written_ never exceeds limit_, so the subtraction cannot wrap. A refused chunk reaches neither
  // the inner writer nor the digest, and refused_ records that a refusal happened.
  if (limit_ - written_ < chunk.size()) {
    refused_ = true;
    return std::unexpected(std::string(DOWNLOAD_TOO_LARGE));
  }
  if (auto r = inner_.write(chunk); !r) return r;
  digest_.update(chunk);
  written_ += chunk.size();
  return {};
}

void fraction_of_bytes(std::uint64_t done, std::uint64_t total, const FractionSink& sink) {
  // A total of 0 or 1 divides by 1, so there is no division by zero: done 0 of 0 gives 0, and done
  // 50 of 200 gives 0.25.
  sink(static_cast<float>(done) / static_cast<float>(total > 1 ? total : 1));
}

// ---- client ----

DownloadClient new_download_client(const AgentOptions& options) {
  // Both agents are built once, one per scheme; agent_for_address later picks between them.
  return DownloadClient{.secure = build_http_agent(true, options),
                        .plain = build_http_agent(false, options),
                        .allow_loopback_http = true};
}

std::expected<AgentChoice, std::string> agent_for_address(const DownloadClient& client,
                                                          std::string_view address) {
  auto parsed = check_address(address, client.allow_loopback_http);
  if (!parsed) return std::unexpected(std::string(ADDRESS_NOT_ALLOWED));
  // With a served folder, only addresses below base plus "/" pass, which served_file depends on.
  if (client.served_from && !address.starts_with(client.served_from->base + "/"))
    return std::unexpected(std::string(ADDRESS_NOT_ALLOWED));
  const HttpAgent* agent = parsed->secure ? &client.secure : &client.plain;
  return AgentChoice{agent, std::move(*parsed)};
}

std::expected<std::uint64_t, std::string> download_to_writer(const DownloadClient& client,
                                                             std::string_view address, ByteWriter& writer,
                                                             std::uint64_t cap, const ByteProgress& progress,
                                                             std::stop_token stop) {
  auto choice = agent_for_address(client, address);
  if (!choice) return std::unexpected(std::move(choice.error()));

  HttpRequest request;
  request.url = choice->address.text;
  // The body must arrive exactly as stored: its size and digest are checked against the release.
  request.headers.push_back({"Accept-Encoding", "identity"});
  // The allowance is one second per 8192 bytes of the cap: a cap of 81,920,000 bytes gives 10,000
  // seconds, plus the client's extra time.
  request.body_limit = std::chrono::seconds(cap / 8192) + client.body_limit_extra;
  request.stop = std::move(stop);

  std::string failure;  // our own sentence when a handler stops the transfer
  std::uint64_t total = 0;
  auto last_report = client.clock();

  ReplyHandlers handlers;
  handlers.on_head = [&](const HttpReply& head) {
    if (head.status != 200) {
      failure = status_text(head.status);
      return false;
    }
    // A declared length over the cap is refused before any body byte arrives. Without a declared
    // length, on_body enforces the cap instead.
    if (head.content_length && *head.content_length > cap) {
      failure = std::string(DOWNLOAD_TOO_LARGE);
      return false;
    }
    return true;
  };
  handlers.on_body = [&](std::string_view chunk) {
    // total never passes cap, so the subtraction cannot wrap; the chunk that would cross the cap
    // is refused whole.
    if (chunk.size() > cap - total) {
      failure = std::string(DOWNLOAD_TOO_LARGE);
      return false;
    }
    // total is counted before the write, so after a failed write it includes bytes the writer did
    // not take.
    total += chunk.size();
    if (auto w = writer.write(chunk); !w) {
      failure = fmt::format("Could not save the download ({}).", w.error());
      return false;
    }
    const auto now = client.clock();
    // A clock that went backwards counts as no time passed.
    if (now > last_report && now - last_report >= PROGRESS_INTERVAL) {
      if (progress) progress(total);
      last_report = now;
    }
    return true;
  };

  auto reply = send(client, *choice, request, handlers);
  if (!reply) {
    switch (reply.error().kind) {
      case HttpFailure::Stopped:
        // Here Stopped only comes from a handler's refusal, and failure already holds that
        // handler's sentence.
        return std::unexpected(std::move(failure));
      case HttpFailure::Cancelled:
        return std::unexpected(std::string(DOWNLOAD_CANCELLED));
      case HttpFailure::NoReply:
        return std::unexpected(no_reply_text(reply.error().text));
      case HttpFailure::BodyInterrupted:
      case HttpFailure::BodyTooLarge:
        return std::unexpected(interrupted_text(reply.error().text));
    }
  }
  // A head that never reached on_head cannot be judged there (no body at all): judge it here.
  if (reply->status != 200) return std::unexpected(status_text(reply->status));
  // The final total is always reported, even if no 100 ms interval passed during the transfer.
  if (progress) progress(total);
  return total;
}

std::expected<std::string, std::string> http_get_text(const DownloadClient& client, std::string_view address,
                                                      std::uint64_t limit, std::stop_token stop) {
  auto choice = agent_for_address(client, address);
  if (!choice) return std::unexpected(std::move(choice.error()));

  HttpRequest request;
  request.url = choice->address.text;
  request.overall_limit = client.text_limit;
  request.max_body_bytes = limit;
  request.stop = std::move(stop);

  std::string body;
  std::optional<std::uint16_t> refused_status;
  ReplyHandlers handlers;
  handlers.on_head = [&](const HttpReply& head) {
    if (head.status == 200) return true;
    refused_status = head.status;
    return false;
  };
  handlers.on_body = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };

  auto reply = send(client, *choice, request, handlers);
  if (!reply) {
    switch (reply.error().kind) {
      case HttpFailure::NoReply:
        return std::unexpected(no_reply_text(reply.error().text));
      case HttpFailure::BodyTooLarge:
        return std::unexpected(std::string(TEXT_TOO_LARGE));
      case HttpFailure::Cancelled:
        return std::unexpected(std::string(DOWNLOAD_CANCELLED));
      case HttpFailure::Stopped:
        // Only on_head refuses in this function, and it records the status before doing so. A
        // Stopped without a recorded status is reported as an interruption.
        if (refused_status) return std::unexpected(status_text(*refused_status));
        [[fallthrough]];
      case HttpFailure::BodyInterrupted:
        return std::unexpected(interrupted_text(reply.error().text));
    }
  }
  if (reply->status != 200) return std::unexpected(status_text(reply->status));
  // The body is checked as UTF-8 once, as a whole, after it has fully arrived.
  if (!core::is_valid_utf8(body)) return std::unexpected(std::string(TEXT_NOT_UTF8));
  return body;
}

}  // namespace loader::net
