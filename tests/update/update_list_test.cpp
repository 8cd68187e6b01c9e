/*
 * Tests how the loader reads an update list, picks a release from it, and downloads and installs
 * that release as pending. The helpers Rel, rel and list_of build list JSON as text. The
 * UpdateList fixture serves that text from a loopback server and reads it through
 * read_update_list. chosen_version turns each result into one short string, so whole tables of
 * cases compare with one EXPECT_EQ. The UpdateDownload fixture zips a real bundle, lists it and
 * runs install_update_release with a recording progress callback and a fake free-space probe. It
 * then checks the versions folder, the pointers and the downloads folder under a temporary home.
 */
#include "update/update_list.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "store/install.hpp"
#include "store/versions.hpp"
#include "support/bundle_builder.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace loader::update {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = ReleaseChoice::Kind;
using store::Channel;
using testing::read_text;
using testing::write_text;

// One trust setting is shared by every bundle install, release check and pending apply in this
// file.
const store::BundleTrust TRUST = store::BundleTrust::developer();

// Builds a probe that ignores the path it is given. With nullopt it fails with io_error; otherwise
// it reports that many free bytes. Installs in this file still succeed with the failing probe, so
// a failed probe does not block an install.
platform::FreeSpaceProbe free_space(std::optional<std::uint64_t> bytes) {
  return [bytes](const fs::path&) -> std::expected<std::uint64_t, std::error_code> {
    if (!bytes) return std::unexpected(std::make_error_code(std::errc::io_error));
    return *bytes;
  };
}

// Each field is pasted into the JSON as raw text. size is written without quotes, so "-1" or "1.5"
// change the number itself. extra is appended after min_loader and must start with a comma. The
// defaults describe a well-formed stable linux-x64 release.
struct Rel {
  std::string version = "1.0.0";
  std::string channel = "stable";
  std::string platform = "linux-x64";
  std::string url = "http://127.0.0.1:1/a.zip";
  std::string sha256 = std::string(64, 'a');
  std::string size = "10";
  std::string min_loader = "0.1.0";
  std::string extra = "";
};
// The doubled braces are fmt escapes for literal { and }. The defaults yield
// {"version":"1.0.0",...,"size":10,"min_loader":"0.1.0"}.
std::string rel(const Rel& r) {
  return fmt::format(
      R"({{"version":"{}","channel":"{}","platform":"{}","url":"{}","sha256":"{}","size":{},"min_loader":"{}"{}}})",
      r.version, r.channel, r.platform, r.url, r.sha256, r.size, r.min_loader, r.extra);
}
// Joins the releases with commas inside a schema-1 wrapper. No releases gives
// {"schema":1,"releases":[]}.
std::string list_of(const std::vector<std::string>& releases) {
  std::string joined;
  for (const auto& r : releases) joined += (joined.empty() ? "" : ",") + r;
  return R"({"schema":1,"releases":[)" + joined + "]}";
}

class UpdateList : public ::testing::Test {
 protected:
  // Serves the list at the same path on every call, so each case replaces the previous list before
  // reading.
  std::expected<ReleaseChoice, std::string> choose(const std::string& list, Channel channel = Channel::Stable,
                                                   std::optional<std::string> current = std::nullopt) {
    server.serve("/list.json", list, "application/json");
    return read_update_list(client, server.url("/list.json"), channel, current);
  }
  // Maps an error to "error: " plus its text, UpToDate to "up to date", NeedsNewerLauncher to
  // "needs launcher V", and every other kind to "install V".
  std::string chosen_version(const std::string& list, Channel channel = Channel::Stable,
                             std::optional<std::string> current = std::nullopt) {
    auto c = choose(list, channel, std::move(current));
    if (!c) return "error: " + c.error();
    if (c->kind == Kind::UpToDate) return "up to date";
    return (c->kind == Kind::NeedsNewerLauncher ? "needs launcher " : "install ") + c->release->version;
  }

  testing::LoopbackServer server;
  net::DownloadClient client = net::new_download_client();
};

