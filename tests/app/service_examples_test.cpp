// The examples of docs/services.md, the document a distributor writes their services from,
// fed to the launcher's own readers: every example there must be accepted and read as the
// document says.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/pages/account_panel_model.hpp"
#include "app/state/account_panel.hpp"
#include "app/state/appearance.hpp"
#include "app/state/fake_desktop.hpp"
#include "cli/live_sync_command.hpp"
#include "core/digest.hpp"
#include "core/hex.hpp"
#include "game/prepare.hpp"
#include "game/server_ping.hpp"
#include "platform/credential_store.hpp"
#include "store/bundle.hpp"
#include "store/versions.hpp"
#include "support/bundle_builder.hpp"
#include "support/http_server.hpp"
#include "support/ping_server.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "update/delta.hpp"
#include "update/live_release.hpp"
#include "update/live_sync.hpp"
#include "update/update_list.hpp"

namespace loader::app {
namespace {

namespace fs = std::filesystem;
using loader::testing::read_text;
using loader::testing::write_text;

// The fenced block after each "<!-- example: NAME -->" line, by name.
const std::map<std::string, std::string>& examples() {
  static const std::map<std::string, std::string> found = [] {
    std::map<std::string, std::string> out;
    std::ifstream doc(SERVICES_DOC);
    const std::string open = "<!-- example: ", close = " -->";
    std::string line, name, body;
    enum { Text, BeforeFence, InFence } at = Text;
    while (std::getline(doc, line)) {
      if (at == Text && line.starts_with(open) && line.ends_with(close)) {
        name = line.substr(open.size(), line.size() - open.size() - close.size());
        at = BeforeFence;
      } else if (at == BeforeFence && line.starts_with("```")) {
        body.clear();
        at = InFence;
      } else if (at == InFence && line == "```") {
        out[name] = body;
        at = Text;
      } else if (at == InFence) {
        body += line + "\n";
      }
    }
    return out;
  }();
  return found;
}

std::string example(const std::string& name) {
  auto it = examples().find(name);
  if (it == examples().end()) {
    ADD_FAILURE() << "docs/services.md has no example named \"" << name << "\"";
    return {};
  }
  return it->second;
}

TEST(ServiceExamples, TheManifestIsAcceptedAndMatchesTheFileList) {
  loader::testing::TempDir bundle;
  loader::testing::write_text(bundle / "manifest.json", example("manifest.json"));
  auto manifest = store::verify_manifest(bundle.path(), store::BundleTrust::developer());
  ASSERT_TRUE(manifest) << store::fmt_bundle_error(manifest.error());
  EXPECT_EQ(manifest->version, "1.4.0");

  auto list = update::parse_file_list(example("game-files.json"));
  ASSERT_TRUE(list) << list.error();
  // The list names the manifest itself and every file the manifest lists, alike.
  EXPECT_EQ(list->files.size(), manifest->files.size() + 1);
  EXPECT_EQ(list->files.front().path, "manifest.json");
  // Each entry carries its mode, as the recipe writes it: without one a file is installed 0644.
  for (const auto& entry : list->files)
    EXPECT_EQ(update::listed_mode(entry), entry.path.starts_with("vantide-") ? 0755u : 0644u) << entry.path;
  for (const auto& file : manifest->files) {
    auto entry = std::ranges::find(list->files, file.path, &update::Entry::path);
    ASSERT_NE(entry, list->files.end()) << file.path;
    EXPECT_EQ(entry->sha256, file.sha256) << file.path;
    EXPECT_EQ(entry->size, file.size) << file.path;
  }
}

TEST(ServiceExamples, PreparerLinesGiveProgressAndTheFailure) {
  std::vector<std::pair<std::string, float>> reports;
  core::ProgressSink sink = [&](std::string_view text, float f) { reports.emplace_back(text, f); };
  game::PrepareProgressReader reader(sink);
  std::istringstream lines(example("preparer progress"));
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(reader.feed_line(line));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].first, "Reading the game files");
  EXPECT_TRUE(std::isnan(reports[0].second));
  EXPECT_EQ(reports[1].first, "Reading the game files");
  EXPECT_FLOAT_EQ(reports[1].second, 0.6f);
  ASSERT_TRUE(reader.failure());
  EXPECT_TRUE(game::classify_prepare_failure(*reader.failure()).starts_with("Java 25 was not found"));
}

TEST(ServiceExamples, LatestJsonIsAValidRelease) {
  auto release = update::parse_live_release(example("latest.json"));
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_TRUE(update::validate_live_release(*release)) << update::validate_live_release(*release).error();
  EXPECT_EQ(release->version, "1.4.0");
  EXPECT_TRUE(release->files);
}

// The recipe of "Making a release" with its launcher archive check, run as a distributor runs
// them, with the release copy of the launcher under test in their build's place.
class ReleaseRecipe : public ::testing::Test {
 protected:
  void SetUp() override {
    build_with(LOADER_RELEASE_PROGRAM);
    write_text(work / "build/ours/tools/take_release/take-release",
               "#!/bin/sh\nexec '" LOADER_TAKE_RELEASE_PROGRAM "' \"$@\"\n");
    fs::permissions(work / "build/ours/tools/take_release/take-release", fs::perms(0755));
    lay_out();
    write_text(work / "check-launcher.sh", example("launcher archive check"));
  }
  // What the distributor keeps beside the recipe: the key, the notes and the bundle.
  void lay_out() {
    write_text(work / "release.key", loader::testing::test_seed_hex() + "\n");
    write_text(work / "notes.txt", "A new spawn on the realm.\n\nFarms grow faster.\n");
    fs::remove_all(work / "bundle");
    for (const char* file : {"vantide-client", "vantide-prepare", "research-lock.json"})
      write_text(work / "bundle" / file, file);
    for (const char* program : {"vantide-client", "vantide-prepare"})
      fs::permissions(work / "bundle" / program, fs::perms(0755));
    write_text(work / "bundle/mods/tollen.jar", "the mod");
  }

