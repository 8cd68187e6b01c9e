#include "store/pack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "store/install.hpp"
#include "store/versions.hpp"
#include "support/bundle_builder.hpp"
#include "support/killed_at.hpp"

namespace loader::store {
namespace {

namespace fs = std::filesystem;
using Kind = BundleError::Kind;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::expected<PackReport, std::string> pack(std::vector<std::string> args) {
  return pack_bundle(args);
}

TEST(Pack, ArgumentRules) {
  TempDir dir;
  write_text(dir / "a.bin", "a");
  const std::string d = dir.path().string();
  EXPECT_EQ(pack({}).error(), "pack needs a bundle folder");
  EXPECT_EQ(pack({d}).error(), "pack needs --version");
  EXPECT_EQ(pack({d, "--version"}).error(), "pack needs --version");
  // DIR is the first word whatever it looks like, and an option's value is the next word.
  EXPECT_EQ(pack({"--version", "1"}).error(),
            "Could not open the bundle folder --version (No such file or directory).");
  EXPECT_EQ(pack({d, "--notes", dir.path() / "absent", "--version", "1"}).error(),
            "Could not read the notes: No such file or directory");
  EXPECT_EQ(pack({d, "--sign-key", dir.path() / "absent", "--version", "1"}).error(),
            "Could not read the key: No such file or directory");
  EXPECT_EQ(pack({d, "--version", "1\xFF"}).error(), "The version and commit must be UTF-8 text.");
  EXPECT_EQ(pack({d, "--version", "1", "--commit", "\xC3"}).error(),
            "The version and commit must be UTF-8 text.");
  EXPECT_FALSE(fs::exists(dir / "manifest.json"));

  auto packed = pack({d, "--version", "--commit", "x"});
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_EQ(packed->version, "--commit");
  EXPECT_EQ(parse_manifest(read_text(dir / "manifest.json"))->engine_commit, "x");
  ASSERT_TRUE(pack({d, "--version", "1", "--commit"}));
  EXPECT_EQ(parse_manifest(read_text(dir / "manifest.json"))->engine_commit, "");

  write_text(dir / "manifest.sig", "old");
  packed = pack({d, "--version", "2", "--commit", "abc", "--sign-key"});
  ASSERT_TRUE(packed);
  EXPECT_FALSE(packed->is_signed);
  EXPECT_FALSE(fs::exists(dir / "manifest.sig"));
  EXPECT_EQ(parse_manifest(read_text(dir / "manifest.json"))->engine_commit, "abc");
  EXPECT_EQ(
      pack({(dir / "absent").string(), "--version", "1"}).error(),
      "Could not open the bundle folder " + (dir / "absent").string() + " (No such file or directory).");
}

TEST(Pack, ManifestLayoutListingAndTotals) {
  TempDir dir;
  write_text(dir / "b.txt", "bb");
  write_text(dir / "A.txt", "a");
  write_text(dir / "a/z.txt", "\xC3\xA9");
  write_text(dir / "manifest.sig", "stale");
  write_text(dir / "data/manifest.json", "{}");
  fs::create_directories(dir / "empty");
  write_text(dir / "notes.txt",
             "\xEF\xBB\xBF\xEF\xBB\xBF  First \"note\"\r\n\r\n\t\n   second\xE2\x80\x83\nlast");
  auto packed = pack({dir.path().string(), "--version", "1.0", "--notes", (dir / "notes.txt").string()});
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_EQ(packed->files, 5u);
  const std::string notes = read_text(dir / "notes.txt");
  EXPECT_EQ(packed->bytes, 2u + 1u + 2u + 2u + notes.size());
  EXPECT_FALSE(fs::exists(dir / "manifest.sig"));

  const std::string expected =
      "{\n"
      "  \"version\": \"1.0\",\n"
      "  \"game\": \"26.3\",\n"
      "  \"min_loader\": \"0.1.0\",\n"
      "  \"engine_commit\": \"\",\n"
      "  \"notes\": [\n"
      "    \"First \\\"note\\\"\",\n"
      "    \"second\",\n"
      "    \"last\"\n"
      "  ],\n"
      "  \"files\": [\n"
      "    {\n      \"path\": \"A.txt\",\n      \"sha256\": \"" +
      core::sha256_hex("a") +
      "\",\n      \"size\": 1\n    },\n"
      "    {\n      \"path\": \"a/z.txt\",\n      \"sha256\": \"" +
      core::sha256_hex("\xC3\xA9") +
      "\",\n      \"size\": 2\n    },\n"
      "    {\n      \"path\": \"b.txt\",\n      \"sha256\": \"" +
      core::sha256_hex("bb") +
      "\",\n      \"size\": 2\n    },\n"
      "    {\n      \"path\": \"data/manifest.json\",\n      \"sha256\": \"" +
      core::sha256_hex("{}") +
      "\",\n      \"size\": 2\n    },\n"
      "    {\n      \"path\": \"notes.txt\",\n      \"sha256\": \"" +
      core::sha256_hex(notes) + "\",\n      \"size\": " + std::to_string(notes.size()) +
      "\n    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(read_text(dir / "manifest.json"), expected);
  auto m = parse_manifest(read_text(dir / "manifest.json"));
  ASSERT_TRUE(m);

  // Packing again after a change lists the same files.
  write_text(dir / "b.txt", "changed");
  ASSERT_TRUE(pack({dir.path().string(), "--version", "1.0"}));
  auto again = parse_manifest(read_text(dir / "manifest.json"));
  ASSERT_TRUE(again);
  ASSERT_EQ(again->files.size(), m->files.size());
  for (std::size_t i = 0; i < m->files.size(); ++i) EXPECT_EQ(again->files[i].path, m->files[i].path);
  EXPECT_TRUE(again->notes.empty());
  EXPECT_EQ(read_text(dir / "manifest.json").find("\"notes\""), std::string::npos);
}

TEST(Pack, EmptyFolderAndBlankNotes) {
  TempDir dir;
  write_text(dir / "notes", "\xEF\xBB\xBF \r\n\n\t");
  TempDir bundle;
  auto packed = pack({bundle.path().string(), "--version", "v", "--notes", (dir / "notes").string()});
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_EQ(packed->files, 0u);
  EXPECT_EQ(packed->bytes, 0u);
  // Notes that were meant but hold none would leave players reading the window's own lines.
  EXPECT_EQ(packed->warnings.back(),
            "Warning: the notes file " + (dir / "notes").string() +
                " holds no note, so the window shows its own three lines in their place.");
  EXPECT_EQ(read_text(bundle / "manifest.json"),
            "{\n  \"version\": \"v\",\n  \"game\": \"26.3\",\n  \"min_loader\": \"0.1.0\",\n  "
            "\"engine_commit\": \"\",\n"
            "  \"files\": []\n}");
  EXPECT_TRUE(verify_bundle(bundle.path(), BundleTrust::developer(), "x", core::ignore_progress(), {}));
}

TEST(Pack, NotesThatAreNotUtf8AreRefused) {
  TempDir dir;
  write_text(dir / "notes", "caf\xE9");
  EXPECT_EQ(pack({dir.path().string(), "--version", "1", "--notes", (dir / "notes").string()}).error(),
            "Could not read the notes: stream did not contain valid UTF-8");
}

TEST(Pack, KeyFileRules) {
  TempDir dir;
  write_text(dir / "bundle/a", "a");
  std::string upper = testing::test_seed_hex();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<std::string, bool> cases[] = {
      {upper + "\n", true},
      {" \t" + testing::test_seed_hex() + "\r\n", true},
      {testing::test_seed_hex().substr(0, 63), false},
      {testing::test_seed_hex() + "0", false},
      {testing::test_seed_hex() + "00", false},
      {testing::test_seed_hex().substr(0, 62) + "zz", false},
      {"", false},
  };
  for (const auto& [key, ok] : cases) {
    write_text(dir / "key", key);
    auto packed = pack({(dir / "bundle").string(), "--version", "1", "--sign-key", (dir / "key").string()});
    if (ok) {
      ASSERT_TRUE(packed) << key;
      EXPECT_TRUE(packed->is_signed);
    } else {
      ASSERT_FALSE(packed) << key;
      EXPECT_EQ(packed.error(), "The key file must hold 64 hex characters.");
    }
  }
}

TEST(Pack, SignedPackVerifiesWithThePublicKeyUntilOneByteChanges) {
  TempDir dir;
  write_text(dir / "key", testing::test_seed_hex());
  write_text(dir / "bundle/game.bin", "game");
  auto packed = pack({(dir / "bundle").string(), "--version", "1.0", "--sign-key", (dir / "key").string()});
  ASSERT_TRUE(packed) << packed.error();
  const std::string sig = read_text(dir / "bundle/manifest.sig");
  EXPECT_EQ(sig.size(), 128u);
  EXPECT_TRUE(core::is_lower_hex(sig));
  auto trust = BundleTrust::signed_with(testing::test_public_key());
  EXPECT_TRUE(verify_bundle(dir / "bundle", trust, "x", core::ignore_progress(), {}));
  write_text(dir / "bundle/manifest.json", read_text(dir / "bundle/manifest.json") + " ");
  EXPECT_EQ(verify_manifest(dir / "bundle", trust).error().kind, Kind::BadSignature);
}

TEST(Pack, AnUnsafeVersionIsWrittenButNeverInstalled) {
  TempDir dir;
  TempDir home;
  write_text(dir / "a", "a");
  ASSERT_TRUE(pack({dir.path().string(), "--version", "../x"}));
  EXPECT_EQ(parse_manifest(read_text(dir / "manifest.json"))->version, "../x");
  auto installed = install_bundle(home.path(), dir.path(), BundleTrust::developer(), {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(fmt_bundle_error(installed.error()), "This game bundle names an unsafe path (../x).");
}

// A bundle the launcher could never prepare or start from is packed all the same, and the pack
// names each file it lacks (at the top, where the launcher looks) and a version install refuses.
TEST(Pack, WarnsOfEachFileTheLauncherNeedsAndOfAVersionItWouldNotInstall) {
  const std::string client =
      "Warning: the bundle has no vantide-client, so the launcher cannot start the game "
      "from it.";
  const std::string preparer =
      "Warning: the bundle has no vantide-prepare, so the launcher cannot prepare the "
      "game from it.";
  const std::string lock =
      "Warning: the bundle has no research-lock.json, so the launcher cannot prepare the "
      "game from it.";
  const std::vector<std::string> all = {"vantide-client", "vantide-prepare", "research-lock.json"};
  struct Case {
    std::vector<std::string> files;
    std::string version;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {all, "1.0", {}},
      {{"vantide-prepare", "research-lock.json"}, "1.0", {client}},
      {{"vantide-client", "research-lock.json"}, "1.0", {preparer}},
      {{"vantide-client", "vantide-prepare"}, "1.0", {lock}},
      // Packed one folder too high: the files are there, but not where the launcher looks.
      {{"game/vantide-client", "game/vantide-prepare", "game/research-lock.json"},
       "1.0",
       {client, preparer, lock}},
      // A folder in a file's place is no file.
      {{"vantide-client/bin", "vantide-prepare", "research-lock.json"}, "1.0", {client}},
      {all,
       "../x",
       {"Warning: the launcher installs no version named ../x (a version names one folder: not empty, "
        "without / "
        "or \\, and starting with neither a dot nor a drive such as C:)."}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& file : c.files) write_text(dir / file, "x");
    auto packed = pack({dir.path().string(), "--version", c.version});
    ASSERT_TRUE(packed) << packed.error();
    EXPECT_EQ(packed->files, c.files.size());
    EXPECT_EQ(packed->warnings, c.warnings) << ::testing::PrintToString(c.files) << " " << c.version;
  }
}

// A pack killed while it wrote the manifest left its temporary in the folder: the next pack
// neither lists it (every player would get a half-written copy) nor leaves it there.
TEST(Pack, AKilledPacksTemporaryIsNeverListed) {
  TempDir dir;
  write_text(dir / "game.bin", "game");
  const std::vector<std::string> args = {dir.path().string(), "--version", "1.0.0"};
  ASSERT_EQ(testing::run_killed_at("write_file_atomic:flushed", [&] { (void)pack_bundle(args); }),
            testing::Interrupted::AtStep);
  auto temporaries = [&] {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir.path()))
      if (core::is_temp_sibling_name(e.path().filename().native(), MANIFEST_FILE))
        names.push_back(e.path().filename());
    return names;
  };
  ASSERT_EQ(temporaries().size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "manifest.json"));

