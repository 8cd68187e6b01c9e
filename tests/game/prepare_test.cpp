// The preparer run: checks before it starts, its progress lines, its failures.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/step_seam.hpp"
#include "game/fixtures.hpp"
#include "game/prepare.hpp"
#include "game/vantide.hpp"
#include "platform/lock_file.hpp"
#include "store/holder_file.hpp"
#include "support/killed_at.hpp"

namespace loader {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// One progress report as the sink received it; a fraction of NaN stands for a report that carries
// only a message.
struct Report {
  std::string text;
  float fraction;
};

// Keeps every report its sink delivers, in order. The sink captures this Recorder by pointer, so
// the Recorder must outlive every call to the sink, and a copied Recorder would not receive the
// copy's reports.
struct Recorder {
  std::vector<Report> reports;
  core::ProgressSink sink() {
    return [this](std::string_view text, float fraction) {
      reports.push_back({std::string(text), fraction});
    };
  }
};

// Sizes are compared first with ASSERT, which returns on a mismatch, so the loop never indexes
// past either vector. Texts must match exactly. A NaN fraction is checked with isnan because NaN
// never equals NaN. Any other fraction is checked with EXPECT_FLOAT_EQ, which tolerates a few
// units of rounding, so 0.2 + 0.8 × 0.5 computed in float still matches 0.6f.
void expect_reports(const std::vector<Report>& got, const std::vector<Report>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << i;
    if (std::isnan(want[i].fraction)) {
      EXPECT_TRUE(std::isnan(got[i].fraction)) << i;
    } else {
      EXPECT_FLOAT_EQ(got[i].fraction, want[i].fraction) << i;
    }
  }
}

// Marks an expected report that must carry no fraction; expect_reports accepts only a NaN there.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The expected fractions fit 0.2 + 0.8 × fraction, with the fraction clamped to 0..1: 0 gives 0.2,
// 0.5 gives 0.6, 1.7 gives 1.0 and -3 gives 0.2.
TEST(PrepareProgress, LinesAreReadAsTheyAreMeant) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<Report> reports;
    std::optional<std::string> failure;
  };
  // The third case holds lines that yield nothing: non-JSON text, an empty line, an array, a
  // fraction given as a string, 1e999 (out of float range) and an object with no known key. The
  // whitespace around an object and a trailing CR are trimmed. In the fourth case the last string
  // error is kept, a numeric error is ignored, and error lines give no report.
  const Case cases[] = {
      {{R"({"fraction":0})", R"({"fraction":0.5})", R"({"fraction":1.7})", R"({"fraction":-3})"},
       {{"Preparing game resources", 0.2f},
        {"Preparing game resources", 0.6f},
        {"Preparing game resources", 1.0f},
        {"Preparing game resources", 0.2f}},
       std::nullopt},
      // "message" wins over "fraction", "fraction" over "error"; a value of another type is absent.
      {{R"({"message":"Reading jars","fraction":0.5})", R"({"message":7,"fraction":0.5})",
        R"({"fraction":1,"error":"late"})"},
       {{"Reading jars", NaN}, {"Reading jars", 0.6f}, {"Reading jars", 1.0f}},
       std::nullopt},
      {{"not json", "", "[1,2]", R"(  {"message":"trimmed"}  )", R"({"fraction":"0.5"})",
        R"({"fraction":1e999})", R"({"other":1})", "{\"message\":\"crlf\"}\r"},
       {{"trimmed", NaN}, {"crlf", NaN}},
       std::nullopt},
      {{R"({"error":"first"})", R"({"error":"second"})", R"({"error":5})"}, {}, "second"},
  };
  // A fresh Recorder and reader for each case, so neither reports nor a failure carry over from
  // the case before.
  for (const auto& c : cases) {
    Recorder rec;
    core::ProgressSink sink = rec.sink();
    game::PrepareProgressReader reader(sink);
    // feed_line returns true even for lines it ignores; only the invalid UTF-8 line below makes it
    // return false.
    for (const auto& line : c.lines) EXPECT_TRUE(reader.feed_line(line));
    expect_reports(rec.reports, c.reports);
    EXPECT_EQ(reader.failure(), c.failure);
  }
  Recorder rec;
  core::ProgressSink sink = rec.sink();
  game::PrepareProgressReader reader(sink);
  // A byte that cannot be UTF-8 inside the message makes feed_line return false, and nothing
  // reaches the sink.
  EXPECT_FALSE(reader.feed_line("{\"message\":\"\xff\"}"));
  EXPECT_TRUE(rec.reports.empty());
}

