#include "characters/roster.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <unordered_set>

#include "character-core/record.hpp"
#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "core/hex.hpp"
#include "platform/fd.hpp"
#include "platform/random.hpp"
#include "platform/remove_tree.hpp"

namespace loader::characters {

namespace fs = std::filesystem;

namespace {

fs::path session_dir(const fs::path& home) {
  return home / "characters" / "session";
}

// Six characters of A-Z, a-z and 0-9, uniformly drawn.
std::expected<std::string, std::string> random_tag() {
  static constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < 6) {
    std::array<std::uint8_t, 16> bytes{};
    if (auto r = platform::secure_random(bytes); !r) return std::unexpected(r.error().message());
    for (std::uint8_t b : bytes) {
      // 248 = 4 * 62: dropping the rest keeps every character equally likely.
      if (b < 248 && out.size() < 6) out.push_back(ALPHABET[b % 62]);
    }
  }
  return out;
}

constexpr std::string_view INVALID_ROSTER = "Invalid character roster; it has not been reset.";

}  // namespace

void describe_json(core::json::RecordSpec<Character>& spec) {
  spec.name("struct Character")
      .field("id", &Character::id)
      .field("realm", &Character::realm)
      .field("realm_label", &Character::realm_label)
      .field("record", &Character::record)
      .field("dead", &Character::dead)
      .field("at", &Character::at)
      .field("skin", &Character::skin)
      .field("cape", &Character::cape)
      .field("stats", &Character::stats)
      .field("retire_requested", &Character::retire_requested, {.has_default = true});
}

void describe_json(core::json::RecordSpec<Roster>& spec) {
  spec.name("struct Roster")
      .field("schema", &Roster::schema)
      .field("characters", &Roster::characters)
      .field("selected", &Roster::selected)
      .field("notice", &Roster::notice, {.has_default = true});
}

std::string account_key_for(const std::optional<auth::Account>& account,
                            const std::optional<std::string>& player_name) {
  if (account) return "microsoft:" + core::ascii_lower(account->uuid);
  if (player_name) return "local:" + core::ascii_lower(*player_name);
  return "local:default";
}

std::string account_key(platform::CredentialStore& credentials, const fs::path& home,
                        const store::Settings& settings) {
  return account_key_for(auth::load_account(credentials, home), settings.player_name);
}

std::string account_hash(std::string_view key) {
  return core::sha256_hex(key);
}

fs::path roster_path(const fs::path& home, std::string_view key) {
  return home / "characters" / "accounts" / (account_hash(key) + ".json");
}

fs::path bridge_dir(const fs::path& home, std::string_view key) {
  return home / "characters" / "bridge" / account_hash(key);
}

fs::path request_file_path(const fs::path& home, std::string_view key) {
  return session_dir(home) / (account_hash(key) + ".request");
}

fs::path retire_file_path(const fs::path& home, std::string_view key) {
  return session_dir(home) / (account_hash(key) + ".retire");
}

fs::path painted_skin_path(const fs::path& home, std::string_view key) {
  return request_file_path(home, key).replace_extension("png");
}

bool is_character_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::expected<Roster, std::string> load_roster(const fs::path& home, std::string_view key) {
  fs::path path = roster_path(home, key);
  auto text = core::read_file(path, ROSTER_FILE_LIMIT);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return Roster{};
    if (text.error() == std::errc::file_too_large)
      return std::unexpected(std::string("Oversized roster; import stopped."));
    return std::unexpected(text.error().message());
  }
  auto roster = core::json::read_json<Roster>(*text);
  if (!roster)
    return std::unexpected(
        fmt::format("The roster could not be read; it has not been reset: {}", roster.error().text()));
  if (auto r = validate_roster(*roster); !r) return std::unexpected(r.error());
  return std::move(*roster);
}

