// Character ledgers: the text files in which the game reports a player's characters of one
// realm, checked in full (FNV-1a trailer, strict lines) and merged into the roster.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "characters/roster.hpp"

namespace loader::characters {

enum class LifeState { Alive, Dead };

struct LedgerRow {
  std::string id;
  std::string draft_id;
  LifeState life_state = LifeState::Alive;
  std::uint64_t time = 0;
  std::vector<std::uint8_t> record;  // decoded
  std::optional<EndStats> stats;
  friend bool operator==(const LedgerRow&, const LedgerRow&) = default;
};

struct CharacterLedger {
  std::string version;
  std::string realm;
  std::string realm_label;
  std::string owner;  // as written; only its form is checked
  std::uint8_t mode = 0;
  std::string extra_id;  // empty for none
  std::string error;
  std::vector<LedgerRow> rows;
  friend bool operator==(const CharacterLedger&, const CharacterLedger&) = default;
};

inline constexpr std::uint64_t LEDGER_FILE_LIMIT = 131'072;
inline constexpr std::size_t LEDGER_ROW_LIMIT = 256;
inline constexpr std::string_view LEDGER_V1 = "TOLLEN_CHARACTERS_V1";
inline constexpr std::string_view LEDGER_V2 = "TOLLEN_CHARACTERS_V2";
inline constexpr std::uint32_t FNV_OFFSET_BASIS = 2166136261u;

std::uint32_t fnv1a32(std::string_view bytes);
// Lowercase hexadecimal, two digits per byte.
std::string encode_bridge(std::span<const std::uint8_t> bytes);

// Walks the body's lines: LF or CR LF ends a line, the last line may lack it.
class LedgerLines {
 public:
  explicit LedgerLines(std::string_view body) : rest_(body) {}
  // The next line, or none after the last.
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
  bool done_ = false;
};
// The next body line, or "Truncated character ledger".
std::expected<std::string_view, std::string> read_ledger_line(LedgerLines& lines);

// The sixth row field: "-" for none, or six comma-separated unsigned numbers.
std::expected<std::optional<EndStats>, std::string> parse_end_stats(std::string_view field);
// Takes the next comma-separated item of `rest` as a number; `rest` becomes none after the
// last item. No item left, or one that does not read: "Invalid end stats".
std::expected<std::uint64_t, std::string> next_end_stat(std::optional<std::string_view>& rest);

std::expected<CharacterLedger, std::string> parse_ledger(std::string_view bytes);
std::expected<void, std::string> validate_ledger(const CharacterLedger& ledger);
// Changes `working` only on success.
std::expected<void, std::string> merge_ledger(Roster& working, const CharacterLedger& ledger);

// What an account's roster and the game's ledgers for it are read from, as the file system
// describes each file (identity, kind, size and times), so that a reader that kept a stamp
// learns that nothing changed without reading them again.
struct RosterFilesStamp {
  struct File {
    std::string name;  // "" for the roster, "/" for the bridge folder, else a ledger's name
    bool present = false;
    std::uint64_t device = 0, inode = 0, mode = 0, size = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    friend bool operator==(const File&, const File&) = default;
  };
  std::vector<File> files;
  friend bool operator==(const RosterFilesStamp&, const RosterFilesStamp&) = default;
};

// Equal stamps: the same files, unchanged. None when one of them cannot be looked at, or was
// changed so lately (within two seconds of `now`) that a change in the same tick of the file
// system's clock would not show in its times.
std::optional<RosterFilesStamp> roster_files_stamp(
    const std::filesystem::path& home, std::string_view key,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Reads every "*.tchar" of the account's bridge folder, merges them and saves the roster when
// anything changed. On failure neither `roster` nor the roster file changes.
std::expected<void, std::string> import_ledgers(Roster& roster, const std::filesystem::path& home,
                                                std::string_view key);

}  // namespace loader::characters
