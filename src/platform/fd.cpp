#include "platform/fd.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace loader::platform {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

std::expected<void, std::error_code> UniqueFd::close() noexcept {
  if (fd_ < 0) return {};
  // Linux frees the descriptor even when close fails: never retry it.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) return std::unexpected(last_errno());
  return {};
}

std::error_code last_errno() noexcept {
  return std::error_code(errno, std::generic_category());
}

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_errno());
    }
    // Nothing written for a non-empty write would otherwise loop for ever.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::string, std::error_code> read_all(int fd, std::uint64_t max_bytes) {
  constexpr std::size_t CHUNK = 65536;
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // One byte more than the cap is enough to tell that the file is too large; a chunk more is the
    // room the read that finds the end asks for.
    const auto hint = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes);
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(hint, std::uint64_t{1} << 30)) + CHUNK);
  }
  for (;;) {
    // Read straight into the text's own room, not through a buffer copied from.
    const std::size_t had = out.size();
    ssize_t n = 0;
    out.resize_and_overwrite(had + CHUNK, [&](char* data, std::size_t) {
      n = ::read(fd, data + had, CHUNK);
      return had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_errno());
    }
    if (n == 0) return out;
    if (out.size() > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
}

}  // namespace loader::platform
