/*
 * Exercises the settings store of a data home: loading, updating, saving, merging a window's edits
 * and the player-name rule. Loading gives the defaults when settings.json is missing, unreadable
 * or damaged, and renames a damaged regular file to settings.json.damaged, then .damaged.1,
 * .damaged.2, so no copy is ever overwritten. Reading refuses a file as a whole on any bad value,
 * yet clamps numbers and accepts an alias key, an array form and object-form enums.
 * update_settings reads, changes and writes under one lock, and save_settings_changes writes only
 * what a window changed since its saved copy.
 */
#include "store/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace loader::store {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The exact bytes save_settings writes for Settings{}: members in a fixed order, two-space indent,
// absent paths and names as null, and no line break after the closing brace. Other tests also use
// it as a valid file to overwrite or compare with.
constexpr const char* DEFAULTS_FILE =
    "{\n"
    "  \"files_dir\": null,\n"
    "  \"channel\": \"stable\",\n"
    "  \"render_distance\": 12,\n"
    "  \"fullscreen\": false,\n"
    "  \"window_width\": 1280,\n"
    "  \"window_height\": 720,\n"
    "  \"after_launch\": \"minimize\",\n"
    "  \"auto_update\": true,\n"
    "  \"player_name\": null,\n"
    "  \"skip_version\": null,\n"
    "  \"typeface\": \"classic\"\n"
    "}";

// With no settings file, loading writes none, yet it does create the versions folder, unlike
// saving into a missing home further down.
TEST(Settings, NoFileGivesDefaultsAndWritesNothing) {
  TempDir home;
  auto store = load_settings(home.path());
  EXPECT_EQ(store.settings, Settings{});
  EXPECT_EQ(store.data_home, home.path());
  EXPECT_FALSE(fs::exists(home / "settings.json"));
  EXPECT_TRUE(fs::is_directory(home / "versions"));
}

// Each text fails as a whole, not field by field: bad JSON, a top level that is a bare number, a
// negative, fractional or exponent-form number, an unknown or null enum, a string for a bool, a
// key together with its alias, and a repeated key. The numeric limit lies between 4294967295,
// which ReadingRules shows is read and clamped, and 4294967296, which is refused.
TEST(Settings, DamagedFilesAreSetAsideAndGiveDefaults) {
  const char* damaged[] = {
      "",
      "{",
      "\xEF\xBB\xBF{}",
      "7",
      R"({"render_distance": -1})",
      R"({"render_distance": 12.5})",
      R"({"render_distance": 4294967296})",
      R"({"channel": "beta"})",
      R"({"channel": null})",
      R"({"fullscreen": "true"})",
      R"({"files_dir": null, "minecraft_dir": null})",
      R"({"typeface": "fell", "typeface": "fell"})",
      R"({"fullscreen": true, "window_width": 1e3})",
  };
  // A fresh TempDir per case keeps the set-aside copy at the bare .damaged name, holding the
  // original bytes exactly.
  for (const char* text : damaged) {
    TempDir home;
    write_text(home / "settings.json", text);
    auto store = load_settings(home.path());
    EXPECT_EQ(store.settings, Settings{}) << text;
    EXPECT_FALSE(fs::exists(home / "settings.json")) << text;
    EXPECT_EQ(read_text(home / "settings.json.damaged"), text);
  }
}

// Every damaged copy is kept, whether loading or saving found it.
TEST(Settings, EveryDamagedFileIsKept) {
  TempDir home;
  // Two loads and one update each meet a damaged file; the first copy takes the bare .damaged name
  // and later ones the next free number, .1 then .2, and the update still saves its change over
  // the defaults.
  write_text(home / "settings.json", "{");
  load_settings(home.path());
  write_text(home / "settings.json", "[1,");
  load_settings(home.path());
  write_text(home / "settings.json", "{damaged");
  ASSERT_TRUE(update_settings(home.path(), [](Settings& s) { s.fullscreen = true; }));
  EXPECT_EQ(read_text(home / "settings.json.damaged"), "{");
  EXPECT_EQ(read_text(home / "settings.json.damaged.1"), "[1,");
  EXPECT_EQ(read_text(home / "settings.json.damaged.2"), "{damaged");
  EXPECT_TRUE(load_settings(home.path()).settings.fullscreen);
}