  // The distributor's own build, as the recipe finds it: a program that runs `program`. `made_for`
  // tells builds of one program apart, as a build for other service addresses is.
  void build_with(const fs::path& program, const std::string& made_for = "") {
    write_text(own_build, "#!/bin/sh\n" + (made_for.empty() ? "" : "# built for " + made_for + "\n") +
                              "exec '" + program.string() + "' \"$@\"\n");
    fs::permissions(own_build, fs::perms(0755));
  }
  loader::testing::RunResult bash(const std::string& script) {
    loader::testing::RunOptions in_work;
    in_work.cwd = work.path();
    return loader::testing::run_program("/bin/bash", {"-c", script}, in_work);
  }
  // The recipe with its version set and the tests' launcher's base as the one published, after
  // `before` (shell lines the distributor's shell ran).
  loader::testing::RunResult run_recipe(const std::string& version, const std::string& before = "",
                                        const std::string& base = LOADER_LIVE_BASE) {
    std::string script = recipe;
    for (auto [line, value] :
         {std::pair<std::string, std::string>{"version=1.4.0\n", "version=" + version + "\n"},
          {"base=https://live.example.org/ ", "base=" + base + " "}}) {
      const auto at = script.find(line);
      EXPECT_NE(at, std::string::npos) << "the recipe has no " << line;
      if (at != std::string::npos) script.replace(at, line.size(), value);
    }
    return bash(before + script);
  }
  // check-server.sh with its arguments, where the live base the tests' launcher asks is served by
  // `site` on the loopback address: curl is given that address in its place.
  loader::testing::RunResult check_server(const std::string& args) {
    const std::string asked =
        std::string(LOADER_LIVE_BASE).substr(0, std::string(LOADER_LIVE_BASE).size() - 1);
    write_text(work / "check-server.sh", example("server copy check"));
    write_text(work / "shim/curl",
               "#!/bin/bash\nfrom='" + asked + "' to='" + site.base_url() +
                   "'\nargs=()\nfor a in \"$@\"; do args+=(\"${a//\"$from\"/\"$to\"}\"); done\n"
                   "if [[ \" $* \" == *\" --config - \"* ]]; then\n"
                   "  sed \"s|$from|$to|g\" | PATH=${PATH#*:} curl \"${args[@]}\"\n"
                   "else\n  PATH=${PATH#*:} curl \"${args[@]}\"\nfi\n");
    fs::permissions(work / "shim/curl", fs::perms(0755));
    return bash("PATH=\"$PWD/shim:$PATH\" bash check-server.sh " + args);
  }
  // The check on its own, on what is published (or on `record`).
  loader::testing::RunResult check(const std::string& record = "") {
    return bash("bash check-launcher.sh " LOADER_LIVE_BASE + (record.empty() ? "" : " " + record));
  }
  void release(const std::string& version, const std::string& before = "") {
    auto run = run_recipe(version, before);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");  // no warning from pack
    EXPECT_NE(run.out.find("is sound: Revovavoviv at its root, the launcher_sha256 of site/latest.json.new, "
                           "a release build for " LOADER_LIVE_BASE " that installs site/releases/"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(fs::exists(work / "site/latest.json.new"));
  }
  // What a player's launcher can fetch: every file in site/.
  void publish() {
    for (const auto& entry : fs::recursive_directory_iterator(work / "site"))
      if (entry.is_regular_file())
        site.serve_file("/" + entry.path().lexically_relative(work / "site").generic_string(), entry.path());
  }
  std::ptrdiff_t object_requests() const {
    return std::ranges::count_if(site.requests(),
                                 [](const auto& r) { return r.path.starts_with("/objects/"); });
  }
  std::expected<std::optional<fs::path>, std::string> sync(bool self_update) {
    return update::live_sync(home, self_update, false, core::ignore_progress(), options, {});
  }
  // Publishes site/ and syncs a player's launcher to it: the release is taken by its objects,
  // never by the whole game archive.
  void take_by_objects(const std::string& version) {
    publish();
    auto synced = sync(false);
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(store::read_pointers(home).current, version);
    const auto latest = update::parse_live_release(read_text(work / "site/latest.json"));
    ASSERT_TRUE(latest);
    EXPECT_EQ(site.request_count("/" + latest->game.path), 0u);
  }
  std::string live_version() {
    auto latest = update::parse_live_release(read_text(work / "site/latest.json"));
    return latest ? latest->version : "(unreadable)";
  }
  std::size_t release_folders() {
    std::error_code ec;
    fs::directory_iterator it(work / "site/releases", ec);
    return ec ? 0 : static_cast<std::size_t>(std::distance(it, fs::directory_iterator{}));
  }

  loader::testing::TempDir work;
  const fs::path own_build = work / "build/ours/src/cli/revovavoviv-loader";
  const std::string recipe = example("release recipe");
  loader::testing::LoopbackServer site;
  const fs::path home = work / "home";
  // Filled in a function: GCC 12 at -O2 takes the stop tokens of an aggregate declared and then
  // assigned member by member for uninitialised.
  update::LiveSyncOptions options = [&] {
    update::LiveSyncOptions o;
    o.endpoint = update::make_live_endpoint(site.base_url());
    o.trust = store::BundleTrust::signed_with(loader::testing::test_public_key());
    o.running_program = work / "Revovavoviv";
    return o;
  }();
};

// The releases it makes are synced by the launcher (the first from its file list, with its
// notes and its signature), the archived launcher is the one latest.json names, and the second
// release downloads only the files that changed. A warning from pack, or a launcher archive that
// fails its check, stops the recipe before latest.json changes.
TEST_F(ReleaseRecipe, MakesReleasesTheLauncherSyncs) {
  release("1.4.0");
  publish();
  auto first = sync(false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(store::read_pointers(home).current, "1.4.0");
  EXPECT_EQ(object_requests(), 6);  // the four files, the manifest and its signature
  const auto latest = update::parse_live_release(read_text(work / "site/latest.json"));
  ASSERT_TRUE(latest);
  EXPECT_EQ(site.request_count("/" + latest->game.path), 0u);
  auto manifest = store::parse_manifest(read_text(home / "versions/1.4.0/manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->notes, (std::vector<std::string>{"A new spawn on the realm.", "Farms grow faster."}));
  // The file list carries the bundle's modes.
  EXPECT_EQ(fs::status(home / "versions/1.4.0/vantide-client").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(home / "versions/1.4.0/research-lock.json").permissions(), fs::perms(0644));

  // A launcher other than the published one fetches the archived one, which latest.json vouches for.
  write_text(work / "older", "an older launcher");
  options.running_program = work / "older";
  auto launcher = sync(true);
  ASSERT_TRUE(launcher) << launcher.error();
  ASSERT_TRUE(*launcher);
  EXPECT_EQ(read_text(**launcher), read_text(work / "Revovavoviv"));
  options.running_program = work / "Revovavoviv";

  // The check on its own, on what is published: sound; on a record that names an archive with
  // the program in a folder: refused, with what the archive holds.
  auto alone = check();
  EXPECT_EQ(alone.exit_code, 0) << alone.err;
  ASSERT_EQ(
      bash("set -e; mkdir -p site/releases/bad/in && cp Revovavoviv site/releases/bad/in/ && "
           "(cd site/releases/bad && zip -qr launcher.zip in) && "
           "sed 's#releases/[^\"]*/launcher.zip#releases/bad/launcher.zip#' site/latest.json >site/bad.json")
          .exit_code,
      0);
  auto folder = check("site/bad.json");
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_NE(folder.err.find("site/releases/bad/launcher.zip must hold one file, Revovavoviv, at its root; "
                            "it holds: in/\nin/Revovavoviv\n"),
            std::string::npos)
      << folder.err;
  fs::remove_all(work / "site/releases/bad");
  fs::remove(work / "site/bad.json");

  // A bundle pack warns about stops the recipe: nothing new is published.
  const std::string published = read_text(work / "site/latest.json");
  fs::rename(work / "bundle/vantide-client", work / "vantide-client");
  auto warned = run_recipe("1.5.0");
  EXPECT_NE(warned.exit_code, 0);
  EXPECT_NE(warned.err.find("Warning: the bundle has no vantide-client"), std::string::npos) << warned.err;
  EXPECT_NE(warned.err.find("Not published: mend bundle/ and run release.sh again."), std::string::npos);
  EXPECT_EQ(read_text(work / "site/latest.json"), published);
  fs::rename(work / "vantide-client", work / "bundle/vantide-client");

  // A launcher archive that fails its check (a developer build shipped) stops it before publishing.
  build_with(loader::testing::launcher_program());
  auto unchecked = run_recipe("1.5.0");
  EXPECT_NE(unchecked.exit_code, 0);
  EXPECT_NE(unchecked.err.find("is not a release build: build       : developer"), std::string::npos)
      << unchecked.err;
  EXPECT_EQ(read_text(work / "site/latest.json"), published);
  build_with(LOADER_RELEASE_PROGRAM);

  write_text(work / "bundle/mods/tollen.jar", "the mod, mended");
  release("1.5.0");
  publish();
  const auto before = object_requests();
  auto second = sync(true);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, std::nullopt);
  EXPECT_EQ(store::read_pointers(home).current, "1.5.0");
  EXPECT_EQ(object_requests() - before, 3);  // the mod, the manifest and its signature
}

// The recipe and the check on their own install the game with the launcher the release ships,
// and stop with its refusal: a bundle signed with another key file, or a launcher built with
// another public key, never goes out, and a stopped run leaves no release behind.
TEST_F(ReleaseRecipe, NothingGoesOutThatTheShippedLauncherRefuses) {
  // The shipped launcher's own check of the game taken, in its words.
  const auto refused = [](const std::string& err) {
    return err.find("is not signed with the key this launcher trusts, so it cannot start.") !=
           std::string::npos;
  };
  write_text(work / "release.key", std::string(64, '1') + "\n");
  const std::string stopped = "Not published: mend what the check above names and run release.sh again.\n";
  auto other_signer = run_recipe("1.4.0");
  EXPECT_NE(other_signer.exit_code, 0);
  EXPECT_NE(other_signer.err.find("refuses the game in site/releases/"), std::string::npos)
      << other_signer.err;
  EXPECT_TRUE(refused(other_signer.err) && other_signer.err.ends_with(stopped)) << other_signer.err;
  write_text(work / "release.key", loader::testing::test_seed_hex() + "\n");

  build_with(LOADER_OTHER_KEY_PROGRAM);
  auto other_launcher = run_recipe("1.4.0");
  EXPECT_NE(other_launcher.exit_code, 0);
  EXPECT_TRUE(refused(other_launcher.err) && other_launcher.err.ends_with(stopped)) << other_launcher.err;
  EXPECT_FALSE(fs::exists(work / "site/latest.json"));
  EXPECT_FALSE(fs::exists(work / "site/latest.json.new"));
  EXPECT_EQ(release_folders(), 0u);

  // Mended, the same version goes out.
  build_with(LOADER_RELEASE_PROGRAM);
  release("1.4.0");
  EXPECT_EQ(live_version(), "1.4.0");

  // What is published, its launcher archive swapped for a launcher of another key: the check
  // run on its own refuses it.
  write_text(work / "other/Revovavoviv", "#!/bin/sh\nexec '" LOADER_OTHER_KEY_PROGRAM "' \"$@\"\n");
  fs::permissions(work / "other/Revovavoviv", fs::perms(0755));
  auto swapped = bash(R"(set -e
archive=site/$(grep -o 'releases/[^"]*/launcher.zip' site/latest.json)
rm "$archive" && zip -qjX "$archive" other/Revovavoviv
digest=$(sha256sum other/Revovavoviv | cut -c1-64)
sed -i "s/\"launcher_sha256\":\"[0-9a-f]*\"/\"launcher_sha256\":\"$digest\"/" site/latest.json
bash check-launcher.sh )" LOADER_LIVE_BASE);
  EXPECT_EQ(swapped.exit_code, 1);
  EXPECT_NE(swapped.err.find("check-launcher.sh: the Revovavoviv in site/releases/"), std::string::npos)
      << swapped.err;
  EXPECT_TRUE(refused(swapped.err)) << swapped.err;
}

// A link inside bundle/ is listed as the file it leads to, so a player takes the release by its
// objects and never falls back to the whole game archive. A link leading out of bundle/ (to the
// distributor's key, say) stops the release, named: nothing of what it leads to goes out.
TEST_F(ReleaseRecipe, ALinkInsideTheBundleIsListedAndOneLeadingOutStopsTheRelease) {
  write_text(work / "bundle/shared/library.jar", "a library kept once in the bundle");
  fs::create_directories(work / "bundle/libraries");
  fs::create_symlink("../shared/library.jar", work / "bundle/libraries/library.jar");
  release("1.4.0");
  take_by_objects("1.4.0");
  EXPECT_EQ(object_requests(), 7);  // the library once, under its one digest
  EXPECT_EQ(read_text(home / "versions/1.4.0/libraries/library.jar"), "a library kept once in the bundle");

  const std::string published = read_text(work / "site/latest.json");
  const auto folders = release_folders();
  fs::create_symlink("../../release.key", work / "bundle/libraries/key.jar");
  auto leaking = run_recipe("1.5.0");
  EXPECT_EQ(leaking.exit_code, 1);
  EXPECT_EQ(leaking.err,
            "bundle/libraries/key.jar is a link that leads outside the bundle folder (to " +
                fs::canonical(work / "release.key").string() +
                "), so nothing was packed: players would get what it leads to. Put a copy of the "
                "file in its place, or take it out.\nNot published: mend bundle/ and run release.sh "
                "again.\n");
  EXPECT_EQ(read_text(work / "site/latest.json"), published);
  EXPECT_EQ(release_folders(), folders);
  EXPECT_FALSE(
      fs::exists(work / "site/objects" / (core::sha256_hex(read_text(work / "release.key")) + ".gz")));
}

// A name players' launchers refuse never goes out: pack refuses it, naming the file and the rule,
// and the recipe stops before anything is published. Blanks, quotes and letters of any language
// in a name go out, and a player takes the release by its objects, as the check did by both roads.
TEST_F(ReleaseRecipe, ANamePlayersRefuseStopsTheReleaseAndOtherNamesGoOut) {
  const std::string device =
      " (a device name on Windows: CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, CONIN$ or CONOUT$, with "
      "or "
      "without an extension)";
  struct Case {
    std::string file;
    std::string told;  // pack's words, after the file's place
  };
  const Case cases[] = {
      {"maps/COM1.log", "maps/COM1.log" + device},
      {"maps/con.txt", "maps/con.txt" + device},
      {"maps/nul", "maps/nul" + device},
      {"maps/a:b.dat", "maps/a:b.dat (a name with ':' or '\\')"},
      {"maps/a\\b.dat", "maps/a\\b.dat (a name with ':' or '\\')"},
      {"maps/ends with dot.", "maps/ends with dot. (a name ending in a dot or a blank)"},
      {"maps/ends with blank ", "maps/ends with blank  (a name ending in a dot or a blank)"},
      {"maps/new\nline",
       "maps/new\\x0aline (a name with a control character, such as a tab or a line break)"},
      {"maps/tab\there",
       "maps/tab\\x09here (a name with a control character, such as a tab or a line break)"},
  };
  const auto objects = [&] {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(work / "site/objects"), {}));
  };
  release("1.4.0");
  const std::string published = read_text(work / "site/latest.json");
  const auto folders = release_folders();
  const auto stored = objects();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    write_text(work / "bundle" / c.file, "a map");
    auto run = run_recipe("1.5.0");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err,
              "bundle/" + c.told +
                  " has a name players' launchers refuse, so nothing was packed: players who take releases "
                  "from the update server would fail to install this game. Rename it and pack again.\nNot "
                  "published: mend bundle/ and run release.sh again.\n");
    EXPECT_EQ(read_text(work / "site/latest.json"), published);
    EXPECT_EQ(release_folders(), folders);
    EXPECT_EQ(objects(), stored);
    fs::remove(work / "bundle" / c.file);
  }