std::expected<void, std::string> validate_roster(const Roster& roster) {
  if (roster.schema != 1 || roster.characters.size() > ROSTER_CHARACTER_LIMIT)
    return std::unexpected(std::string("Unsupported or oversized roster; it has not been reset."));
  std::unordered_set<std::string_view> ids;
  ids.reserve(roster.characters.size());
  for (const Character& c : roster.characters) {
    if (!is_character_id(c.id) || !ids.insert(c.id).second || (c.realm && !is_character_id(*c.realm)))
      return std::unexpected(std::string(INVALID_ROSTER));
    if (auto record = character_core::read_character_record(c.record); !record)
      return std::unexpected(record.error());
    if (c.stats) {
      for (std::size_t i = 0; i < 5; ++i)
        if (c.stats->values[i] > STAT_LIMIT)
          return std::unexpected(std::string("Invalid memorial stats; the roster was preserved."));
      if (c.stats->ending() > 2)
        return std::unexpected(std::string("Invalid memorial stats; the roster was preserved."));
    }
  }
  if (roster.selected && !selected_character(roster))
    return std::unexpected(std::string("The selected character is missing or retired."));
  return {};
}

std::expected<std::string, std::string> roster_json(const Roster& roster) {
  return core::json::write_pretty(roster);
}

std::expected<void, std::string> save_roster(const Roster& roster, const fs::path& home,
                                             std::string_view key) {
  if (auto r = validate_roster(roster); !r) return r;
  auto text = roster_json(roster);
  if (!text) return std::unexpected(text.error());
  return write_atomically(roster_path(home, key), *text);
}

std::expected<void, std::string> write_atomically(const fs::path& path, std::string_view bytes) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return std::unexpected(std::string("Missing roster directory"));
  if (auto made = platform::make_folders(parent); !made) return std::unexpected(made.error().message());
  std::error_code ec;
  if (parent.is_relative()) {
    fs::path absolute = fs::absolute(parent, ec);
    if (ec) return std::unexpected(ec.message());
    parent = absolute;
  }
  fs::path target = parent / path.filename();

  int fd = -1;
  fs::path temp;
  for (std::uint32_t attempt = 0; attempt < 65536; ++attempt) {
    auto tag = random_tag();
    if (!tag) return std::unexpected(tag.error());
    temp = parent / (".tmp" + *tag);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) break;
    if (errno != EEXIST)
      return std::unexpected(fmt::format("{} at path {}", platform::errno_text(errno), temp.string()));
  }
  if (fd < 0)
    return std::unexpected(fmt::format("{} at path {}", "too many temporary files exist", parent.string()));

  int err = 0;
  if (auto written = platform::write_all(fd, bytes); !written) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("{} at path {}", written.error().message(), temp.string()));
  }
  if (::fsync(fd) != 0) {
    err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(platform::errno_text(err));
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("failed to persist temporary file: {}", platform::errno_text(err)));
  }
  // The new file is in place and every reader sees it: a failure of this flush cannot be taken
  // back, and at worst a power cut brings the earlier file back whole, so it is not told.
  (void)core::sync_folder(parent);
  return {};
}

std::optional<Character> selected_character(const Roster& roster) {
  if (!roster.selected) return std::nullopt;
  for (const Character& c : roster.characters)
    if (c.id == *roster.selected && !c.dead && !c.retire_requested) return c;
  return std::nullopt;
}

std::expected<void, std::string> select_character(Roster& roster, std::string_view id) {
  for (const Character& c : roster.characters) {
    if (c.id == id && !c.dead && !c.retire_requested) {
      roster.selected = std::string(id);
      return {};
    }
  }
  return std::unexpected(std::string("Retired characters cannot be selected or revived."));
}

}  // namespace loader::characters

namespace loader::core::json {

ReadResult Reader<characters::EndStats>::read(const Value& v, characters::EndStats& out) {
  if (v.kind != Value::Kind::Array) return std::unexpected(invalid_type(v, "an array of six numbers"));
  if (v.items.size() != 6)
    return std::unexpected(
        JsonError{fmt::format("invalid length {}, expected an array of six numbers", v.items.size()), v.pos});
  for (std::size_t i = 0; i < 6; ++i)
    if (auto r = read_value(v.items[i], out.values[i]); !r) return r;
  return {};
}

nlohmann::ordered_json Writer<characters::EndStats>::write(const characters::EndStats& stats) {
  auto out = nlohmann::ordered_json::array();
  for (std::uint64_t v : stats.values) out.push_back(v);
  return out;
}

}  // namespace loader::core::json
