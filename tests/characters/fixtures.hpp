// Records, rosters and ledgers for the character tests, written the way the game writes them.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "characters/ledger.hpp"
#include "characters/roster.hpp"
#include "record_encoder/record_encoder.hpp"

namespace loader::characters::testing {

inline std::string record_text(std::string name = "Alda", std::uint64_t look = 0) {
  character_core::testing::RawRecord raw;
  raw.name = std::move(name);
  raw.look = look;
  return character_core::testing::bridge_text(character_core::testing::encode_record(raw));
}

inline std::string id_of(char c) {
  return std::string(32, c);
}

inline Character character(char id, std::optional<std::string> realm = std::nullopt,
                           std::string record = record_text()) {
  Character c;
  c.id = id_of(id);
  c.realm = std::move(realm);
  c.record = std::move(record);
  c.at = 1000;
  return c;
}

inline std::string hex_text(std::string_view bytes) {
  std::vector<std::uint8_t> v(bytes.begin(), bytes.end());
  return encode_bridge(v);
}

struct TestRow {
  std::string id;
  std::string draft;
  std::string state = "A";
  std::string time = "5000";
  std::string record = record_text();
  std::string stats = "-";  // V2 only
  static constexpr std::string_view OMIT = "<omit>";
};

struct TestLedger {
  std::string version = "TOLLEN_CHARACTERS_V2";
  std::string realm = id_of('9');
  std::string label = hex_text("North");
  std::string owner = "+00ff";
  std::string mode = "1";
  std::string extra = "-";
  std::string error = "";
  std::optional<std::string> count;  // none: the number of rows
  std::vector<TestRow> rows;
  std::string eol = "\n";
  std::string tail = "";  // lines after the rows

  std::string body() const {
    std::string out;
    for (const std::string& l :
         {version, realm, label, owner, mode, extra, error, count ? *count : std::to_string(rows.size())})
      out += l + eol;
    for (const TestRow& r : rows) {
      out += fmt::format("{} {} {} {} {}", r.id, r.draft, r.state, r.time, r.record);
      if (version == "TOLLEN_CHARACTERS_V2" && r.stats != TestRow::OMIT) out += " " + r.stats;
      out += eol;
    }
    return out + tail;
  }
  std::string text() const { return seal(body()); }
  static std::string seal(const std::string& body, std::string after = "\n") {
    return fmt::format("{}SUM{:x}{}", body, fnv1a32(body), after);
  }
};

}  // namespace loader::characters::testing