// The table fixes these rules. Empty or blank text gives the fixed no-message sentence. Otherwise
// the first non-blank line is used, trimmed. A period is added unless the text already ends in
// '.', '!' or '?'. Disk-full and missing-Java texts are matched regardless of case and swapped for
// fixed sentences, with disk checked first, as the mixed case shows. Text is cut to 200
// characters.
TEST(PrepareFailure, IsOneShortSentence) {
  const std::string java =
      "Java 25 was not found, and Vantide's preparer needs it. Install Java 25 (Eclipse Temurin 25, for "
      "example), "
      "then try again.";
  const std::string disk = "The disk is full. Free up space and try again.";
  // The last case shows the cut counts characters, not bytes: 199 'x' followed by two two-byte 'é'
  // keeps one 'é', which makes 200 characters, then the period.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Preparing stopped without a message."},
      {" \n\t\r\n", "Preparing stopped without a message."},
      {"\n  first line  \r\nsecond", "first line."},
      {"Stopped!", "Stopped!"},
      {"Really?\n", "Really?"},
      {"Done.", "Done."},
      {"write failed (os error 112); java not found", disk},
      {"No Space Left on device", disk},
      {"JAVA runtime NOT FOUND", java},
      {"Java is missing, please install it", java},
      {"java crashed", "java crashed."},
      {std::string(300, 'x'), std::string(200, 'x') + "."},
      {std::string(199, 'x') + "\xc3\xa9\xc3\xa9", std::string(199, 'x') + "\xc3\xa9."},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(game::classify_prepare_failure(text), want) << text;
}

// tmp is declared before xdg, so the folder exists before XDG_DATA_HOME points into it and is
// removed only after the variable is restored. The server-file lookup below also searches the data
// folder under it.
class PrepareRun : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "data").c_str()};
  fs::path home() const { return tmp / "home"; }
  fs::path bundle() const { return tmp / "bundle"; }
  fs::path files;
  Recorder rec;
  // Vantide's files are rebuilt for every test under tmp/vantide; files is the folder prepare_game
  // reads them from.
  void SetUp() override { files = testing::make_vantide_files(tmp / "vantide"); }
  // Writes the script as the bundle's preparer, then prepares with the recorder's sink. The last
  // two arguments stay empty, so there is no waiting callback.
  std::expected<void, std::string> run(const std::string& script,
                                       const std::optional<fs::path>& java_home = std::nullopt) {
    testing::write_preparer(bundle(), script);
    return game::prepare_game(home(), bundle(), files, java_home, rec.sink(), {}, {});
  }
};

// The script records every argument and then JAVA_HOME, prints two progress lines around stderr
// noise, and exits 0.
TEST_F(PrepareRun, RunsThePreparerAndReportsItsProgress) {
  const fs::path args = tmp / "args";
  auto done = run("printf '%s\\n' \"$@\" \"${JAVA_HOME-unset}\" > '" + args.string() +
                      "'\n"
                      "echo '{\"message\":\"Decompiling\"}'\n"
                      "echo '{\"fraction\":0.25}'\n"
                      "echo 'some noise' >&2\n"
                      "echo '{\"fraction\":1}'\n",
                  tmp / "java");
  ASSERT_TRUE(done) << done.error();
  // The launcher's own report at 0 comes before any preparer line. The fraction 0.25 maps to 0.2 +
  // 0.8 × 0.25 = 0.4. The stderr line gives no report.
  expect_reports(rec.reports, {{"Checking game resources", 0.0f},
                               {"Decompiling", NaN},
                               {"Decompiling", 0.4f},
                               {"Decompiling", 1.0f}});
  // Twelve arguments before --java-home: the 10th is the prepare root and the 12th the output
  // folder, which the scripts below read as ${10} and ${12}. The final line shows JAVA_HOME is set
  // to the same Java path.
  EXPECT_EQ(read_text(args), "--prepare\n--complete\n--progress\njson\n--minecraft-dir\n" + files.string() +
                                 "\n--server-jar\n" + (tmp / "vantide/server-jars/26.3.jar").string() +
                                 "\n--root\n" + (home() / "prepare-root").string() + "\n--output\n" +
                                 (home() / "prepared/26.3").string() + "\n--java-home\n" +
                                 (tmp / "java").string() + "\n" + (tmp / "java").string() + "\n");
  EXPECT_TRUE(fs::is_directory(home() / "prepared/26.3"));
  // The prepare root is synced from the bundle before the preparer runs, and its marker's first
  // line names the bundle folder.
  EXPECT_TRUE(read_text(home() / "prepare-root/.synced-from").starts_with("bundle\n"));
}