  const std::vector<std::string> names = {"maps/the \"first\" map's name.dat", "maps/Ünïcödé карта 地图.dat",
                                          " leading blank/console.log"};
  for (const auto& name : names) write_text(work / "bundle" / name, name);
  release("1.5.0");
  take_by_objects("1.5.0");
  for (const auto& name : names) EXPECT_EQ(read_text(home / "versions/1.5.0" / name), name);
}

// A launcher that asks another live base than the one being published would take the release and
// never hear of a later one: the check refuses it, naming both bases, and nothing goes out.
TEST_F(ReleaseRecipe, ALauncherOfAnotherBaseIsRefusedNamingBoth) {
  build_with(LOADER_OTHER_BASE_PROGRAM);
  auto run = run_recipe("1.4.0");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("asks the live base https://live.h10.tset/, not " LOADER_LIVE_BASE
                         ", where this release is published.\nNot published: mend what the check above names "
                         "and run release.sh again.\n"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(work / "site/latest.json"));
  EXPECT_EQ(release_folders(), 0u);

  build_with(LOADER_RELEASE_PROGRAM);
  release("1.4.0");
  EXPECT_EQ(live_version(), "1.4.0");
}

// A run killed before it publishes leaves its release folder behind. Its game is not the one a
// mended bundle/ holds, so the next run under that version is refused, and the refusal names the
// folder to remove rather than asking for a new version.
TEST_F(ReleaseRecipe, AKilledRunsFolderIsNamedByTheNextRun) {
  release("1.4.0");
  write_text(work / "bundle/mods/tollen.jar", "the mod, half mended");
  const std::string check = read_text(work / "check-launcher.sh");
  write_text(work / "check-launcher.sh", "kill -KILL $PPID\n");  // the machine goes down there
  auto killed = run_recipe("1.5.0");
  EXPECT_NE(killed.exit_code, 0);
  ASSERT_EQ(release_folders(), 2u);
  write_text(work / "check-launcher.sh", check);
  const auto live = update::parse_live_release(read_text(work / "site/latest.json"));
  ASSERT_TRUE(live);
  std::string left;
  for (const auto& entry : fs::directory_iterator(work / "site/releases"))
    if (entry.path().filename() != live->build) left = "site/releases/" + entry.path().filename().string();

  write_text(work / "bundle/mods/tollen.jar", "the mod, mended");
  auto refused = run_recipe("1.5.0");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.ends_with("Not published: " + left +
                                    " is what a run killed before it published left behind (latest.json does "
                                    "not name it); remove it (rm -r " +
                                    left + ") and run release.sh again.\n"))
      << refused.err;
  fs::remove_all(work / left);
  release("1.5.0");
  EXPECT_EQ(live_version(), "1.5.0");
}

