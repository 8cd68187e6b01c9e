#include "characters/ledger.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "character-core/record.hpp"
#include "core/atomic_file.hpp"
#include "core/step_seam.hpp"
#include "core/text.hpp"
#include "wardrobe/capes.hpp"

namespace loader::characters {

namespace fs = std::filesystem;
namespace cc = character_core;

namespace {

constexpr std::string_view TRUNCATED = "Truncated character ledger";
constexpr std::string_view BAD_STATS = "Invalid end stats";
constexpr std::string_view UNSAFE_FILE = "Unsafe or oversized character status file; import stopped.";
constexpr std::string_view LEDGER_TOO_LARGE = "Character ledger too large";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Optional "+", then ASCII digits only, the value within `max`.
std::optional<std::uint64_t> read_decimal(std::string_view text, std::uint64_t max = UINT64_MAX) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    unsigned d = unsigned(c - '0');
    if (value > (max - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Optional "+", then hex digits of either case, at most `bits` significant bits.
bool reads_as_hex(std::string_view text, unsigned max_digits, std::uint64_t* value = nullptr) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t v = 0;
  unsigned significant = 0;
  for (char c : text) {
    int d = hex_value(c);
    if (d < 0) return false;
    if (significant > 0 || d != 0) ++significant;
    if (significant > max_digits) return false;
    v = (v << 4) | unsigned(d);
  }
  if (value) *value = v;
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_text(std::string_view line) {
  return cc::decode_bridge(line);
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = line.find(' ');
    out.push_back(line.substr(0, at));
    if (at == std::string_view::npos) break;
    line.remove_prefix(at + 1);
  }
  return out;
}

std::expected<LedgerRow, std::string> parse_row(std::string_view line, bool v2) {
  auto fields = split_spaces(line);
  if (fields.size() != (v2 ? 6u : 5u)) return std::unexpected(std::string("Invalid character row"));
  LedgerRow row;
  if (fields[2] == "A")
    row.life_state = LifeState::Alive;
  else if (fields[2] == "D")
    row.life_state = LifeState::Dead;
  else
    return std::unexpected(std::string("Invalid character life state"));
  row.id = std::string(fields[0]);
  row.draft_id = std::string(fields[1]);
  auto record = decode_text(fields[4]);
  if (!record) return std::unexpected(record.error());
  row.record = std::move(*record);
  auto time = read_decimal(fields[3]);
  if (!time) return std::unexpected(std::string("Invalid character time"));
  row.time = *time;
  if (v2) {
    auto stats = parse_end_stats(fields[5]);
    if (!stats) return std::unexpected(stats.error());
    row.stats = *stats;
  }
  return row;
}

// Reads one ledger without following a link and without waiting on a pipe or a device. The
// entry's own size decides first; a file the game grows past the limit while it is read is
// told apart.
std::expected<std::string, std::string> read_ledger_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > LEDGER_FILE_LIMIT)
    return std::unexpected(std::string(UNSAFE_FILE));
  core::step_reached("ledger:looked");
  auto bytes = core::read_file(path, LEDGER_FILE_LIMIT, core::Links::Refuse);
  if (bytes) return std::move(*bytes);
  const std::error_code ec = bytes.error();
  if (ec == std::errc::file_too_large) return std::unexpected(std::string(LEDGER_TOO_LARGE));
  // Replaced by a link, a folder or a pipe since it was looked at.
  if (ec == core::not_a_regular_file() || ec == std::errc::is_a_directory ||
      ec == std::errc::too_many_symbolic_link_levels)
    return std::unexpected(std::string(UNSAFE_FILE));
  return std::unexpected(ec.message());
}

// The part of a file name after its last dot; a name whose only dot leads has none.
bool has_ledger_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == "tchar";
}

}  // namespace

std::uint32_t fnv1a32(std::string_view bytes) {
  std::uint32_t h = FNV_OFFSET_BASIS;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

std::string encode_bridge(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 15]);
  }
  return out;
}