// A preparer other users may change never runs: neither to prepare nor for the check.
TEST_F(PrepareRun, APreparerOthersMayChangeNeverRuns) {
  const fs::path ran = tmp / "ran";
  testing::write_preparer(bundle(), "touch '" + ran.string() + "'\n");
  const fs::path preparer = bundle() / "vantide-prepare";
  // Mode 0646 lets other users write the preparer. The owner part of the refusal depends on who
  // runs the test, so only its start and end are compared.
  ASSERT_EQ(::chmod(preparer.c_str(), 0646), 0);
  auto done = game::prepare_game(home(), bundle(), files, std::nullopt, rec.sink(), {}, {});
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("The preparer will not start: other users may change " +
                                       preparer.string() + " (owner "))
      << done.error();
  EXPECT_TRUE(done.error().ends_with(", mode 0646). Change its mode (chmod go-w " + preparer.string() +
                                     "), or choose another data home (REVOVAVOVIV_HOME)."))
      << done.error();
  // The check path refuses the same file, and the missing marker proves neither path executed it.
  EXPECT_FALSE(game::run_prepare_check(bundle(), home()));
  EXPECT_FALSE(fs::exists(ran));
}

// Where the next step's hook swaps the preparer: a path no capture can hold.
fs::path swap_preparer;

// What runs is what was checked: a preparer of the same size swapped in once the started child
// is named never runs (the start is refused with the way on), and one changed before the check is
// refused by its digest. What the preparer makes is the player's alone, whatever the umask.
TEST_F(PrepareRun, WhatRunsIsWhatWasCheckedAndWhatItMakesIsThePlayers) {
  // The script writes whose copy ran, then makes a folder and file under ${12}, the output folder.
  // '${{' is fmt's escape for a literal brace.
  auto preparer = [&](std::string_view whose) {
    return fmt::format("echo {} > '{}'\nmkdir -p \"${{12}}/res\" && echo x > \"${{12}}/res/pack.dat\"\n",
                       whose, (tmp / "ran").string());
  };
  testing::write_preparer(bundle(), preparer("mine"));
  // Under umask 002 new files would normally be group-writable; the 0755 and 0644 expected below
  // show the preparer's output is made without group write anyway.
  const mode_t old = ::umask(002);
  auto done = game::prepare_game(home(), bundle(), files, std::nullopt, rec.sink(), {}, {});
  ::umask(old);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_text(tmp / "ran"), "mine\n");
  EXPECT_EQ(fs::status(home() / "prepared/26.3/res").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(home() / "prepared/26.3/res/pack.dat").permissions(), fs::perms(0644));
  fs::remove(tmp / "ran");

  // The second copy differs from the first only in "hers" against "mine", so its size matches what
  // was checked.
  write_text(tmp / "hers", "#!/bin/sh\n" + preparer("hers"));
  swap_preparer = tmp / "hers";
  // The hook renames her copy into place at the "prepare_game:named" step, after the preparer
  // passed its check and before the child runs it.
  core::set_step_hook([](std::string_view step) {
    if (step == "prepare_game:named")
      fs::rename(swap_preparer, swap_preparer.parent_path() / "bundle" / "vantide-prepare");
  });
  done = game::prepare_game(home(), bundle(), files, std::nullopt, rec.sink(), {}, {});
  core::set_step_hook(nullptr);
  ASSERT_FALSE(done);
  // The refusal names the canonical paths, so a bundle reached through a link is reported by its
  // real location.
  const fs::path version = fs::canonical(bundle());
  EXPECT_EQ(done.error(),
            fmt::format("The preparer will not start: {} is no longer the file that was checked. "
                        "Remove {} and install the game again (install DIR), and keep the folders "
                        "above it yours alone.",
                        (version / "vantide-prepare").string(), version.string()));
  EXPECT_FALSE(fs::exists(tmp / "ran"));

  // Her copy now stands in place with the listed size, so only the digest comparison refuses it,
  // both for preparing and for the check.
  done = game::prepare_game(home(), bundle(), files, std::nullopt, rec.sink(), {}, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "A game file does not match its checksum (vantide-prepare).");
  EXPECT_FALSE(game::run_prepare_check(bundle(), home()));
  EXPECT_FALSE(fs::exists(tmp / "ran"));
}

