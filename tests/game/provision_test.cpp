// Provisioning the vanilla files and the Java runtime from a loopback fake of Mojang's hosts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "game/fake_mojang.hpp"
#include "game/fixtures.hpp"
#include "game/prepare.hpp"
#include "game/provision.hpp"
#include "game/resource_download.hpp"
#include "net/download.hpp"
#include "support/temp_dir.hpp"

namespace loader {
namespace {

namespace fs = std::filesystem;
using testing::FakeMojang;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// Fixture shared by the provisioning tests. Each test gets its own temp dir and fake server, so
// the request counts a test reads start from that test alone.
class Provision : public ::testing::Test {
 protected:
  TempDir tmp;
  FakeMojang mojang;
  fs::path home() const { return tmp / "home"; }
  // Every progress text run() reports, kept in order, so a test can check the first and last stage
  // the user sees.
  std::vector<std::string> texts;
  // Provisions into home() from the fake, using the options the fake hands out, and records each
  // progress text while dropping its fraction.
  std::expected<game::ProvisionedResources, std::string> run() {
    return game::provision_resources(
        home(), [this](std::string_view text, float) { texts.emplace_back(text); }, mojang.options());
  }
  // Counts downloads of listed files, as opposed to metadata documents, over every request the
  // fake has seen so far.
  std::size_t file_requests() const {
    std::size_t n = 0;
    for (const auto& r : mojang.server.requests())
      if (r.path.starts_with("/files/") || r.path.size() == 44) ++n;
    return n;
  }
};

// End to end: provisions into an empty home, checks where each file landed and what it holds
// against what the fake serves, and then hands the result to prepare_game to show that the layout
// is usable.
TEST_F(Provision, LaysOutTheInputsAndARuntimeThePreparerCanRun) {
  auto got = run();
  ASSERT_TRUE(got) << got.error();
  const fs::path inputs = home() / "inputs";
  EXPECT_EQ(got->game_files, inputs / "minecraft");
  EXPECT_EQ(got->java_home, inputs / "runtime/java-runtime-test");
  EXPECT_EQ(read_text(inputs / "minecraft/versions/26.3/26.3.jar"), "client jar");
  EXPECT_EQ(read_text(inputs / "server-jars/26.3.jar"), "server jar");
  EXPECT_EQ(read_text(inputs / "minecraft/libraries/org/a/a.jar"), "library a");
  EXPECT_EQ(read_text(inputs / "minecraft/versions/26.3/26.3.json"), mojang.record.dump(2));
  EXPECT_TRUE(fs::is_regular_file(inputs / "minecraft/assets/indexes/5.json"));
  EXPECT_TRUE(fs::is_regular_file(inputs / "runtime-manifest.json"));
  const std::string sound = core::sha1_hex("sound bytes");
  EXPECT_EQ(read_text(inputs / "minecraft/assets/objects" / sound.substr(0, 2) / sound), "sound bytes");
  // An asset object's server path has the same shape as its folder under assets/objects: the
  // digest's first two hex digits, then the whole digest.
  std::string sound_path = "/";
  sound_path.append(sound, 0, 2);
  sound_path += '/';
  sound_path += sound;
  EXPECT_EQ(mojang.server.request_count(sound_path), 1u);  // two names, one file
  EXPECT_EQ(read_text(got->java_home / "lib/libjvm.so"), "jvm");
  // symlink_status is used so that even a dangling link at lib/link.so would count as present. The
  // test expects nothing at all there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(got->java_home / "lib/link.so")));
  // bin/java must come out executable while libjvm.so must not, so the executable bit is set per
  // file rather than on every file.
  EXPECT_EQ(::access((got->java_home / "bin/java").c_str(), X_OK), 0);
  EXPECT_NE(::access((got->java_home / "lib/libjvm.so").c_str(), X_OK), 0);
  EXPECT_EQ(texts.front(), "Getting the game resource list");
  // The last progress text counts 8 of 8, the total number of files a first run downloads from
  // this fake.
  EXPECT_EQ(texts.back(), "Downloading game resources — 8/8 files");

  // The provisioned folders are what the preparer runs on, and it finds Java through JAVA_HOME.
  ScopedEnv mark("JAVA_MARK", (tmp / "java-mark").c_str());
  // The preparer stub runs "$JAVA_HOME/bin/java" and exits with 5 if that fails. The check below
  // expects the provisioned java to have written "java-ran" to the file JAVA_MARK names.
  testing::write_preparer(tmp / "bundle", "\"$JAVA_HOME/bin/java\" || exit 5\n");
  auto prepared = game::prepare_game(home(), tmp / "bundle", got->game_files, got->java_home,
                                     core::ignore_progress(), {}, {});
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(read_text(tmp / "java-mark"), "java-ran\n");
}

// The record on disk is overwritten with "stale" before the second run. The test expects no listed
// file to be downloaded again, the version manifest, the record and the runtime catalogue to be
// fetched once more each (count 2), and the asset index not to be fetched again (count 1).
TEST_F(Provision, ASecondRunOnlyFetchesTheThreeDocuments) {
  ASSERT_TRUE(run());
  const std::size_t files_before = file_requests();
  const fs::path record = home() / "inputs/minecraft/versions/26.3/26.3.json";
  write_text(record, "stale");
  texts.clear();
  auto again = run();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(file_requests(), files_before);
  EXPECT_EQ(mojang.server.request_count(std::string(game::VERSION_MANIFEST_PATH)), 2u);
  EXPECT_EQ(mojang.server.request_count("/records/26.3.json"), 2u);
  EXPECT_EQ(mojang.server.request_count(std::string(game::RUNTIME_CATALOGUE_PATH)), 2u);
  EXPECT_EQ(mojang.server.request_count("/indexes/5.json"), 1u);
  // The stale record is replaced by the served one, so the record is taken from the network on
  // each run and not from disk.
  EXPECT_EQ(read_text(record), mojang.record.dump(2));
}

// Each metadata document is taken up to its bound and no further: exactly at its bound it is
// fetched; one byte over, it is refused, and a document listed with its size (the asset index,
// the runtime file list) in words that name the bound, before a byte of it is asked for. The
// bounds themselves are the ones docs/services.md states.
TEST_F(Provision, EachDocumentIsTakenUpToItsBoundAndNoFurther) {
  // A default-constructed MetadataBounds carries the stated limits; n << 20 is n MiB, so these are
  // 8, 4, 16, 8 and 16 MiB.
  const game::MetadataBounds stated;
  EXPECT_EQ(stated.version_index, 8u << 20);
  EXPECT_EQ(stated.version_record, 4u << 20);
  EXPECT_EQ(stated.asset_index, 16u << 20);
  EXPECT_EQ(stated.runtime_catalogue, 8u << 20);
  EXPECT_EQ(stated.runtime_file_list, 16u << 20);

  // The case names its bound as a pointer to member, so one loop can lower each MetadataBounds
  // field in turn and leave the others at their defaults.
  struct Case {
    std::uint64_t game::MetadataBounds::*bound;
    std::string served;  // the document as the fake serves it
    std::string path;
    const char* listed_as;  // the refusal's name for a document listed with its size; none: cut off
  };
  const Case cases[] = {
      {&game::MetadataBounds::version_index, mojang.manifest.dump(), std::string(game::VERSION_MANIFEST_PATH),
       nullptr},
      {&game::MetadataBounds::version_record, mojang.record.dump(2), "/records/26.3.json", nullptr},
      {&game::MetadataBounds::asset_index, mojang.index.dump(), "/indexes/5.json", "The game resource index"},
      {&game::MetadataBounds::runtime_catalogue, mojang.catalogue.dump(),
       std::string(game::RUNTIME_CATALOGUE_PATH), nullptr},
      {&game::MetadataBounds::runtime_file_list, mojang.runtime.dump(), "/runtime/manifest.json",
       "The preparation runtime's file list"},
  };
  for (const Case& c : cases) {
    // over 0 sets the bound to exactly the served size. Over 1 sets it one byte below, which makes
    // the document one byte too large.
    for (const std::uint64_t over : {0u, 1u}) {
      SCOPED_TRACE(c.path + (over != 0 ? ", one byte over its bound" : ", at its bound"));
      // Each attempt starts from an empty home, so nothing kept from an earlier pass lets the
      // document be skipped.
      fs::remove_all(home());
      game::ProvisionOptions options = mojang.options();
      options.bounds.*c.bound = c.served.size() - over;
      // The fake server is shared by every pass, so the counts are taken before the call and the
      // checks compare against them.
      const std::size_t asked = mojang.server.request_count(c.path), files = file_requests();
      auto got = game::provision_resources(home(), core::ignore_progress(), options);
      if (over == 0) {
        EXPECT_TRUE(got) << got.error();
        EXPECT_EQ(mojang.server.request_count(c.path), asked + 1);
        continue;
      }
      ASSERT_FALSE(got);
      // A document with no listed size can only be stopped while it is being read, and the refusal
      // is the net layer's TEXT_TOO_LARGE text.
      if (c.listed_as == nullptr) {
        EXPECT_EQ(got.error(), net::TEXT_TOO_LARGE);
        continue;
      }
      // A document listed with its size is refused from the listing alone. The message names the
      // listed size and a bound one byte smaller, and the unchanged request counts show that
      // neither the document nor any file was asked for.
      EXPECT_EQ(got.error(),
                fmt::format("{} is larger than the launcher takes ({} listed, at most {}).", c.listed_as,
                            core::size_text(c.served.size()), core::size_text(c.served.size() - 1)));
      EXPECT_EQ(mojang.server.request_count(c.path), asked);
      EXPECT_EQ(file_requests(), files);
    }
  }
}

// A library path with a "." at its end names the file before it, as a path reading takes it.
TEST_F(Provision, ALibraryPathEndingInADotNamesTheFileBeforeIt) {
  // The path "org/a/a.jar/." is expected to land at org/a/a.jar, because a trailing "." component
  // names its parent.
  mojang.record["libraries"][0]["downloads"]["artifact"]["path"] = "org/a/a.jar/.";
  mojang.publish();
  auto got = run();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read_text(home() / "inputs/minecraft/libraries/org/a/a.jar"), "library a");
}

TEST_F(Provision, HostileMetadataIsRefusedAndNothingEscapesTheInputs) {
  struct Case {
    std::string name;
    std::function<void(FakeMojang&)> change;
    std::string error;
  };
  const std::string unsafe(game::UNSAFE_PATH);
  const std::vector<Case> cases = {
      {"versions not an array",
       [](FakeMojang& m) { m.server.serve(std::string(game::VERSION_MANIFEST_PATH), R"({"versions":{}})"); },
       "Invalid game version index."},
      {"no 26.3",
       [](FakeMojang& m) {
         m.server.serve(std::string(game::VERSION_MANIFEST_PATH), R"({"versions":[{"id":"1"}]})");
       },
       "The required game version is unavailable."},
      {"manifest not json",
       [](FakeMojang& m) { m.server.serve(std::string(game::VERSION_MANIFEST_PATH), "{\n x"); }, ""},
      {"record digest in upper case",
       [](FakeMojang& m) {
         // The manifest is copied so that only the served text changes. The same digest in upper
         // case is expected to fail the checksum, so the comparison is case-sensitive.
         auto manifest = m.manifest;
         std::string sha = manifest["versions"][2]["sha1"];
         for (char& c : sha) c = static_cast<char>(std::toupper(c));
         manifest["versions"][2]["sha1"] = sha;
         m.server.serve(std::string(game::VERSION_MANIFEST_PATH), manifest.dump());
       },
       "The game metadata checksum failed."},
      {"library path climbs",
       [](FakeMojang& m) {
         m.record["libraries"][0]["downloads"]["artifact"]["path"] = "../../../escape.jar";
         // Cases that edit the fake's record, index or runtime call publish() afterwards. The
         // other cases serve replacement text directly.
         m.publish();
       },
       unsafe},
      {"library path with a backslash",
       [](FakeMojang& m) {
         m.record["libraries"][0]["downloads"]["artifact"]["path"] = "org\\a.jar";
         m.publish();
       },
       unsafe},
      {"asset index id climbs",
       [](FakeMojang& m) {
         m.record["assetIndex"]["id"] = "../../../escape";
         m.publish();
       },
       unsafe},
      {"asset index id of two components",
       [](FakeMojang& m) {
         m.record["assetIndex"]["id"] = "a/b";
         m.publish();
       },
       unsafe},
      {"objects not an object",
       [](FakeMojang& m) {
         m.index["objects"] = nlohmann::json::array();
         m.publish();
       },
       "The game resource index is invalid."},
      {"asset hash not hex",
       [](FakeMojang& m) {
         m.index["objects"]["icon.png"]["hash"] = "../../../../../../tmp/x";
         m.publish();
       },
       "Invalid game asset hash."},
      {"asset without a size",
       [](FakeMojang& m) {
         m.index["objects"]["icon.png"].erase("size");
         m.publish();
       },
       "Missing runtime file size."},
      {"component climbs",
       [](FakeMojang& m) {
         m.record["javaVersion"]["component"] = "../../x";
         m.publish();
       },
       unsafe},
      {"catalogue lacks the component",
       [](FakeMojang& m) {
         m.record["javaVersion"]["component"] = "other";
         m.publish();
       },
       "The runtime metadata is missing sha1."},
      {"runtime files not an object",
       [](FakeMojang& m) {
         m.runtime["files"] = 1;
         m.publish();
       },
       "The preparation runtime is unavailable."},
      {"runtime file path climbs",
       [](FakeMojang& m) {
         // The release entry is copied under a climbing name, so the entry is well formed and only
         // its path is hostile.
         m.runtime["files"]["../../../escape"] = m.runtime["files"]["release"];
         m.publish();
       },
       unsafe},
      {"runtime file over HTTP",
       [](FakeMojang& m) {
         // An entry otherwise unchanged but pointing at a plain-HTTP URL must be refused by scheme
         // alone.
         m.runtime["files"]["release"]["downloads"]["raw"]["url"] = "http://127.0.0.1:1/release";
         m.publish();
       },
       "Runtime downloads must use HTTPS."},
      {"no java program",
       [](FakeMojang& m) {
         m.runtime["files"].erase("bin/java");
         m.publish();
       },
       "The managed preparation runtime is incomplete."},
      {"a file whose digest is wrong", [](FakeMojang& m) { m.server.serve("/files/lib-a.jar", "library b"); },
       "a.jar: A runtime download failed its checksum: a.jar"},
      {"a file larger than listed",
       [](FakeMojang& m) { m.server.serve("/files/lib-a.jar", "library a and more"); },
       "a.jar: " + std::string(net::DOWNLOAD_TOO_LARGE)},
      {"a manifest that never ends",
       [](FakeMojang& m) { m.server.serve_endless(std::string(game::VERSION_MANIFEST_PATH)); },
       std::string(net::TEXT_TOO_LARGE)},
  };
  // A fresh temp dir and fake per case keep one case's change from reaching the next.
  for (const auto& c : cases) {
    TempDir fresh;
    FakeMojang m;
    c.change(m);
    auto got = game::provision_resources(fresh / "home", core::ignore_progress(), m.options());
    ASSERT_FALSE(got) << c.name;
    if (c.error.empty()) {
      EXPECT_NE(got.error().find("line 2 column"), std::string::npos) << got.error();
    } else {
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
    // None of the names the hostile paths end in may appear at the temp dir's root.
    EXPECT_FALSE(fs::exists(fresh / "escape.jar") || fs::exists(fresh / "escape") ||
                 fs::exists(fresh / "x") || fs::exists(fresh / "escape.json"))
        << c.name;
  }
}

// A damaged library fails the run. The client jar already written stays, and the library is not
// left at its place. Once the library is served correctly, a second run does not ask for the
// client jar again.
TEST_F(Provision, FilesCompletedBeforeAFailureStay) {
  mojang.server.serve("/files/lib-a.jar", "damaged!!");
  ASSERT_FALSE(run());
  EXPECT_EQ(read_text(home() / "inputs/minecraft/versions/26.3/26.3.jar"), "client jar");
  EXPECT_FALSE(fs::exists(home() / "inputs/minecraft/libraries/org/a/a.jar"));
  mojang.server.serve("/files/lib-a.jar", "library a");
  const std::size_t before = mojang.server.request_count("/files/client.jar");
  ASSERT_TRUE(run());
  EXPECT_EQ(mojang.server.request_count("/files/client.jar"), before);
}

}  // namespace
}  // namespace loader
