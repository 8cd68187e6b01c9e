// Download jobs from metadata entries, the per-file rule and the twelve workers.
#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "game/resource_download.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace loader {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::read_text;
using testing::TempDir;
using testing::Tls;
using testing::write_text;

// A parse failure is recorded as a test failure, and an empty Value is returned so the case still
// reaches its own checks.
core::json::Value parse(const std::string& text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : core::json::Value{};
}

TEST(DownloadJobs, EntriesAreCheckedInOrder) {
  const std::string sha(40, 'a');
  const std::string url = R"("url":"https://h/x")";
  // Fields are checked in the order sha1, url, HTTPS scheme, size, size limit, and the first
  // failure is reported. A non-string sha1 counts as missing. A sha1 of the wrong length or with
  // non-hex characters is invalid even when the url is also bad. The scheme check is
  // case-sensitive, and size must be a plain non-negative integer: 12.0, 1e3 and "5" are refused.
  const std::pair<std::string, std::string> failing[] = {
      {"null", "The runtime metadata is missing sha1."},
      {R"({"sha1":1})", "The runtime metadata is missing sha1."},
      {R"({"sha1":"abc","url":7})", "Invalid runtime checksum."},
      {R"({"sha1":")" + std::string(40, 'g') + R"("})", "Invalid runtime checksum."},
      {R"({"sha1":")" + sha + R"("})", "The runtime metadata is missing url."},
      {R"({"sha1":")" + sha + R"(","url":"http://h/x","size":1})", "Runtime downloads must use HTTPS."},
      {R"({"sha1":")" + sha + R"(","url":"HTTPS://h/x","size":1})", "Runtime downloads must use HTTPS."},
      {R"({"sha1":")" + sha + R"(",)" + url + "}", "Missing runtime file size."},
      {R"({"sha1":")" + sha + R"(",)" + url + R"(,"size":12.0})", "Missing runtime file size."},
      {R"({"sha1":")" + sha + R"(",)" + url + R"(,"size":1e3})", "Missing runtime file size."},
      {R"({"sha1":")" + sha + R"(",)" + url + R"(,"size":-1})", "Missing runtime file size."},
      {R"({"sha1":")" + sha + R"(",)" + url + R"(,"size":"5"})", "Missing runtime file size."},
      {R"({"sha1":")" + sha + R"(",)" + url + R"(,"size":1073741825})", "A runtime file is too large."},
  };
  for (const auto& [entry, want] : failing) {
    auto job = game::make_download_job(parse(entry), "t/x");
    ASSERT_FALSE(job) << entry;
    EXPECT_EQ(job.error(), want) << entry;
  }
  // At the boundary, 1073741824 bytes is accepted and one byte more is refused. Upper-case hex is
  // kept as given, and unknown keys such as "extra" are ignored.
  auto job = game::make_download_job(
      parse(R"({"sha1":")" + std::string(40, 'A') + R"(",)" + url + R"(,"size":1073741824,"extra":[]})"),
      "t/x");
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(*job, (game::DownloadJob{"https://h/x", std::string(40, 'A'), "t/x", 1073741824}));

  EXPECT_EQ(game::required_text(parse(R"({"id":"5"})"), "id"), "5");
  // A value that is not an object reports the asked field as missing.
  EXPECT_EQ(game::required_text(parse(R"(["id"])"), "id").error(), "The runtime metadata is missing id.");
}

TEST(DownloadJobs, RelativePathsFromMetadataArePlainNames) {
  // Empty and "." components are dropped: "org/x/." names org/x, never the folder itself.
  for (auto [text, path] : {std::pair{"bin/java", "bin/java"},
                            {"a//b", "a/b"},
                            {"lib/./x.so", "lib/x.so"},
                            {"a/b/", "a/b"},
                            {"org/x/.", "org/x"},
                            {"..a/b..", "..a/b.."},
                            {"x", "x"}})
    EXPECT_EQ(game::runtime_relative_path(text).value_or("").native(), path) << text;
  // These are refused: an empty path, an absolute path, a drive letter, a backslash, a ".."
  // component, a path that is or starts with ".", and an embedded NUL byte. Each gets the same
  // UNSAFE_PATH text.
  for (std::string bad : std::vector<std::string>{"", "/etc/passwd", "c:/x", "a\\b", "a/../b", "..", "./a",
                                                  ".", std::string("a\0b", 3)})
    EXPECT_EQ(game::runtime_relative_path(bad), std::unexpected(std::string(game::UNSAFE_PATH))) << bad;
}

// A TLS loopback server whose CA the clients trust, and a temporary folder for targets.
class Downloads : public ::testing::Test {
 protected:
  TempDir tmp;
  LoopbackServer server{Tls::On};
  net::DownloadClient client() const {
    net::AgentOptions o;
    o.trust.ca_pem = server.ca_pem();
    return net::new_download_client(o);
  }
  // download_all takes agent options rather than a ready client, so the trust settings are given
  // in both forms.
  net::AgentOptions agent() const {
    net::AgentOptions o;
    o.trust.ca_pem = server.ca_pem();
    return o;
  }
  game::DownloadJob job(const std::string& name, const std::string& content) {
    server.serve("/" + name, content);
    // The job's digest and size come from the served content, and its target is tmp/out/<name>.
    return {server.url("/" + name), core::sha1_hex(content), tmp / "out" / name, content.size()};
  }
};

TEST_F(Downloads, AnIntactFileIsKeptAndAnyOtherIsReplacedThroughAPartFile) {
  auto j = job("a.bin", "0123456789");
  // The target already matches in size and digest, so nothing is fetched, yet progress still
  // reports the full 10 bytes.
  write_text(j.path, "0123456789");
  std::uint64_t reported = 0;
  ASSERT_TRUE(game::download_one(client(), j, [&](std::uint64_t n) { reported = n; }, {}));
  EXPECT_EQ(server.request_count("/a.bin"), 0u);
  EXPECT_EQ(reported, 10u);

  // The size matches but the digest does not, so the body is fetched into a name.download-part
  // file and renamed over the target, and no part file stays behind.
  write_text(j.path, "9876543210");  // same size, other content
  ASSERT_TRUE(game::download_one(client(), j, [](std::uint64_t) {}, {}));
  EXPECT_EQ(read_text(j.path), "0123456789");
  EXPECT_FALSE(fs::exists(tmp / "out/a.bin.download-part"));

  // An upper-case listing still finds the file intact.
  auto upper = j;
  // The digest comparison ignores case. The count of 1 is the fetch made at 295, so the intact
  // file was not fetched again.
  for (char& c : upper.sha1) c = static_cast<char>(std::toupper(c));
  ASSERT_TRUE(game::download_one(client(), upper, [](std::uint64_t) {}, {}));
  EXPECT_EQ(server.request_count("/a.bin"), 1u);

  // A folder in the way is not a file: the download is tried and its rename fails.
  auto blocked = job("b.bin", "b");
  fs::create_directories(blocked.path / "inside");
  EXPECT_FALSE(game::download_one(client(), blocked, [](std::uint64_t) {}, {}));
}

TEST_F(Downloads, BodiesOfTheWrongSizeOrDigestNeverReachTheTarget) {
  auto longer = job("long.bin", "0123456789");
  // Ten bytes are served against a listed size of 5, so the body is refused as too large before
  // any digest check.
  longer.size = 5;
  auto r = game::download_one(client(), longer, [](std::uint64_t) {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), net::DOWNLOAD_TOO_LARGE);

  auto shorter = job("short.bin", "0123");
  // A body shorter than its listed size fails as a checksum error named by the file name, not by a
  // size error.
  shorter.size = 10;
  r = game::download_one(client(), shorter, [](std::uint64_t) {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "A runtime download failed its checksum: short.bin");

  auto wrong = job("wrong.bin", "0123");
  write_text(wrong.path, "keep");
  // A body that fails its digest leaves the existing target untouched and removes its part file.
  wrong.sha1 = std::string(40, '0');
  r = game::download_one(client(), wrong, [](std::uint64_t) {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "A runtime download failed its checksum: wrong.bin");
  EXPECT_EQ(read_text(wrong.path), "keep");
  EXPECT_FALSE(fs::exists(tmp / "out/wrong.bin.download-part")) << "a failed download leaves nothing behind";

  server.serve_endless("/endless");
  // The endless body is cut off once it passes the listed 100000 bytes, with the same too-large
  // error.
  game::DownloadJob endless{server.url("/endless"), std::string(40, '0'), tmp / "out/endless", 100000};
  r = game::download_one(client(), endless, [](std::uint64_t) {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), net::DOWNLOAD_TOO_LARGE);

  // A target path with no parent folder is refused as an invalid runtime path.
  game::DownloadJob no_parent{server.url("/long.bin"), std::string(40, '0'), "loose", 1};
  EXPECT_EQ(game::download_one(client(), no_parent, [](std::uint64_t) {}, {}).error(),
            "Invalid runtime path.");
}

TEST_F(Downloads, ExecutableFilesGetTheirBits) {
  auto j = job("tool", "#!/bin/sh\n");
  j.executable = true;
  ASSERT_TRUE(game::download_one(client(), j, [](std::uint64_t) {}, {}));
  EXPECT_EQ(fs::status(j.path).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // An intact file that lost its bits gets them back without a download.
  fs::permissions(j.path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(game::download_one(client(), j, [](std::uint64_t) {}, {}));
  EXPECT_EQ(fs::status(j.path).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // A single request in total shows that the second call restored the executable bits without
  // fetching again.
  EXPECT_EQ(server.request_count("/tool"), 1u);
}

TEST_F(Downloads, AllJobsRunAndTheFirstFailureIsReported) {
  std::vector<game::DownloadJob> jobs;
  // There are 30 jobs, f00 to f29. Job 7 points at a path the server does not serve, which gives a
  // 404.
  for (int i = 0; i < 30; ++i) jobs.push_back(job(fmt::format("f{:02}", i), fmt::format("content {}", i)));
  jobs[7].url = server.url("/missing");
  // The content is replaced after job() recorded the digest and size of "content 21", so f21 fails
  // on arrival.
  server.serve("/f21", "short");  // fewer bytes than listed
  std::vector<std::pair<std::string, float>> reports;
  auto r = game::download_all(
      jobs, [&](std::string_view text, float f) { reports.emplace_back(std::string(text), f); }, agent(), {});
  ASSERT_FALSE(r);
  // Whichever of the two failures came first.
  EXPECT_TRUE(r.error() == "f07: The update server answered with an error (404)." ||
              r.error() == "f21: A runtime download failed its checksum: f21")
      << r.error();
  // One report is made per finished file, so 28 reports for 30 jobs, the last one at 28/30. Every
  // other file is still written, which shows that a failure does not stop the remaining jobs.
  ASSERT_EQ(reports.size(), 28u);
  EXPECT_EQ(reports.back().first, "Downloading game resources — 28/30 files");
  EXPECT_FLOAT_EQ(reports.back().second, 28.0f / 30.0f);
  for (int i = 0; i < 30; ++i)
    if (i != 7 && i != 21) {
      EXPECT_EQ(read_text(jobs[i].path), fmt::format("content {}", i));
    }

  reports.clear();
  // An empty job list succeeds without a single progress report.
  EXPECT_TRUE(game::download_all(
      {}, [&](std::string_view t, float f) { reports.emplace_back(std::string(t), f); }, {}, {}));
  EXPECT_TRUE(reports.empty());
}

// A run that ends with fewer files done than asked for says so, in its file's words when one
// failed, else as the whole download cut short.
TEST(DownloadJobs, ARunThatDidNotFinishSaysWhy) {
  using core::PoolFault;
  struct Case {
    PoolFault fault;
    std::optional<std::string> error;
    std::string_view text;
  };
  // A task failure with its own error text keeps that text. A stop becomes the cancelled text. Any
  // other fault, or a failure without text, becomes the interrupted text.
  const Case cases[] = {
      {PoolFault::TaskFailed, "f07: The update server answered with an error (404).",
       "f07: The update server answered with an error (404)."},
      {PoolFault::TaskThrew, std::nullopt, game::DOWNLOAD_INTERRUPTED},
      {PoolFault::ThreadNotStarted, std::nullopt, game::DOWNLOAD_INTERRUPTED},
      {PoolFault::TaskFailed, std::nullopt, game::DOWNLOAD_INTERRUPTED},
      {PoolFault::Stopped, std::nullopt, net::DOWNLOAD_CANCELLED},
  };
  for (const auto& c : cases)
    EXPECT_EQ(game::download_failure_text({3, c.fault, c.error, "thread limit"}), c.text) << int(c.fault);
  EXPECT_EQ(game::DOWNLOAD_INTERRUPTED, "The resource download was interrupted.");
}

// A stalled transfer ends as soon as the caller stops the run; nothing partial is left.
TEST_F(Downloads, AStopEndsAStalledRun) {
  const std::string body(1000, 's');
  // The stalled body is held far longer than the test runs, so only the stop can end that
  // transfer.
  server.serve_body_stall("/stalled", body, 10, std::chrono::seconds(30));
  std::vector<game::DownloadJob> jobs{
      {server.url("/stalled"), core::sha1_hex(body), tmp / "out/stalled", body.size()}};
  for (int i = 0; i < 3; ++i) jobs.push_back(job(fmt::format("f{}", i), "quick"));
  std::stop_source stop;
  // The stop is requested only once the stalled URL has been requested, so it lands while that
  // transfer is in flight.
  std::thread canceller([&] {
    while (server.request_count("/stalled") == 0) std::this_thread::yield();
    stop.request_stop();
  });
  auto r = game::download_all(jobs, core::ignore_progress(), agent(), stop.get_token());
  canceller.join();
  ASSERT_FALSE(r);
  // The stalled one, or a quick one still under way when the stop came.
  EXPECT_TRUE(r.error().ends_with(fmt::format(": {}", net::DOWNLOAD_CANCELLED))) << r.error();
  // Neither the target nor its part file survives a stopped transfer.
  EXPECT_FALSE(fs::exists(tmp / "out/stalled"));
  EXPECT_FALSE(fs::exists(tmp / "out/stalled.download-part"));
}

}  // namespace
}  // namespace loader
