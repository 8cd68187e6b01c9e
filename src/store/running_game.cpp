#include "store/running_game.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "platform/lock_file.hpp"
#include "platform/process.hpp"
#include "store/versions.hpp"

namespace loader::store {

namespace fs = std::filesystem;
using platform::LockResult;
using platform::UniqueFd;

namespace {
constexpr std::uint64_t MAX_RECORD_BYTES = 4096;

// game.lock's record: "<pid> <start ticks>\n".
std::string game_record(const platform::ProcessIdentity& game) {
  return fmt::format("{} {}\n", game.pid, game.start_ticks);
}

std::optional<platform::ProcessIdentity> parse_game_record(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;  // empty, or cut short while it was written
  text.remove_suffix(1);
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  platform::ProcessIdentity game;
  auto number = [](std::string_view digits, auto& out) {
    return !digits.empty() && std::from_chars(digits.data(), digits.data() + digits.size(), out).ptr ==
                                  digits.data() + digits.size();
  };
  if (!number(text.substr(0, blank), game.pid) || !number(text.substr(blank + 1), game.start_ticks) ||
      game.pid <= 0)
    return std::nullopt;
  return game;
}

enum class Recorded { Runs, Ended, Unknown };

// What game.lock (open at `fd`) says of its game.
Recorded recorded_game(int fd) {
  char buffer[64];
  ssize_t n;
  do {
    n = ::pread(fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Recorded::Unknown;
  auto game = parse_game_record(std::string_view(buffer, static_cast<std::size_t>(n)));
  if (!game) return Recorded::Unknown;
  return platform::process_runs(*game) ? Recorded::Runs : Recorded::Ended;
}

// Never through a link, and non-blocking so that a pipe planted under the name cannot hold the
// open; only a regular file is a lock.
std::expected<UniqueFd, std::error_code> open_lock(const fs::path& file, int flags) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags, 0644));
  if (!fd) return std::unexpected(platform::last_errno());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(platform::last_errno());
  if (!S_ISREG(st.st_mode)) return std::unexpected(core::not_a_regular_file());
  return fd;
}

GameLockFailure lock_failure(std::error_code error, const fs::path& file) {
  return GameLockFailure{false, core::PathError{error, file, "lock"}};
}

const GameLockFailure GAME_RUNS{true, {}};
}  // namespace

void GameLock::record_game(pid_t pid) {
  auto game = platform::process_identity(pid);
  if (!game) return;  // no record: while the lock is held the game counts as running
  const std::string record = game_record(*game);
  // Whole or not at all for a reader: a record without its line end is not believed.
  (void)::pwrite(lock_.get(), record.data(), record.size(), 0);
}

std::expected<GameLock, GameLockFailure> take_game_lock(const fs::path& data_home,
                                                        const LockWaitNotice& notice) {
  const fs::path start_file = data_home / GAME_START_LOCK_FILE;
  auto start = open_lock(start_file, O_CREAT);
  if (!start) return std::unexpected(lock_failure(start.error(), start_file));
  auto turn = platform::lock_descriptor(start->get(), platform::LockKind::Exclusive, platform::LockWait::No);
  if (!turn) return std::unexpected(lock_failure(turn.error(), start_file));
  // Another start is under way: its game is as good as running.
  if (*turn == LockResult::HeldElsewhere) return std::unexpected(GAME_RUNS);
  if (*turn == LockResult::Unsupported && notice) notice(no_locks_warning(data_home));

  const fs::path file = data_home / GAME_LOCK_FILE;
  auto lock = open_lock(file, O_CREAT);
  if (!lock) return std::unexpected(lock_failure(lock.error(), file));
  auto locked = platform::lock_descriptor(lock->get(), platform::LockKind::Exclusive, platform::LockWait::No);
  if (!locked) return std::unexpected(lock_failure(locked.error(), file));
  switch (*locked) {
    case LockResult::Taken:
      break;
    case LockResult::Unsupported:
      if (recorded_game(lock->get()) == Recorded::Runs) return std::unexpected(GAME_RUNS);
      break;
    case LockResult::HeldElsewhere: {
      if (recorded_game(lock->get()) != Recorded::Ended) return std::unexpected(GAME_RUNS);
      // The game has ended, and what it started holds the lock on: a new game.lock takes its
      // place. Starts take turns, so no other start replaces it meanwhile.
      if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(
            GameLockFailure{false, core::PathError{platform::last_errno(), file, "remove"}});
      lock = open_lock(file, O_CREAT | O_EXCL);
      if (!lock) {
        // Made meanwhile by a launcher that takes no turns: its game runs.
        if (lock.error() == std::errc::file_exists) return std::unexpected(GAME_RUNS);
        return std::unexpected(lock_failure(lock.error(), file));
      }
      locked = platform::lock_descriptor(lock->get(), platform::LockKind::Exclusive, platform::LockWait::No);
      if (!locked) return std::unexpected(lock_failure(locked.error(), file));
      if (*locked == LockResult::HeldElsewhere) return std::unexpected(GAME_RUNS);
      break;
    }
  }
  // The ended game's record goes: until the new game is named, the held lock counts as running.
  if (::ftruncate(lock->get(), 0) != 0) return std::unexpected(lock_failure(platform::last_errno(), file));
  return GameLock(std::move(*start), std::move(*lock));
}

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
  UniqueFd fd(::open((data_home / GAME_LOCK_FILE).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {};
  // Tried without waiting and let go at once.
  auto locked = platform::lock_descriptor(fd.get(), platform::LockKind::Shared, platform::LockWait::No);
  if (!locked || *locked == LockResult::Taken) return {};
  const Recorded game = recorded_game(fd.get());
  // Without locks only the record tells; with them, a held lock without one is a game too.
  if (game == Recorded::Ended || (game == Recorded::Unknown && *locked == LockResult::Unsupported)) return {};
  auto text = core::read_file(data_home / GAME_VERSION_FILE, MAX_RECORD_BYTES, core::Links::Refuse);
  RunningGame running;
  running.running = true;
  if (!text || (!text->empty() && !is_version_folder_name(*text)))
    running.known = false;
  else if (!text->empty())
    running.version = std::move(*text);
  return running;
}

}  // namespace loader::store