std::optional<std::string_view> LedgerLines::next() {
  if (done_) return std::nullopt;
  if (rest_.empty()) {
    done_ = true;
    return std::nullopt;
  }
  std::string_view line;
  auto lf = rest_.find('\n');
  if (lf == std::string_view::npos) {
    line = rest_;
    rest_ = {};
    done_ = true;
  } else {
    line = rest_.substr(0, lf);
    rest_.remove_prefix(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

std::expected<std::string_view, std::string> read_ledger_line(LedgerLines& lines) {
  auto line = lines.next();
  if (!line) return std::unexpected(std::string(TRUNCATED));
  return *line;
}

std::expected<std::uint64_t, std::string> next_end_stat(std::optional<std::string_view>& rest) {
  if (!rest) return std::unexpected(std::string(BAD_STATS));
  std::string_view item = *rest;
  auto comma = item.find(',');
  if (comma == std::string_view::npos) {
    rest.reset();
  } else {
    rest = item.substr(comma + 1);
    item = item.substr(0, comma);
  }
  auto value = read_decimal(item);
  if (!value) return std::unexpected(std::string(BAD_STATS));
  return *value;
}

std::expected<std::optional<EndStats>, std::string> parse_end_stats(std::string_view field) {
  if (field == "-") return std::optional<EndStats>{};
  std::optional<std::string_view> rest = field;
  EndStats stats;
  for (auto& value : stats.values) {
    auto v = next_end_stat(rest);
    if (!v) return std::unexpected(v.error());
    value = *v;
  }
  if (rest) return std::unexpected(std::string(BAD_STATS));  // a seventh item, even an empty one
  return std::optional<EndStats>{stats};
}

std::expected<CharacterLedger, std::string> parse_ledger(std::string_view bytes) {
  if (!core::is_valid_utf8(bytes)) return std::unexpected(std::string("Character ledger is not UTF-8"));
  auto sum = bytes.rfind("SUM");
  if (sum == std::string_view::npos) return std::unexpected(std::string("Missing character checksum"));
  std::string_view trailer = core::trim_white_space(bytes.substr(sum + 3));
  std::uint64_t stated = 0;
  if (!reads_as_hex(trailer, 8, &stated)) return std::unexpected(std::string("Invalid character checksum"));
  std::string_view body = bytes.substr(0, sum);
  if (fnv1a32(body) != stated) return std::unexpected(std::string("Character ledger checksum mismatch"));

  LedgerLines lines(body);
  CharacterLedger ledger;
  auto line = read_ledger_line(lines);
  if (!line) return std::unexpected(line.error());
  if (*line != LEDGER_V1 && *line != LEDGER_V2)
    return std::unexpected(std::string("Unsupported character ledger version"));
  ledger.version = std::string(*line);
  const bool v2 = ledger.version == LEDGER_V2;

  if (!(line = read_ledger_line(lines))) return std::unexpected(line.error());
  ledger.realm = std::string(*line);

  if (!(line = read_ledger_line(lines))) return std::unexpected(line.error());
  auto label = decode_text(*line);
  if (!label) return std::unexpected(label.error());
  ledger.realm_label.assign(label->begin(), label->end());
  if (!core::is_valid_utf8(ledger.realm_label)) return std::unexpected(std::string("Invalid realm label"));

  if (!(line = read_ledger_line(lines))) return std::unexpected(line.error());
  if (!reads_as_hex(*line, 32)) return std::unexpected(std::string("Invalid character owner"));
  ledger.owner = std::string(*line);

  if (!(line = read_ledger_line(lines))) return std::unexpected(line.error());
  auto mode = read_decimal(*line, 255);
  if (!mode) return std::unexpected(std::string("Invalid character mode"));
  ledger.mode = static_cast<std::uint8_t>(*mode);

  if (!(line = read_ledger_line(lines))) return std::unexpected(line.error());
  ledger.extra_id = *line == "-" ? std::string() : std::string(*line);

  if (!(line = read_ledger_line(lines))) return std::unexpected(line.error());
  auto error = decode_text(*line);
  if (!error) return std::unexpected(error.error());
  ledger.error.assign(error->begin(), error->end());
  if (!core::is_valid_utf8(ledger.error)) return std::unexpected(std::string("Invalid character error"));

  if (!(line = read_ledger_line(lines))) return std::unexpected(line.error());
  auto count = read_decimal(*line);
  if (!count) return std::unexpected(std::string("Invalid character count"));
  if (*count > LEDGER_ROW_LIMIT) return std::unexpected(std::string("Too many characters"));

  ledger.rows.reserve(std::size_t(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (!(line = read_ledger_line(lines))) return std::unexpected(line.error());
    auto row = parse_row(*line, v2);
    if (!row) return std::unexpected(row.error());
    ledger.rows.push_back(std::move(*row));
  }
  if (lines.next()) return std::unexpected(std::string("Trailing character data"));
  return ledger;
}

std::expected<void, std::string> validate_ledger(const CharacterLedger& ledger) {
  if (!is_character_id(ledger.realm) || ledger.realm_label.size() > 128 || ledger.error.size() > 512 ||
      ledger.rows.size() > LEDGER_ROW_LIMIT || ledger.mode > 2 ||
      !(ledger.extra_id.empty() || is_character_id(ledger.extra_id)))
    return std::unexpected(std::string("Invalid character ledger"));
  std::unordered_set<std::string_view> ids, drafts;
  std::size_t alive = 0;
  for (const LedgerRow& row : ledger.rows) {
    bool ok = is_character_id(row.id) && is_character_id(row.draft_id) && ids.insert(row.id).second &&
              drafts.insert(row.draft_id).second && row.time <= STAT_LIMIT;
    if (ok && row.stats) {
      for (std::size_t i = 0; i < 5; ++i) ok = ok && row.stats->values[i] <= STAT_LIMIT;
      std::uint64_t ending = row.stats->ending();
      ok = ok && ending <= 2 && ((ending == 0) == (row.life_state == LifeState::Alive));
    }
    ok = ok && row.record.size() <= 64 && cc::parse_character_record(row.record).has_value();
    if (!ok) return std::unexpected(std::string("Invalid or duplicate character record"));
    if (row.life_state == LifeState::Alive) ++alive;
  }
  if (alive > 1) return std::unexpected(std::string("More than one active character in this realm"));
  return {};
}

std::expected<void, std::string> merge_ledger(Roster& working, const CharacterLedger& ledger) {
  Roster w = working;
  for (const LedgerRow& row : ledger.rows) {
    std::string record = encode_bridge(row.record);
    const bool dead = row.life_state == LifeState::Dead;
    auto it = std::find_if(w.characters.begin(), w.characters.end(), [&](const Character& c) {
      return c.id == row.id || (!c.realm && c.id == row.draft_id);
    });
    if (it == w.characters.end()) {
      Character c;
      c.id = row.id;
      c.realm = ledger.realm;
      c.realm_label = ledger.realm_label;
      c.record = std::move(record);
      c.dead = dead;
      c.at = row.time;
      c.stats = row.stats;
      w.characters.push_back(std::move(c));
      continue;
    }
    Character& c = *it;
    if (c.realm && *c.realm != ledger.realm)
      return std::unexpected(std::string("A character report conflicts with an existing realm binding."));
    if (c.dead && !dead)
      return std::unexpected(
          std::string("A realm reported a retired character as living. Retirement was "
                      "preserved; ask the server operator about a restored backup."));
    if (c.record != record)
      return std::unexpected(
          std::string("A realm report changed an existing character's rules; import stopped."));
    if (w.selected == c.id) {
      if (dead)
        w.selected.reset();
      else
        w.selected = row.id;
    }
    c.id = row.id;
    c.realm = ledger.realm;
    c.realm_label = ledger.realm_label;
    c.dead = c.dead || dead;
    c.at = row.time;
    if (row.stats) c.stats = row.stats;
    if (dead) c.retire_requested = false;
  }
  w.notice = ledger.error.empty() ? std::string() : ledger.realm_label + ": " + ledger.error;
  if (!w.selected) {
    for (const Character& c : w.characters) {
      if (!c.dead && !c.retire_requested && c.realm == ledger.realm) {
        w.selected = c.id;
        break;
      }
    }
  }
  if (auto r = validate_roster(w); !r) return r;
  working = std::move(w);
  return {};
}

namespace {

std::int64_t nanoseconds(const timespec& t) {
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

RosterFilesStamp::File file_stamp(std::string name, const struct stat& st) {
  return {std::move(name),           true,
          std::uint64_t(st.st_dev),  std::uint64_t(st.st_ino),
          std::uint64_t(st.st_mode), std::uint64_t(st.st_size),
          nanoseconds(st.st_mtim),   nanoseconds(st.st_ctim)};
}

}  // namespace

std::optional<RosterFilesStamp> roster_files_stamp(const fs::path& home, std::string_view key,
                                                   std::chrono::system_clock::time_point now) {
  RosterFilesStamp stamp;
  // As they are read: the roster through links, the bridge folder too, its ledgers not.
  auto look = [&](std::string name, const fs::path& path) -> std::optional<bool> {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      stamp.files.push_back(file_stamp(std::move(name), st));
      return true;
    }
    if (errno != ENOENT) return std::nullopt;
    stamp.files.push_back({std::move(name)});
    return false;
  };
  if (!look("", roster_path(home, key))) return std::nullopt;
  const fs::path bridge = bridge_dir(home, key);
  const auto bridge_there = look("/", bridge);
  if (!bridge_there) return std::nullopt;
  if (*bridge_there) {
    // The folder by its identity alone: what else comes and goes in it is not read.
    RosterFilesStamp::File& folder = stamp.files.back();
    folder.size = 0;
    folder.modified_ns = folder.changed_ns = 0;
    DIR* listing = ::opendir(bridge.c_str());
    if (listing == nullptr) return std::nullopt;
    std::vector<RosterFilesStamp::File> ledgers;
    bool failed = false;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (!has_ledger_extension(name)) continue;
      struct stat st {};
      if (::fstatat(::dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failed = true;
        break;
      }
      ledgers.push_back(file_stamp(name, st));
    }
    failed = failed || errno != 0;
    ::closedir(listing);
    if (failed) return std::nullopt;
    std::ranges::sort(ledgers, {}, &RosterFilesStamp::File::name);
    stamp.files.insert(stamp.files.end(), ledgers.begin(), ledgers.end());
  }
  constexpr std::int64_t SETTLED_NS = 2'000'000'000;
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  for (const auto& file : stamp.files) {
    if (!file.present) continue;
    for (std::int64_t t : {file.modified_ns, file.changed_ns})
      if (t > now_ns - SETTLED_NS && t < now_ns + SETTLED_NS) return std::nullopt;
  }
  return stamp;
}

std::expected<void, std::string> import_ledgers(Roster& roster, const fs::path& home, std::string_view key) {
  Roster working = roster;
  std::error_code ec;
  fs::directory_iterator it(bridge_dir(home, key), ec);
  if (ec) return {};  // no bridge folder yet: nothing to import
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    const fs::path& path = it->path();
    if (!has_ledger_extension(path.filename().string())) continue;
    auto bytes = read_ledger_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto ledger = parse_ledger(*bytes);
    if (!ledger) return std::unexpected(ledger.error());
    if (auto r = validate_ledger(*ledger); !r) return r;
    if (auto r = merge_ledger(working, *ledger); !r) return r;
  }
  if (ec) return std::unexpected(ec.message());
  if (working == roster) return {};

  std::optional<std::string> cape;
  if (auto capes = wardrobe::load_cape_library(home)) cape = capes->selected;
  for (Character& c : working.characters) {
    bool held = std::any_of(roster.characters.begin(), roster.characters.end(), [&](const Character& old) {
      return old.id == c.id || (!old.realm && old.record == c.record);
    });
    if (!held) c.cape = cape;
  }
  if (auto r = save_roster(working, home, key); !r) return r;
  roster = std::move(working);
  return {};
}

}  // namespace loader::characters