// Every stop says that nothing was published and what to mend (the notes, the key, the bundle,
// or the step that failed), and leaves no release folder behind.
TEST_F(ReleaseRecipe, EveryStopSaysNothingWasPublishedAndWhatToMend) {
  struct Case {
    const char* name;
    const char* change;  // shell lines the distributor ran before the recipe
    const char* last_line;
  };
  const Case cases[] = {
      {"notes without a note", "printf '\\n  \\n' >notes.txt",
       "Not published: mend notes.txt and run release.sh again."},
      {"no notes file", "rm notes.txt", "Not published: mend notes.txt and run release.sh again."},
      {"a key of 63 digits", "printf '%063d\\n' 7 >release.key",
       "Not published: mend release.key and run release.sh again."},
      {"no key file", "rm release.key", "Not published: mend release.key and run release.sh again."},
      {"a bundle without its client", "rm bundle/vantide-client",
       "Not published: mend bundle/ and run release.sh again."},
      {"both", "rm bundle/vantide-client && : >notes.txt",
       "Not published: mend bundle/ and notes.txt and run release.sh again."},
      {"a failed step", "mkdir -p site && : >site/objects",
       "Not published: the run stopped at the step above (exit status 1)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    fs::remove_all(work / "site");
    auto run = run_recipe("1.4.0", std::string(c.change) + "\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.ends_with(std::string(c.last_line) + "\n")) << run.err;
    EXPECT_FALSE(fs::exists(work / "site/latest.json"));
    EXPECT_EQ(release_folders(), 0u);
  }
}

// An object that no longer holds its file (cut short, one byte changed, gone) is found by the check
// with its path, as is a file list that is not the one the record names; the next release writes
// the object again, so players take every file by its object and never fall back to game.zip.
TEST_F(ReleaseRecipe, ADamagedObjectIsFoundAndWrittenAgain) {
  release("1.4.0");
  const std::string object =
      "site/objects/" + core::sha256_hex("vantide-client") + ".gz";  // a file the next release keeps
  const std::string sound = read_text(work / object);
  const auto latest = update::parse_live_release(read_text(work / "site/latest.json"));
  ASSERT_TRUE(latest && latest->files);
  const std::string list = "site/" + latest->files->path;
  const std::string refused_by_objects = "the Revovavoviv in site/" + latest->launcher.path +
                                         " refuses the game that the objects of " + list + " make: ";
  struct Case {
    const char* name;
    std::string damage;  // shell lines
    std::string told;
  };
  const Case cases[] = {
      {"cut short", "head -c 20 " + object + " >cut && mv cut " + object,
       object + " is damaged or missing: it must unpack to vantide-client as " + list + " names it\n"},
      {"one byte changed", "printf 'x' | dd of=" + object + " bs=1 seek=24 conv=notrunc status=none",
       object + " is damaged or missing: it must unpack to vantide-client as " + list + " names it\n"},
      {"gone", "rm " + object,
       object + " is damaged or missing: it must unpack to vantide-client as " + list + " names it\n"},
      // Whole, but of another file: only the launcher's own reader, which checks each file's
      // digest, can tell.
      {"another file's object", "printf 'another file' | gzip -9n >" + object,
       refused_by_objects + "A downloaded game file failed its checksum (vantide-client).\n"},
      {"another file list", "sed -i 's/\"schema\":1/\"schema\":2/' " + list,
       refused_by_objects + "The game file list checksum failed.\n"},
  };
  const std::string kept_list = read_text(work / list);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(bash(c.damage).exit_code, 0);
    auto checked = check();
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_EQ(checked.err, "check-launcher.sh: " + c.told);
    write_text(work / object, sound);
    write_text(work / list, kept_list);
  }

  ASSERT_EQ(bash("printf 'x' | dd of=" + object + " bs=1 seek=24 conv=notrunc status=none").exit_code, 0);
  write_text(work / "bundle/mods/tollen.jar", "the mod, mended");
  release("1.5.0");
  EXPECT_EQ(read_text(work / object), sound);
  take_by_objects("1.5.0");
  EXPECT_EQ(site.request_count(object.substr(4)), 1u);
}

// What the server serves is fetched back and compared with site/: an object the server damaged,
// or one it lost, is named before latest.json goes up.
TEST_F(ReleaseRecipe, TheServersCopyIsFetchedBackAndCompared) {
  release("1.4.0");
  const std::string before = read_text(work / "site/latest.json");
  release("1.4.0");
  publish();
  const std::string base = LOADER_LIVE_BASE;
  auto sound = check_server(base);
  EXPECT_EQ(sound.exit_code, 0) << sound.err;
  const auto latest = update::parse_live_release(read_text(work / "site/latest.json"));
  ASSERT_TRUE(latest);
  // The release's three files and the objects of its six files.
  EXPECT_EQ(sound.out, base + " serves the 9 files of release " + latest->build +
                           " as site/ holds them, and its latest.json.\n");

  // A latest.json another than site/'s, handed out by a cache (the server's own copy, asked past
  // it, is site/'s) or held by the server itself.
  const std::string now = read_text(work / "site/latest.json");
  for (const bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "a stale cache" : "a stale copy");
    site.handle("GET", "/latest.json", [now, before, cached](const loader::testing::RecordedRequest& r) {
      return loader::testing::CannedReply{200, {}, cached && !r.query.empty() ? now : before};
    });
    auto stale = check_server(base);
    EXPECT_EQ(stale.exit_code, 1);
    EXPECT_EQ(stale.err,
              "check-server.sh: " + base.substr(0, base.size() - 1) +
                  (cached ? "/latest.json is stale: the server holds site/latest.json, but a cache "
                            "between it and the players hands out another; have the cache ask the "
                            "server again (Cache-Control: no-cache) or clear it.\n"
                          : "/latest.json is not site/latest.json; copy it again.\n"));
  }
  // Before latest.json is copied, the files alone are compared.
  auto unpublished = check_server(base + " --unpublished");
  EXPECT_EQ(unpublished.exit_code, 0) << unpublished.err;
  EXPECT_EQ(unpublished.out,
            base + " serves the 9 files of release " + latest->build + " as site/ holds them.\n");

  const std::string damaged = "objects/" + core::sha256_hex("vantide-client") + ".gz";
  const std::string lost = "objects/" + core::sha256_hex("research-lock.json") + ".gz";
  site.serve("/" + damaged, "what a broken copy left");
  site.serve_status("/" + lost, 404);
  auto refused = check_server(base + " --unpublished");
  EXPECT_EQ(refused.exit_code, 1);
  const auto [first, second] = std::minmax(damaged, lost);
  EXPECT_EQ(refused.err, "check-server.sh: " + base +
                             " does not serve these as site/ holds them; copy them again:\n" + first + "\n" +
                             second + "\n");
}