// Vantide's files become what the game runs with: they are prepared from only where no other user
// can change them, and the refusal names the folder that fails.
TEST_F(PrepareRun, VantideFilesOthersMayChangeAreNotUsed) {
  testing::write_preparer(bundle(), "touch '" + (tmp / "ran").string() + "'\n");
  const fs::path server_jars = tmp / "vantide" / "server-jars";
  // The Vantide files folder, its version folder and the server-jars folder are each opened to
  // everyone in turn.
  for (const fs::path& open : {files, files / "versions" / "26.3", server_jars}) {
    SCOPED_TRACE(open.string());
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    auto done = game::prepare_game(home(), bundle(), files, std::nullopt, rec.sink(), {}, {});
    // The mode is restored before the assertions, so a failing case cannot leave the folder open
    // for the next one or for the final run.
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("Vantide's game files in " + files.string() +
                                         " are not used: other users may change " + open.string() +
                                         " (owner "))
        << done.error();
    EXPECT_TRUE(done.error().ends_with("Change its mode (chmod go-w " + open.string() +
                                       "), or point Revovavoviv at Vantide's files in a folder of your own "
                                       "(REVOVAVOVIV_VANTIDE_FILES)."))
        << done.error();
    EXPECT_FALSE(fs::exists(tmp / "ran"));
  }
  // With every folder back at 0755 the same preparation succeeds, and the preparer runs.
  EXPECT_TRUE(game::prepare_game(home(), bundle(), files, std::nullopt, rec.sink(), {}, {}));
  EXPECT_TRUE(fs::exists(tmp / "ran"));
}

TEST_F(PrepareRun, WithoutAJavaHomeNoJavaArgumentsAreGiven) {
  ScopedEnv java("JAVA_HOME", nullptr);
  // $# of 12 is the argument list from the test above without --java-home and its path, and
  // JAVA_HOME stays unset in the child.
  auto done = run("echo \"$# ${JAVA_HOME-unset}\" > '" + (tmp / "out").string() + "'\n");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_text(tmp / "out"), "12 unset\n");
}

TEST_F(PrepareRun, FailuresOfThePreparerAreClassified) {
  // The cases fix this order. A JSON error on stdout fails the run even with exit 0, and it wins
  // over stderr. Otherwise the first non-blank stderr line is used. A signal death still uses
  // stderr. Undecodable stderr counts as no message.
  const std::pair<std::string, std::string> cases[] = {
      {"exit 3\n", "Preparing stopped without a message."},
      {"echo '{\"error\":\"Mapping failed\"}'\nexit 0\n", "Mapping failed."},
      {"echo '{\"error\":\"from stdout\"}'\necho 'from stderr' >&2\nexit 1\n", "from stdout."},
      {"printf '\\n  \\nfirst real line\\nsecond\\n' >&2\nexit 2\n", "first real line."},
      {"echo 'Error: java: command not found' >&2\nexit 127\n",
       "Java 25 was not found, and Vantide's preparer needs it. Install Java 25 (Eclipse Temurin 25, for "
       "example), "
       "then try again."},
      {"echo 'killed' >&2\nkill -9 $$\n", "killed."},
      {"printf '\\377\\376 bad\\n' >&2\nexit 1\n", "Preparing stopped without a message."},
  };
  for (const auto& [script, want] : cases) {
    auto done = run(script);
    ASSERT_FALSE(done) << script;
    EXPECT_EQ(done.error(), want) << script;
  }
}