TEST_F(UpdateList, ChoiceRules) {
  auto r = [](std::string version, std::string channel = "stable", std::string extra = "") {
    Rel x;
    x.version = std::move(version);
    x.channel = std::move(channel);
    x.extra = std::move(extra);
    return rel(x);
  };
  // min_loader 0.1.1 must be above the running loader's version, while the default 0.1.0 is not.
  // So this release can only be reported as needing a newer launcher.
  Rel needs;
  needs.version = "3.0.0";
  needs.min_loader = "0.1.1";
  // The bad checksum shows that releases for other platforms are not validated. The case below
  // expects "up to date", not an error.
  Rel other_platform;
  other_platform.platform = "windows-x64";
  other_platform.version = "9.0";
  other_platform.sha256 = "bad";
  struct Case {
    const char* what;
    std::string list;
    Channel channel;
    std::optional<std::string> current;
    std::string expected;
  };
  // Channel names match case-sensitively, so "Stable" is neither channel. "1.10" beats "1.9" and
  // "1.2" because parts compare as numbers. "1.5.0" equals "1.5". The newest release wins even
  // when it needs a newer launcher, unless it is not newer than the current version. "2.0-rc1"
  // ranks below "2.0".
  const Case cases[] = {
      {"empty", list_of({}), Channel::Stable, {}, "up to date"},
      {"only another platform, even malformed",
       list_of({rel(other_platform)}),
       Channel::Stable,
       {},
       "up to date"},
      {"not objects are skipped", list_of({"7", "\"x\"", r("1.0")}), Channel::Stable, {}, "install 1.0"},
      {"stable is offered stable",
       list_of({r("2.0", "preview"), r("1.5")}),
       Channel::Stable,
       {},
       "install 1.5"},
      {"preview is offered preview",
       list_of({r("2.0", "preview"), r("1.5")}),
       Channel::Preview,
       {},
       "install 2.0"},
      {"other channels never",
       list_of({r("5.0", "beta"), r("5.0", "Stable")}),
       Channel::Preview,
       {},
       "up to date"},
      {"newest by version", list_of({r("1.9"), r("1.10"), r("1.2")}), Channel::Stable, {}, "install 1.10"},
      {"not newer than current", list_of({r("1.5")}), Channel::Stable, "1.5.0", "up to date"},
      {"newer than current", list_of({r("1.5")}), Channel::Stable, "1.4", "install 1.5"},
      {"needs a newer launcher",
       list_of({r("1.0"), rel(needs)}),
       Channel::Stable,
       {},
       "needs launcher 3.0.0"},
      {"needs a newer launcher but not newer", list_of({rel(needs)}), Channel::Stable, "3.0", "up to date"},
      {"pre-release below release", list_of({r("2.0-rc1"), r("2.0")}), Channel::Stable, {}, "install 2.0"},
  };
  // The case name is streamed so a failure shows which rule broke.
  for (const auto& c : cases) EXPECT_EQ(chosen_version(c.list, c.channel, c.current), c.expected) << c.what;

  // Of two equal versions the first in the list wins, with its own address.
  Rel first;
  // first keeps version "1.0.0", which compares equal to second's "1.0". Only the URL shows which
  // of the two was taken.
  first.url = "http://127.0.0.1:1/first.zip";
  Rel second;
  second.version = "1.0";
  second.url = "http://127.0.0.1:1/second.zip";
  EXPECT_EQ(choose(list_of({rel(first), rel(second)}))->release->url, first.url);
}

