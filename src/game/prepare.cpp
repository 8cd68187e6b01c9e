#include "game/prepare.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "core/hex.hpp"
#include "core/json.hpp"
#include "core/path_error.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "game/vantide.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/remove_tree.hpp"
#include "store/running_game.hpp"
#include "store/trust.hpp"

namespace loader::game {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t READ_BUFFER = 8192;
// A progress line is a small JSON object; a longer line is read to its end and skipped rather
// than held in memory whole.
constexpr std::size_t MAX_PROGRESS_LINE = 1 << 20;
// Only the start of standard error is shown; the rest is read and dropped.
constexpr std::size_t MAX_ERROR_TEXT = 1 << 20;
constexpr std::uint64_t MAX_VERSION_RECORD = 64ull << 20;

// Where the preparer keeps its copy of the preparation turn's descriptor.
constexpr int PREPARE_TURN_CHILD_FD = 3;
// How long a released preparer may take to run its program: past it, it is ended.
constexpr auto PREPARER_START_BOUND = std::chrono::seconds(10);

constexpr float NO_FRACTION = std::numeric_limits<float>::quiet_NaN();

// Length of the UTF-8 sequence a lead byte starts; 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Where an incomplete sequence at the end of `bytes` starts (bytes.size() when there is none).
std::size_t complete_prefix(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, n); ++back) {
    auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;
    std::size_t need = sequence_length(b);
    return need > back ? n - back : n;
  }
  return n;
}

// Checks UTF-8 given in pieces that may split a sequence.
class Utf8Stream {
 public:
  void push(std::string_view bytes) {
    if (!ok_) return;
    pending_.append(bytes);
    std::size_t cut = complete_prefix(pending_);
    ok_ = core::is_valid_utf8(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
  }
  bool finish() const { return ok_ && pending_.empty(); }

 private:
  std::string pending_;
  bool ok_ = true;
};

// The standard error collector's state, shared so a collector left running owns what it uses.
// Reads the preparer's standard error to its end and closes it; the text is kept only when
// it is UTF-8.
std::string collect_errors(int fd) {
  std::string bytes;
  bool cut = false;
  char buffer[READ_BUFFER];
  while (true) {
    auto n = platform::read_some(fd, buffer, sizeof buffer);
    if (!n || *n == 0) break;
    std::size_t room = MAX_ERROR_TEXT - bytes.size();
    if (*n > room) cut = true;
    bytes.append(buffer, std::min(*n, room));
  }
  ::close(fd);
  if (cut) bytes.erase(complete_prefix(bytes));
  return core::is_valid_utf8(bytes) ? std::move(bytes) : std::string();
}

std::string server_file_missing() {
  return fmt::format(
      "Vantide has not fetched its {} server file yet, or it is damaged. Open Vantide once, then press "
      "Prepare "
      "again.",
      GAME_VERSION);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::vector<fs::path> server_file_places(const fs::path& game_files) {
  const fs::path jar = fs::path("server-jars") / (std::string(GAME_VERSION) + ".jar");
  std::vector<fs::path> places;
  fs::path folder = game_files;
  if (folder.filename().empty() && folder.has_parent_path()) folder = folder.parent_path();
  if (folder.has_relative_path()) places.push_back(folder.parent_path() / jar);
  if (auto data = platform::user_data_folder()) places.push_back(*data / "vantide-launcher" / jar);
  return places;
}

// The listed SHA-1 of the server file, lower-cased, or the failure sentence.
std::expected<std::string, std::string> listed_server_sha1(const fs::path& game_files) {
  const std::string name = std::string(GAME_VERSION);
  const fs::path file = game_files / "versions" / name / (name + ".json");
  auto text = core::read_file(file, MAX_VERSION_RECORD);
  if (!text)
    return std::unexpected(fmt::format("Could not read Vantide's list of game files: {}",
                                       core::PathError{text.error(), file}.detail()));
  if (!core::is_valid_utf8(*text))
    return std::unexpected(
        std::string("Could not read Vantide's list of game files: the file is not valid UTF-8 text"));
  auto record = core::json::parse(*text);
  if (!record) return std::unexpected(std::string("Vantide's list of game files is damaged."));
  const std::string none = "Vantide's list of game files names no server file.";
  using Kind = core::json::Value::Kind;
  if (record->kind != Kind::Object) return std::unexpected(none);
  const auto* downloads = record->find("downloads");
  if (downloads == nullptr || downloads->kind != Kind::Object) return std::unexpected(none);
  const auto* server = downloads->find("server");
  if (server == nullptr || server->kind != Kind::Object) return std::unexpected(none);
  const auto* sha1 = server->find("sha1");
  if (sha1 == nullptr) return std::unexpected(none);
  if (sha1->kind != Kind::String || !core::is_hex(sha1->text, 40))
    return std::unexpected(std::string("The server file's checksum in Vantide's list is malformed."));
  return core::ascii_lower(sha1->text);
}

}  // namespace

bool PrepareProgressReader::feed_line(std::string_view line) {
  if (!core::is_valid_utf8(line)) return false;
  auto value = core::json::parse(core::trim_white_space(line));
  using Kind = core::json::Value::Kind;
  if (!value || value->kind != Kind::Object) return true;
  const auto* message = value->find("message");
  const auto* fraction = value->find("fraction");
  const auto* error = value->find("error");
  if (message != nullptr && message->kind == Kind::String) {
    message_ = message->text;
    sink_(message_, NO_FRACTION);
  } else if (fraction != nullptr && fraction->kind == Kind::Number) {
    double v = 0.0;
    const char* first = fraction->text.data();
    const char* last = first + fraction->text.size();
    auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last) return true;  // beyond a double's range
    float f = static_cast<float>(std::clamp(v, 0.0, 1.0));
    sink_(message_, 0.2f + 0.8f * f);
  } else if (error != nullptr && error->kind == Kind::String) {
    failure_ = error->text;
  }
  return true;
}

