/*
 * Covers the character ledger path from text to roster. parse_ledger and validate_ledger turn the
 * text a realm leaves in an account's bridge folder into rows, and import_ledgers merges those
 * rows into a Roster and saves it. roster_files_stamp reports whether the files a roster is read
 * from have changed. Ledgers are built with TestLedger and TestRow and written under a TempDir.
 * The parse tests change one field at a time and compare the first error text. The import tests
 * check the roster in memory and the file on disk, because an import saves only when something
 * changed and keeps everything when it stops.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "characters/fixtures.hpp"
#include "characters/ledger.hpp"
#include "core/step_seam.hpp"
#include "support/temp_dir.hpp"
#include "wardrobe/capes.hpp"

namespace fs = std::filesystem;
using namespace loader::characters;
using namespace loader::characters::testing;
using loader::testing::read_text;
using loader::testing::TempDir;
using loader::testing::write_text;

namespace {

// Account key used for every ledger and roster here; bridge_dir and roster_path derive their
// folders from it.
const std::string KEY = "local:alex";

// A living row: only the id and the draft it binds are set, and every other field keeps TestRow's
// defaults.
TestRow alive(char id, char draft) {
  return TestRow{id_of(id), id_of(draft)};
}
// A dead row, state "D". The default stats end in 1, and the "dead with ending 0" case shows that
// a dead row needs such an ending.
TestRow died(char id, char draft, std::string stats = "1,2,3,4,5,1") {
  TestRow r{id_of(id), id_of(draft), "D"};
  r.stats = std::move(stats);
  return r;
}

// Folds parsing and validation into one text that is empty when both pass, so a case can compare
// the first failure whichever stage reports it.
std::string parse_error(const std::string& text) {
  auto ledger = parse_ledger(text);
  if (ledger) {
    auto valid = validate_ledger(*ledger);
    return valid ? std::string() : valid.error();
  }
  return ledger.error();
}

// Drops a file with the given name into KEY's bridge folder, where import_ledgers looks for
// ledgers.
void put_ledger(const TempDir& home, const std::string& name, const std::string& text) {
  write_text(bridge_dir(home.path(), KEY) / name, text);
}

}  // namespace

// The realm label and the error line travel hex-encoded through hex_text and come back as plain
// text, and both line endings must give the same values.
TEST(LedgerParse, ReadsBothVersionsAndLineEndings) {
  TestLedger l;
  l.rows = {alive('1', '2'), died('3', '4')};
  l.error = hex_text("Server restarts soon");
  for (std::string eol : {"\n", "\r\n"}) {
    l.eol = eol;
    auto ledger = parse_ledger(l.text());
    ASSERT_TRUE(ledger) << ledger.error();
    EXPECT_TRUE(validate_ledger(*ledger));
    EXPECT_EQ(ledger->realm_label, "North");
    EXPECT_EQ(ledger->error, "Server restarts soon");
    EXPECT_EQ(ledger->mode, 1);
    ASSERT_EQ(ledger->rows.size(), 2u);
    EXPECT_EQ(ledger->rows[1].life_state, LifeState::Dead);
    EXPECT_EQ(ledger->rows[1].stats, (EndStats{{1, 2, 3, 4, 5, 1}}));
    // A row without stats reads as an empty optional, not as six zeros.
    EXPECT_FALSE(ledger->rows[0].stats);
    // Encoding the parsed record again gives the fixture's record text exactly.
    EXPECT_EQ(encode_bridge(ledger->rows[0].record), record_text());
  }
  // The older version, whose rows carry one field fewer, is still accepted.
  TestLedger v1;
  v1.version = "TOLLEN_CHARACTERS_V1";
  v1.rows = {alive('1', '2')};
  EXPECT_EQ(parse_error(v1.text()), "");
  // The last row may end right before the trailer.
  std::string body = l.body();
  // Drops the final newline, and for CRLF bodies the carriage return before it, so the last row
  // runs straight into the "SUM" trailer.
  body.pop_back();
  if (body.back() == '\r') body.pop_back();
  EXPECT_EQ(parse_error(TestLedger::seal(body)), "");
}

// The trailer is "SUM" followed by the hexadecimal fnv1a32 of everything before it.
TEST(LedgerParse, ChecksumTrailer) {
  TestLedger l;
  l.rows = {alive('1', '2')};
  std::string body = l.body();
  std::uint32_t sum = fnv1a32(body);
  struct Case {
    std::string trailer;
    std::string error;
  };
  // Lower or upper hex is accepted, as are a leading plus, surrounding white space and leading
  // zeros while the value fits 32 bits. A ninth significant digit, nothing, a bare sign, a minus
  // or a trailing letter count as malformed. A well-formed value with one bit flipped gets the
  // separate mismatch error.
  const Case cases[] = {
      {fmt::format("{:x}", sum), ""},
      {fmt::format("  +{:X}\r\n\t", sum), ""},
      {fmt::format("0{:08x}", sum), ""},
      {fmt::format("1{:08x}", sum), "Invalid character checksum"},
      {"", "Invalid character checksum"},
      {"+", "Invalid character checksum"},
      {"-1", "Invalid character checksum"},
      {fmt::format("{:x}z", sum), "Invalid character checksum"},
      {fmt::format("{:x}", sum ^ 1), "Character ledger checksum mismatch"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(body + "SUM" + c.trailer), c.error) << c.trailer;
  // With no SUM marker at all the error names the missing checksum rather than a mismatch.
  EXPECT_EQ(parse_error(body), "Missing character checksum");
  // A ledger that is nothing but a trailer is reported as truncated.
  EXPECT_EQ(parse_error("SUM+811c9dc5\n"), "Truncated character ledger");
  // seal adds a matching trailer, so the UTF-8 check must reject the body even though its checksum
  // is right.
  EXPECT_EQ(parse_error(TestLedger::seal(body + "\xff")), "Character ledger is not UTF-8");
}

// Each case starts from a valid one-row ledger, changes one thing and expects the first error; an
// empty expectation means the change is allowed.
TEST(LedgerParse, EveryLineAndFieldRule) {
  struct Case {
    const char* what;
    std::function<void(TestLedger&)> change;
    std::string error;
  };
  // A 129-byte label, which the "label too long" case expects to be refused.
  const std::string big(129, 'x');
  // Well-formed values out of range (mode 3, a 129-byte label, a 513-byte error, a bad realm) give
  // the generic "Invalid character ledger". Text that does not read as the field's type (mode 256,
  // "1 ") names the field. The owner's leading zeros do not count toward its 32 hex digits. A time
  // of 2^63 reads as a number but breaks the record rule, while 2^64 does not read at all. A stats
  // field starting with "+" passes.
  const Case cases[] = {
      {"fine", [](TestLedger&) {}, ""},
      {"version", [](TestLedger& l) { l.version = "TOLLEN_CHARACTERS_V3"; },
       "Unsupported character ledger version"},
      {"label not hex", [](TestLedger& l) { l.label = "zz"; }, "Invalid character bridge encoding"},
      {"label not UTF-8", [](TestLedger& l) { l.label = "ff"; }, "Invalid realm label"},
      {"label too long", [&](TestLedger& l) { l.label = hex_text(big); }, "Invalid character ledger"},
      {"owner 33 digits", [](TestLedger& l) { l.owner = std::string(33, 'f'); }, "Invalid character owner"},
      {"owner with zeros", [](TestLedger& l) { l.owner = "000" + std::string(32, 'F'); }, ""},
      {"owner empty", [](TestLedger& l) { l.owner = ""; }, "Invalid character owner"},
      {"mode 3", [](TestLedger& l) { l.mode = "3"; }, "Invalid character ledger"},
      {"mode 256", [](TestLedger& l) { l.mode = "256"; }, "Invalid character mode"},
      {"mode with space", [](TestLedger& l) { l.mode = "1 "; }, "Invalid character mode"},
      {"extra id", [](TestLedger& l) { l.extra = id_of('e'); }, ""},
      {"extra empty", [](TestLedger& l) { l.extra = ""; }, ""},
      {"extra bad", [](TestLedger& l) { l.extra = "abc"; }, "Invalid character ledger"},
      {"realm bad", [](TestLedger& l) { l.realm = id_of('A'); }, "Invalid character ledger"},
      {"error not UTF-8", [](TestLedger& l) { l.error = "c3"; }, "Invalid character error"},
      {"error too long", [](TestLedger& l) { l.error = hex_text(std::string(513, 'e')); },
       "Invalid character ledger"},
      {"count bad", [](TestLedger& l) { l.count = "-1"; }, "Invalid character count"},
      {"count 257", [](TestLedger& l) { l.count = "257"; }, "Too many characters"},
      {"count above rows", [](TestLedger& l) { l.count = "2"; }, "Truncated character ledger"},
      {"trailing empty line", [](TestLedger& l) { l.tail = "\n"; }, "Trailing character data"},
      {"V1 row with 6 fields",
       [](TestLedger& l) {
         // A V1 row takes one field fewer than a V2 row.
         l.version = "TOLLEN_CHARACTERS_V1";
         // Appending " -", the no-stats marker of V2 rows, gives this V1 row a sixth field.
         l.rows[0].record += " -";
       },
       "Invalid character row"},
      {"V2 row with 5 fields", [](TestLedger& l) { l.rows[0].stats = std::string(TestRow::OMIT); },
       "Invalid character row"},
      {"life state", [](TestLedger& l) { l.rows[0].state = "X"; }, "Invalid character life state"},
      {"time", [](TestLedger& l) { l.rows[0].time = "12a"; }, "Invalid character time"},
      {"time over i64", [](TestLedger& l) { l.rows[0].time = "9223372036854775808"; },
       "Invalid or duplicate character record"},
      {"time over u64", [](TestLedger& l) { l.rows[0].time = "18446744073709551616"; },
       "Invalid character time"},
      {"record not hex", [](TestLedger& l) { l.rows[0].record = "xyz"; },
       "Invalid character bridge encoding"},
      {"record not a record", [](TestLedger& l) { l.rows[0].record = "00ff"; },
       "Invalid or duplicate character record"},
      {"five stats", [](TestLedger& l) { l.rows[0].stats = "1,2,3,4,5"; }, "Invalid end stats"},
      {"seven stats", [](TestLedger& l) { l.rows[0].stats = "1,2,3,4,5,0,"; }, "Invalid end stats"},
      {"empty stat", [](TestLedger& l) { l.rows[0].stats = "1,,3,4,5,0"; }, "Invalid end stats"},
      {"stat ending 3", [](TestLedger& l) { l.rows[0].stats = "1,2,3,4,5,3"; },
       "Invalid or duplicate character record"},
      {"alive with ending 1", [](TestLedger& l) { l.rows[0].stats = "1,2,3,4,5,1"; },
       "Invalid or duplicate character record"},
      {"dead with ending 0", [](TestLedger& l) { l.rows = {died('1', '2', "1,2,3,4,5,0")}; },
       "Invalid or duplicate character record"},
      {"alive with stats", [](TestLedger& l) { l.rows[0].stats = "+1,2,3,4,5,0"; }, ""},
      {"repeated id",
       [](TestLedger& l) {
         // Same id twice, with different drafts.
         l.rows = {died('1', '2'), died('1', '3')};
       },
       "Invalid or duplicate character record"},
      {"repeated draft",
       [](TestLedger& l) {
         // Two ids binding the same draft.
         l.rows = {died('1', '2'), died('3', '2')};
       },
       "Invalid or duplicate character record"},
      {"upper-case id", [](TestLedger& l) { l.rows[0].id = id_of('A'); },
       "Invalid or duplicate character record"},
      {"two alive",
       [](TestLedger& l) {
         // Each row is well formed on its own, but a realm may report only one living character.
         l.rows = {alive('1', '2'), alive('3', '4')};
       },
       "More than one active character in this realm"},
  };
  for (const Case& c : cases) {
    TestLedger l;
    l.rows = {alive('1', '2')};
    c.change(l);
    EXPECT_EQ(parse_error(l.text()), c.error) << c.what;
  }
}

// Merges one ledger into a roster whose draft it binds, then checks where each value comes from
// and that a repeat import writes nothing.
TEST(LedgerImport, MergesIntoTheRosterAndSavesOnlyChanges) {
  TempDir home;
  loader::wardrobe::CapeLibrary capes;
  // The library's selected cape is what a character the roster has never seen receives.
  capes.capes.push_back({std::string(64, 'c'), "Red"});
  capes.selected = std::string(64, 'c');
  ASSERT_TRUE(loader::wardrobe::save_cape_library(home.path(), capes));

  Roster roster;
  Character draft = character('d');  // the launcher's draft, bound by the ledger
  // A cape different from the library's, so the test can tell a kept cape from an assigned one.
  draft.cape = std::string(64, 'e');
  roster.characters = {draft};
  roster.selected = id_of('d');
  // A stale notice, which an empty error line in the ledger must clear.
  roster.notice = "old";
  ASSERT_TRUE(save_roster(roster, home.path(), KEY));

  TestLedger l;
  // Row 0 binds the existing draft 'd' under id '1'; row 1 is a dead character unknown to the
  // roster.
  l.rows = {alive('1', 'd'), died('2', '3')};
  l.rows[1].record = record_text("Brin");
  put_ledger(home, "north.tchar", l.text());
  // Only names ending exactly in lower-case ".tchar" with a non-empty stem are read. These three
  // would fail to parse, and so stop the import, if they were read.
  put_ledger(home, "ignored.txt", "not a ledger");
  put_ledger(home, ".tchar", "no extension");
  put_ledger(home, "upper.TCHAR", "wrong case");

  ASSERT_TRUE(import_ledgers(roster, home.path(), KEY));
  ASSERT_EQ(roster.characters.size(), 2u);
  // The draft is replaced in place, taking its id, realm, label and time from the ledger.
  const Character& bound = roster.characters[0];
  EXPECT_EQ(bound.id, id_of('1'));
  EXPECT_EQ(bound.realm, id_of('9'));
  EXPECT_EQ(bound.realm_label, "North");
  EXPECT_EQ(bound.at, 5000u);
  EXPECT_EQ(bound.cape, std::string(64, 'e'));  // held before: keeps its cape
  // The selection follows the draft to its new id.
  EXPECT_EQ(roster.selected, id_of('1'));
  const Character& fresh = roster.characters[1];
  EXPECT_TRUE(fresh.dead);
  EXPECT_EQ(fresh.cape, std::string(64, 'c'));  // new: the library's selected cape
  EXPECT_EQ(fresh.stats, (EndStats{{1, 2, 3, 4, 5, 1}}));
  EXPECT_EQ(roster.notice, "");  // an empty error line clears the notice
  // The import saved the merged roster, and the saved file reads back equal to it.
  EXPECT_EQ(load_roster(home.path(), KEY), roster);

  // The same ledger again changes nothing and writes nothing.
  fs::remove(roster_path(home.path(), KEY));
  ASSERT_TRUE(import_ledgers(roster, home.path(), KEY));
  EXPECT_FALSE(fs::exists(roster_path(home.path(), KEY)));

  // The dead character reported again leaves its stats when the row has none.
  TestLedger again;
  // "-" marks a dead row that has no stats. The import keeps the stats already held instead of
  // clearing them.
  again.rows = {died('2', '3', "-")};
  again.rows[0].record = record_text("Brin");
  again.error = hex_text("Maintenance");
  put_ledger(home, "north.tchar", again.text());
  ASSERT_TRUE(import_ledgers(roster, home.path(), KEY));
  EXPECT_EQ(roster.characters[1].stats, (EndStats{{1, 2, 3, 4, 5, 1}}));
  // A non-empty error line becomes the notice, prefixed by the realm label.
  EXPECT_EQ(roster.notice, "North: Maintenance");
}

// A dead report clears a pending retirement request. With nothing selected before, the import
// picks a living character of the same realm.
TEST(LedgerImport, RetirementAndSelectionFollowTheReports) {
  TempDir home;
  Roster roster;
  Character bound = character('1', id_of('9'));
  bound.retire_requested = true;
  // Its record matches the ledger row's "Brin", so the report does not count as changing its
  // rules.
  Character other = character('5', id_of('9'), record_text("Brin"));
  roster.characters = {bound, other};
  TestLedger l;
  // An ending of 2 is also accepted for a dead row.
  l.rows = {died('1', '2', "1,2,3,4,5,2"), alive('5', '6')};
  l.rows[1].record = record_text("Brin");
  put_ledger(home, "a.tchar", l.text());
  ASSERT_TRUE(import_ledgers(roster, home.path(), KEY));
  EXPECT_TRUE(roster.characters[0].dead);
  EXPECT_FALSE(roster.characters[0].retire_requested);
  EXPECT_EQ(roster.selected, id_of('5'));  // the first living one of the realm

  // A selected draft reported dead loses the selection.
  Roster drafts;
  drafts.characters = {character('d')};
  drafts.selected = id_of('d');
  TestLedger d;
  d.rows = {died('1', 'd')};
  // A fresh home, so this roster's import sees only the ledger written below.
  TempDir home2;
  write_text(bridge_dir(home2.path(), KEY) / "x.tchar", d.text());
  ASSERT_TRUE(import_ledgers(drafts, home2.path(), KEY));
  EXPECT_FALSE(drafts.selected);
}

// Each conflict returns a fixed message and leaves both the roster in memory and the saved file
// byte for byte as they were.
TEST(LedgerImport, ConflictsStopTheImportAndKeepEverything) {
  struct Case {
    const char* what;
    Character held;
    TestRow row;
    std::string error;
  };
  Character dead = character('1', id_of('9'));
  dead.dead = true;
  const Case cases[] = {
      {"other realm", character('1', id_of('8')), alive('1', '2'),
       "A character report conflicts with an existing realm binding."},
      {"dead reported alive", dead, alive('1', '2'),
       "A realm reported a retired character as living. Retirement was preserved; ask the server operator "
       "about a "
       "restored backup."},
      {"record changed", character('1', id_of('9'), record_text("Other")), alive('1', '2'),
       "A realm report changed an existing character's rules; import stopped."},
  };
  for (const Case& c : cases) {
    TempDir home;
    Roster roster;
    roster.characters = {c.held};
    ASSERT_TRUE(save_roster(roster, home.path(), KEY));
    std::string before = read_text(roster_path(home.path(), KEY));
    TestLedger l;
    l.rows = {c.row};
    put_ledger(home, "a.tchar", l.text());
    // The import works on a copy, so the original remains to compare against.
    Roster copy = roster;
    EXPECT_EQ(import_ledgers(copy, home.path(), KEY).error(), c.error) << c.what;
    EXPECT_EQ(copy, roster) << c.what;
    EXPECT_EQ(read_text(roster_path(home.path(), KEY)), before) << c.what;
  }
}

// Any ".tchar" entry that is not a regular file, and any ledger above LEDGER_FILE_LIMIT, stops the
// whole import with one message.
TEST(LedgerImport, UnsafeEntriesAndSizes) {
  const std::string unsafe = "Unsafe or oversized character status file; import stopped.";
  TestLedger l;
  l.rows = {alive('1', '2')};
  std::string text = l.text();
  {
    TempDir home;
    // A folder named like a ledger.
    fs::create_directories(bridge_dir(home.path(), KEY) / "dir.tchar");
    Roster r;
    EXPECT_EQ(import_ledgers(r, home.path(), KEY).error(), unsafe);
  }
  {
    TempDir home;
    put_ledger(home, "real.txt", text);
    // A link is refused even though its target holds a valid ledger.
    fs::create_symlink(bridge_dir(home.path(), KEY) / "real.txt",
                       bridge_dir(home.path(), KEY) / "link.tchar");
    Roster r;
    EXPECT_EQ(import_ledgers(r, home.path(), KEY).error(), unsafe);
  }
  {
    TempDir home;
    fs::create_directories(bridge_dir(home.path(), KEY));
    // A FIFO, which a plain open for reading would block on until a writer appears.
    ASSERT_EQ(::mkfifo((bridge_dir(home.path(), KEY) / "pipe.tchar").c_str(), 0600), 0);
    Roster r;
    EXPECT_EQ(import_ledgers(r, home.path(), KEY).error(), unsafe);
  }
  {
    // White space after the checksum pads a ledger to exactly the cap; one byte more is refused.
    TempDir home;
    // Spaces after the trailer fill the file to exactly LEDGER_FILE_LIMIT bytes.
    std::string exact = text + std::string(LEDGER_FILE_LIMIT - text.size(), ' ');
    put_ledger(home, "a.tchar", exact);
    Roster r;
    EXPECT_TRUE(import_ledgers(r, home.path(), KEY));
    EXPECT_EQ(r.characters.size(), 1u);
    put_ledger(home, "a.tchar", exact + " ");
    Roster r2;
    EXPECT_EQ(import_ledgers(r2, home.path(), KEY).error(), unsafe);
  }
  {
    TempDir home;
    Roster r;
    // A missing bridge folder makes an empty import, and the import creates no folders.
    EXPECT_TRUE(import_ledgers(r, home.path(), KEY));  // no bridge folder
    EXPECT_FALSE(fs::exists(home / "characters"));
  }
}

// The game writes a ledger while the launcher reads it: one that grows past the cap after its
// size was looked at is read no further than the cap, and said to be too large.
fs::path growing_ledger;
TEST(LedgerImport, ALedgerThatGrowsPastTheCapWhileReadIsTooLarge) {
  TestLedger l;
  l.rows = {alive('1', '2')};
  TempDir home;
  put_ledger(home, "a.tchar", l.text());
  // Kept in a global so the hook, whose lambda captures nothing, can reach it.
  growing_ledger = bridge_dir(home.path(), KEY) / "a.tchar";
  // At the "ledger:looked" step, which comes after the size was checked, the file is replaced with
  // one byte more than the cap.
  loader::core::set_step_hook([](std::string_view step) {
    if (step == "ledger:looked") write_text(growing_ledger, std::string(LEDGER_FILE_LIMIT + 1, ' '));
  });
  Roster r;
  auto imported = import_ledgers(r, home.path(), KEY);
  // Cleared before any assertion can return early, so later tests run without the hook.
  loader::core::set_step_hook(nullptr);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "Character ledger too large");
  // A failed ledger leaves the roster empty and writes no roster file.
  EXPECT_TRUE(r.characters.empty());
  EXPECT_FALSE(fs::exists(roster_path(home.path(), KEY)));
}

// The stamp of the files a roster is read from tells every change a read would see, whatever
// the clock's tick: the files below were last written an hour ago, the change now.
TEST(RosterFilesStamp, TellsEveryChangeThatAReadWouldSee) {
  using namespace std::chrono_literals;
  // Moves only the modification time back an hour (UTIME_OMIT keeps the access time), on the path
  // itself rather than a link target.
  auto hour_ago = [](const fs::path& path) {
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  TestLedger north;
  north.rows = {alive('1', 'd')};
  TestLedger south = north;
  south.realm = id_of('8');
  south.label = hex_text("Sout");  // as long as "North": the rewrite below keeps the size
  // told is whether the stamp must differ. Another file in the bridge folder changes that folder
  // but must not count.
  struct Case {
    const char* change;
    std::function<void(const TempDir&)> make;
    bool told;
  } cases[] = {
      {"nothing", [](const TempDir&) {}, false},
      {"a ledger rewritten in place, same size",
       [&](const TempDir& home) {
         // Truncates and rewrites the same path, so only the content and its time change.
         std::ofstream(bridge_dir(home.path(), KEY) / "north.tchar", std::ios::binary | std::ios::trunc)
             << south.text();
       },
       true},
      {"a ledger added", [&](const TempDir& home) { put_ledger(home, "south.tchar", south.text()); }, true},
      {"a ledger removed",
       [](const TempDir& home) { fs::remove(bridge_dir(home.path(), KEY) / "north.tchar"); }, true},
      {"another file beside the ledgers", [](const TempDir& home) { put_ledger(home, "notes.txt", "x"); },
       false},
      {"the roster saved again",
       [](const TempDir& home) {
         Roster roster;
         roster.characters = {character('d')};
         ASSERT_TRUE(save_roster(roster, home.path(), KEY));
       },
       true},
      {"the roster removed", [](const TempDir& home) { fs::remove(roster_path(home.path(), KEY)); }, true},
  };
  // Every case starts from an hour-old roster file, ledger and bridge folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    TempDir home;
    Roster roster;
    roster.characters = {character('d')};
    ASSERT_TRUE(save_roster(roster, home.path(), KEY));
    put_ledger(home, "north.tchar", north.text());
    for (const fs::path& p : {roster_path(home.path(), KEY), bridge_dir(home.path(), KEY) / "north.tchar",
                              bridge_dir(home.path(), KEY)})
      hour_ago(p);
    // Until two seconds have gone by, no stamp vouches for a file just made.
    EXPECT_FALSE(roster_files_stamp(home.path(), KEY));
    // A fixed moment 10s ahead is passed as the current time. Files written during the case are
    // then 10s old by that clock, older than two seconds, so both stamps are given and they differ
    // only through the change.
    const auto later = std::chrono::system_clock::now() + 10s;
    const auto before = roster_files_stamp(home.path(), KEY, later);
    ASSERT_TRUE(before);
    c.make(home);
    const auto after = roster_files_stamp(home.path(), KEY, later);
    ASSERT_TRUE(after);
    // Stamps differ exactly when the change is one a read of the roster would see.
    EXPECT_EQ(*after != *before, c.told);
  }
}