TEST_F(UpdateList, DamagedListsAndReleases) {
  // Applies one edit to a default Rel and wraps it as a one-release list.
  auto with = [](auto change) {
    Rel x;
    change(x);
    return list_of({rel(x)});
  };
  const std::string damaged(UPDATE_LIST_DAMAGED);
  const std::string format(UPDATE_LIST_UNKNOWN_FORMAT);
  auto bad = [](const char* word) {
    return fmt::format("error: The update list has a release with a bad {}.", word);
  };
  // Pads with trailing spaces, which stay valid JSON, so a list can be made exactly the size of
  // the read bound.
  auto padded = [](std::string list, std::uint64_t size) {
    list.resize(size, ' ');
    return list;
  };
  struct Case {
    std::string list;
    std::string expected;
  };
  // A schema that is missing, a string, not 1, or not an object gives the unknown-format error. A
  // valid schema with releases missing or not an array gives damaged. Wrong JSON types (negative
  // or fractional size, null notes, missing fields) are damaged. Readable but invalid values name
  // the field. Upper-case hex passes. Size must be at least 1 and at most 8589934592 (8 GiB).
  // Plain http to a non-loopback host and ftp are refused. A doubled byte-order mark is skipped.
  // Exactly UPDATE_LIST_LIMIT bytes are read, and one more fails.
  const Case cases[] = {
      {"not json", "error: " + damaged},
      {R"({"schema":2,"releases":[]})", "error: " + format},
      {R"({"schema":"1","releases":[]})", "error: " + format},
      {R"({"releases":[]})", "error: " + format},
      {"[1]", "error: " + format},
      {R"({"schema":1})", "error: " + damaged},
      {R"({"schema":1,"releases":{}})", "error: " + damaged},
      {with([](Rel& r) { r.size = "-1"; }), "error: " + damaged},
      {with([](Rel& r) { r.size = "1.5"; }), "error: " + damaged},
      {with([](Rel& r) { r.extra = R"(,"notes":null)"; }), "error: " + damaged},
      {list_of({R"({"platform":"linux-x64","version":"1.0"})"}), "error: " + damaged},
      {with([](Rel& r) { r.version = "one"; }), bad("version")},
      {with([](Rel& r) { r.min_loader = "x"; }), bad("loader version")},
      {with([](Rel& r) { r.sha256 = std::string(63, 'a'); }), bad("checksum")},
      {with([](Rel& r) { r.sha256 = std::string(64, 'g'); }), bad("checksum")},
      {with([](Rel& r) { r.sha256 = std::string(64, 'A'); }), "install 1.0.0"},
      {with([](Rel& r) { r.size = "0"; }), bad("size")},
      {with([](Rel& r) { r.size = "8589934593"; }), bad("size")},
      {with([](Rel& r) { r.size = "8589934592"; }), "install 1.0.0"},
      {with([](Rel& r) { r.url = "http://example.com/a.zip"; }), bad("address")},
      {with([](Rel& r) { r.url = "ftp://127.0.0.1/a.zip"; }), bad("address")},
      // A preview release of this platform with a bad digest fails even a stable check.
      {with([](Rel& r) {
         // Shows that validation covers every release of this platform, whatever its channel.
         r.channel = "preview";
         r.sha256 = "x";
       }),
       bad("checksum")},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + list_of({rel(Rel{})}), "install 1.0.0"},
      // Read up to its bound and no further.
      {padded(list_of({rel(Rel{})}), UPDATE_LIST_LIMIT), "install 1.0.0"},
      {padded(list_of({rel(Rel{})}), UPDATE_LIST_LIMIT + 1), "error: " + std::string(net::TEXT_TOO_LARGE)},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen_version(c.list), c.expected) << c.list;

  // A body with no end still stops at the size bound with TEXT_TOO_LARGE.
  server.serve_endless("/endless.json");
  EXPECT_EQ(read_update_list(client, server.url("/endless.json"), Channel::Stable, {}).error(),
            net::TEXT_TOO_LARGE);
  // A plain http address on a non-loopback host is refused with ADDRESS_NOT_ALLOWED.
  EXPECT_EQ(read_update_list(client, "http://example.com/list.json", Channel::Stable, {}).error(),
            net::ADDRESS_NOT_ALLOWED);
}