bool preparing_elsewhere(const fs::path& data_home) {
  return store::turn_held(data_home / store::PREPARE_LOCK_FILE).value_or(false);
}

bool wait_for_preparation_elsewhere(const fs::path& data_home, const store::LockWaitNotice& notice,
                                    std::stop_token stop) {
  bool told = false;
  while (preparing_elsewhere(data_home)) {
    if (!std::exchange(told, true) && notice) notice(store::PREPARE_WAIT);
    // The preparer gives no sign when it ends: look again shortly.
    if (!core::sleep_unless_stopped(stop, std::chrono::milliseconds(200))) return false;
  }
  return !stop.stop_requested();
}

std::string classify_prepare_failure(std::string_view text) {
  const std::string lower = core::ascii_lower(text);
  auto has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
  if (has("os error 112") || has("no space left")) return "The disk is full. Free up space and try again.";
  if (has("java") && (has("not found") || has("install it")))
    return "Java 25 was not found, and Vantide's preparer needs it. Install Java 25 (Eclipse Temurin 25, for "
           "example), then try again.";
  std::string line;
  std::string_view rest = text;
  while (true) {
    std::size_t nl = rest.find('\n');
    std::string_view candidate = rest.substr(0, nl);
    if (candidate.ends_with('\r')) candidate.remove_suffix(1);
    candidate = core::trim_white_space(candidate);
    if (!candidate.empty()) {
      line = std::string(candidate);
      break;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (line.empty()) line = "Preparing stopped without a message.";
  // At most 200 characters, counted as code points; invalid bytes never reach here.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (++chars > 200) {
      line.resize(i);
      break;
    }
  }
  if (!line.ends_with('.') && !line.ends_with('!') && !line.ends_with('?')) line += '.';
  return line;
}

