#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace loader::platform {

std::expected<void, std::error_code> secure_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace loader::platform