  auto packed = pack_bundle(args);
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_EQ(packed->files, 1u);
  EXPECT_EQ(parse_manifest(read_text(dir / "manifest.json"))->files.size(), 1u);
  EXPECT_TRUE(temporaries().empty());
  auto checked = verify_bundle(dir.path(), BundleTrust::developer(), "", core::ignore_progress(), {});
  EXPECT_TRUE(checked) << fmt_bundle_error(checked.error());
}

// A name that is not UTF-8 cannot be listed: the refusal says so, rather than that the file
// (which is there) does not exist.
TEST(Pack, ANameThatIsNotUtf8IsNamedAsSuch) {
  TempDir dir;
  write_text(dir / "a.bin", "a");
  write_text(dir / "mods" /
                 "b\xFF\xFE"
                 "c.jar",
             "b");
  auto packed = pack({dir.path().string(), "--version", "1.0.0"});
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error(),
            "The name of " + (dir / "mods").string() +
                "/b\\xff\\xfec.jar is not UTF-8 text, so a manifest cannot list it; rename it "
                "and pack again.");
  EXPECT_FALSE(fs::exists(dir / "manifest.json"));
}

// A link is packed as what it leads to. One that stays inside the folder is packed so; one that
// leads out of it (at once, through another link, or up from a subfolder) is refused by name,
// before anything is written: players would get whatever lies there, a key file beside the
// bundle included.
TEST(Pack, ALinkLeadingOutsideTheFolderIsRefusedByName) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& bundle, const fs::path& outside)> make;
    const char* link;  // none: packed
    const char* leads_to = "outside/release.key";
    const char* kind = "file";
  };
  const Case cases[] = {
      {"a link to a file inside",
       [](const fs::path& b, const fs::path&) { fs::create_symlink("../game.bin", b / "mods/game.jar"); },
       nullptr},
      {"a link to a file outside",
       [](const fs::path& b, const fs::path& o) {
         fs::create_symlink(o / "release.key", b / "mods/key.jar");
       },
       "mods/key.jar"},
      {"a relative link up and out",
       [](const fs::path& b, const fs::path&) {
         fs::create_symlink("../../outside/release.key", b / "mods/key.jar");
       },
       "mods/key.jar"},
      {"a link inside leading to one outside",
       [](const fs::path& b, const fs::path& o) {
         fs::create_symlink(o / "release.key", b / "hop");
         fs::create_symlink("../hop", b / "mods/key.jar");
       },
       "hop"},
      {"a link to a folder outside",
       [](const fs::path& b, const fs::path& o) { fs::create_directory_symlink(o, b / "mods/shared"); },
       "mods/shared", "outside", "folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    const fs::path bundle = top / "bundle";
    write_text(top / "outside/release.key", "secret key");
    write_text(bundle / "game.bin", "game");
    fs::create_directories(bundle / "mods");
    c.make(bundle, top / "outside");
    // Reached through a link of its own, the folder is still where it really lies.
    fs::create_directory_symlink(bundle, top / "through");
    for (const fs::path& dir : {bundle, top / "through"}) {
      auto packed = pack({dir.string(), "--version", "1.0.0"});
      if (c.link == nullptr) {
        ASSERT_TRUE(packed) << packed.error();
        EXPECT_EQ(read_text(dir / "manifest.json").find(core::sha256_hex("secret key")), std::string::npos);
        fs::remove(dir / "manifest.json");
        continue;
      }
      ASSERT_FALSE(packed);
      EXPECT_EQ(packed.error(), (dir / c.link).string() +
                                    " is a link that leads outside the bundle folder (to " +
                                    fs::canonical(top / c.leads_to).string() +
                                    "), so nothing was packed: players would get what it leads to. Put a "
                                    "copy of the " +
                                    c.kind + " in its place, or take it out.");
      EXPECT_FALSE(fs::exists(bundle / "manifest.json"));
    }
  }
}