// A file damaged in place on the server keeps its size and time, so a copy that compares only those
// leaves it as it is; the guide's copy after a failed check compares contents and mends it.
TEST_F(ReleaseRecipe, CopyingAgainMendsAFileDamagedInPlaceOnTheServer) {
  release("1.4.0");
  ASSERT_EQ(bash("mkdir srv && rsync -rtp site/ srv/").exit_code, 0);
  const std::string object = "objects/" + core::sha256_hex("vantide-client") + ".gz";
  const std::string sound = read_text(work / "site" / object);
  ASSERT_EQ(bash("printf 'x' | dd of=srv/" + object +
                 " bs=1 seek=24 conv=notrunc status=none && touch -r site/" + object + " srv/" + object)
                .exit_code,
            0);
  ASSERT_NE(read_text(work / "srv" / object), sound);
  ASSERT_EQ(bash("rsync -rtp site/ srv/").exit_code, 0);
  ASSERT_NE(read_text(work / "srv" / object), sound) << "a copy by size and time mended it";

  // The guide's lines with the server's folder here and the check passed as the server's answer.
  std::string copy = example("copy again");
  for (const std::string host = "live.example.org:/srv/live/"; copy.find(host) != std::string::npos;)
    copy.replace(copy.find(host), host.size(), "srv/");
  write_text(work / "check-server.sh", "exit 0\n");
  auto copied = bash(copy);
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  EXPECT_EQ(read_text(work / "srv" / object), sound);
  EXPECT_EQ(read_text(work / "srv/latest.json"), read_text(work / "site/latest.json"));
}