TEST_F(PrepareRun, HostileOutputIsReadWithinBounds) {
  // Invalid UTF-8 stops the reading: nothing after it counts.
  auto done = run("printf '{\"message\":\"one\"}\\n\\377\\n{\"message\":\"two\"}\\n{\"error\":\"x\"}\\n'\n");
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(rec.reports.size(), 2u);
  EXPECT_EQ(rec.reports[1].text, "one");

  // A line of megabytes is skipped without being held whole; the lines after it still count.
  rec.reports.clear();
  // Five million 'a' bytes form one line with no line end; then a line end and a message; then
  // five million 'e' bytes on stderr and exit 1.
  done =
      run("head -c 5000000 /dev/zero | tr '\\000' a\nprintf '\\n{\"message\":\"after\"}\\n'\n"
          "head -c 5000000 /dev/zero | tr '\\000' e >&2\nexit 1\n");
  ASSERT_FALSE(done);
  // The stderr text is cut to 200 characters plus a period, even though it is five million bytes
  // long.
  EXPECT_EQ(done.error(), std::string(200, 'e') + ".");
  ASSERT_EQ(rec.reports.size(), 2u);
  EXPECT_EQ(rec.reports[1].text, "after");

  // A last line without a line end is read too.
  rec.reports.clear();
  done = run("printf '{\"message\":\"last\"}'\n");
  ASSERT_TRUE(done);
  EXPECT_EQ(rec.reports.back().text, "last");
}

// Every case writes the version record and expects a refusal before the preparer could touch the
// marker.
TEST_F(PrepareRun, TheServerFileIsCheckedBeforeThePreparerStarts) {
  const std::string missing =
      "Vantide has not fetched its 26.3 server file yet, or it is damaged. Open Vantide once, then press "
      "Prepare again.";
  const fs::path record = files / "versions/26.3/26.3.json";
  const std::string marker = (tmp / "started").string();
  const std::string script = "touch '" + marker + "'\n";
  const std::pair<std::string, std::string> records[] = {
      {"{not json", "Vantide's list of game files is damaged."},
      {"[]", "Vantide's list of game files names no server file."},
      {R"({"downloads":{"client":{}}})", "Vantide's list of game files names no server file."},
      {R"({"downloads":{"server":[]}})", "Vantide's list of game files names no server file."},
      {R"({"downloads":{"server":{"sha1":7}}})",
       "The server file's checksum in Vantide's list is malformed."},
      {R"({"downloads":{"server":{"sha1":"abc"}}})",
       "The server file's checksum in Vantide's list is malformed."},
      {R"({"downloads":{"server":{"sha1":")" + std::string(40, 'g') + "\"}}}",
       "The server file's checksum in Vantide's list is malformed."},
      {"\xff", "Could not read Vantide's list of game files: the file is not valid UTF-8 text"},
  };
  for (const auto& [text, want] : records) {
    write_text(record, text);
    auto done = run(script);
    ASSERT_FALSE(done) << text;
    EXPECT_EQ(done.error(), want);
  }
  // With no record at all, the message starts with a fixed prefix followed by the reason the read
  // failed.
  fs::remove(record);
  auto done = run(script);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Could not read Vantide's list of game files: ")) << done.error();

  // A digest listed in upper case is compared in lower case.
  write_text(
      record, R"({"downloads":{"server":{"sha1":")" + [&] {
        // The listed digest is upper-cased; the run passing shows the comparison ignores case.
        std::string h = core::sha1_hex("server jar bytes");
        for (char& c : h) c = static_cast<char>(std::toupper(c));
        return h;
      }() + "\"}}}");
  ASSERT_TRUE(run(script));

  // The first place holds a damaged copy: the good one in the second place is not used.
  write_text(tmp / "data/vantide-launcher/server-jars/26.3.jar", "server jar bytes");
  // The jar in Vantide's own server-jars folder is searched before the one under XDG_DATA_HOME. A
  // damaged first copy is refused rather than passed over for the good second one.
  write_text(tmp / "vantide/server-jars/26.3.jar", "damaged");
  fs::remove(marker);
  done = run(script);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), missing);
  EXPECT_FALSE(fs::exists(marker));
  // With the first copy gone the data-folder copy is used; with both gone the fetch message
  // returns.
  fs::remove(tmp / "vantide/server-jars/26.3.jar");
  EXPECT_TRUE(run(script));
  fs::remove(tmp / "data/vantide-launcher/server-jars/26.3.jar");
  done = run(script);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), missing);
}

