#include "wardrobe/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/remove_tree.hpp"

namespace loader::wardrobe {

namespace fs = std::filesystem;

std::expected<std::string, std::error_code> read_regular_prefix(const fs::path& path,
                                                                std::uint64_t max_bytes) {
  return core::read_file_prefix(path, max_bytes, core::Links::Refuse);
}

std::expected<std::string, std::error_code> read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
  return core::read_file(path, max_bytes, core::Links::Refuse);
}

std::expected<std::string, std::error_code> read_chosen_prefix(const fs::path& path,
                                                               std::uint64_t max_bytes) {
  return core::read_file_prefix(path, max_bytes, core::Links::Follow);
}

std::string io_text(const std::error_code& ec) {
  return ec.message();
}

std::expected<void, std::string> write_replacing(const fs::path& target, std::string_view bytes,
                                                 const fs::path& turn) {
  core::AtomicWriteOptions options;
  options.turn = turn;
  if (auto r = core::write_file_atomic(target, bytes, options); !r)
    return std::unexpected(io_text(r.error()));
  return {};
}

std::expected<void, std::string> create_folders(const fs::path& folder) {
  if (auto made = platform::make_folders(folder); !made) return std::unexpected(io_text(made.error()));
  return {};
}

}  // namespace loader::wardrobe
