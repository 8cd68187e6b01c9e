#include "wardrobe/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.hpp"
#include "platform/fd.hpp"

namespace loader::wardrobe {

namespace fs = std::filesystem;

namespace {

std::expected<std::string, std::error_code> read_capped(const fs::path& path, std::uint64_t max_bytes,
                                                        bool whole, bool follow_links) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::unexpected(platform::last_errno());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto ec = platform::last_errno();
    ::close(fd);
    return std::unexpected(ec);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(
        std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_seek));
  }
  std::string out;
  std::uint64_t want = whole ? max_bytes + 1 : max_bytes;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, want)));
  char buffer[65536];
  while (out.size() < want) {
    std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, want - out.size()));
    ssize_t n = ::read(fd, buffer, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = platform::last_errno();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (whole && out.size() > max_bytes)
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  return out;
}

}  // namespace

std::expected<std::string, std::error_code> read_regular_prefix(const fs::path& path,
                                                                std::uint64_t max_bytes) {
  return read_capped(path, max_bytes, false, false);
}

std::expected<std::string, std::error_code> read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
  return read_capped(path, max_bytes, true, false);
}

std::expected<std::string, std::error_code> read_chosen_prefix(const fs::path& path,
                                                               std::uint64_t max_bytes) {
  return read_capped(path, max_bytes, false, true);
}

std::string io_text(const std::error_code& ec) {
  if (ec == std::errc::invalid_seek) return "Not a regular file";
  return ec.message();
}

std::expected<void, std::string> write_replacing(const fs::path& target, std::string_view bytes,
                                                 const fs::path& temp) {
  core::AtomicWriteOptions options;
  options.temp = temp;
  if (auto r = core::write_file_atomic(target, bytes, options); !r)
    return std::unexpected(io_text(r.error()));
  return {};
}

std::expected<void, std::string> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(io_text(ec));
  return {};
}

}  // namespace loader::wardrobe