// A file far too large to be settings is damaged too: set aside, so that saving works.
TEST(Settings, AnOversizedFileIsSetAside) {
  TempDir home;
  // (16 << 20) + 1 is 16,777,217 characters of name alone; loading treats a file this large as
  // damaged, and a second one goes to .damaged.1 because .damaged is taken.
  const std::string huge = "{\"player_name\": \"" + std::string((16 << 20) + 1, 'a') + "\"}";
  write_text(home / "settings.json", huge);
  EXPECT_EQ(load_settings(home.path()).settings, Settings{});
  EXPECT_FALSE(fs::exists(home / "settings.json"));
  EXPECT_EQ(fs::file_size(home / "settings.json.damaged"), huge.size());

  write_text(home / "settings.json", huge);
  auto saved = update_settings(home.path(), [](Settings& s) { s.player_name = "Steve"; });
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(load_settings(home.path()).settings.player_name, "Steve");
  EXPECT_EQ(fs::file_size(home / "settings.json.damaged.1"), huge.size());
}

// A pipe in place of the file holds nobody up: loading gives the defaults and leaves it.
TEST(Settings, APipeIsNotReadAndNotMoved) {
  TempDir home;
  // A named pipe at the settings path: opening a FIFO for reading waits for a writer, so this test
  // would hang if loading opened it. Loading leaves it in place and saving refuses it.
  ASSERT_EQ(::mkfifo((home / "settings.json").c_str(), 0600), 0);
  EXPECT_EQ(load_settings(home.path()).settings, Settings{});
  EXPECT_FALSE(fs::exists(home / "settings.json.damaged"));
  auto saved = update_settings(home.path(), [](Settings& s) { s.player_name = "Steve"; });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "Not a regular file");
}

TEST(Settings, UnreadableFileGivesDefaultsAndStaysPut) {
  TempDir home;
  // A directory in place of the file counts as unreadable, not damaged, so nothing is renamed.
  fs::create_directories(home / "settings.json");
  auto store = load_settings(home.path());
  EXPECT_EQ(store.settings, Settings{});
  EXPECT_TRUE(fs::is_directory(home / "settings.json"));
  EXPECT_FALSE(fs::exists(home / "settings.json.damaged"));
}

TEST(Settings, ReadingRules) {
  struct Case {
    const char* text;
    Settings expected;
  };
  // Out-of-range numbers are clamped, not refused: render distance 1 rises to 2, width 100000
  // falls to 7680 and height 0 rises to 360.
  Settings clamped;
  clamped.render_distance = 2;
  clamped.window_width = 7680;
  clamped.window_height = 360;
  // The other ends: render distance 4294967295 falls to 32, width 2 rises to 640 and height 9999
  // falls to 4320.
  Settings high;
  high.render_distance = 32;
  high.window_width = 640;
  high.window_height = 4320;
  Settings from_alias;
  from_alias.files_dir = fs::path("/games/vantide");
  Settings fell;
  fell.typeface = Typeface::Fell;
  // Names are kept as read; neither player_name nor skip_version is checked on load.
  Settings odd_name;
  odd_name.player_name = "x!";
  odd_name.skip_version = "not a version";
  // The array form fills members by position in file order, files_dir, channel, render_distance,
  // leaving later members at their defaults.
  Settings from_array;
  from_array.files_dir = fs::path("/a");
  from_array.channel = Channel::Preview;
  from_array.render_distance = 20;
  Settings object_enum;
  object_enum.after_launch = AfterLaunch::Close;
  const Case cases[] = {
      {R"({"render_distance": 1, "window_width": 100000, "window_height": 0})", clamped},
      {R"({"render_distance": 4294967295, "window_width": 2, "window_height": 9999})", high},
      {R"({"minecraft_dir": "/games/vantide"})", from_alias},
      {R"({"other": [1, {"x": null}], "typeface": "fell"})", fell},
      {R"({"player_name": "x!", "skip_version": "not a version"})", odd_name},
      {R"(["/a", "preview", 20])", from_array},
      {R"({"after_launch": {"close": null}})", object_enum},
      {" {} \n", Settings{}},
  };
  for (const auto& c : cases) {
    TempDir home;
    write_text(home / "settings.json", c.text);
    EXPECT_EQ(load_settings(home.path()).settings, c.expected) << c.text;
    EXPECT_FALSE(fs::exists(home / "settings.json.damaged")) << c.text;
  }
}

