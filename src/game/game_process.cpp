#include "game/game_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "platform/fd.hpp"
#include "store/data_home.hpp"

extern char** environ;

namespace loader::game {

namespace {

std::expected<void, std::string> write_default_options(const std::filesystem::path& game) {
  std::error_code ec;
  std::filesystem::create_directories(game, ec);
  if (ec) return std::unexpected(ec.message());
  platform::UniqueFd file(
      ::open((game / "options.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) return std::unexpected(platform::errno_text(errno));
  if (auto written = platform::write_all(file.get(), DEFAULT_OPTIONS); !written)
    return std::unexpected(written.error().message());
  return {};
}

// The inherited environment without the removed names, then the command's variables.
std::vector<std::string> child_environment(const GameCommand& command) {
  auto named = [](std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  };
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool drop = false;
    for (const auto& name : command.env_remove) drop = drop || named(entry, name);
    for (const auto& [name, value] : command.env) drop = drop || named(entry, name);
    if (!drop) out.emplace_back(entry);
  }
  for (const auto& [name, value] : command.env) {
    std::erase_if(out, [&](const std::string& entry) { return named(entry, name); });
    out.push_back(name + "=" + value);
  }
  return out;
}

// The player's home folder: $HOME, else the password database's.
std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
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

bool ends_incomplete(std::string_view bytes, std::size_t& keep) {
  // How many trailing bytes start a UTF-8 sequence that the next chunk completes.
  keep = 0;
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > back) keep = back;
    break;
  }
  return keep != 0;
}

}  // namespace

GameProcess::GameProcess(GameProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(std::exchange(other.reaped_, true)), log_(other.log_) {}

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
                                                   const GameCommand& command) {
  if (auto made = store::ensure_data_dirs(home); !made) return std::unexpected(made.error().message());

  struct stat program {};
  if (::lstat(command.program.c_str(), &program) != 0 || S_ISDIR(program.st_mode) || S_ISLNK(program.st_mode))
    return std::unexpected(std::string(GAME_PROGRAM_MISSING));
  // Manifests carry no modes: the client is made executable for whoever may read it.
  mode_t wanted = program.st_mode | S_IXUSR | ((program.st_mode & (S_IRGRP | S_IROTH)) >> 2);
  if (wanted != program.st_mode && ::chmod(command.program.c_str(), wanted & 07777) != 0)
    return std::unexpected(fmt::format("The game could not start: {}", platform::errno_text(errno)));

  const auto game = home / "game";
  struct stat options {};
  if (::lstat((game / "options.txt").c_str(), &options) != 0) {
    if (auto written = write_default_options(game); !written) return std::unexpected(written.error());
  }
  for (const char* folder : {"resourcepacks", "shaderpacks"}) {
    std::error_code ec;
    std::filesystem::create_directories(game / folder, ec);
    if (ec) return std::unexpected(ec.message());
  }

  const auto logs = home / "logs";
  const auto log = latest_log_path(home);
  struct stat old {};
  if (::lstat(log.c_str(), &old) == 0) (void)::rename(log.c_str(), (logs / "previous.log").c_str());
  platform::UniqueFd log_file(
      ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (log_file.get() < 0) return std::unexpected(platform::errno_text(errno));

  std::string program_text = command.program.string();
  std::vector<std::string> arg_store = command.args;
  std::vector<char*> argv{program_text.data()};
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = child_environment(command);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_file.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, log_file.get(), STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, command.current_dir.c_str());
  // Its own session, so the game outlives the launcher and its terminal; the launcher's
  // ignored SIGPIPE and blocked signals are not the game's.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(fmt::format("The game could not start: {}", platform::errno_text(rc)));
  return GameProcess(pid, log);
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
  if (got < 0)
    return {GamePoll::Kind::Failed, fmt::format("Lost track of the game: {}.", platform::errno_text(errno))};
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code == 0) return {GamePoll::Kind::Ended, {}};
  return {GamePoll::Kind::Failed, fmt::format("The game stopped unexpectedly (code {}).", code)};
}

std::string redact_line(std::string_view line, std::string_view home) {
  std::string text(line);
  if (!home.empty()) {
    replace_all(text, home, "~");
    std::string forward(home);
    std::replace(forward.begin(), forward.end(), '\\', '/');
    replace_all(text, forward, "~");
  }
  static constexpr std::array<std::string_view, 5> KEYS{
      "token=", "secret=", "password=", "session=", "xuid_token="};
  std::string out;
  bool redact_next = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(' ', start);
    std::string_view word =
        std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
    if (start != 0) out += ' ';
    std::string lower(word);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (redact_next) {
      out += "[redacted]";
      redact_next = false;
    } else if (lower == "bearer") {
      out += word;
      redact_next = true;
    } else {
      bool cut = false;
      for (auto key : KEYS) {
        if (auto at = lower.find(key); at != std::string::npos) {
          out += word.substr(0, at + key.size());
          out += "[redacted]";
          cut = true;
          break;
        }
      }
      if (!cut) out += word;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string redacted_log_tail(const std::filesystem::path& home) {
  constexpr std::size_t KEEP_LINES = 200;
  platform::UniqueFd file(::open(latest_log_path(home).c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return {};
  // The log can be large: it is checked as it streams past, and only its last lines are kept.
  std::deque<std::string> lines{std::string()};
  std::string carry;
  std::array<char, 65536> buffer{};
  for (;;) {
    ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    std::string chunk = carry + std::string(buffer.data(), static_cast<std::size_t>(n));
    std::size_t keep = 0;
    ends_incomplete(chunk, keep);
    carry = chunk.substr(chunk.size() - keep);
    chunk.resize(chunk.size() - keep);
    if (!core::is_valid_utf8(chunk)) return {};
    std::size_t start = 0;
    for (std::size_t nl = chunk.find('\n'); nl != std::string::npos; nl = chunk.find('\n', start)) {
      lines.back().append(chunk, start, nl - start);
      lines.emplace_back();
      if (lines.size() > KEEP_LINES + 1) lines.pop_front();
      start = nl + 1;
    }
    lines.back().append(chunk, start);
  }
  if (!carry.empty()) return {};  // ends inside a character
  // A final line end closes the last line rather than opening an empty one.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  while (lines.size() > KEEP_LINES) lines.pop_front();
  if (lines.size() == 1 && lines.front().empty()) return {};

  const std::string profile = home_folder();
  std::string out;
  for (auto& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += redact_line(line, profile);
    out += '\n';
  }
  return out;
}

}  // namespace loader::game