// Every name that players' archive and file-list readers refuse is refused where it is made,
// named with the rule it breaks, before anything is written: a bundle holding one would install
// for no player. A folder's name counts too (the game archive holds its folders), and what lies
// in a refused folder is named by that folder alone.
TEST(Pack, ANamePlayersRefuseIsRefusedByNameAndRule) {
  const std::string device =
      "a device name on Windows: CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, CONIN$ or CONOUT$, with or "
      "without an extension";
  const std::string separator = "a name with ':' or '\\'";
  const std::string ending = "a name ending in a dot or a blank";
  const std::string control = "a name with a control character, such as a tab or a line break";
  struct Case {
    std::string file;
    std::string shown;  // as the refusal names it
    std::string rule;
  };
  const Case cases[] = {
      {"maps/COM1.log", "maps/COM1.log", device},
      {"maps/con.txt", "maps/con.txt", device},
      {"maps/nul", "maps/nul", device},
      {"maps/lpt9.dat.bak", "maps/lpt9.dat.bak", device},
      {"Aux/inside.dat", "Aux", device},
      {"maps/a:b.dat", "maps/a:b.dat", separator},
      {"maps/a\\b.dat", "maps/a\\b.dat", separator},
      {"maps/ends with dot.", "maps/ends with dot.", ending},
      {"maps/ends with blank ", "maps/ends with blank ", ending},
      {"maps./inside.dat", "maps.", ending},
      {"maps/new\nline", "maps/new\\x0aline", control},
      {"maps/tab\there", "maps/tab\\x09here", control},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TempDir dir;
    write_text(dir / "game.bin", "game");
    write_text(dir / c.file, "refused");
    auto packed = pack({dir.path().string(), "--version", "1.0.0"});
    ASSERT_FALSE(packed);
    EXPECT_EQ(
        packed.error(),
        (dir / c.shown).string() + " (" + c.rule +
            ") has a name players' launchers refuse, so nothing was packed: players who take "
            "releases from the update server would fail to install this game. Rename it and pack again.");
    EXPECT_FALSE(fs::exists(dir / "manifest.json"));
  }

  // All of them at once: each named, in the order of the walk.
  TempDir dir;
  write_text(dir / "maps/con.txt", "refused");
  write_text(dir / "maps/ends with dot.", "refused");
  auto both = pack({dir.path().string(), "--version", "1.0.0"});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(),
            (dir / "maps/con.txt").string() + " (" + device + ") and " +
                (dir / "maps/ends with dot.").string() + " (" + ending +
                ") have a name players' launchers refuse, so nothing was packed: players who "
                "take releases from the update server would fail to install this game. Rename them "
                "and pack again.");

  // Blanks inside a name, quotes, and letters of any language are names like any other.
  TempDir fine;
  const std::vector<std::string> names = {"maps/a map \"quoted\" 'too'.dat", "Ünïcödé/файл 文件.txt",
                                          " leading blank/console.log", "com10/.hidden"};
  for (const auto& name : names) write_text(fine / name, name);
  auto packed = pack({fine.path().string(), "--version", "1.0.0"});
  ASSERT_TRUE(packed) << packed.error();
  auto manifest = parse_manifest(read_text(fine / "manifest.json"));
  ASSERT_TRUE(manifest);
  std::vector<std::string> listed;
  for (const auto& file : manifest->files) listed.push_back(file.path);
  std::ranges::sort(listed);
  std::vector<std::string> expected = names;
  std::ranges::sort(expected);
  EXPECT_EQ(listed, expected);
}

