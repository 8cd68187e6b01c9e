// The prepare command and the console progress printers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/prepare_command.hpp"
#include "cli/progress_printers.hpp"
#include "game/fixtures.hpp"
#include "support/bundle_builder.hpp"
#include "support/subprocess.hpp"

namespace loader {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::RunOptions;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(PreparePrinter, PrintsEachNewLineOnce) {
  cli::PreparePrinterState state;
  const std::pair<std::pair<std::string, float>, std::optional<std::string>> calls[] = {
      {{"Checking game resources", 0.0f}, "Checking game resources 0%"},
      {{"Checking game resources", 0.0f}, std::nullopt},
      {{"Decompiling", 0.5f}, "Decompiling 50%"},
      {{"Decompiling", 0.509f}, std::nullopt},
      {{"Decompiling", NaN}, "Decompiling"},
      {{"Decompiling", NaN}, std::nullopt},
      {{"Decompiling", -1.0f}, "Decompiling 0%"},
      {{"Decompiling", 1.0f}, "Decompiling 100%"},
      {{"Decompiling", 1e30f}, "Decompiling 4294967295%"},
  };
  for (const auto& [call, want] : calls)
    EXPECT_EQ(cli::prepare_progress_line(state, call.first, call.second), want) << call.first << call.second;
}

TEST(LiveSyncPrinter, PrintsARoundedPercentFirst) {
  EXPECT_EQ(cli::live_sync_progress_line("Checking", 0.0f), "0% Checking");
  EXPECT_EQ(cli::live_sync_progress_line("Half", 0.499f), "50% Half");
  EXPECT_EQ(cli::live_sync_progress_line("Ready to play", 1.0f), "100% Ready to play");
  EXPECT_EQ(cli::live_sync_progress_line("Step", NaN), "NaN% Step");
}

class PrepareCommand : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home() const { return tmp / "home"; }
  fs::path files;
  void SetUp() override { files = testing::make_vantide_files(tmp / "vantide"); }
  RunOptions options() const {
    RunOptions o;
    o.env["REVOVAVOVIV_HOME"] = home().string();
    o.env["REVOVAVOVIV_VANTIDE_FILES"] = files.string();
    o.env["XDG_DATA_HOME"] = (tmp / "data").string();
    o.cwd = tmp.path();
    return o;
  }
  void install(const std::string& preparer) {
    testing::make_bundle(tmp / "bundle", "1.0.0",
                         {{"vantide-prepare", "#!/bin/sh\n" + preparer}, {"research-lock.json", "{}"}});
    auto r = testing::run_launcher({"install", (tmp / "bundle").string()}, options());
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  static platform::FreeSpaceProbe free_bytes(std::uint64_t bytes) {
    return [bytes](const fs::path&) -> std::expected<std::uint64_t, std::error_code> { return bytes; };
  }
  // Runs the command in this process with the free space the probe reports, whatever the
  // machine's own disk holds.
  struct Prepared {
    cli::CommandResult result;
    std::string out;
  };
  Prepared prepare(const std::optional<fs::path>& vantide_files,
                   const platform::FreeSpaceProbe& probe = free_bytes(64ull << 30)) {
    ScopedEnv env_home("REVOVAVOVIV_HOME", home().c_str());
    ScopedEnv env_files("REVOVAVOVIV_VANTIDE_FILES", vantide_files ? vantide_files->c_str() : nullptr);
    ScopedEnv env_data("XDG_DATA_HOME", (tmp / "data").c_str());
    ::testing::internal::CaptureStdout();
    auto result = cli::prepare_with(probe);
    return {std::move(result), ::testing::internal::GetCapturedStdout()};
  }
};

TEST_F(PrepareCommand, RunsThePreparerWithItsProgressLines) {
  install(
      "[ \"$1\" = --prepare ] || exit 9\n"
      "echo '{\"message\":\"Decompiling\"}'\n"
      "echo '{\"fraction\":0.5}'\necho '{\"fraction\":0.5}'\necho '{\"fraction\":1}'\n");
  auto r = prepare(files);
  EXPECT_TRUE(r.result) << r.result.error();
  EXPECT_EQ(r.out, "Checking game resources 0%\nDecompiling\nDecompiling 60%\nDecompiling 100%\nPrepared.\n");
  // The command provisions nothing.
  EXPECT_FALSE(fs::exists(home() / "inputs"));
}

TEST_F(PrepareCommand, FailuresAreTheCommandsSentences) {
  auto r = testing::run_launcher({"prepare"}, options());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "No bundle is installed.\n");

  install("echo 'Out of cheese' >&2\nexit 4\n");
  auto failed = prepare(files);
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.out, "Checking game resources 0%\n");
  EXPECT_EQ(failed.result.error(), "Out of cheese.");

  // Only a player who has not set the variable is told to set it; a set one is named.
  const std::pair<std::optional<fs::path>, std::string> not_found[] = {
      {std::nullopt,
       "Vantide's 26.3 game files were not found. Open Vantide once, or set REVOVAVOVIV_VANTIDE_FILES."},
      {tmp / "nothing", "Vantide's 26.3 game files were not found (REVOVAVOVIV_VANTIDE_FILES names " +
                            (tmp / "nothing").string() + ", which is not a folder)."},
      {tmp / "bundle/research-lock.json",
       "Vantide's 26.3 game files were not found (REVOVAVOVIV_VANTIDE_FILES names " +
           (tmp / "bundle/research-lock.json").string() + ", which is not a folder)."},
      {tmp / "bundle", "Vantide's 26.3 game files were not found (REVOVAVOVIV_VANTIDE_FILES names " +
                           (tmp / "bundle").string() +
                           ", which holds no versions/26.3/26.3.json and 26.3.jar)."},
  };
  for (const auto& [variable, text] : not_found) {
    auto r = prepare(variable);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), text);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(PrepareCommand, NeedsThreeGibibytesFree) {
  install("exit 0\n");
  auto low = prepare(files, free_bytes(cli::PREPARE_SPACE_NEEDED - 1));
  ASSERT_FALSE(low.result);
  EXPECT_EQ(low.result.error(), "Not enough disk space: 3.0 GB free, 3.0 GB needed.");
  EXPECT_EQ(low.out, "");
  auto enough = prepare(files, free_bytes(cli::PREPARE_SPACE_NEEDED));
  EXPECT_TRUE(enough.result);
  EXPECT_EQ(enough.out, "Checking game resources 0%\nPrepared.\n");
  // A volume that cannot be measured does not stop the preparer.
  auto unknown = prepare(files, [](const fs::path&) -> std::expected<std::uint64_t, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  });
  EXPECT_TRUE(unknown.result);
}

}  // namespace
}  // namespace loader
