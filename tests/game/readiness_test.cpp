/*
 * Tests how a StatusSnapshot becomes the Play button and the home status rows, and how
 * status_snapshot builds that snapshot from the settings store, the installed bundle, a credential
 * store and a free-space probe. ready() gives a snapshot that plays, and with() copies it and
 * applies one change, so each table row shows what a single difference does to the result. The
 * Snapshot tests go the other way: they lay out real folders in a temp dir, clear the environment
 * variables that would reach outside it, and check the fields status_snapshot fills in. The
 * smaller tests pin the texts for times, durations and drives.
 */
#include "game/readiness.hpp"

#include <gtest/gtest.h>

#include "auth/account.hpp"
#include "game/fixtures.hpp"
#include "platform/credential_store.hpp"
#include "support/bundle_builder.hpp"
#include "support/temp_dir.hpp"

namespace loader::game {
namespace {

using Kind = PlayButtonKind;
using loader::testing::ScopedEnv;
using loader::testing::TempDir;
using loader::testing::write_text;
// Bytes in one GiB, 2^30. The space cases are sized in it, and their texts show GiB as "GB".
constexpr std::uint64_t GiB = 1ull << 30;

// Installed, prepared, plenty of room, offline with a name, the realm still being asked.
StatusSnapshot ready() {
  StatusSnapshot s;
  s.free_space = 100 * GiB;
  s.drive = "/";
  s.installed = "1.2.0";
  s.offline_name = "Alex";
  s.realm = {RealmStatus::Kind::Asking};
  s.vantide_found = true;
  s.prepared = true;
  s.account = AccountState::Offline;
  return s;
}

// Copies ready() and applies one edit, so a case states only how it differs from a playable
// snapshot.
template <class F>
StatusSnapshot with(F change) {
  auto s = ready();
  change(s);
  return s;
}

// Together the rows give the precedence: running, then progress, then a preparation elsewhere,
// then an error, then not installed, then an installed refusal, then missing game files, space,
// name or account, and the realm.
TEST(PlayButton, DecisionTable) {
  struct Case {
    const char* what;
    StatusSnapshot snapshot;
    PlayButton want;
  };
  const Case cases[] = {
      {"running beats everything",
       with([](auto& s) {
         s.running = true;
         s.error = "boom";
         // Running wins even over an error and progress, and it leaves the button disabled with no
         // fraction.
         s.progress = JobProgressView{"Preparing", "x", 0.5f};
       }),
       {"Playing", "Close the game to change settings", {}, false, Kind::None}},
      {"progress",
       with([](auto& s) {
         // A fraction of 0.125 is 12.5%, and it shows as "13%", so the percentage is rounded and
         // not truncated.
         s.progress = JobProgressView{"Preparing", "Assets", 0.125f};
       }),
       {"Preparing", "Assets - 13%", 0.125f, false, Kind::None}},
      {"progress not finite",
       with([](auto& s) {
         // A NaN fraction is reported as 0.0 and "0%". A fraction of 7.0 is clamped to 1.0 and
         // "100%".
         s.progress = JobProgressView{"P", "d", NAN};
       }),
       {"P", "d - 0%", 0.0f, false, Kind::None}},
      {"progress above one",
       with([](auto& s) {
         s.progress = JobProgressView{"P", "d", 7.0f};
       }),
       {"P", "d - 100%", 1.0f, false, Kind::None}},
      {"a preparation elsewhere holds Play, a failure too, as the command line's play is refused",
       with([](auto& s) {
         // Preparing elsewhere outranks an error that is also set.
         s.preparing = true;
         s.error = "Could not reach the update server.";
       }),
       {"Preparing",
        "Another Revovavoviv window or command is preparing the game. Play once it has finished.",
        {},
        false,
        Kind::None}},
      {"error even when not installed",
       with([](auto& s) {
         s.error = "It broke.";
         // An error shows "Try again" even when nothing is installed, so errors rank above the
         // install check.
         s.installed.reset();
       }),
       {"Try again", "It broke.", {}, true, Kind::TryAgain}},
      {"not installed",
       with([](auto& s) { s.installed.reset(); }),
       {"Not installed", "No game bundle is installed. Reinstall Tollen.", {}, false, Kind::None}},
      {"an installed game this launcher will not start says why, before any setup step",
       with([](auto& s) {
         // The refusal text is shown as it is. It outranks the missing files and the unprepared
         // state that are also set here.
         s.installed_refusal = "Not signed with our key.";
         s.prepared = false;
         s.vantide_found = false;
       }),
       {"Cannot start", "Not signed with our key.", {}, false, Kind::None}},
      {"no game files",
       with([](auto& s) {
         s.prepared = false;
         s.vantide_found = false;
         // Only 1 byte is free, yet the button is FindVantide, so missing game files outrank too
         // little space.
         s.free_space = 1;
       }),
       {"Find Vantide", "Tollen prepares from Vantide's game files", {}, true, Kind::FindVantide}},
      {"too little room to prepare",
       with([](auto& s) {
         s.prepared = false;
         // 2.5 GiB is under the 3 GiB needed to prepare. The text names the drive and gives both
         // sizes with one decimal.
         s.free_space = 5 * GiB / 2;
         s.drive = "/mnt/games";
       }),
       {"Free up space", "2.5 GB free on /mnt/games; 3.0 GB needed", {}, true, Kind::FreeUpSpace}},
      {"exactly the prepare floor",
       with([](auto& s) {
         s.prepared = false;
         // Exactly 3 GiB prepares, so that floor is inclusive.
         s.free_space = 3 * GiB;
       }),
       {"Prepare", "One-time setup from Vantide's game files", {}, true, Kind::Prepare}},
      {"unknown space prepares",
       with([](auto& s) {
         s.prepared = false;
         // When free space is unknown, it never blocks preparing.
         s.free_space.reset();
       }),
       {"Prepare", "One-time setup from Vantide's game files", {}, true, Kind::Prepare}},
      {"too little room to play",
       with([](auto& s) { s.free_space = GiB - 1; }),
       {"Free up space", "1024.0 MB free on /; 1.0 GB needed", {}, true, Kind::FreeUpSpace}},
      {"prepared with 1.5 GiB plays",
       with([](auto& s) { s.free_space = 3 * GiB / 2; }),
       {"Play", "1.2.0 - ready", {}, true, Kind::Play}},
      {"offline name absent",
       with([](auto& s) { s.offline_name.reset(); }),
       {"Choose a name", "The name you play under", {}, true, Kind::ChooseName}},
      {"signed out",
       with([](auto& s) {
         s.account = AccountState::SignedOut;
         // A signed-out account asks to sign in, even though the offline name is missing too.
         s.offline_name.reset();
       }),
       {"Sign in", "A Microsoft account that owns Minecraft", {}, true, Kind::SignIn}},
      {"signed in without a name plays",
       with([](auto& s) {
         // A signed-in account plays with no offline name.
         s.account = AccountState::SignedIn;
         s.offline_name.reset();
       }),
       {"Play", "1.2.0 - ready", {}, true, Kind::Play}},
      {"no realm in the build",
       with([](auto& s) { s.realm = {RealmStatus::Kind::NoRealm}; }),
       {"Play", "This build has no realm to play on", {}, false, Kind::None}},
      {"solo",
       with([](auto& s) { s.realm = {RealmStatus::Kind::Solo}; }),
       {"Play", "1.2.0 - ready (solo, developer build)", {}, true, Kind::Play}},
      {"solo in a release build",
       with([](auto& s) {
         s.realm = {RealmStatus::Kind::Solo};
         // Only the solo subtitle tells a release build from a developer one.
         s.release_build = true;
       }),
       {"Play", "1.2.0 - ready (solo play)", {}, true, Kind::Play}},
      {"realm busy",
       with([](auto& s) {
         // The realm's two numbers are players now and capacity; the HomeRows table shows {Open,
         // 3, 40} as "3 of 40 playing".
         s.realm = {RealmStatus::Kind::Open, 4, 20};
       }),
       {"Play", "1.2.0 - 4 playing now", {}, true, Kind::Play}},
      {"realm quiet",
       with([](auto& s) {
         s.realm = {RealmStatus::Kind::Open, 0, 20};
       }),
       {"Play", "1.2.0 - the realm is quiet", {}, true, Kind::Play}},
      {"pending wins over the realm",
       with([](auto& s) {
         s.realm = {RealmStatus::Kind::Open, 0, 20};
         // A pending version replaces the realm text in the subtitle.
         s.pending = "1.3.0";
       }),
       {"Play", "1.3.0 will apply next start", {}, true, Kind::Play}},
      {"realm silent",
       with([](auto& s) { s.realm = {RealmStatus::Kind::NotAnswering}; }),
       {"Play", "The realm is not answering; you can still try", {}, true, Kind::Play}},
  };
  for (const auto& c : cases) EXPECT_EQ(play_button(c.snapshot), c.want) << c.what;
}

// home_status_rows gives the installed bundle, game files, preparation, account and realm, in that
// order. A Solo realm leaves out the realm row, as the fresh case below shows.
TEST(HomeRows, Table) {
  auto rows = home_status_rows(ready());
  EXPECT_EQ(rows, (std::vector<StatusRow>{{"1.2.0", "Tollen", 0},
                                          {"26.3 files found", "Vantide", 0},
                                          {"Ready", "Prepared", 0},
                                          {"Offline: Alex", "Account", 0},
                                          {"Asking...", "Realm", 2}}));
  auto fresh = with([](auto& s) {
    s.installed.reset();
    s.prepared = false;
    s.vantide_found = false;
    s.offline_name.reset();
    s.realm = {RealmStatus::Kind::Solo};
  });
  EXPECT_EQ(home_status_rows(fresh), (std::vector<StatusRow>{{"Not installed", "Tollen", 4},
                                                             {"Its game files are needed", "Vantide", 2},
                                                             {"One-time setup", "Prepared", 2},
                                                             {"Choose a name", "Account", 2}}));
  auto unprepared = with([](auto& s) {
    s.prepared = false;
    s.account = AccountState::SignedOut;
    s.realm = {RealmStatus::Kind::Open, 3, 40};
  });
  EXPECT_EQ(home_status_rows(unprepared), (std::vector<StatusRow>{{"1.2.0", "Tollen", 0},
                                                                  {"26.3 files found", "Vantide", 0},
                                                                  {"One-time setup", "Prepared", 1},
                                                                  {"Not signed in", "Account", 2},
                                                                  {"3 of 40 playing", "Realm", 0}}));
  auto missing_files = with([](auto& s) {
    s.prepared = false;
    s.vantide_found = false;
    s.account = AccountState::SignedIn;
    s.realm = {RealmStatus::Kind::NotAnswering};
  });
  EXPECT_EQ(home_status_rows(missing_files),
            (std::vector<StatusRow>{{"1.2.0", "Tollen", 0},
                                    {"Its game files are needed", "Vantide", 1},
                                    {"One-time setup", "Prepared", 2},
                                    {"Signed in", "Account", 0},
                                    {"Not answering", "Realm", 2}}));
  // A signed-out account on a prepared game, with no realm, gives a different account row and a
  // realm row naming the missing address.
  auto signed_out_prepared = with([](auto& s) {
    s.account = AccountState::SignedOut;
    s.realm = {RealmStatus::Kind::NoRealm};
  });
  auto rows2 = home_status_rows(signed_out_prepared);
  EXPECT_EQ(rows2[3], (StatusRow{"Not signed in", "Account", 1}));
  EXPECT_EQ(rows2[4], (StatusRow{"No address in this build", "Realm", 4}));
}

// The installed game's manifest is checked with the launcher's own trust: a game signed with
// another key (or not at all) is installed, but no row or button says it is ready.
TEST(Snapshot, AnInstalledGameThisLauncherDoesNotTrustIsNotReady) {
  // Clearing these variables keeps the user's environment out of the snapshot.
  ScopedEnv no_client("REVOVAVOVIV_MSA_CLIENT_ID", nullptr);
  ScopedEnv no_override("REVOVAVOVIV_SERVER", nullptr);
  TempDir home;
  store::SettingsStore store{home.path(), {}};
  store.settings.player_name = "Alex";
  store.settings.files_dir = loader::testing::make_vantide_files(home / "vantide");
  // The pointers file makes 1.0.0 the current version, which is what status_snapshot reports as
  // installed.
  write_text(home / "versions/pointers.json", R"({"current":"1.0.0","previous":null,"pending":null})");
  const auto trusted = store::BundleTrust::signed_with(loader::testing::test_public_key());
  // Every byte of this seed is 7, so it signs with a key other than the test key.
  core::Ed25519Seed other{};
  other.fill(7);
  const std::string refusal =
      "The installed game (1.0.0) is not signed with the key this launcher trusts, so it cannot start. A new "
      "release of Tollen, or installing it again, mends this.";
  struct Case {
    const char* what;
    std::optional<core::Ed25519Seed> signed_with;
    store::BundleTrust trust;
    std::optional<std::string> refused;
  };
  // Only a bundle signed with the trusted key passes under signed trust. Developer trust accepts
  // the bundle signed with the other key.
  const Case cases[] = {
      {"signed with another key", other, trusted, refusal},
      {"not signed", std::nullopt, trusted, refusal},
      {"signed with the trusted key", loader::testing::test_seed(), trusted, std::nullopt},
      {"a developer build", other, store::BundleTrust::developer(), std::nullopt},
  };
  for (const Case& c : cases) {
    // The bundle is rebuilt for every case, so a signature from the previous case never carries
    // over.
    std::filesystem::remove_all(home / "versions/1.0.0");
    loader::testing::make_bundle(home / "versions/1.0.0", "1.0.0", {{"a.txt", "a"}});
    if (c.signed_with) loader::testing::sign_bundle(home / "versions/1.0.0", *c.signed_with);
    // The fixed probe reports 100 GiB, so free space never decides these cases.
    SnapshotSources sources{.endpoints = {"10.0.0.1:47734", ""},
                            .free_space = [](const std::filesystem::path&) {
                              return std::expected<std::uint64_t, std::error_code>(100 * GiB);
                            }};
    sources.trust = c.trust;
    auto s = status_snapshot(store, true, false, sources);
    EXPECT_EQ(s.installed, "1.0.0") << c.what;
    EXPECT_EQ(s.installed_refusal, c.refused) << c.what;
    if (c.refused) {
      EXPECT_EQ(play_button(s), (PlayButton{"Cannot start", refusal, {}, false, Kind::None})) << c.what;
      EXPECT_EQ(home_status_rows(s).front(), (StatusRow{"1.0.0 - cannot start", "Tollen", 4})) << c.what;
    } else {
      EXPECT_EQ(play_button(s).kind, Kind::Play) << c.what;
      EXPECT_EQ(home_status_rows(s).front(), (StatusRow{"1.0.0", "Tollen", 0})) << c.what;
    }
  }

  // A client other users may change would not start either: Play says so rather than "ready".
  std::filesystem::remove_all(home / "versions/1.0.0");
  loader::testing::make_bundle(home / "versions/1.0.0", "1.0.0", {{"vantide-client", "#!/bin/sh\n"}});
  const auto client = home / "versions/1.0.0/vantide-client";
  // Mode 0666 makes the client writable by group and others. The snapshot must refuse it and name
  // its full path.
  ASSERT_EQ(::chmod(client.c_str(), 0666), 0);
  SnapshotSources sources{.endpoints = {"10.0.0.1:47734", ""},
                          .free_space = [](const std::filesystem::path&) {
                            return std::expected<std::uint64_t, std::error_code>(100 * GiB);
                          }};
  auto s = status_snapshot(store, true, false, sources);
  ASSERT_TRUE(s.installed_refusal);
  EXPECT_TRUE(
      s.installed_refusal->starts_with("The game will not start: other users may change " + client.string()))
      << *s.installed_refusal;
  EXPECT_EQ(play_button(s).label, "Cannot start");
}

// ago_text adds "s" to the unit for any count other than 1, including 0.
TEST(TimeTexts, AgoAndDuration) {
  EXPECT_EQ(ago_text(1, "day"), "1 day ago");
  EXPECT_EQ(ago_text(3, "week"), "3 weeks ago");
  EXPECT_EQ(ago_text(0, "minute"), "0 minutes ago");
  // Seconds below the minute are dropped (7199 is 1 h 59 min). Hours do not roll over into days
  // (90000 is 25 h), and a zero minute part is left out (3600 is "1 h").
  const std::pair<std::uint64_t, const char*> durations[] = {
      {0, "under a minute"}, {59, "under a minute"}, {60, "1 min"},        {3599, "59 min"},
      {3600, "1 h"},         {3660, "1 h 1 min"},    {7199, "1 h 59 min"}, {90000, "25 h"},
  };
  for (auto [s, want] : durations) EXPECT_EQ(duration_text(s), want) << s;
}

TEST(Snapshot, FreshDataHome) {
  ScopedEnv no_client("REVOVAVOVIV_MSA_CLIENT_ID", nullptr);
  ScopedEnv no_override("REVOVAVOVIV_SERVER", nullptr);
  ScopedEnv no_files("REVOVAVOVIV_VANTIDE_FILES", nullptr);
  TempDir home;
  // XDG_DATA_HOME is redirected into the temp dir, so the snapshot never reads the real user's
  // data.
  ScopedEnv data("XDG_DATA_HOME", (home / "xdg").c_str());
  store::SettingsStore store{home.path(), {}};
  store.settings.player_name = "A";  // one letter is no name
  // The fields given by position are the endpoints, no credential store, and a probe that always
  // reports 12345 bytes.
  SnapshotSources sources{{"10.0.0.1:47734", ""}, nullptr, [](const std::filesystem::path&) {
                            return std::expected<std::uint64_t, std::error_code>(12345);
                          }};
  auto s = status_snapshot(store, false, false, sources);
  EXPECT_EQ(s.free_space, 12345u);
  EXPECT_FALSE(s.installed);
  EXPECT_FALSE(s.offline_name);
  EXPECT_EQ(s.realm.kind, RealmStatus::Kind::Asking);
  EXPECT_EQ(s.account, AccountState::Offline);
  EXPECT_FALSE(s.prepared);
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.drive.empty());
  EXPECT_FALSE(s.vantide_found);
  EXPECT_EQ(play_button(s).label, "Not installed");

