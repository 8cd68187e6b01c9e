#include "store/running_game.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "platform/fd.hpp"
#include "store/versions.hpp"

namespace loader::store {

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t MAX_RECORD_BYTES = 4096;

// Held by someone else: a game runs. The lock is tried without waiting and let go at once.
bool game_lock_held(const fs::path& data_home) {
  platform::UniqueFd fd(
      ::open((data_home / GAME_LOCK_FILE).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return false;
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc != 0 && errno == EWOULDBLOCK;
}
}  // namespace

std::optional<std::string> version_of_program(const fs::path& data_home, const fs::path& program) {
  const fs::path relative =
      program.lexically_normal().lexically_relative(versions_dir(data_home).lexically_normal());
  if (relative.empty()) return std::nullopt;
  const fs::path first = *relative.begin();
  const std::string name = core::lossy_utf8(first.native());
  if (std::distance(relative.begin(), relative.end()) < 2 || !is_version_folder_name(name))
    return std::nullopt;
  return name;
}

std::expected<void, core::PathError> record_running_version(const fs::path& data_home,
                                                            const std::optional<std::string>& version) {
  const fs::path record = data_home / GAME_VERSION_FILE;
  if (::unlink(record.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(core::PathError{platform::last_errno(), record, "remove"});
  // An empty record: the game runs from no version folder.
  if (auto written = core::write_file_atomic(record, version.value_or(std::string())); !written)
    return std::unexpected(core::PathError{written.error(), record, "write"});
  return {};
}

RunningGame running_game(const fs::path& data_home) {
  if (!game_lock_held(data_home)) return {};
  auto text = core::read_file(data_home / GAME_VERSION_FILE, MAX_RECORD_BYTES, core::Links::Refuse);
  RunningGame game;
  game.running = true;
  if (!text || (!text->empty() && !is_version_folder_name(*text)))
    game.known = false;
  else if (!text->empty())
    game.version = std::move(*text);
  return game;
}

}  // namespace loader::store