// Unset, blank, non-address and non-loopback http values give no address. Surrounding whitespace
// is trimmed. https is accepted for any host.
TEST(ReleaseAddress, ComesFromTheEnvironmentWhenTheRuleAllowsIt) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"   \t ", std::nullopt},
      {"http://example.com/list.json", std::nullopt},
      {"not an address", std::nullopt},
      {" http://127.0.0.1:8080/list.json\n", "http://127.0.0.1:8080/list.json"},
      {"https://updates.example/list.json", "https://updates.example/list.json"},
  };
  for (const auto& c : cases) {
    // ScopedEnv sets the variable only for this loop pass, so each case starts from its own value.
    testing::ScopedEnv env("REVOVAVOVIV_UPDATE_URL", c.value);
    EXPECT_EQ(release_address(), c.expected) << (c.value ? c.value : "(unset)");
  }
  // A blank variable means no release address, so check_release_update fails with
  // NO_RELEASE_ADDRESS.
  testing::ScopedEnv env("REVOVAVOVIV_UPDATE_URL", " ");
  testing::TempDir home;
  EXPECT_EQ(check_release_update(home.path(), Channel::Stable, {}, TRUST, {}).error(), NO_RELEASE_ADDRESS);
}

// ---- download and installation ----

class UpdateDownload : public ::testing::Test {
 protected:
  // Serves a release archive of a bundle and a list naming it.
  Rel publish(const std::string& version, const std::string& manifest_version = "",
              const std::string& prefix = "", std::vector<std::string> manifest_notes = {}) {
    // Writes the bundle files, with game.bin holding the version text, plus a manifest. A
    // different manifest_version lets a test list one version while shipping another. prefix puts
    // every zip entry under a folder such as "top/". The archive is kept in the member so later
    // steps can reuse its bytes, digest and size.
    fs::path dir = src / ("bundle-" + version);
    std::map<std::string, std::string> files = {{"game.bin", "game " + version}, {"lib/x.jar", "jar"}};
    auto manifest = testing::manifest_for(manifest_version.empty() ? version : manifest_version, files);
    manifest.notes = std::move(manifest_notes);
    for (const auto& [path, content] : files) write_text(dir / path, content);
    write_text(dir / "manifest.json", *store::manifest_json_bytes(manifest));
    std::vector<testing::ZipTestEntry> entries;
    for (const auto& name : {"manifest.json", "game.bin", "lib/x.jar"})
      entries.push_back(testing::zip_file(prefix + name, read_text(dir / name)));
    archive = testing::build_zip(entries);
    server.serve("/" + version + ".zip", archive);
    Rel r;
    r.version = version;
    r.url = server.url("/" + version + ".zip");
    r.sha256 = core::sha256_hex(archive);
    r.size = std::to_string(archive.size());
    return r;
  }
  void serve_list(const std::vector<std::string>& releases) {
    server.serve("/list.json", list_of(releases), "application/json");
  }
  // Clears fractions first, so after each call they hold only that call's progress reports.
  std::expected<UpdateOutcome, std::string> install(std::optional<std::uint64_t> free = std::nullopt) {
    fractions.clear();
    return install_update_release(
        client, home.path(), server.url("/list.json"), Channel::Stable, TRUST,
        [this](float f) { fractions.push_back(f); }, free_space(free));
  }
  // Uses the error_code overloads, so a missing or non-directory downloads path gives an empty
  // list instead of throwing.
  std::vector<std::string> downloads() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(home / "downloads", ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::LoopbackServer server;
  net::DownloadClient client = net::new_download_client();
  testing::TempDir home;
  testing::TempDir src;
  std::string archive;
  std::vector<float> fractions;
};

TEST_F(UpdateDownload, InstallsTheReleaseAsPendingAndCleansUp) {
  // Installs 0.9.0 as the current bundle first, so the update can be checked to land as pending
  // beside it.
  ASSERT_TRUE(store::install_bundle(
      home.path(),
      [&] {
        testing::make_bundle(src / "old", "0.9.0", {{"game.bin", "old"}});
        return src / "old";
      }(),
      TRUST, {}, free_space(std::nullopt)));
  // The "top/" prefix checks that an archive with one enclosing folder still installs.
  Rel r = publish("1.0.0", "", "top/");
  r.extra = R"(,"notes":["from the list"])";
  serve_list({rel(r)});
  // 3 GiB free is enough; the "disk" case below refuses 1 GiB.
  auto outcome = install(3ull << 30);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, UpdateOutcome::Kind::Downloaded);
  EXPECT_EQ(outcome->version, "1.0.0");
  // Notes from the list are reported here. The reuse test below shows manifest notes are used when
  // the list gives none.
  EXPECT_EQ(outcome->notes, std::vector<std::string>{"from the list"});
  EXPECT_EQ(read_text(home / "versions/1.0.0/game.bin"), "game 1.0.0");
  const store::Pointers p = store::read_pointers(home.path());
  EXPECT_EQ(p.current, "0.9.0");
  EXPECT_EQ(p.pending, "1.0.0");
  EXPECT_TRUE(downloads().empty());
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.back(), 1.0f);

  // Already pending: nothing downloaded, nothing reported; the list is still read.
  const std::size_t asked = server.request_count("/1.0.0.zip");
  // With 1.0.0 already pending, nothing is fetched and no progress is reported, but the list is
  // still requested, making two requests in total.
  outcome = install();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->version, "1.0.0");
  EXPECT_EQ(server.request_count("/1.0.0.zip"), asked);
  EXPECT_TRUE(fractions.empty());
  EXPECT_EQ(server.request_count("/list.json"), 2u);
}