TEST_F(PrepareRun, SetUpFailuresAreWorded) {
  // With no preparer in the bundle the refusal comes before the opening progress report.
  auto done = game::prepare_game(home(), bundle(), files, std::nullopt, rec.sink(), {}, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "This game bundle has no preparer. Reinstall Revovavoviv.");
  EXPECT_TRUE(rec.reports.empty());

  testing::write_preparer(bundle(), "exit 0\n");
  // The preparer is present but research-lock.json is gone, which fails the set-up stage.
  fs::remove(bundle() / "research-lock.json");
  done = game::prepare_game(home(), bundle(), files, std::nullopt, rec.sink(), {}, {});
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Could not set up the preparer: ")) << done.error();

  // A file with ELF magic and no valid body, listed with its real digest, passes every check and
  // then fails when the program is started.
  write_text(bundle() / "vantide-prepare",
             "\x7f"
             "ELF garbage");
  write_text(bundle() / "research-lock.json", "{}");
  testing::list_bundle_files(bundle());
  done = game::prepare_game(home(), bundle(), files, std::nullopt, rec.sink(), {}, {});
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Could not start the preparer: ")) << done.error();
}

// The preparer runs only once it holds the turn: it is held before its program runs until it is
// named (without file locks the holder file names the launcher until then). A launcher killed
// before it names its preparer, or after naming it and before letting it run, leaves a turn that
// the next launcher takes over, so the preparer it started must never run: it ends unstarted, and
// the next preparation runs alone.
TEST_F(PrepareRun, ALauncherKilledBeforeItsPreparerRunsLeavesNoneRunning) {
  // The killed launcher's orphans become this process's children, to be waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Every run of the preparer appends one line here, so any run at all is visible.
  const fs::path runs = tmp / "runs";
  testing::write_preparer(bundle(), "echo run >> '" + runs.string() + "'\n");
  struct Case {
    std::string seam;
    bool locks;
  };
  // Each seam is tried both with working file locks and with locks forced to fail, which uses the
  // holder file instead.
  const Case cases[] = {{"prepare_game:spawned", false},
                        {"prepare_game:named", false},
                        {"prepare_game:spawned", true},
                        {"prepare_game:named", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seam + (c.locks ? " with locks" : " without locks"));
    fs::remove(runs);
    // ENOLCK makes every lock attempt fail; 0 restores normal locking.
    platform::fail_locks_with(c.locks ? 0 : ENOLCK);
    EXPECT_EQ(
        testing::run_killed_at(
            c.seam,
            [&] { (void)game::prepare_game(home(), bundle(), files, std::nullopt, rec.sink(), {}, {}); }),
        testing::Interrupted::AtStep);
    // The killed launcher's child is reparented to this subreaper; waitpid with -1 collects it and
    // is retried on EINTR.
    int status = 0;
    pid_t orphan;
    while ((orphan = ::waitpid(-1, &status, 0)) < 0 && errno == EINTR) {
    }
    ASSERT_GT(orphan, 0) << "the held preparer was not left behind";
    // The left-behind child must end with exit status 127 without having appended to runs.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
    EXPECT_FALSE(fs::exists(runs));
    // With locks the owner file is judged None after the kill; without locks the holder it names
    // is judged Ended.
    EXPECT_EQ(store::judge_holder(home() / "prepare.lock.owner").state,
              c.locks ? store::Holder::State::None : store::Holder::State::Ended);

    // The next preparation takes over the turn and runs its preparer exactly once.
    auto done = game::prepare_game(home(), bundle(), files, std::nullopt, rec.sink(), {}, {});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_text(runs), "run\n");
  }
  platform::fail_locks_with(0);
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
}