// Two runs at once would write the same latest.json.new, and one could publish a record naming a
// folder the other removed: a run started while another is under way stops before it changes
// anything, and the one under way publishes a record whose folder is there.
TEST_F(ReleaseRecipe, ASecondRunStopsWhileOneIsPublishing) {
  release("1.4.0");
  // The first run's pack waits until the test lets it go, and each pack says it started.
  write_text(own_build,
             "#!/bin/sh\nif [ \"$1\" = pack ]; then touch \"packing.$$\"; while [ ! -e go ]; do sleep 0.05; "
             "done; fi\nexec '" LOADER_RELEASE_PROGRAM "' \"$@\"\n");
  fs::permissions(own_build, fs::perms(0755));
  auto packing = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(work.path()))
      n += e.path().filename().string().starts_with("packing.");
    return n;
  };
  write_text(work / "bundle/mods/tollen.jar", "the mod, faster farms");
  loader::testing::RunResult first;
  std::thread first_run([&] { first = run_recipe("1.5.0"); });
  while (packing() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::atomic<bool> second_done = false;
  loader::testing::RunResult second;
  std::thread second_run([&] {
    second = run_recipe("1.6.0");
    second_done = true;
  });
  // The second run stops, or (were it let through) waits in its own pack.
  while (!second_done && packing() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_text(work / "go", "");
  first_run.join();
  second_run.join();
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(
      second.err,
      "Not published: another run of release.sh is publishing from site/ now; run it again once that one "
      "has ended.\n");
  EXPECT_EQ(live_version(), "1.5.0");
  const auto latest = update::parse_live_release(read_text(work / "site/latest.json"));
  ASSERT_TRUE(latest);
  EXPECT_TRUE(fs::is_regular_file(work / "site" / latest->game.path));
  EXPECT_EQ(release_folders(), 2u);
}

// site/ serves one base: a release for another is refused before anything goes out, by the
// recipe (site/base records the base) and by the server check (the launcher asks another base
// than the one checked), unless the move's steps moved the record.
TEST_F(ReleaseRecipe, AReleaseForAnotherBaseIsRefusedUnlessSiteMoved) {
  const std::string live = LOADER_LIVE_BASE, other = "https://live.h10.tset/";
  release("1.4.0");
  EXPECT_EQ(read_text(work / "site/base"), live + "\n");
  const std::string published = read_text(work / "site/latest.json");
  build_with(LOADER_OTHER_BASE_PROGRAM);
  auto refused = run_recipe("1.4.0", "", other);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "Not published: site/ serves the live base " + live + " (site/base), not " + other +
                             "; move it only as \"Moving to a new live base\" says.\n");
  EXPECT_EQ(read_text(work / "site/latest.json"), published);
  EXPECT_EQ(release_folders(), 1u);

  // A copy of site/ from before a move, put on the new base: its launcher asks the old one.
  publish();
  const auto latest = update::parse_live_release(published);
  ASSERT_TRUE(latest);
  auto elsewhere = check_server(other);
  EXPECT_EQ(elsewhere.exit_code, 1);
  EXPECT_EQ(elsewhere.err, "check-server.sh: the Revovavoviv of release " + latest->build +
                               " asks the live base " + live + ", not " + other +
                               ": serve there only a release built for it (see \"Moving "
                               "to a new live base\").\n");

  // The move's second step: the record moves, and the launcher of the new base goes out on the
  // old base as well.
  auto moved =
      run_recipe("1.4.0", "cat site/base >>site/moved-from && echo " + other + " >site/base\n", other);
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  publish();
  auto old_base = check_server(live);
  EXPECT_EQ(old_base.exit_code, 0) << old_base.err;
  build_with(LOADER_RELEASE_PROGRAM);
  refused = run_recipe("1.4.0");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "Not published: site/ serves the live base " + other + " (site/base), not " + live +
                             "; move it only as \"Moving to a new live base\" says.\n");
}