  store.settings.files_dir = loader::testing::make_vantide_files(home / "vantide");
  // Pointing files_dir at prepared folders is enough to turn vantide_found on.
  EXPECT_TRUE(status_snapshot(store, false, false, sources).vantide_found);
}

TEST(Snapshot, AccountStateFromTheStore) {
  // With a client id set the account is tracked: SignedOut with no token, then SignedIn once a
  // refresh token and an account file are both stored.
  ScopedEnv client("REVOVAVOVIV_MSA_CLIENT_ID", "0123abcd-4567-89ef-0123-456789abcdef");
  TempDir home;
  platform::MemoryCredentialStore memory;
  store::SettingsStore store{home.path(), {}};
  SnapshotSources sources{{}, &memory, platform::system_free_space()};
  EXPECT_EQ(status_snapshot(store, false, false, sources).account, AccountState::SignedOut);
  ASSERT_TRUE(auth::store_refresh_token(memory, "refresh"));
  ASSERT_TRUE(auth::write_account_file(home.path(), auth::Account{"Steve", "0123", std::nullopt}));
  EXPECT_EQ(status_snapshot(store, true, true, sources).account, AccountState::SignedIn);
}

// The free-space rows name a drive by its letter, and any other place by its whole path: the
// data home, or its game folder once the game is prepared.
TEST(Snapshot, DriveIsTheLetterOrTheWholePath) {
  // A drive letter in either case and with either slash becomes an upper-case letter, a colon and
  // a backslash. Any other path is kept whole.
  for (auto [path, drive] :
       {std::pair{"C:/Users/Ada", "C:\\"},
        {"d:\\Games", "D:\\"},
        {"/home/ada/.local/share/Ziderevuviv-Evaz", "/home/ada/.local/share/Ziderevuviv-Evaz"},
        {"/", "/"},
        {"a", "a"}})
    EXPECT_EQ(drive_text(path), drive) << path;
  TempDir home;
  store::SettingsStore store{home.path(), {}};
  SnapshotSources sources{{}, nullptr, [](const std::filesystem::path&) {
                            return std::expected<std::uint64_t, std::error_code>(5 * GiB / 2);
                          }};
  loader::testing::make_bundle(home / "versions/1.0.0", "1.0.0", {{"a.txt", "a"}});
  loader::testing::write_text(home / "versions/pointers.json",
                              R"({"current":"1.0.0","previous":null,"pending":null})");
  store.settings.files_dir = loader::testing::make_vantide_files(home / "vantide");
  // An unprepared snapshot names the data home as its drive. Built with the second argument true,
  // it names home/game instead.
  auto waiting = status_snapshot(store, false, false, sources);
  EXPECT_EQ(waiting.drive, home.path().string());
  EXPECT_EQ(play_button(waiting).subtitle, "2.5 GB free on " + home.path().string() + "; 3.0 GB needed");
  EXPECT_EQ(status_snapshot(store, true, false, sources).drive, (home / "game").string());
}

}  // namespace
}  // namespace loader::game
