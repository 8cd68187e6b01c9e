/*
 * Tests how the live release record is read and checked. Each test builds JSON text from a Fields
 * of raw fragments and passes it to parse_live_release, then to validate_live_release. The tests
 * sort texts into three groups: those that cannot be read at all, those that read but are refused
 * with RELEASE_DAMAGED or RELEASE_INVALID_DOWNLOAD, and those that pass. Other tests check the
 * file digest helper and how a live endpoint address is joined.
 */
#include "update/live_release.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "support/temp_dir.hpp"

namespace loader::update {
namespace {

// A 14-digit timestamp, a dash and 16 lowercase hex digits, 31 characters in all; the validation
// cases change its length and single characters around this shape.
const std::string BUILD = "20260101120000-0123456789abcdef";
// Sixty-four characters, the length of a SHA-256 hex digest, so the default is well formed without
// naming any content.
const std::string DIGEST(64, 'a');

// The doubled braces are fmt escapes, so artifact("p") gives
// {"path":"p","sha256":"aaa…","size":10}.
std::string artifact(const std::string& path, std::uint64_t size = 10, const std::string& sha = DIGEST) {
  return fmt::format(R"({{"path":"{}","sha256":"{}","size":{}}})", path, sha, size);
}

// Schema, the artifacts and files are pasted unquoted, so a case can put null, -1, 1.0 or a bare
// number there to test typing.
struct Fields {
  std::string schema = "1";
  std::string build = BUILD;
  std::string version = "1.0.0";
  std::string launcher = artifact("releases/" + BUILD + "/launcher.zip");
  std::string game = artifact("releases/" + BUILD + "/game.zip");
  std::string launcher_sha = DIGEST;
  std::string files = "";  // raw text after "files": none when empty
};

// Keys are joined in a fixed order, and "files" is added only when its text is non-empty, so a
// default Fields gives a record with no file list.
std::string record(const Fields& f) {
  std::string text = fmt::format(
      R"({{"schema":{},"build":"{}","version":"{}","launcher":{},"game":{},"launcher_sha256":"{}")", f.schema,
      f.build, f.version, f.launcher, f.game, f.launcher_sha);
  if (!f.files.empty()) text += R"(,"files":)" + f.files;
  return text + "}";
}

// Parse then validate: "" for a usable record, else the error text.
std::string judge(const std::string& text) {
  auto parsed = parse_live_release(text);
  if (!parsed) return "unreadable: " + parsed.error().text();
  // Validation runs only on a parsed record, so a text that does not parse is reported as
  // unreadable and never reaches the validation texts.
  auto valid = validate_live_release(*parsed);
  return valid ? "" : valid.error();
}

TEST(LiveRelease, ReadsBothFormsWithAndWithoutFileList) {
  auto plain = parse_live_release(record({}));
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_FALSE(plain->files);
  EXPECT_EQ(plain->game.path, "releases/" + BUILD + "/game.zip");
  EXPECT_EQ(plain->game.size, 10u);

  Fields with_null;
  with_null.files = "null";
  // A files value of null reads the same as a missing key.
  EXPECT_FALSE(parse_live_release(record(with_null))->files);

  Fields with_list;
  with_list.files = artifact("releases/" + BUILD + "/game-files.json", 33'554'432);
  // Trailing whitespace after the object is accepted, unlike the trailing "x" refused in
  // UnreadableTexts.
  auto listed = parse_live_release(record(with_list) + " \n");
  ASSERT_TRUE(listed);
  ASSERT_TRUE(listed->files);
  // 33'554'432 is 32 MiB; the validation cases accept this size for the file list and refuse one
  // byte more.
  EXPECT_EQ(listed->files->size, 33'554'432u);
  EXPECT_EQ(judge(record(with_list)), "");

  // The array form gives the fields by position. Here the launcher is a path, digest and size
  // array while the game stays an object, and the parsed result must equal the object form.
  const std::string array_form =
      fmt::format(R"([1,"{}","1.0.0",["releases/{}/launcher.zip","{}",10],{},"{}"])", BUILD, BUILD, DIGEST,
                  artifact("releases/" + BUILD + "/game.zip"), DIGEST);
  auto from_array = parse_live_release(array_form);
  ASSERT_TRUE(from_array) << from_array.error().text();
  EXPECT_EQ(*from_array, *plain);
}

TEST(LiveRelease, UnreadableTexts) {
  const std::string good = record({});
  // Unreadable cases: a repeated schema key, a repeated build key, text after the object, bytes
  // before it, and a record without game.
  const std::string cases[] = {
      R"({"schema":1,"schema":1})" + good.substr(1),
      good.substr(0, good.size() - 1) + R"(,"build":"x"})",
      good + "x",
      "\xEF\xBB\xBF" + good,
      good.substr(0, good.find(R"(,"game")")) + "}",  // no game
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_live_release(text)) << text;

  auto with = [](auto change) {
    Fields f;
    change(f);
    return record(f);
  };
  // 4294967296 is one past the unsigned 32-bit range. Schema must also not be negative, fractional
  // or null, a size cannot be negative, the launcher cannot be null, and files cannot be a bare
  // number.
  const std::string typed[] = {
      with([](Fields& f) { f.schema = "-1"; }),
      with([](Fields& f) { f.schema = "1.0"; }),
      with([](Fields& f) { f.schema = "4294967296"; }),
      with([](Fields& f) { f.schema = "null"; }),
      with([](Fields& f) { f.launcher = R"({"path":"p","sha256":"x","size":-1})"; }),
      with([](Fields& f) { f.launcher = "null"; }),
      with([](Fields& f) { f.files = "7"; }),
  };
  for (const auto& text : typed) EXPECT_FALSE(parse_live_release(text)) << text;

  // Unknown keys are ignored.
  EXPECT_EQ(judge(good.substr(0, good.size() - 1) + R"(,"notes":["x"]})"), "");
}

TEST(LiveRelease, ValidationTexts) {
  const std::string damaged(RELEASE_DAMAGED);
  const std::string invalid(RELEASE_INVALID_DOWNLOAD);
  const std::string caps_build = "20260101120000-0123456789ABCDEF";
  struct Case {
    const char* what;
    std::function<void(Fields&)> change;
    std::string expected;
  };
  // Record-level faults give RELEASE_DAMAGED and artifact faults give RELEASE_INVALID_DOWNLOAD. A
  // capital launcher digest passes, but the paths must contain the build exactly as written.
  const Case cases[] = {
      {"valid", [](Fields&) {}, ""},
      {"schema 2", [](Fields& f) { f.schema = std::to_string(2); }, damaged},
      {"build of 30", [](Fields& f) { f.build = BUILD.substr(1); }, damaged},
      {"build of 32", [](Fields& f) { f.build = BUILD + "0"; }, damaged},
      {"letter in the date", [](Fields& f) { f.build[3] = 'a'; }, damaged},
      {"no dash", [](Fields& f) { f.build[14] = '_'; }, damaged},
      {"non-hex tail", [](Fields& f) { f.build[30] = 'g'; }, damaged},
      {"empty version", [](Fields& f) { f.version = ""; }, damaged},
      {"version with a dot first", [](Fields& f) { f.version = ".hidden"; }, damaged},
      {"version with a slash", [](Fields& f) { f.version = "1/2"; }, damaged},
      {"short launcher digest", [](Fields& f) { f.launcher_sha = DIGEST.substr(1); }, damaged},
      {"capital launcher digest", [](Fields& f) { f.launcher_sha = std::string(64, 'A'); }, ""},
      {"capital build with capital paths",
       [&](Fields& f) {
         // A capital build passes only with paths that repeat it in capitals.
         f.build = caps_build;
         f.launcher = artifact("releases/" + caps_build + "/launcher.zip");
         f.game = artifact("releases/" + caps_build + "/game.zip");
       },
       ""},
      {"capital build with lowercase paths", [&](Fields& f) { f.build = caps_build; }, invalid},
      {"launcher path", [](Fields& f) { f.launcher = artifact("releases/" + BUILD + "/game.zip"); }, invalid},
      {"game path with a slash first",
       [](Fields& f) { f.game = artifact("/releases/" + BUILD + "/game.zip"); }, invalid},
      {"game size 0", [](Fields& f) { f.game = artifact("releases/" + BUILD + "/game.zip", 0); }, invalid},
      {"game size 8 GiB",
       [](Fields& f) { f.game = artifact("releases/" + BUILD + "/game.zip", 8'589'934'592); }, ""},
      {"game size over 8 GiB",
       [](Fields& f) { f.game = artifact("releases/" + BUILD + "/game.zip", 8'589'934'593); }, invalid},
      {"launcher digest short",
       [](Fields& f) { f.launcher = artifact("releases/" + BUILD + "/launcher.zip", 5, "abc"); }, invalid},
      {"file list over 32 MiB",
       [](Fields& f) { f.files = artifact("releases/" + BUILD + "/game-files.json", 33'554'433); }, invalid},
      {"file list path", [](Fields& f) { f.files = artifact("releases/" + BUILD + "/files.json"); }, invalid},
      {"record fault wins over artifact fault",
       [](Fields& f) {
         // A schema fault and a bad game path together give damaged, so the record checks decide
         // before the artifact checks.
         f.schema = std::to_string(3);
         f.game = artifact("x");
       },
       damaged},
  };
  // Each case starts from fresh defaults, so no change carries over to the next case.
  for (const auto& c : cases) {
    Fields f;
    c.change(f);
    EXPECT_EQ(judge(record(f)), c.expected) << c.what;
  }
}

TEST(LiveRelease, FileDigestAndAddresses) {
  testing::TempDir dir;
  testing::write_text(dir / "empty", "");
  testing::write_text(dir / "abc", "abc");
  EXPECT_EQ(sha256_file_hex(dir / "empty").value(), core::sha256_hex(""));
  EXPECT_EQ(sha256_file_hex(dir / "abc").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The error is the system's message text for a missing file.
  EXPECT_EQ(sha256_file_hex(dir / "missing").error(), "No such file or directory");

  // The trailing slash is dropped and live_address adds exactly one, so both forms of the base
  // give the same address.
  EXPECT_EQ(make_live_endpoint("https://live.example/").base_url, "https://live.example");
  EXPECT_EQ(live_address(make_live_endpoint("https://live.example"), "latest.json"),
            "https://live.example/latest.json");
}

}  // namespace
}  // namespace loader::update
