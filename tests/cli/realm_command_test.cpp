/*
 * Tests the realm command in two ways: in process, through run_realm with a context over a
 * temporary home and a captured output file, and as the whole program, where REVOVAVOVIV_SERVER
 * names the server. Local PingServers answer with scripted status JSON or stay silent, and
 * closed_port() gives a route that fails. Each in-process test first takes REVOVAVOVIV_SERVER out
 * of play with ScopedEnv. Measured times are masked by without_time, so the expected output can be
 * compared exactly.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/game_commands.hpp"
#include "support/captured_file.hpp"
#include "support/ping_server.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace loader::cli {
namespace {

using namespace std::chrono_literals;
using loader::testing::answer_with;
using loader::testing::closed_port;
using loader::testing::PingScript;
using loader::testing::PingServer;
using loader::testing::ScopedEnv;
using loader::testing::TempDir;
using loader::testing::write_text;
using Capture = loader::testing::CapturedFile;

struct RealmRun {
  TempDir home;
  Capture out;
  // Each call makes a fresh context on the same home and output, so output from earlier calls
  // stays in `out`.
  RealmCommandContext context(game::RealmEndpoints endpoints) {
    return RealmCommandContext{home.path(), std::move(endpoints), game::PingLimits{500ms, 500ms, 2000ms},
                               out.file};
  }
};

// The output with the measured milliseconds replaced by "T".
std::string without_time(const std::string& out) {
  auto at = out.find("answered in ");
  if (at == std::string::npos) return out;
  // 12 is the length of "answered in ", so `at` now points at the first digit: "answered in 37 ms"
  // becomes "answered in T ms".
  at += 12;
  auto end = out.find_first_not_of("0123456789", at);
  // With no digits after the phrase, or digits running to the end of the text, the output is
  // returned unchanged.
  if (end == at || end == std::string::npos) return out;
  return out.substr(0, at) + "T" + out.substr(end);
}

std::string dead_address() {
  return "127.0.0.1:" + std::to_string(closed_port());
}

TEST(RealmCommand, PrintsTheAnswerAndTheDescription) {
  ScopedEnv no_override("REVOVAVOVIV_SERVER", nullptr);
  // The expected line "Tollen realm" shows that the formatting code is dropped and the double
  // space becomes one.
  PingServer server(answer_with(R"({"description":"\u00a76Tollen  realm","players":{"online":3,"max":20}})"));
  RealmRun run;
  auto result = run_realm(run.context({server.address(), ""}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(without_time(run.out.text()),
            server.address() + ": open, 3 of 20 playing, answered in T ms\nTollen realm\n");
}

TEST(RealmCommand, EmptyDescriptionPrintsOneLine) {
  ScopedEnv no_override("REVOVAVOVIV_SERVER", nullptr);
  // Only spaces and a formatting code remain, so no description line is printed, and absent player
  // counts print as 0 of 0.
  PingServer server(answer_with(R"({"description":{"text":" \u00a7r "}})"));
  RealmRun run;
  ASSERT_TRUE(run_realm(run.context({server.address(), ""})));
  EXPECT_EQ(without_time(run.out.text()), server.address() + ": open, 0 of 0 playing, answered in T ms\n");
}

TEST(RealmCommand, FallsOverToTheDirectRouteAndNamesIt) {
  ScopedEnv no_override("REVOVAVOVIV_SERVER", nullptr);
  PingServer direct(answer_with(R"({"players":{"online":1,"max":2}})"));
  RealmRun run;
  ASSERT_TRUE(run_realm(run.context({dead_address(), direct.address()})));
  EXPECT_EQ(run.out.text().rfind(direct.address() + ": open, 1 of 2 playing", 0), 0u) << run.out.text();
  // The remembered route starts from the direct endpoint and falls back to the proxy.
  write_text(run.home / "realm-route.json", R"("direct")");
  Capture again;
  auto context = run.context({direct.address(), dead_address()});
  // The second run writes to its own capture, so its first line is checked apart from the first
  // run's output.
  context.out = again.file;
  ASSERT_TRUE(run_realm(context));
  EXPECT_EQ(again.text().rfind(direct.address() + ": open", 0), 0u);
}

TEST(RealmCommand, Failures) {
  ScopedEnv no_override("REVOVAVOVIV_SERVER", nullptr);
  RealmRun run;
  auto none = run_realm(run.context({"", ""}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "This build has no realm.");
  // A silent route is given up at its read limit (the ping's own tests time that).
  PingServer silent(PingScript{{}, true});
  auto quiet = run_realm(run.context({silent.address(), dead_address()}));
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error(),
            "The realm is not answering on either connection route. Please try again shortly.");
  // A failed ping prints nothing; the reason comes back only as the error.
  EXPECT_EQ(run.out.text(), "");
}

TEST(RealmCommand, ProgramAsksTheServerNamedInTheEnvironment) {
  PingServer server(answer_with(R"({"description":"hello","players":{"online":5,"max":6}})"));
  TempDir home;
  testing::RunOptions options;
  options.env["REVOVAVOVIV_HOME"] = home.path().string();
  // The address has spaces on both sides, yet the expected output shows it bare.
  std::string padded(1, ' ');
  padded += server.address();
  padded += ' ';
  options.env["REVOVAVOVIV_SERVER"] = padded;
  auto result = testing::run_launcher({"realm"}, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(without_time(result.out), server.address() + ": open, 5 of 6 playing, answered in T ms\nhello\n");

  // An empty value counts as no realm at all, with the same message that empty endpoints give.
  options.env["REVOVAVOVIV_SERVER"] = "";
  auto solo = testing::run_launcher({"realm"}, options);
  EXPECT_EQ(solo.exit_code, 1);
  EXPECT_EQ(solo.err, "This build has no realm.\n");
}

}  // namespace
}  // namespace loader::cli
