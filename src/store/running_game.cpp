#include "store/running_game.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/step_seam.hpp"
#include "core/text.hpp"
#include "platform/lock_file.hpp"
#include "platform/process_identity.hpp"
#include "platform/remove_tree.hpp"
#include "store/turn_words.hpp"
#include "store/version_folder.hpp"

namespace loader::store {

namespace fs = std::filesystem;
using platform::LockResult;
using platform::UniqueFd;

namespace {
constexpr std::uint64_t MAX_RECORD_BYTES = 4096;

// None: no readable record; Unknown: a recorded game that cannot be looked at, so it may run.
enum class Recorded { None, Runs, Ended, Unknown };

struct RecordedGame {
  Recorded state = Recorded::None;
  std::string what;  // Unknown: the game recorded, in words
};

// What game.lock (open at `fd`) says of its game: only a positive sign ends it. `held`: the lock
// is held (by the game, or by what it left running).
RecordedGame recorded_game(int fd, bool held) {
  char buffer[256];
  ssize_t n;
  do {
    n = ::pread(fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return {Recorded::Unknown, words::unreadable_game(errno)};
  auto game = platform::parse_identity_record(std::string_view(buffer, static_cast<std::size_t>(n)));
  if (!game) return {};
  const auto state = platform::process_state(*game);
  switch (state) {
    case platform::ProcessState::Ended:
      // An older launcher's two-field record does not say which pid namespace its id belongs
      // to: a held lock's game that is not found here may run in another.
      if (held && game->boot_id.empty()) return {Recorded::Unknown, words::older_launchers_game(game->pid)};
      return {Recorded::Ended, {}};
    case platform::ProcessState::Runs:
      return {Recorded::Runs, {}};
    case platform::ProcessState::Unknown:
      break;
  }
  return {Recorded::Unknown, words::describe_process(*game, state)};
}

GameLockFailure lock_failure(std::error_code error, const fs::path& file) {
  return GameLockFailure{false, core::PathError{error, file, "lock"}};
}

GameLockFailure lock_failure(core::PathError error) {
  return GameLockFailure{false, std::move(error)};
}

platform::FileId file_id(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

const GameLockFailure GAME_RUNS{true, {}};
}  // namespace

std::string GameLockFailure::text() const {
  if (!running) return error.message();
  return words::game_running(GAME_ALREADY_RUNNING, file, recorded);
}

std::expected<platform::ChildProcess, HandOverFailure> GameLock::start_game(platform::ProcessCommand command,
                                                                            int child_fd,
                                                                            std::chrono::milliseconds bound) {
  command.give_fds.emplace_back(lock_.get(), child_fd);
  return start_named_child(
      command, bound, [this](pid_t pid) { return record_game(pid); }, "start_game");
}

std::expected<void, core::PathError> GameLock::record_game(pid_t pid) {
  auto failed = [&](std::error_code ec) { return std::unexpected(core::PathError{ec, file_, "write"}); };
  auto game = platform::process_identity(pid);
  if (!game) {
    if (locked_) return {};
    return std::unexpected(
        core::PathError{game.error(), fs::path("/proc") / std::to_string(pid) / "stat", "read"});
  }
  if (auto injected = core::injected_failure("record_game")) return failed(injected);
  // Whole or not at all for a reader: a record without its line end is not believed.
  std::string record = platform::identity_record(*game);
  for (std::size_t done = 0; done < record.size();) {
    const ssize_t n =
        ::pwrite(lock_.get(), record.data() + done, record.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed(n < 0 ? platform::last_errno() : std::make_error_code(std::errc::io_error));
    done += static_cast<std::size_t>(n);
  }
  record_ = std::move(record);
  return {};
}

void forget_ended_game(const fs::path& data_home, std::string_view record) {
  if (record.empty()) return;
  // Starts take turns: none writes its record meanwhile.
  auto start = Turn::take(data_home / GAME_START_LOCK_FILE, data_home, {});
  if (!start || !*start) return;
  auto opened = open_lock_file(data_home / GAME_LOCK_FILE, platform::LockFileOpen::Existing);
  if (!opened) return;
  const UniqueFd fd = std::move(*opened);
  // A lock held on by what the game started stays with its record, which says the game ended.
  auto locked = platform::lock_descriptor(fd.get(), platform::LockKind::Exclusive, platform::LockWait::No);
  if (!locked || *locked == LockResult::HeldElsewhere) return;
  char buffer[256];
  ssize_t n;
  do {
    n = ::pread(fd.get(), buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n >= 0 && std::string_view(buffer, static_cast<std::size_t>(n)) == record)
    (void)::ftruncate(fd.get(), 0);
}

namespace {
// A lock held without a readable record: a status read holding it shared for a moment lets go
// at once, a game keeps it. Looks again for a short while before taking it for a game.
std::expected<LockResult, std::error_code> wait_out_a_reader(int fd) {
  constexpr auto STEP = std::chrono::milliseconds(5);
  constexpr int TRIES = 100;
  std::expected<LockResult, std::error_code> locked = LockResult::HeldElsewhere;
  for (int i = 0; i < TRIES && locked && *locked == LockResult::HeldElsewhere &&
                  recorded_game(fd, true).state == Recorded::None;
       ++i) {
    std::this_thread::sleep_for(STEP);
    locked = platform::lock_descriptor(fd, platform::LockKind::Exclusive, platform::LockWait::No);
  }
  return locked;
}
}  // namespace

std::expected<GameLock, GameLockFailure> take_game_lock(const fs::path& data_home,
                                                        const LockWaitNotice& notice) {
  const fs::path start_file = data_home / GAME_START_LOCK_FILE;
  auto start = Turn::take(start_file, data_home, {.wait = TurnWait::No, .notice = notice});
  if (!start) return std::unexpected(GameLockFailure{false, start.error()});
  // Another start is under way: its game is as good as running.
  if (!*start) return std::unexpected(GAME_RUNS);

  const fs::path file = data_home / GAME_LOCK_FILE;
  // Taken as every lock file is, without waiting: one that others could open is made anew.
  auto taken = platform::take_lock_file(file, {});
  if (!taken) return std::unexpected(lock_failure(lock_file_error(taken.error(), file)));
  std::expected<UniqueFd, core::PathError> lock = std::move(taken->fd);
  std::expected<LockResult, std::error_code> locked =
      taken->state == platform::LockedFile::State::Taken         ? LockResult::Taken
      : taken->state == platform::LockedFile::State::Unsupported ? LockResult::Unsupported
                                                                 : LockResult::HeldElsewhere;
  if (*locked == LockResult::HeldElsewhere) locked = wait_out_a_reader(lock->get());
  if (!locked) return std::unexpected(lock_failure(locked.error(), file));
  if (*locked == LockResult::HeldElsewhere)
    if (auto foreign = held_by_another_user(platform::lock_holders(file_id(lock->get()))))
      return std::unexpected(lock_failure(*foreign, file));
  switch (*locked) {
    case LockResult::Taken:
      break;
    case LockResult::Unsupported: {
      const RecordedGame game = recorded_game(lock->get(), false);
      if (game.state == Recorded::Runs || game.state == Recorded::Unknown)
        return std::unexpected(GameLockFailure{true, {}, file, game.what});
      break;
    }
    case LockResult::HeldElsewhere: {
      const RecordedGame game = recorded_game(lock->get(), true);
      if (game.state != Recorded::Ended) return std::unexpected(GameLockFailure{true, {}, file, game.what});
      // The game has ended, and what it started holds the lock on: a new game.lock takes its
      // place. Starts take turns, so no other start replaces it meanwhile.
      if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(
            GameLockFailure{false, core::PathError{platform::last_errno(), file, "remove"}});
      lock = open_lock_file(file, platform::LockFileOpen::Fresh);
      if (!lock) {
        // Made meanwhile by a launcher that takes no turns: its game runs.
        if (lock.error().code == std::errc::file_exists) return std::unexpected(GAME_RUNS);
        return std::unexpected(lock_failure(lock.error()));
      }
      locked = platform::lock_descriptor(lock->get(), platform::LockKind::Exclusive, platform::LockWait::No);
      if (!locked) return std::unexpected(lock_failure(locked.error(), file));
      if (*locked == LockResult::HeldElsewhere) return std::unexpected(GAME_RUNS);
      break;
    }
  }
  // The ended game's record goes: until the new game is named, the held lock counts as running.
  if (::ftruncate(lock->get(), 0) != 0) return std::unexpected(lock_failure(platform::last_errno(), file));
  return GameLock(std::move(**start), std::move(*lock), *locked == LockResult::Taken, file);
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

namespace {
// Names the version folder something runs from in `record` (none: a folder outside versions; an
// empty record). The old record goes first, so a failure leaves no record at all rather than
// another's.
std::expected<void, core::PathError> write_version_record(const fs::path& record,
                                                          const std::optional<std::string>& version) {
  if (::unlink(record.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(core::PathError{platform::last_errno(), record, "remove"});
  if (auto written = core::write_file_atomic(record, version.value_or(std::string())); !written)
    return std::unexpected(core::PathError{written.error(), record, "write"});
  return {};
}

// What runs, by its version record, once its turn is known to be held.
RunningGame running_from(const fs::path& record) {
  auto text = core::read_file(record, MAX_RECORD_BYTES, core::Links::Refuse);
  RunningGame running;
  running.running = true;
  if (!text || (!text->empty() && !is_version_folder_name(*text)))
    running.known = false;
  else if (!text->empty())
    running.version = std::move(*text);
  return running;
}
}  // namespace

std::expected<void, core::PathError> record_running_version(const fs::path& data_home,
                                                            const std::optional<std::string>& version) {
  return write_version_record(data_home / GAME_VERSION_FILE, version);
}

std::string RunningGame::refusal(std::string_view running_text, const fs::path& data_home) const {
  if (lock_error) return lock_error->message();
  return words::game_running(running_text, data_home / GAME_LOCK_FILE, recorded);
}

RunningGame running_game(const fs::path& data_home) {
  auto opened = open_lock_file(data_home / GAME_LOCK_FILE, platform::LockFileOpen::Existing);
  if (!opened) {
    if (opened.error().code == std::errc::no_such_file_or_directory) return {};
    // A lock file a start would refuse (another user's, something else in its place) is judged
    // as a start judges it: a game that cannot be looked at.
    RunningGame unknown;
    unknown.running = true;
    unknown.known = false;
    unknown.lock_error = std::move(opened.error());
    return unknown;
  }
  const UniqueFd fd = std::move(*opened);
  // Tried without waiting and let go at once.
  auto locked = platform::lock_descriptor(fd.get(), platform::LockKind::Shared, platform::LockWait::No);
  if (!locked || *locked == LockResult::Taken) return {};
  const RecordedGame game = recorded_game(fd.get(), *locked == LockResult::HeldElsewhere);
  // Without locks only the record tells; with them, a held lock without one is a game too, unless
  // only other users' processes hold it (a file an older launcher left open to others): the
  // player's game runs as the player, and the next start replaces that file.
  if (game.state == Recorded::Ended || (game.state == Recorded::None && *locked == LockResult::Unsupported))
    return {};
  if (game.state == Recorded::None &&
      platform::held_by_other_users_only(platform::lock_holders(file_id(fd.get()))))
    return {};
  RunningGame running = running_from(data_home / GAME_VERSION_FILE);
  running.recorded = game.what;
  return running;
}

std::expected<void, std::string> no_game_running(const fs::path& data_home) {
  const RunningGame game = running_game(data_home);
  if (!game.running) return {};
  return std::unexpected(game.refusal(GAME_RUNNING_NO_PREPARATION, data_home));
}

PreparationTurn::~PreparationTurn() {
  // Named only while the turn is held.
  if (!record_.empty()) ::unlink(record_.c_str());
}

std::expected<PreparationTurn, core::PathError> PreparationTurn::take(
    const fs::path& data_home, const std::optional<std::string>& version, const LockWaitNotice& notice) {
  auto taken = take_turn(data_home, version, {TurnWait::Yes, notice, PREPARE_WAIT});
  if (!taken) return std::unexpected(std::move(taken.error()));
  return std::move(**taken);
}

std::expected<std::optional<PreparationTurn>, core::PathError> PreparationTurn::try_take(
    const fs::path& data_home, const std::optional<std::string>& version) {
  return take_turn(data_home, version, {TurnWait::No});
}

std::expected<std::optional<PreparationTurn>, core::PathError> PreparationTurn::take_turn(
    const fs::path& data_home, const std::optional<std::string>& version, const TurnRequest& request) {
  if (auto made = platform::make_folders(data_home); !made)
    return std::unexpected(core::folder_error(data_home, made.error()));
  auto turn = Turn::take(data_home / PREPARE_LOCK_FILE, data_home, request);
  if (!turn) return std::unexpected(turn.error());
  if (!*turn) return std::nullopt;
  const fs::path record = data_home / PREPARE_VERSION_FILE;
  // Until it is written, a preparation whose version is not known keeps every version.
  if (auto written = write_version_record(record, version); !written) return std::unexpected(written.error());
  return PreparationTurn(record, std::move(**turn));
}

RunningGame running_preparation(const fs::path& data_home) {
  if (!turn_is_held(data_home / PREPARE_LOCK_FILE)) return {};
  return running_from(data_home / PREPARE_VERSION_FILE);
}

}  // namespace loader::store