// With 1.2 recorded as pending, the listed "1.2.0" counts as the same version. The pending text
// "1.2" is reported and the archive is never requested.
TEST_F(UpdateDownload, PendingTextOfTheSameVersionNumberCounts) {
  Rel r = publish("1.2.0");
  serve_list({rel(r)});
  testing::make_bundle(home / "versions/1.2", "1.2", {{"a", "b"}});
  ASSERT_TRUE(store::write_pointers(store::Pointers{std::nullopt, std::nullopt, "1.2"}, home.path()));
  auto outcome = install();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->version, "1.2");
  EXPECT_EQ(server.request_count("/1.2.0.zip"), 0u);
}

TEST_F(UpdateDownload, ReusesAWholeDownloadAndReplacesAWrongOne) {
  Rel r = publish("1.0.0", "", "", {"from the manifest"});
  // The digest is re-upper-cased below to show that matching a saved download ignores hex case.
  r.sha256 = core::sha256_hex(archive);
  for (char& c : r.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  serve_list({rel(r)});
  // A whole, matching archive already in downloads is used without a request. Its only progress
  // report is 1.0.
  write_text(home / "downloads/1.0.0.zip", archive);
  auto outcome = install();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->notes, std::vector<std::string>{"from the manifest"});
  EXPECT_EQ(fractions, std::vector<float>{1.0f});
  EXPECT_EQ(server.request_count("/1.0.0.zip"), 0u);

  // Same length, other bytes: deleted with every other release archive, then fetched.
  ASSERT_TRUE(store::apply_pending_version(home.path(), TRUST, {}));
  Rel next = publish("2.0.0");
  serve_list({rel(next)});
  // Same length as the real archive but wrong bytes: the file is not reused, and the archive is
  // requested once.
  write_text(home / "downloads/2.0.0.zip", std::string(archive.size(), 'x'));
  // Only the release-named archives, 0.9.zip and 2.0.0.zip, are removed. photos.zip,
  // other.zip.part and the folder named folder.zip stay.
  write_text(home / "downloads/0.9.zip", "x");
  write_text(home / "downloads/photos.zip", "not a release's");
  write_text(home / "downloads/other.zip.part", "x");
  fs::create_directories(home / "downloads/folder.zip");
  ASSERT_TRUE(install());
  EXPECT_EQ(server.request_count("/2.0.0.zip"), 1u);
  EXPECT_EQ(downloads(), (std::vector<std::string>{"folder.zip", "other.zip.part", "photos.zip"}));
}