TEST(Settings, SavingWritesEveryMemberInOrderWithoutFinalLineBreak) {
  TempDir home;
  ASSERT_TRUE(save_settings(SettingsStore{home.path(), Settings{}}));
  EXPECT_EQ(read_text(home / "settings.json"), DEFAULTS_FILE);
  EXPECT_FALSE(fs::exists(home / "settings.json.tmp"));
}

// The alias minecraft_dir is saved back as files_dir and never written again; escaped characters
// in its value are written unescaped, and the saved file loads to the same Settings.
TEST(Settings, AliasIsWrittenBackUnderItsOwnKey) {
  TempDir home;
  write_text(home / "settings.json", R"({"minecraft_dir": "/g/\u00e9t\u00e9", "typeface": "gentium"})");
  auto store = load_settings(home.path());
  ASSERT_TRUE(save_settings(store));
  std::string text = read_text(home / "settings.json");
  EXPECT_NE(text.find("  \"files_dir\": \"/g/\xC3\xA9t\xC3\xA9\",\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("minecraft_dir"), std::string::npos);
  EXPECT_EQ(load_settings(home.path()).settings, store.settings);
}

TEST(Settings, SavingIntoAMissingHomeCreatesOnlyTheHome) {
  TempDir root;
  fs::path home = root / "a" / "home";
  ASSERT_TRUE(save_settings(SettingsStore{home, Settings{}}));
  EXPECT_TRUE(fs::is_regular_file(home / "settings.json"));
  EXPECT_FALSE(fs::exists(home / "versions"));
}

TEST(Settings, APathThatIsNotUtf8IsRefusedAndNothingChanges) {
  TempDir home;
  write_text(home / "settings.json", DEFAULTS_FILE);
  Settings s;
  s.files_dir = fs::path("/games/\xFF");
  auto written = write_settings_file(s, home / "settings.json");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(written.error(), std::errc::illegal_byte_sequence);
  EXPECT_EQ(read_text(home / "settings.json"), DEFAULTS_FILE);
  EXPECT_FALSE(fs::exists(home / "settings.json.tmp"));
}

// Valid names are 2 to 16 characters of ASCII letters, digits and underscore: 16 letters pass, 17
// letters or one letter fail, and a space, hyphen, dot or non-ASCII byte fails.
TEST(Settings, PlayerNameRule) {
  const std::pair<const char*, bool> cases[] = {
      {"ab", true},
      {"Steve_1", true},
      {"abcdefghijklmnop", true},
      {"a", false},
      {"", false},
      {"abcdefghijklmnopq", false},
      {"St\xC3\xA9ve", false},
      {"two words", false},
      {"semi-colon", false},
      {"dot.ted", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_valid_player_name(name), ok) << name;
}

}  // namespace
}  // namespace loader::store

namespace loader::store {
namespace {

// Two writers that each read, change and write: with the lock around the whole step no
// increment is lost, and each writer's own field survives the other's writes.
TEST(UpdateSettings, ConcurrentUpdatesAllPersist) {
  TempDir home;
  // Each thread adds 1 to window_width 60 times, so only a lock around the whole read-change-write
  // reaches 1280 + 2 * 60 = 1400; each thread's own field must also end at its last round, i = 59.
  constexpr int ROUNDS = 60;
  auto run = [&](bool first) {
    for (int i = 0; i < ROUNDS; ++i) {
      auto r = update_settings(home.path(), [&](Settings& s) {
        s.window_width += 1;
        if (first)
          s.player_name = "Alex" + std::to_string(i);
        else
          s.skip_version = std::to_string(i);
      });
      ASSERT_TRUE(r) << r.error().message();
    }
  };
  std::thread a(run, true);
  std::thread b(run, false);
  a.join();
  b.join();
  auto store = load_settings(home.path());
  EXPECT_EQ(store.settings.window_width, 1280u + 2 * ROUNDS);
  EXPECT_EQ(store.settings.player_name, "Alex" + std::to_string(ROUNDS - 1));
  EXPECT_EQ(store.settings.skip_version, std::to_string(ROUNDS - 1));
  EXPECT_FALSE(fs::exists(home / "settings.json.tmp"));
}

// update_settings starts from the file when it reads and from the defaults when it is damaged,
// clamping render distance 99 to 32 as loading does, and returns the Settings it wrote.
TEST(UpdateSettings, StartsFromTheFileOrTheDefaults) {
  TempDir home;
  write_text(home / "settings.json", R"({"render_distance": 99, "fullscreen": true})");
  auto r = update_settings(home.path(), [](Settings& s) { s.player_name = "Steve"; });
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->fullscreen);
  EXPECT_EQ(r->render_distance, 32u);  // clamped as on loading
  EXPECT_EQ(load_settings(home.path()).settings, *r);

  write_text(home / "settings.json", "{damaged");
  auto fresh = update_settings(home.path(), [](Settings& s) { s.player_name = "Steve"; });
  ASSERT_TRUE(fresh);
  Settings expected;
  expected.player_name = "Steve";
  EXPECT_EQ(*fresh, expected);
  EXPECT_EQ(read_text(home / "settings.json.damaged"), "{damaged");

  // A path that cannot be written as JSON leaves the file as it was.
  auto refused = update_settings(home.path(), [](Settings& s) { s.files_dir = fs::path("\xff"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(load_settings(home.path()).settings, expected);
  EXPECT_FALSE(fs::exists(home / "settings.json.tmp"));
}

// The window saves its copy while a command changed the file meanwhile: what the window did
// not change keeps the command's value, what it changed is its own.
TEST(SaveSettingsChanges, KeepsWhatOthersChangedMeanwhile) {
  TempDir home;
  write_text(home / "settings.json", R"({"player_name": "Alex", "render_distance": 8})");
  auto window = load_settings(home.path());
  window.settings.render_distance = 20;
  window.settings.skip_version = "1.2.0";
  ASSERT_TRUE(update_settings(home.path(), [](Settings& s) {
    s.player_name = "Steve";
    s.skip_version = "1.1.0";
  }));
  // Only members that differ from window.saved go over the file's current values: Steve survives,
  // 20 is saved, and the window's 1.2.0 wins the field both sides changed. The store then holds
  // the merged result as both settings and saved.
  ASSERT_TRUE(save_settings_changes(window));
  Settings expected;
  expected.player_name = "Steve";
  expected.render_distance = 20;
  expected.skip_version = "1.2.0";  // changed on both sides: the window saved last
  EXPECT_EQ(load_settings(home.path()).settings, expected);
  EXPECT_EQ(window.settings, expected) << "the window shows what was saved";
  EXPECT_EQ(window.saved, expected);

  // Saving again changes nothing that the command set since.
  ASSERT_TRUE(update_settings(home.path(), [](Settings& s) { s.player_name = "Notch"; }));
  // With window.saved now equal to window.settings, the window has no changes left, so this save
  // leaves the command's Notch in place.
  ASSERT_TRUE(save_settings_changes(window));
  EXPECT_EQ(load_settings(home.path()).settings.player_name, "Notch");
}

// Every member the window changes is saved, and a file damaged meanwhile is replaced by the
// window's whole copy rather than by the defaults.
TEST(SaveSettingsChanges, EveryMemberIsSavedAndADamagedFileTakesTheWholeCopy) {
  TempDir home;
  auto window = load_settings(home.path());
  Settings& s = window.settings;
  s.files_dir = fs::path("/games/vantide");
  s.channel = Channel::Preview;
  s.render_distance = 16;
  s.fullscreen = true;
  s.window_width = 1920;
  s.window_height = 1080;
  s.after_launch = AfterLaunch::Close;
  s.auto_update = false;
  s.player_name = "Alex";
  s.skip_version = "2.0.0";
  s.typeface = Typeface::Gentium;
  const Settings all = s;
  write_text(home / "settings.json", DEFAULTS_FILE);
  ASSERT_TRUE(save_settings_changes(window));
  EXPECT_EQ(load_settings(home.path()).settings, all);

  window.settings.fullscreen = false;
  // A damaged file gives nothing to merge onto, so the window's whole copy is written, not the
  // defaults plus the one change to fullscreen.
  write_text(home / "settings.json", "{damaged");
  ASSERT_TRUE(save_settings_changes(window));
  Settings expected = all;
  expected.fullscreen = false;
  EXPECT_EQ(load_settings(home.path()).settings, expected);
}

}  // namespace
}  // namespace loader::store