// Every name made from the version must still be a name the file system takes: a version one
// byte too long for its staging folder is refused by the manifest check, in words, rather than
// passing every check and failing at install with "File name too long".
TEST(Pack, AVersionTooLongForItsFolderIsRefusedByTheCheck) {
  TempDir dir;
  TempDir home;
  write_text(dir / "a", "a");
  const std::string longest(MAX_VERSION_BYTES, 'v');
  ASSERT_TRUE(pack({dir.path().string(), "--version", longest + "v"}));
  auto refused = install_bundle(home.path(), dir.path(), BundleTrust::developer(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      fmt_bundle_error(refused.error()),
      "This game bundle's manifest is damaged (its version is 247 bytes long, and a version may have at "
      "most 246).");
  EXPECT_FALSE(fs::exists(home / "versions" / (longest + "v")));

  ASSERT_TRUE(pack({dir.path().string(), "--version", longest}));
  auto installed = install_bundle(home.path(), dir.path(), BundleTrust::developer(), {});
  ASSERT_TRUE(installed) << fmt_bundle_error(installed.error());
  EXPECT_EQ(*installed, longest);
}

TEST(NoteLines, Rules) {
  EXPECT_EQ(read_note_lines(""), std::vector<std::string>{});
  EXPECT_EQ(read_note_lines("\xEF\xBB\xBF"
                            "a\r\nb\rc\n\n  d  "),
            (std::vector<std::string>{"a", "b\rc", "d"}));
  EXPECT_EQ(read_note_lines("x\xEF\xBB\xBF\n"), (std::vector<std::string>{"x\xEF\xBB\xBF"}));
}

}  // namespace
}  // namespace loader::store