// A player who moved the downloads to another disk links the folder: only the release
// archives go, never the player's own.
TEST_F(UpdateDownload, ALinkedDownloadsFolderKeepsThePlayersArchives) {
  testing::TempDir disk;
  write_text(disk / "holiday.zip", "the player's");
  write_text(disk / "Backup 2024.zip", "the player's");
  write_text(disk / "0.5.zip", "an old release");
  // The downloads folder is a link to another folder. Cleanup removes 0.5.zip there but keeps
  // names that are not release versions.
  fs::create_directory_symlink(disk.path(), home / "downloads");
  serve_list({rel(publish("1.0.0"))});
  auto outcome = install();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(store::read_pointers(home.path()).pending, "1.0.0");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(disk.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Backup 2024.zip", "holiday.zip"}));
}

TEST_F(UpdateDownload, FailuresLeaveNoPartAndThePointersAlone) {
  Rel r = publish("1.0.0");
  const std::string pointers_before = "absent";
  struct Case {
    const char* what;
    std::function<void(Rel&)> change;
    std::optional<std::uint64_t> free;
    std::string expected;
  };
  // The real archive length; the size cases below declare one byte off either way.
  const std::uint64_t size = archive.size();
  // "one byte more" declares one byte fewer than is served, so the download overruns and is
  // stopped. "one byte less" declares one byte more, so the body ends early. The disk case needs
  // 2.0 GB even for this small archive.
  const Case cases[] = {
      {"disk", [](Rel&) {}, 1ull << 30, "Not enough disk space for the update: 1.0 GB free, 2.0 GB needed."},
      {"one byte more",
       [&](Rel& x) { x.size = std::to_string(size - 1); },
       {},
       "The download is larger than it should be, so it was stopped."},
      {"one byte less",
       [&](Rel& x) { x.size = std::to_string(size + 1); },
       {},
       "The download was cut short."},
      {"digest",
       [](Rel& x) { x.sha256 = std::string(64, 'b'); },
       {},
       "The download does not match its checksum, so it was not used."},
      {"status",
       [&](Rel& x) { x.url = server.url("/missing.zip"); },
       {},
       "The update server answered with an error (404)."},
  };
  // Each case edits a copy of the published release. After the failure, no partial file may remain
  // in downloads and no pointers file may exist.
  for (const auto& c : cases) {
    Rel x = r;
    c.change(x);
    serve_list({rel(x)});
    auto outcome = install(c.free);
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), c.expected) << c.what;
    EXPECT_TRUE(downloads().empty()) << c.what;
    EXPECT_FALSE(fs::exists(home / "versions/pointers.json")) << c.what;
  }
}

// A file where the downloads folder goes stays, and the refusal says what stands there.
TEST_F(UpdateDownload, AFileWhereTheDownloadsFolderGoesIsNamed) {
  // A plain file stands where downloads should be. The error names that path, and the file's text
  // is left unchanged.
  serve_list({rel(publish("1.0.0", "1.0.0"))});
  testing::write_text(home / "downloads", "the player's");
  EXPECT_EQ(install().error(),
            "Could not save the download (" + (home / "downloads").string() + ": a file stands there).");
  EXPECT_EQ(testing::read_text(home / "downloads"), "the player's");
}

TEST_F(UpdateDownload, ArchiveOfAnotherVersionOrWithoutBundleIsRefused) {
  // The list names 1.0.0 but the manifest says 1.0.1. The install is refused, and neither version
  // folder nor any pointers are created.
  Rel r = publish("1.0.0", "1.0.1");
  serve_list({rel(r)});
  EXPECT_EQ(
      install().error(),
      "The update is not the version it says it is (1.0.0 was named, its game bundle is 1.0.1), so it was "
      "not installed.");
  EXPECT_TRUE(downloads().empty());
  EXPECT_FALSE(fs::exists(home / "versions/1.0.0"));
  EXPECT_FALSE(fs::exists(home / "versions/1.0.1"));
  EXPECT_FALSE(fs::exists(home / "versions/pointers.json"));

  // An archive whose manifest is just "{". r keeps version 1.0.0 but gets this archive's URL,
  // digest and size, so the download itself passes.
  const std::string not_json = testing::build_zip({testing::zip_file("manifest.json", "{")});
  server.serve("/bad.zip", not_json);
  r.url = server.url("/bad.zip");
  r.sha256 = core::sha256_hex(not_json);
  r.size = std::to_string(not_json.size());
  serve_list({rel(r)});
  EXPECT_EQ(install().error(), "The update's manifest is damaged.");
  EXPECT_TRUE(downloads().empty());
}

}  // namespace
}  // namespace loader::update
