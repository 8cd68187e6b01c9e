/*
 * Covers the account roster. An account key is derived and mapped to file paths. load_roster and
 * save_roster write and read the roster layout, and damaged or hostile roster files are refused
 * while staying untouched. Only a living character that is not retiring may be selected.
 * write_atomically replaces a file through a temporary. Each test works in its own TempDir and
 * checks both the returned value and what is on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "character-core/record.hpp"
#include "characters/fixtures.hpp"
#include "characters/roster.hpp"
#include "core/digest.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace loader::characters;
using namespace loader::characters::testing;
using loader::testing::read_text;
using loader::testing::TempDir;
using loader::testing::write_text;

namespace {
// Counts a folder's entries, so a test can tell a leftover temporary from the single expected
// file.
std::size_t entries_in(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}
}  // namespace

// An account gives a key from its id in lower case, and the name passed in is ignored. Without an
// account, the offline name is lower-cased (here "Ä" stays as it is), an empty name stays empty
// and an absent one becomes "default".
TEST(AccountKey, FromTheAccountOrTheOfflineName) {
  loader::auth::Account acc{"Steve", "ABCDEF0123456789abcdef0123456789", std::nullopt};
  EXPECT_EQ(account_key_for(acc, std::string("Ignored")), "microsoft:abcdef0123456789abcdef0123456789");
  EXPECT_EQ(account_key_for(std::nullopt, std::string("MiXed_Ä")), "local:mixed_Ä");
  EXPECT_EQ(account_key_for(std::nullopt, std::string()), "local:");
  EXPECT_EQ(account_key_for(std::nullopt, std::nullopt), "local:default");

  loader::platform::MemoryCredentialStore store;
  TempDir home;
  loader::store::Settings settings;
  settings.player_name = "Alex";
  // With nothing in the credential store, the key comes from the settings' player name.
  EXPECT_EQ(account_key(store, home.path(), settings), "local:alex");

  // Every per-account path is named by the SHA-256 hex of the key.
  std::string hash = loader::core::sha256_hex("local:alex");
  EXPECT_EQ(roster_path(home.path(), "local:alex"), home / "characters/accounts" / (hash + ".json"));
  EXPECT_EQ(bridge_dir(home.path(), "local:alex"), home / "characters/bridge" / hash);
  EXPECT_EQ(request_file_path(home.path(), "local:alex"), home / "characters/session" / (hash + ".request"));
  EXPECT_EQ(retire_file_path(home.path(), "local:alex"), home / "characters/session" / (hash + ".retire"));
  // Working out the paths creates nothing on disk.
  EXPECT_FALSE(fs::exists(home / "characters"));
}

// A missing file loads as a default roster with schema 1 and creates no folders.
TEST(Roster, MissingFileIsAnEmptyRosterAndNothingIsWritten) {
  TempDir home;
  auto roster = load_roster(home.path(), "local:a");
  ASSERT_TRUE(roster) << roster.error();
  EXPECT_EQ(*roster, Roster{});
  EXPECT_EQ(roster->schema, 1);
  EXPECT_FALSE(fs::exists(home / "characters"));
}

TEST(Roster, WritesItsLayoutAndReadsItBack) {
  TempDir home;
  Roster r;
  Character a = character('a', id_of('9'));
  a.realm_label = "North";
  a.dead = true;
  a.stats = EndStats{{1, 2, 3, 4, 5, 2}};
  Character b = character('b');
  b.cape = std::string(64, 'c');
  r.characters = {a, b};
  r.selected = id_of('b');
  ASSERT_TRUE(save_roster(r, home.path(), "k"));
  std::string text = read_text(roster_path(home.path(), "k"));
  // Stats are written as an indented array with one value per line.
  EXPECT_NE(
      text.find(
          "\"stats\": [\n        1,\n        2,\n        3,\n        4,\n        5,\n        2\n      ]"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("\"notice\": \"\""), std::string::npos);
  // The schema key opens the file, and there is no final newline.
  EXPECT_EQ(text.substr(0, 19), "{\n  \"schema\": 1,\n  ");
  EXPECT_NE(text.back(), '\n');
  auto back = load_roster(home.path(), "k");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
  EXPECT_EQ(entries_in(roster_path(home.path(), "k").parent_path()), 1u);  // no temporary left

  // Absent options read as null / empty and are written back explicitly.
  std::string minimal = R"({"schema":1,"characters":[{"id":")" + id_of('a') +
                        R"(","realm_label":"","record":")" + record_text() + R"(","dead":false,"at":7}]})";
  write_text(roster_path(home.path(), "k"), minimal);
  auto read = load_roster(home.path(), "k");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->selected);
  EXPECT_EQ(read->notice, "");
  EXPECT_FALSE(read->characters[0].retire_requested);
  ASSERT_TRUE(save_roster(*read, home.path(), "k"));
  std::string again = read_text(roster_path(home.path(), "k"));
  EXPECT_NE(again.find("\"selected\": null"), std::string::npos);
  EXPECT_NE(again.find("\"retire_requested\": false"), std::string::npos);
}

// Each bad file yields an error that starts with the expected text, and the file stays byte for
// byte.
TEST(Roster, HostileFilesAreReportedAndKept) {
  const std::string rec = record_text();
  auto one = [&](std::string fields) {
    return R"({"schema":1,"characters":[{"id":")" + id_of('a') + R"(","realm_label":"","record":")" + rec +
           R"(","dead":false,"at":7)" + fields + "}]}";
  };
  // The parser's own detail follows this prefix.
  const std::string unreadable = "The roster could not be read; it has not been reset: ";
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // a prefix
  };
  std::string many = R"({"schema":1,"characters":[)";
  // 4097 entries with distinct 32-digit hex ids, so only their number is at fault.
  for (int i = 0; i < 4097; ++i) {
    if (i) many += ",";
    many += R"({"id":")" + fmt::format("{:032x}", i) + R"(","realm_label":"","record":")" + rec +
            R"(","dead":false,"at":7})";
  }
  many += "]}";
  // Two otherwise valid entries sharing one id.
  std::string repeated = R"({"schema":1,"characters":[)";
  for (int i = 0; i < 2; ++i)
    repeated += std::string(i ? "," : "") + R"({"id":")" + id_of('a') + R"(","realm_label":"","record":")" +
                rec + R"(","dead":false,"at":7})";
  repeated += "]}";
  // Unparsable JSON, a repeated key, a missing or negative field and five stats fail as
  // unreadable. Schema 2 and 4097 entries are unsupported. An upper-case or repeated id and a bad
  // realm are invalid. An ending of 3 or a stat above the signed 64-bit maximum are invalid
  // memorial stats. A record with two bytes overwritten need only give some error, which the
  // non-empty check below requires.
  const Case cases[] = {
      {"white space only", "  \n", unreadable},
      {"empty object", "{}", unreadable},
      {"repeated key", R"({"schema":1,"schema":1,"characters":[]})", unreadable},
      {"missing dead",
       R"({"schema":1,"characters":[{"id":")" + id_of('a') + R"(","realm_label":"","record":")" + rec +
           R"(","at":7}]})",
       unreadable},
      {"five stats", one(R"(,"stats":[0,0,0,0,0])"), unreadable},
      {"negative at",
       R"({"schema":1,"characters":[{"id":")" + id_of('a') + R"(","realm_label":"","record":")" + rec +
           R"(","dead":false,"at":-7}]})",
       unreadable},
      {"schema 2", R"({"schema":2,"characters":[]})",
       "Unsupported or oversized roster; it has not been reset."},
      {"4097 characters", many, "Unsupported or oversized roster; it has not been reset."},
      {"upper-case id", one("").replace(one("").find(id_of('a')), 1, "A"),
       "Invalid character roster; it has not been reset."},
      {"repeated id", repeated, "Invalid character roster; it has not been reset."},
      {"bad realm", one(R"(,"realm":"xyz")"), "Invalid character roster; it has not been reset."},
      {"ending 3", one(R"(,"stats":[0,0,0,0,0,3])"), "Invalid memorial stats; the roster was preserved."},
      {"huge kills", one(R"(,"stats":[0,0,9223372036854775808,0,0,1])"),
       "Invalid memorial stats; the roster was preserved."},
      {"retiring selected",
       R"({"schema":1,"selected":")" + id_of('a') + R"(","characters":[{"id":")" + id_of('a') +
           R"(","realm_label":"","record":")" + rec + R"(","dead":false,"at":7,"retire_requested":true}]})",
       "The selected character is missing or retired."},
      {"damaged record", one("").replace(one("").find(rec) + 4, 2, "ff"), ""},
  };
  for (const Case& c : cases) {
    TempDir home;
    write_text(roster_path(home.path(), "k"), c.text);
    auto roster = load_roster(home.path(), "k");
    ASSERT_FALSE(roster) << c.what;
    EXPECT_EQ(roster.error().substr(0, c.error.size()), c.error) << c.what << ": " << roster.error();
    EXPECT_FALSE(roster.error().empty());
    EXPECT_EQ(read_text(roster_path(home.path(), "k")), c.text) << c.what;
  }
  // The last stat may be 2; the others up to the signed 64-bit maximum.
  TempDir home;
  // The largest values accepted: the signed 64-bit maximum in the first stat and an ending of 2.
  write_text(roster_path(home.path(), "k"), one(R"(,"stats":[9223372036854775807,0,0,0,0,2])"));
  EXPECT_TRUE(load_roster(home.path(), "k"));
}

// A pipe in place of the roster is refused at once rather than waited on, and left alone.
TEST(Roster, APipeIsRefusedAtOnce) {
  TempDir home;
  const fs::path path = roster_path(home.path(), "k");
  fs::create_directories(path.parent_path());
  // A FIFO at the roster's own path.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto roster = load_roster(home.path(), "k");
  ASSERT_FALSE(roster);
  EXPECT_EQ(roster.error(), "Not a regular file");
  // Still a FIFO afterwards, so the loader did not replace it.
  EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::fifo);
}

// A body padded with spaces to exactly ROSTER_FILE_LIMIT loads; one more byte is refused.
TEST(Roster, SizeCapIsInclusive) {
  TempDir home;
  std::string body = R"({"schema":1,"characters":[]})";
  write_text(roster_path(home.path(), "k"), body + std::string(ROSTER_FILE_LIMIT - body.size(), ' '));
  EXPECT_TRUE(load_roster(home.path(), "k"));
  write_text(roster_path(home.path(), "k"), body + std::string(ROSTER_FILE_LIMIT + 1 - body.size(), ' '));
  EXPECT_EQ(load_roster(home.path(), "k").error(), "Oversized roster; import stopped.");
}

TEST(Roster, SelectionOnlyOfLivingCharacters) {
  Roster r;
  Character dead = character('a');
  dead.dead = true;
  Character retiring = character('b');
  retiring.retire_requested = true;
  r.characters = {dead, retiring, character('c')};
  // An unknown id 'z' gets the same refusal as a dead or retiring one.
  for (char id : {'a', 'b', 'z'}) {
    EXPECT_EQ(select_character(r, id_of(id)).error(), "Retired characters cannot be selected or revived.");
    EXPECT_FALSE(r.selected);
  }
  ASSERT_TRUE(select_character(r, id_of('c')));
  EXPECT_EQ(selected_character(r)->id, id_of('c'));
  // Setting the field directly bypasses select_character. selected_character then finds nothing,
  // and save_roster refuses the roster without writing.
  r.selected = id_of('a');
  EXPECT_FALSE(selected_character(r));
  TempDir home;
  EXPECT_EQ(save_roster(r, home.path(), "k").error(), "The selected character is missing or retired.");
  EXPECT_FALSE(fs::exists(roster_path(home.path(), "k")));
}

TEST(WriteAtomically, CreatesFoldersReplacesAndCleansUp) {
  TempDir dir;
  fs::path target = dir / "a/b/file.txt";
  ASSERT_TRUE(write_atomically(target, "one"));
  ASSERT_TRUE(write_atomically(target, "two"));
  EXPECT_EQ(read_text(target), "two");
  EXPECT_EQ(entries_in(target.parent_path()), 1u);

  // A bare file name has no parent folder to write in.
  EXPECT_EQ(write_atomically("file.txt", "x").error(), "Missing roster directory");

  // Relative folders are taken from the current folder.
  fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  // The current folder is restored before asserting, so a failure does not leave the process
  // inside the temporary folder.
  auto relative = write_atomically("rel/f", "r");
  fs::current_path(cwd);
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(read_text(dir / "rel/f"), "r");

  // A folder in the target's place: the rename fails and the temporary goes away.
  fs::create_directories(dir / "c/busy/inner");
  // The target is a non-empty folder, so the final rename fails. The temporary beside it must be
  // gone, leaving only "busy" in "c".
  auto failed = write_atomically(dir / "c/busy", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("failed to persist temporary file: ", 0), 0u) << failed.error();
  EXPECT_EQ(entries_in(dir / "c"), 1u);

  // A file where a parent folder should be.
  write_text(dir / "plain", "x");
  // The folders cannot be created because a plain file is in the way.
  EXPECT_FALSE(write_atomically(dir / "plain/f", "x"));

  // The mode comes from the umask.
  mode_t old = ::umask(027);
  ASSERT_TRUE(write_atomically(dir / "m/f", "x"));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "m/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}
