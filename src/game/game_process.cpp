#include "game/game_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>

#include "core/atomic_file.hpp"
#include "core/path_error.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "game/prepare.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/remove_tree.hpp"
#include "store/data_home.hpp"
#include "store/trust.hpp"
#include "store/turns.hpp"

namespace loader::game {

namespace {

std::expected<void, std::string> write_default_options(const std::filesystem::path& game) {
  if (auto made = platform::make_folders(game); !made)
    return std::unexpected(core::path_failure("create the folder", game, made.error()));
  const auto options = game / "options.txt";
  platform::UniqueFd file(
      ::open(options.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) return std::unexpected(core::path_failure("write", options, platform::last_errno()));
  if (auto written = platform::write_all(file.get(), DEFAULT_OPTIONS); !written)
    return std::unexpected(core::path_failure("write", options, written.error()));
  return {};
}

// The player's home folder: $HOME, else the password database's.
std::string home_folder() {
  auto home = platform::home_folder();
  return home ? home->native() : std::string();
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  // Built anew rather than replaced in place: g++ 12 warns wrongly (-Wrestrict) about the latter.
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
    out.append(text, from, at - from).append(with);
    from = at + what.size();
  }
  out.append(text, from);
  text = std::move(out);
}

// What the game prints may hold secrets (the launcher redacts before it shows any): its logs are
// the player's alone, as the session file is.
constexpr mode_t LOG_MODE = 0600;

// Where the game keeps its copy of the game lock's descriptor.
constexpr int GAME_LOCK_CHILD_FD = 3;

// The game lock, taken for a game about to start; the error text when a game runs already.
std::expected<store::GameLock, std::string> take_game_lock(const std::filesystem::path& home,
                                                           const store::LockWaitNotice& notice) {
  auto lock = store::take_game_lock(home, notice);
  if (!lock) {
    return std::unexpected(lock.error().text());
  }
  return std::move(*lock);
}

// How long a released child may take to run the game's program: past it, it is ended.
constexpr auto CHILD_START_BOUND = std::chrono::seconds(10);

}  // namespace

GameProcess::GameProcess(GameProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      log_(other.log_),
      home_(std::move(other.home_)),
      record_(std::move(other.record_)) {}

GameProcess::~GameProcess() {
  if (pid_ <= 0 || reaped_) return;
  // The game goes on; whoever started it must still collect its exit, so it never lingers
  // as a zombie. The wait owns nothing but the process id; without a thread to be had the
  // game is left unreaped until the launcher ends, rather than block here.
  (void)core::shared_thread_pool().submit([pid = pid_] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
}

std::filesystem::path latest_log_path(const std::filesystem::path& home) {
  return home / "logs" / "latest.log";
}

std::expected<GameProcess, std::string> start_game(const std::filesystem::path& home,
                                                   const GameCommand& command,
                                                   const store::LockWaitNotice& notice) {
  // Only the folders the game uses: a stray entry elsewhere in the data home is no reason not to play.
  for (const char* folder : {"game", "logs"})
    if (auto made = store::make_data_folder(home, folder); !made)
      return std::unexpected(made.error().message());

  // What runs, and the folders it runs in, must be the player's alone, and the program the bytes
  // its bundle lists: what runs is the descriptor checked here.
  auto program = store::check_program("The game", command.program, {home / "game", home / "logs"},
                                      home / store::PROGRAM_DIGESTS_FILE);
  if (!program)
    return std::unexpected(program.error().missing ? std::string(GAME_PROGRAM_MISSING)
                                                   : program.error().text);

  const auto game = home / "game";
  struct stat options {};
  if (::lstat((game / "options.txt").c_str(), &options) != 0) {
    if (auto written = write_default_options(game); !written) return std::unexpected(written.error());
  }
  for (const char* folder : {"resourcepacks", "shaderpacks"}) {
    if (auto made = platform::make_folders(game / folder); !made)
      return std::unexpected(core::path_failure("create the folder", game / folder, made.error()));
  }

  // Before the logs turn over: the running game's log stays where it is.
  auto game_lock = take_game_lock(home, notice);
  if (!game_lock) return std::unexpected(std::move(game_lock.error()));
  // A preparer writes the files the game reads. A preparation looks at the game once it holds its
  // turn, so of a start and a preparation at once, one always sees the other.
  if (preparing_elsewhere(home)) return std::unexpected(std::string(store::PREPARING_ELSEWHERE));
  // No clean-up removes the folder the game runs from while it holds the lock. A record that
  // cannot be written is no reason not to play: a game whose version is not known keeps every
  // version folder.
  (void)store::record_running_version(home, store::version_of_program(home, command.program));

  // The log and the working folder come from the folders the check walked to, never by path again:
  // a folder swapped in since is not where the game writes or runs.
  const int game_fd = program->folders.at(0).fd.get();
  const int logs_fd = program->folders.at(1).fd.get();
  const auto log = latest_log_path(home);
  struct stat old {};
  if (::fstatat(logs_fd, "latest.log", &old, AT_SYMLINK_NOFOLLOW) == 0) {
    // One an earlier launcher made readable by all becomes the player's alone as it turns over.
    if (platform::UniqueFd kept(
            ::openat(logs_fd, "latest.log", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        kept)
      (void)::fchmod(kept.get(), LOG_MODE);
    (void)::renameat(logs_fd, "latest.log", logs_fd, "previous.log");
  }
  platform::UniqueFd log_file(
      ::openat(logs_fd, "latest.log", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, LOG_MODE));
  if (log_file.get() < 0 || ::fchmod(log_file.get(), LOG_MODE) != 0)
    return std::unexpected(core::path_failure("write", log, platform::last_errno()));

  // The game runs in a session of its own, so it outlives the launcher and its terminal, and
  // inherits the game lock's descriptor.
  platform::ProcessCommand spawn;
  spawn.program = command.program;
  spawn.program_fd = program->fd.get();
  spawn.program_leased = program->leased;
  spawn.private_files = true;
  spawn.args = command.args;
  if (command.current_dir == game)
    spawn.working_dir_fd = game_fd;
  else
    spawn.working_dir = command.current_dir;
  spawn.env_remove = command.env_remove;
  spawn.env_set = command.env;
  spawn.std_in = platform::StreamMode::Null;
  spawn.give_fds = {{log_file.get(), STDOUT_FILENO}, {log_file.get(), STDERR_FILENO}};
  spawn.own_session = true;
  // Until the record is written the child waits, and a launcher killed meanwhile leaves it to end
  // without starting the game, so no game ever runs unrecorded.
  auto released = game_lock->start_game(std::move(spawn), GAME_LOCK_CHILD_FD, CHILD_START_BOUND);
  if (!released) {
    if (released.error().naming) return std::unexpected(released.error().naming->message());
    return std::unexpected(store::start_failure("The game", program->path, released.error().start));
  }
  const pid_t pid = released->pid();
  // The game has a session of its own and outlives this process: GameProcess reaps it.
  released->leave();
  return GameProcess(pid, log, home, game_lock->record());
}

GamePoll poll_game(GameProcess& game) {
  if (game.reaped_ || game.pid_ <= 0)
    return {GamePoll::Kind::Failed, fmt::format("Lost track of the game: {}.", platform::errno_text(ECHILD))};
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(game.pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return {GamePoll::Kind::Running, {}};
  game.reaped_ = true;
  if (got > 0) store::forget_ended_game(game.home_, game.record_);
  if (got < 0)
    return {GamePoll::Kind::Failed, fmt::format("Lost track of the game: {}.", platform::errno_text(errno))};
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code == 0) return {GamePoll::Kind::Ended, {}};
  return {GamePoll::Kind::Failed, fmt::format("The game stopped unexpectedly (code {}).", code)};
}

namespace {

// Letters, digits and the joiners of names such as "xuid_token", "--accessToken", "a.password".
bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A name whose value is a secret: it ends in one of these, whatever comes before.
bool names_a_secret(std::string_view name) {
  static constexpr std::array<std::string_view, 5> KEYS{"token", "secret", "password", "passwd", "session"};
  const std::string lower = ascii_lower(name);
  return std::ranges::any_of(KEYS, [&](std::string_view key) { return lower.ends_with(key); });
}

struct Secret {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The secret that follows the name ending at `at`, if any: "name=value", "name: value",
// "\"name\":\"value\"", "--name value", "Bearer value" (any run of blanks between).
std::optional<Secret> secret_after(std::string_view line, std::size_t at, std::string_view name) {
  std::size_t i = at;
  auto skip_blanks = [&] {
    const std::size_t from = i;
    while (i < line.size() && is_blank(line[i])) ++i;
    return i > from;
  };
  auto word_from = [&](std::size_t from) -> std::optional<Secret> {
    std::size_t end = from;
    while (end < line.size() && !is_blank(line[end])) ++end;
    if (end == from) return std::nullopt;
    return Secret{from, end};
  };
  if (ascii_lower(name) == "bearer") {
    if (!skip_blanks()) return std::nullopt;
    return word_from(i);
  }
  if (!names_a_secret(name)) return std::nullopt;
  if (i < line.size() && (line[i] == '"' || line[i] == '\'')) ++i;  // the end of a quoted name
  const bool blanks = skip_blanks();
  if (i < line.size() && (line[i] == '=' || line[i] == ':')) {
    ++i;
    skip_blanks();
    if (i < line.size() && (line[i] == '"' || line[i] == '\'')) {
      const char quote = line[i++];
      std::size_t end = i;
      while (end < line.size() && line[end] != quote) end += line[end] == '\\' ? 2 : 1;
      end = std::min(end, line.size());
      if (end == i) return std::nullopt;
      return Secret{i, end};
    }
    return word_from(i);
  }
  // An option on a command line: "--accessToken value".
  if (blanks && name.starts_with('-')) return word_from(i);
  return std::nullopt;
}

}  // namespace

std::string redact_line(std::string_view line, std::string_view home) {
  std::string text(line);
  if (!home.empty()) {
    replace_all(text, home, "~");
    std::string forward(home);
    std::replace(forward.begin(), forward.end(), '\\', '/');
    replace_all(text, forward, "~");
  }
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_name_byte(text[i])) {
      out += text[i++];
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && is_name_byte(text[i])) ++i;
    const std::string_view name = std::string_view(text).substr(start, i - start);
    out += name;
    if (auto secret = secret_after(text, i, name)) {
      out.append(text, i, secret->begin - i);
      out += "[redacted]";
      i = secret->end;
    }
  }
  return out;
}

namespace {

constexpr std::size_t KEEP_LINES = 200;
// Only the end of the log is read: enough for the kept lines at any sensible length, and
// a bound however large the log has grown.
constexpr std::uint64_t TAIL_BYTES = 1 << 20;
// A longer line is cut there (at a character's start) and ends in "…".
constexpr std::size_t LINE_BYTES = 4096;

// The last TAIL_BYTES of the file (all of it when it is smaller); whether they start within it.
std::optional<std::pair<std::string, bool>> read_log_end(const std::filesystem::path& log) {
  // The game's log is always a plain file of our own making; anything else is not read.
  auto fd = core::open_regular_file(log, core::Links::Refuse);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t from = size > TAIL_BYTES ? size - TAIL_BYTES : 0;
  std::string bytes(static_cast<std::size_t>(std::min(size, TAIL_BYTES)), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd->get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // cut short by the game meanwhile
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return std::pair{std::move(bytes), from > 0};
}

void cut_long_line(std::string& line) {
  if (line.size() <= LINE_BYTES) return;
  std::size_t end = LINE_BYTES;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  line.resize(end);
  line += "\xE2\x80\xA6";
}

}  // namespace

std::string redacted_log_tail(const std::filesystem::path& home) {
  auto end = read_log_end(latest_log_path(home));
  if (!end) return {};
  std::string_view bytes = end->first;
  // Reading from the middle of the file starts inside a line: that piece is not shown,
  // unless the whole end is one line.
  if (end->second) {
    if (auto nl = bytes.find('\n'); nl != std::string_view::npos) bytes.remove_prefix(nl + 1);
  }
  std::deque<std::string_view> lines;
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    lines.push_back(bytes.substr(0, nl));
    if (lines.size() > KEEP_LINES) lines.pop_front();
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
  }
  if (lines.size() == 1 && lines.front().empty()) return {};

  const std::string profile = home_folder();
  std::string out;
  for (std::string_view raw : lines) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    // A stray byte, or a character cut by a killed game, costs only itself.
    std::string line = redact_line(core::lossy_utf8(raw), profile);
    cut_long_line(line);
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace loader::game
