// The update command, run as the program itself against a loopback update list.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/progress_printers.hpp"
#include "core/digest.hpp"
#include "store/pack.hpp"
#include "support/bundle_builder.hpp"
#include "support/http_server.hpp"
#include "support/subprocess.hpp"
#include "support/zip_writer.hpp"

namespace loader {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;

TEST(DownloadPercent, PrintsEachTenthOnceAndOnlyWhenLandedOn) {
  cli::PercentPrinterState state;
  std::vector<std::string> lines;
  for (float f : {0.0f, 0.05f, 0.1f, 0.1f, 0.35f, 1.0f, NAN})
    if (auto line = cli::download_percent_line(state, f)) lines.push_back(*line);
  EXPECT_EQ(lines, (std::vector<std::string>{"Downloading 0%", "Downloading 10%", "Downloading 100%",
                                             "Downloading 0%"}));
}

class UpdateCommand : public ::testing::Test {
 protected:
  testing::RunOptions options(std::optional<std::string> url) const {
    testing::RunOptions o;
    o.env["REVOVAVOVIV_HOME"] = (tmp / "home").string();
    o.env["REVOVAVOVIV_UPDATE_URL"] = std::move(url);
    o.cwd = tmp.path();
    return o;
  }
  RunResult run(const std::vector<std::string>& args, std::optional<std::string> url) {
    return testing::run_launcher(args, options(std::move(url)));
  }
  // A release archive of version v with notes, and the list naming it.
  void publish(const std::string& v) {
    std::map<std::string, std::string> files = {{"game.bin", "game " + v}};
    auto manifest = testing::manifest_for(v, files);
    manifest.notes = {"Faster start", "New hats"};
    const std::string zip =
        testing::build_zip({testing::zip_file("manifest.json", *store::manifest_json_bytes(manifest)),
                            testing::zip_file("game.bin", files["game.bin"])});
    server.serve("/" + v + ".zip", zip);
    server.serve(
        "/list.json",
        fmt::format(R"({{"schema":1,"releases":[{{"version":"{}","channel":"stable","platform":"linux-x64",)"
                    R"("url":"{}","sha256":"{}","size":{},"min_loader":"0.1.0"}}]}})",
                    v, server.url("/" + v + ".zip"), core::sha256_hex(zip), zip.size()));
  }

  testing::TempDir tmp;
  testing::LoopbackServer server;
};

TEST_F(UpdateCommand, DownloadsThenAppliesTheRelease) {
  publish("1.0.0");
  const std::string url = server.url("/list.json");
  RunResult fetched = run({"update"}, url);
  ASSERT_EQ(fetched.exit_code, 0) << fetched.err;
  // A small archive arrives at once: the primitive reports only its end.
  EXPECT_EQ(fetched.out,
            "Downloading 100%\n1.0.0 is downloaded and applies on the next start.\n  - Faster start\n  - New "
            "hats\n");

  RunResult applied = run({"update", "x", "--apply"}, std::nullopt);
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(applied.out, "Now on 1.0.0.\n");
  EXPECT_EQ(run({"update", "--apply"}, std::nullopt).out, "No update is waiting.\n");
  EXPECT_EQ(run({"update"}, url).out, "You have the newest version.\n");
}

TEST_F(UpdateCommand, Failures) {
  RunResult none = run({"update"}, std::nullopt);
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "This build has no release address, so it does not update itself.\n");
  EXPECT_EQ(run({"update", "--APPLY"}, "  ").err,
            "This build has no release address, so it does not update itself.\n");
  // An address the player set but the launcher refuses is named, not called missing.
  for (const std::string refused :
       {"ftp://127.0.0.1/list.json", "http://example.com/list.json", "https://", "list.json"}) {
    RunResult r = run({"update"}, refused);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "REVOVAVOVIV_UPDATE_URL is not an address updates may come from (" + refused +
                         "); it must be https, or http to 127.0.0.1 or localhost.\n");
  }

  server.serve("/list.json", R"({"schema":2})");
  RunResult format = run({"update"}, server.url("/list.json"));
  EXPECT_EQ(format.exit_code, 1);
  EXPECT_EQ(format.err, "The update list is in a format this loader does not know. Update Revovavoviv.\n");

  // A pending version that is no longer whole is set aside.
  testing::make_bundle(tmp / "home/versions/2.0.0", "2.0.0", {{"a", "b"}});
  testing::write_text(tmp / "home/versions/pointers.json",
                      R"({"current":null,"previous":null,"pending":"2.0.0"})");
  testing::write_text(tmp / "home/versions/2.0.0/a", "changed");
  RunResult set_aside = run({"update", "--apply"}, std::nullopt);
  EXPECT_EQ(set_aside.exit_code, 1);
  EXPECT_TRUE(set_aside.err.starts_with("The update could not be applied and was set aside: "))
      << set_aside.err;
}

}  // namespace
}  // namespace loader