std::expected<void, std::string> prepare_game(const fs::path& data_home, const fs::path& bundle,
                                              const fs::path& game_files,
                                              const std::optional<fs::path>& java_home,
                                              const core::ProgressSink& sink,
                                              const store::LockWaitNotice& notice, std::stop_token stop) {
  const fs::path program = preparer_path(bundle);
  // What runs is the descriptor checked here.
  auto preparer =
      store::check_program("The preparer", program, {data_home / PREPARE_ROOT_FOLDER, data_home / "prepared"},
                           data_home / store::PROGRAM_DIGESTS_FILE);
  if (!preparer) {
    if (preparer.error().missing)
      return std::unexpected(std::string("This game bundle has no preparer. Reinstall Revovavoviv."));
    return std::unexpected(std::move(preparer.error().text));
  }
  sink("Checking game resources", 0.0f);

  // Vantide's files become what the game runs with: only from folders no other user may change.
  const fs::path record = game_files / "versions" / GAME_VERSION / (std::string(GAME_VERSION) + ".json");
  if (auto trusted = store::trust_vantide_files(
          game_files, {record, record.parent_path() / (std::string(GAME_VERSION) + ".jar")});
      !trusted)
    return std::unexpected(std::move(trusted.error()));
  auto listed = listed_server_sha1(game_files);
  if (!listed) return std::unexpected(listed.error());

  std::optional<fs::path> server_jar;
  for (const auto& place : server_file_places(game_files)) {
    if (is_file(place)) {
      server_jar = place;
      break;
    }
  }
  // Only the first place that holds a file is tried: a damaged copy there is reported.
  if (!server_jar) return std::unexpected(server_file_missing());
  if (auto trusted = store::trust_vantide_files(game_files, {*server_jar}); !trusted)
    return std::unexpected(std::move(trusted.error()));
  auto digest = core::file_digest_hex(*server_jar, core::DigestKind::Sha1);
  if (!digest || *digest != *listed) return std::unexpected(server_file_missing());

  // Before the prepare root changes: another preparation may be using it.
  auto turn = store::PreparationTurn::take(data_home, store::version_of_program(data_home, program), notice);
  if (!turn) return std::unexpected(turn.error().message());
  if (stop.stop_requested()) return std::unexpected(std::string(PREPARE_STOPPED));
  // The game reads the prepared files: no preparer runs under it. A start looks at this turn once
  // it holds its own, so of a start and a preparation at once, one always sees the other.
  if (auto idle = store::no_game_running(data_home); !idle) return std::unexpected(std::move(idle.error()));

  auto root = sync_prepare_root(data_home, bundle);
  if (!root) return std::unexpected(fmt::format("Could not set up the preparer: {}", root.error().detail()));

  const fs::path output = prepared_output_dir(data_home);
  for (const fs::path& at : {output.parent_path(), output})
    if (auto foreign = core::foreign_link(at))
      return std::unexpected(core::PathError{*foreign, at, "use"}.message());
  if (auto made = platform::make_folders(output); !made)
    return std::unexpected(core::folder_error(output, made.error()).message());

  platform::ProcessCommand command = preparer_command(bundle);
  command.arg("--prepare").arg("--complete").arg("--progress").arg("json");
  command.arg("--minecraft-dir").arg(game_files.native());
  command.arg("--server-jar").arg(server_jar->native());
  command.arg("--root").arg(root->native());
  command.arg("--output").arg(output.native());
  if (java_home) {
    command.arg("--java-home").arg(java_home->native());
    command.env_set.emplace_back("JAVA_HOME", java_home->native());
  }
  command.std_in = platform::StreamMode::Null;
  command.std_out = platform::StreamMode::Pipe;
  command.std_err = platform::StreamMode::Pipe;
  command.ends_with_this_process = true;
  command.program_fd = preparer->fd.get();
  command.program_leased = preparer->leased;

  auto could_not_start = [](std::string_view why) {
    return std::unexpected(fmt::format("Could not start the preparer: {}", why));
  };
  // The preparer holds the turn itself: a launcher killed meanwhile leaves no turn free, and no
  // version folder unprotected, while it runs. It runs only once it is named: without locks the
  // holder file names this launcher until then, and a launcher killed meanwhile would leave a
  // preparer running that the next one takes for ended.
  auto child = turn->start_preparer(std::move(command), PREPARE_TURN_CHILD_FD, PREPARER_START_BOUND);
  if (!child) {
    if (const auto start = child.error().start;
        !child.error().naming &&
        (start == std::errc::text_file_busy || start == std::error_code(ESTALE, std::generic_category())))
      return std::unexpected(store::start_failure("The preparer", preparer->path, start));
    return could_not_start(child.error().detail());
  }
  if (child->stderr_fd() < 0) return std::unexpected(std::string("no stderr"));
  if (child->stdout_fd() < 0) return std::unexpected(std::string("no stdout"));

  // Standard error is read on a pool thread while this one reads the progress; the reading
  // ends with the preparer, and a failed wait below leaves it to end on its own.
  std::future<std::string> errors_read;
  {
    const int err_fd = child->take_stderr();
    auto promise = std::make_shared<std::promise<std::string>>();
    errors_read = promise->get_future();
    auto read_errors = [err_fd, promise] {
      std::string text;
      try {
        text = collect_errors(err_fd);
      } catch (...) {
        // Out of memory: the failure goes without the preparer's own words.
      }
      promise->set_value(std::move(text));
    };
    if (!core::shared_thread_pool().submit(read_errors)) {
      // Without a reader the preparer's standard error simply goes unread.
      ::close(err_fd);
      errors_read = {};
    }
  }

  PrepareProgressReader reader(sink);
  {
    // A stop ends the preparer; its output then ends, and the run with it. Only while the output
    // is read: the wait below reaps it.
    std::stop_callback end_preparer(stop, [&child] { child->terminate(); });
    const int out_fd = child->stdout_fd();
    char buffer[READ_BUFFER];
    std::string line;
    bool overlong = false;
    Utf8Stream overlong_check;
    bool reading = true;
    auto end_line = [&]() {
      if (overlong) {
        reading = overlong_check.finish();
      } else {
        if (line.ends_with('\r')) line.pop_back();
        reading = reader.feed_line(line);
      }
      line.clear();
      overlong = false;
      overlong_check = Utf8Stream();
    };
    while (reading) {
      auto n = platform::read_some(out_fd, buffer, sizeof buffer);
      if (!n || *n == 0) {
        if (!line.empty() || overlong) end_line();
        break;
      }
      std::string_view chunk(buffer, *n);
      while (reading && !chunk.empty()) {
        std::size_t nl = chunk.find('\n');
        std::string_view piece = chunk.substr(0, nl);
        if (overlong) {
          overlong_check.push(piece);
        } else if (line.size() + piece.size() > MAX_PROGRESS_LINE) {
          overlong = true;
          overlong_check.push(line);
          overlong_check.push(piece);
          line.clear();
        } else {
          line.append(piece);
        }
        if (nl == std::string_view::npos) break;
        chunk.remove_prefix(nl + 1);
        end_line();
      }
    }
    child->close_stdout();
  }

  auto status = child->wait();
  if (!status) return std::unexpected(status.error().message());
  std::string errors = errors_read.valid() ? errors_read.get() : std::string();
  if (stop.stop_requested()) return std::unexpected(std::string(PREPARE_STOPPED));

  if (!status->success() || reader.failure())
    return std::unexpected(classify_prepare_failure(reader.failure() ? *reader.failure() : errors));
  return {};
}

}  // namespace loader::game