// Moving the live base: the old base's last release names the launcher built for the new one. A
// player who runs only live-sync against the old base is told so, with where that launcher is;
// once it is in place, they hear nothing more.
TEST_F(ReleaseRecipe, AMovedBaseTellsACommandLinePlayerWhereTheNewLauncherIs) {
  release("1.4.0");
  publish();
  const fs::path player = work / "player/revovavoviv-loader";
  fs::create_directories(player.parent_path());
  fs::copy_file(work / "Revovavoviv", player);
  loader::testing::ScopedEnv player_home("REVOVAVOVIV_HOME", home.c_str());
  options.running_program = player;
  auto live_sync = [&] {
    ::testing::internal::CaptureStdout();
    const std::vector<std::string> args = {"--no-resources"};
    auto result = cli::live_sync_with(args, options);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result) << result.error();
    return out;
  };
  EXPECT_TRUE(live_sync().ends_with("100% Ready to play\n"));

  // The move's second step: the launcher built for the new base goes out on the old one, with
  // the live version and bundle/.
  build_with(LOADER_RELEASE_PROGRAM, "https://new.example.org/");
  release("1.4.0");
  publish();
  const auto latest = update::parse_live_release(read_text(work / "site/latest.json"));
  ASSERT_TRUE(latest);
  const std::string told = live_sync();
  EXPECT_TRUE(told.ends_with(
      "100% Ready to play\nThe update server offers a newer launcher, which live-sync does "
      "not install: open the window once and it replaces this one itself, or unpack "
      "Revovavoviv from " +
      site.base_url() + "/" + latest->launcher.path + " and put it in place of " + player.string() + ".\n"))
      << told;
  // That road leads to the launcher built for the new base.
  auto unpacked = bash("unzip -p site/" + latest->launcher.path + " Revovavoviv");
  EXPECT_NE(unpacked.out.find("# built for https://new.example.org/\n"), std::string::npos) << unpacked.out;
  write_text(player, unpacked.out);
  EXPECT_TRUE(live_sync().ends_with("100% Ready to play\n"));
}

// Whatever the distributor's umask, and whatever an earlier run left, everything in site/ is
// readable by a web server running as another user: files 0644, folders 0755.
TEST_F(ReleaseRecipe, SiteIsReadableByAnyUserWhateverTheUmask) {
  auto unreadable = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(work / "site")) {
      const auto mode = static_cast<unsigned>(entry.symlink_status().permissions());
      if (mode != (entry.is_directory() ? 0755u : 0644u))
        found.push_back(fmt::format("{} {:o}", entry.path().lexically_relative(work.path()).string(), mode));
    }
    return found;
  };
  release("1.4.0", "umask 077\n");
  EXPECT_EQ(unreadable(), std::vector<std::string>{});

  // What a run under 077 used to leave: objects, release folders and records for the owner only.
  // The next run, under 022, opens them all, the objects it finds already there included.
  for (const auto& entry : fs::recursive_directory_iterator(work / "site"))
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0700) : fs::perms(0600));
  fs::permissions(work / "site", fs::perms(0700));
  write_text(work / "bundle/mods/tollen.jar", "the mod, mended");
  release("1.5.0", "umask 022\n");
  EXPECT_EQ(unreadable(), std::vector<std::string>{});
  publish();
  auto synced = sync(false);
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(store::read_pointers(home).current, "1.5.0");
}

// A version older than the live one is refused unless the distributor says it is a rollback,
// and another game under a version a release already holds is refused always; the same game
// again (a mend of the launcher alone) goes out. Versions order as the distributor means them:
// 1.10.0 after 1.9.0, a pre-release before its release.
TEST_F(ReleaseRecipe, RefusesAnOlderVersionAndAnotherGameOfAHeldOne) {
  struct Step {
    const char* version;
    const char* mod;  // what the bundle's mods/tollen.jar holds
    bool rollback;
    const char* refusal;  // empty: published
  };
  const Step steps[] = {
      {"1.4.0", "A", false, ""},
      {"1.4.0", "B", false, "holds another game of version 1.4.0; give this release a new version."},
      {"1.4.0", "A", false, ""},
      {"1.3.9", "C", false,
       "Not published: 1.3.9 is older than 1.4.0, the live version; give this release a newer version."},
      {"1.4.0-beta.1", "C", false, "is older than 1.4.0"},
      {"1.9.0-beta.1", "D", false, ""},
      {"1.9.0", "E", false, ""},
      {"1.10.0", "F", false, ""},
      {"1.9.0", "E", false, "is older than 1.10.0"},
      {"1.9.0", "G", true, "holds another game of version 1.9.0"},
      {"1.4.0", "A", true, ""},
      {"1.3.9", "C", true, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(
        fmt::format("{} with mod {}{}", step.version, step.mod, step.rollback ? " as a rollback" : ""));
    write_text(work / "bundle/mods/tollen.jar", step.mod);
    const std::string rollback = step.rollback ? "rollback=yes\n" : "";
    const auto folders = release_folders();
    if (*step.refusal == '\0') {
      release(step.version, rollback);
      EXPECT_EQ(live_version(), step.version);
      EXPECT_EQ(release_folders(), folders + 1);
      continue;
    }
    const std::string before = read_text(work / "site/latest.json");
    auto run = run_recipe(step.version, rollback);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(step.refusal), std::string::npos) << run.err;
    EXPECT_EQ(read_text(work / "site/latest.json"), before);
    EXPECT_EQ(release_folders(), folders);
  }
}

