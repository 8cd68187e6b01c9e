#include <gtest/gtest.h>

#include "cli/dispatcher.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace loader::cli {
namespace {

using testing::run_launcher;

TEST(UsageText, IsTwentySixLinesLaidOutWithSpaces) {
  std::string text(USAGE_TEXT);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  EXPECT_EQ(text.find('\t'), std::string::npos);
  EXPECT_TRUE(text.starts_with(
      "Tollen launcher: prepares and starts the game\n\nUsage: revovavoviv-loader [command]\n"));
  EXPECT_NE(text.find("\n  status                           what the Play button would say\n"),
            std::string::npos);
  EXPECT_NE(
      text.find("\n                                   shipped in the 'bundle' folder beside the program)\n"),
      std::string::npos);
  EXPECT_TRUE(text.ends_with("\nREVOVAVOVIV_SERVER (developer builds: the server to test against)"));
}

TEST(Dispatcher, HelpWordsPrintUsageWithOneLineFeed) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"help"}, {"-h"}, {"--help"}, {"help", "extra", "--args"}}) {
    auto r = run_launcher(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(USAGE_TEXT) + "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Dispatcher, UnknownWordsFailWithTheirSentence) {
  for (const char* word : {"Help", "--background", "", "statu"}) {
    auto r = run_launcher({word});
    EXPECT_EQ(r.exit_code, 1) << word;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Unknown command '") + word + "'. Try: revovavoviv-loader help\n");
  }
}

TEST(Dispatcher, TheTextsNameTheProgramThatIsBuilt) {
  EXPECT_EQ(testing::launcher_program().filename(), PROGRAM_NAME);
}

// Asked for help, a command prints the usage text and does nothing else: no key is written,
// no folder looked for, no data home made.
TEST(Dispatcher, HelpAmongACommandsArgumentsOnlyPrintsTheUsage) {
  testing::TempDir tmp;
  testing::RunOptions options;
  options.env["REVOVAVOVIV_HOME"] = (tmp / "home").string();
  options.cwd = tmp.path();
  const std::vector<std::vector<std::string>> asks = {
      {"keygen", "--help"},
      {"keygen", "key", "-h"},
      {"install", "--help"},
      {"pack", ".", "--version", "1", "-h"},
      {"name", "-h"},
      {"name", "Steve", "--help"},
      {"play", "--world", "--help"},
      {"logout", "--help"},
      {"rollback", "-h"},
  };
  for (const auto& args : asks) {
    SCOPED_TRACE(args.front() + " " + args.back());
    auto r = run_launcher(args, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, USAGE_TEXT + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
  // The options are words of their own, compared exactly; a word that is no command stays unknown.
  auto typo = run_launcher({"keygen", "--Help"}, options);
  EXPECT_EQ(typo.exit_code, 0) << typo.err;
  EXPECT_TRUE(std::filesystem::exists(tmp / "--Help"));
  auto unknown = run_launcher({"frobnicate", "--help"}, options);
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "Unknown command 'frobnicate'. Try: revovavoviv-loader help\n");
}

TEST(Dispatcher, EmptyListOpensTheWindowRoad) {
  EXPECT_EQ(run_command({}), std::nullopt);
}

}  // namespace
}  // namespace loader::cli