// Where a look is held back at its first removal from the prepare root, until the test lets it go.
std::atomic<int> root_removals;
// Shared between the hook, which runs on the look's thread, and the test thread; atomics keep
// these handoffs free of data races.
std::atomic<bool> look_held, look_let_go;

// The prepare root changes only under the preparation turn: a look (a status, a play, the
// window's) held back at its first removal from the root while a preparation starts never
// changes the root under the running preparer, which sees a whole root from start to end.
TEST_F(PrepareRun, ALookNeverChangesThePrepareRootUnderThePreparer) {
  // Nested files give the prepare root subfolders that a look could remove or replace.
  write_text(bundle() / "mods/m.jar", "m");
  write_text(bundle() / "tools/deep/t", "t");
  const fs::path started = tmp / "started", go = tmp / "go", before = tmp / "before", after = tmp / "after";
  // Lists the inode and path of every entry in the root, sorted, so a file replaced by a new one
  // changes the listing as well as one removed.
  const std::string list = "(cd \"$root\" && find . -printf '%i %p\\n' | sort) > ";
  // The script exits at once for --check; otherwise it lists the root, touches started, waits for
  // go and lists the root again.
  testing::write_preparer(bundle(),
                          fmt::format("[ \"$1\" = --check ] && exit 0\n"
                                      "root=\"${{10}}\"\n"
                                      "{0}'{1}'\n"
                                      "touch '{2}'\n"
                                      "while [ ! -e '{3}' ]; do sleep 0.02; done\n"
                                      "{0}'{4}'\n",
                                      list, before.string(), started.string(), go.string(), after.string()));
  // fetch_add returns the old count, so only the first removal holds; later removals in the same
  // run pass straight through.
  core::set_step_hook([](std::string_view step) {
    if (step != "prepare-root:removed" || root_removals.fetch_add(1) != 0) return;
    look_held = true;
    while (!look_let_go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  // Both lock modes run, since without locks the turn is kept through the holder file alone.
  for (const bool locks : {true, false}) {
    SCOPED_TRACE(locks ? "with locks" : "without locks");
    platform::fail_locks_with(locks ? 0 : ENOLCK);
    fs::remove_all(home());
    for (const fs::path& p : {started, go, before, after}) fs::remove(p);
    root_removals = 0;
    look_held = look_let_go = false;

    // The look runs the check on its own thread and stops inside the hook, partway through
    // changing the root.
    std::thread look([&] { (void)game::run_prepare_check(bundle(), home()); });
    while (!look_held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::atomic<bool> waited = false;
    std::expected<void, std::string> prepared;
    std::thread preparation([&] {
      // The waiting callback records that the preparation found the turn held and is waiting for
      // it.
      prepared = game::prepare_game(home(), bundle(), files, std::nullopt, core::ignore_progress(),
                                    [&](std::string_view) { waited = true; }, {});
    });
    // The preparation either waits for the look's turn or runs its preparer beside the look.
    while (!waited && !fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The look is released only once the preparation is waiting or its preparer has started. go is
    // written after the look ends, so any change the look made would fall between the two
    // listings.
    look_let_go = true;
    look.join();
    write_text(go, "");
    preparation.join();
    ASSERT_TRUE(prepared) << prepared.error();
    // The two listings must be identical, and the first must already hold the nested bundle files,
    // so the preparer saw a whole root.
    EXPECT_EQ(read_text(after), read_text(before));
    EXPECT_NE(read_text(before).find(" ./mods/m.jar\n"), std::string::npos) << read_text(before);
    EXPECT_NE(read_text(before).find(" ./tools/deep/t\n"), std::string::npos) << read_text(before);
    EXPECT_EQ(read_text(home() / "prepare-root/mods/m.jar"), "m");
  }
  core::set_step_hook(nullptr);
  platform::fail_locks_with(0);
}

}  // namespace
}  // namespace loader