TEST(ServiceExamples, AppearanceIsFetchedWithItsSwitches) {
  loader::testing::LoopbackServer live;
  live.serve("/appearance.json", example("appearance.json"), "application/json");
  auto appearance = fetch_appearance(net::new_download_client(), live.base_url(), {});
  ASSERT_TRUE(appearance);
  EXPECT_EQ(*appearance, (Appearance{1, true, true, false}));
}

TEST(ServiceExamples, TheUpdateListOffersAReleasePerChannel) {
  loader::testing::LoopbackServer server;
  server.serve("/list.json", example("update list"), "application/json");
  auto client = net::new_download_client();
  auto stable =
      update::read_update_list(client, server.url("/list.json"), store::Channel::Stable, std::nullopt);
  ASSERT_TRUE(stable) << stable.error();
  ASSERT_EQ(stable->kind, update::ReleaseChoice::Kind::Install);
  EXPECT_EQ(stable->release->version, "1.4.0");
  EXPECT_EQ(stable->release->notes, std::vector<std::string>{"A new spawn on the realm."});
  auto preview = update::read_update_list(client, server.url("/list.json"), store::Channel::Preview, "1.4.0");
  ASSERT_TRUE(preview) << preview.error();
  ASSERT_EQ(preview->kind, update::ReleaseChoice::Kind::Install);
  EXPECT_EQ(preview->release->version, "1.5.0-beta.1");
  auto current = update::read_update_list(client, server.url("/list.json"), store::Channel::Stable, "1.4.0");
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ(current->kind, update::ReleaseChoice::Kind::UpToDate);
}

TEST(ServiceExamples, AccountRepliesMoveTheDialogAsDescribed) {
  using Mode = AccountPanelMode;
  struct Case {
    const char* name;
    Mode before;
    Mode after;
    std::optional<std::string> account;
    std::optional<std::string> discord;
    std::string message;
    std::string token;
    bool link_pending;
  };
  const std::string signed_in_token = "s3ss10n-0f-ada";
  const Case cases[] = {
      {"account signed in", Mode::SignInForm, Mode::SignedInView, "ada", "ada.tollen", "", signed_in_token,
       false},
      {"account verify email", Mode::CreateAccountForm, Mode::VerifyEmailForm, std::nullopt, std::nullopt, "",
       "s3ss10n-pending", false},
      {"account failure", Mode::CreateAccountForm, Mode::CreateAccountForm, std::nullopt, std::nullopt,
       "That e-mail address is already in use. Choose a longer password.", "", false},
      {"account signed out", Mode::SignedInView, Mode::SignInForm, std::nullopt, std::nullopt, "", "", false},
      {"account discord authorize", Mode::SignedInView, Mode::SignedInView, "ada", std::nullopt, "",
       signed_in_token, true},
      {"account discord linked", Mode::SignedInView, Mode::SignedInView, "ada", "ada.tollen",
       "Discord linked.", signed_in_token, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountPanelState state;
    state.mode = c.before;
    if (c.before == Mode::SignedInView) {
      state.launcher_account_name = "ada";
      state.session_token = signed_in_token;
    }
    platform::MemoryCredentialStore credentials;
    testing::FakeDesktop desktop;
    auto reply = nlohmann::json::parse(example(c.name), nullptr, false);
    ASSERT_FALSE(reply.is_discarded());
    AccountForm form;
    apply_account_reply_value(state, form, std::move(reply), credentials, desktop);
    EXPECT_EQ(state.mode, c.after);
    EXPECT_EQ(state.launcher_account_name, c.account);
    EXPECT_EQ(state.discord_name, c.discord);
    EXPECT_EQ(state.account_message, c.message);
    EXPECT_EQ(state.session_token, c.token);
    EXPECT_EQ(state.discord_link_pending, c.link_pending);
    EXPECT_EQ(desktop.opened.size(), c.link_pending ? 1u : 0u);
  }
}

TEST(ServiceExamples, TheSignInRequestBodyIsAsShown) {
  const std::string name = "ada", none;
  std::string password = "correct horse";
  auto call = pages::primary_request(AccountPanelMode::SignInForm, {name, none, none, password});
  EXPECT_EQ(call.path, "login");
  ASSERT_TRUE(call.body);
  EXPECT_EQ(call.body->dump() + "\n", example("account sign-in request"));
}

TEST(ServiceExamples, TheRealmPingIsAsShown) {
  auto request = game::status_request(game::ServerAddress{"realm.example.org", 47734});
  std::string hex = example("ping request");
  std::erase_if(hex, [](char c) { return c == ' ' || c == '\n'; });
  EXPECT_EQ(core::hex_encode(std::string_view(reinterpret_cast<const char*>(request.data()), request.size())),
            hex);

  loader::testing::PingServer realm(loader::testing::answer_with(example("ping status")));
  auto ping = game::ping_server(realm.address(), {});
  ASSERT_TRUE(ping) << ping.error();
  EXPECT_EQ(ping->online, 17u);
  EXPECT_EQ(ping->max, 200u);
  EXPECT_EQ(ping->description, "Tollen realm");
}

}  // namespace
}  // namespace loader::app
