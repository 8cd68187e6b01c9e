/*
 * Tests the built-in cape catalogue and the download of its capes into capes/catalog-cache. The
 * checks cover the built-in rows' rules, strict JSON parsing, and the texture-id rule for cache
 * paths. Downloads come over TLS from a loopback Host, are verified against each row's sha256 and
 * normalised as capes, and are reused from cache when still valid. download_catalogue splits the
 * catalogue into runs of 13 on worker threads and merges outcomes in catalogue order. The tests
 * show that a stop request or a failed worker becomes a reported failure rather than a crash.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "core/digest.hpp"
#include "core/hex.hpp"
#include "net/download.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "wardrobe/catalogue.hpp"
#include "wardrobe/png_maker.hpp"

namespace fs = std::filesystem;
using namespace loader::wardrobe;
using loader::core::sha256_hex;
using loader::testing::LoopbackServer;
using loader::testing::read_text;
using loader::testing::solid_png;
using loader::testing::TempDir;
using loader::testing::Tls;
using loader::testing::write_text;

namespace {

// The texture id comes from the name, so two capes with the same PNG still get separate request
// paths and cache files.
CatalogCape cape_for(const std::string& name, const std::string& png) {
  std::string digest = sha256_hex(png);
  // Texture ids and digests are unrelated in general: derive a distinct id from the name.
  std::string texture = sha256_hex("texture " + name);
  return {name, texture, "https://wiki.example/w/" + name, "Special", digest};
}

struct Host {
  LoopbackServer server{Tls::On};
  // Points the texture host at the TLS server, with a trailing slash, and trusts the server's own
  // CA.
  CapeDownloadSettings settings() const {
    CapeDownloadSettings s;
    s.texture_host = server.base_url() + "/";
    s.agent_options.trust.ca_pem = server.ca_pem();
    return s;
  }
  void put(const CatalogCape& cape, std::string bytes) {
    server.serve("/texture/" + cape.texture, std::move(bytes));
  }
  std::size_t asked(const CatalogCape& cape) const {
    return server.request_count("/texture/" + cape.texture);
  }
};

// Each call must send exactly one CatalogueLoaded message and one repaint. An empty message is
// returned if none was sent, so later checks fail instead of crashing.
CatalogueLoaded run(std::vector<CatalogCape> capes, const fs::path& data,
                    const CapeDownloadSettings& settings) {
  std::vector<CatalogueLoaded> sent;
  int repaints = 0;
  run_cape_downloads(
      std::move(capes), data, settings, [&](CatalogueLoaded m) { sent.push_back(std::move(m)); },
      [&] { ++repaints; }, {});
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(repaints, 1);
  return sent.empty() ? CatalogueLoaded{} : sent[0];
}

}  // namespace

TEST(Catalogue, BuiltInRowsFollowTheRules) {
  const auto& rows = builtin_catalogue();
  const std::set<std::string> categories{"MINECON", "Events & promotions", "Special"};
  // These rows' digests differ from their texture ids, which the built-in data cannot state.
  const std::set<std::string> digest_differs{
      "15th Anniversary Cape", "Aurora Cape", "Builder Cape",      "Cherry Blossom Cape", "Crafter Cape",
      "Follower's Cape",       "Hero Cape",   "Home Cape",         "Menace Cape",         "Purple Heart Cape",
      "Twisted Cape",          "Yearn Cape",  "Zombie Horse Cape", "Cobalt Cape"};
  std::set<std::string> textures;
  // Every built-in row needs a valid cache path, a known category, an https source, a 64-character
  // lower-case digest, a unique texture and a name of 7 to 25 characters. No row may carry a name
  // from digest_differs.
  for (const auto& row : rows) {
    EXPECT_TRUE(catalog_cache_path("/d", row)) << row.name;
    EXPECT_TRUE(categories.contains(row.category)) << row.name;
    EXPECT_TRUE(row.source.starts_with("https://")) << row.name;
    EXPECT_EQ(row.sha256.size(), 64u) << row.name;
    EXPECT_TRUE(loader::core::is_lower_hex(row.sha256)) << row.name;
    EXPECT_FALSE(digest_differs.contains(row.name)) << row.name;
    EXPECT_GE(row.name.size(), 7u);
    EXPECT_LE(row.name.size(), 25u);
    EXPECT_TRUE(textures.insert(row.texture).second) << row.name;
  }
  std::string_view text = builtin_catalogue_text();
  // The raw built-in text must contain at least one CRLF line ending.
  EXPECT_NE(text.find("\r\n"), std::string_view::npos);
}

TEST(Catalogue, ParsingIsStrict) {
  // Unknown keys such as "extra" are ignored, and values are not checked here. A missing sha256 or
  // a duplicate key fails the whole parse.
  EXPECT_TRUE(parse_catalogue("[]")->empty());
  auto one =
      parse_catalogue(R"([{"name":"n","texture":"t","source":"s","category":"c","sha256":"h","extra":1}])");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->at(0).sha256, "h");
  EXPECT_FALSE(parse_catalogue(R"([{"name":"n","texture":"t","source":"s","category":"c"}])"));
  EXPECT_FALSE(
      parse_catalogue(R"([{"name":"n","name":"n","texture":"t","source":"s","category":"c","sha256":"h"}])"));
}

TEST(Catalogue, CachePathFollowsTheTextureRule) {
  CatalogCape c;
  // 40 to 64 hex characters of either case are accepted. 39, 65, a non-hex 'g' and a "../" path
  // are all refused.
  for (std::size_t n : {40u, 63u, 64u}) {
    c.texture = std::string(n, 'A');
    EXPECT_EQ(catalog_cache_path("/d", c), fs::path("/d/capes/catalog-cache") / (c.texture + ".png")) << n;
  }
  for (std::string bad : {std::string(39, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                          "../" + std::string(40, 'a')}) {
    c.texture = bad;
    EXPECT_EQ(catalog_cache_path("/d", c).error(), "Invalid cape texture ID.") << bad;
  }
}

TEST(CapeDownloads, DownloadVerifyAndCache) {
  Host host;
  TempDir data;
  std::string good_png = solid_png(64, 32, 9, 9, 9, 255);
  CatalogCape good = cape_for("Good Cape", good_png);
  CatalogCape tampered = cape_for("Tampered Cape", good_png);
  CatalogCape invisible = cape_for("Clear Cape", solid_png(64, 32, 0, 0, 0, 0));
  CatalogCape huge = cape_for("Huge Cape", std::string(CAPE_DOWNLOAD_LIMIT + 1, 'x'));
  CatalogCape missing = cape_for("Missing Cape", good_png);
  CatalogCape bad_id = cape_for("Bad Id Cape", good_png);
  bad_id.texture = std::string(39, 'a');
  host.put(good, good_png);
  host.put(tampered, good_png + "x");
  host.put(invisible, solid_png(64, 32, 0, 0, 0, 0));
  host.put(huge, std::string(CAPE_DOWNLOAD_LIMIT + 1, 'x'));

  // Failures come in catalogue order. The tampered body fails its digest. The transparent PNG
  // matches its digest but fails normalisation. The oversize body is stopped during download. The
  // unserved texture gets a 404. The 39-character id is invalid.
  auto message = run({good, tampered, invisible, huge, missing, bad_id}, data.path(), host.settings());
  EXPECT_EQ(message.given, 6u);
  EXPECT_EQ(message.cached, 1u);
  ASSERT_EQ(message.failures.size(), 5u);
  EXPECT_EQ(message.failures[0], "Tampered Cape texture verification failed. Try again later.");
  EXPECT_EQ(message.failures[1],
            "This cape's front and back are fully transparent. Choose a cape atlas with a visible design.");
  EXPECT_EQ(message.failures[2], "The download is larger than it should be, so it was stopped.");
  EXPECT_NE(message.failures[3].find("answered with an error"), std::string::npos) << message.failures[3];
  EXPECT_EQ(message.failures[4], "Invalid cape texture ID.");

  fs::path cache = data / "capes/catalog-cache";
  EXPECT_EQ(read_text(cache / (good.texture + ".png")), good_png);
  EXPECT_FALSE(fs::exists(cache / (tampered.texture + ".png")));
  EXPECT_FALSE(fs::exists(cache / (huge.texture + ".png")));
  // No failed download may leave a .part file in the cache.
  for (const auto& e : fs::directory_iterator(cache)) EXPECT_NE(e.path().extension(), ".part") << e.path();

  // A verified cache file is used without a request; a damaged one is fetched again.
  EXPECT_EQ(host.asked(good), 1u);
  auto again = run({good}, data.path(), host.settings());
  EXPECT_EQ(again.cached, 1u);
  EXPECT_EQ(host.asked(good), 1u);
  // A damaged cache file fails verification, is fetched again and still counts as cached.
  write_text(cache / (good.texture + ".png"), "damaged");
  EXPECT_EQ(run({good}, data.path(), host.settings()).cached, 1u);
  EXPECT_EQ(host.asked(good), 2u);
  EXPECT_EQ(read_text(cache / (good.texture + ".png")), good_png);
}

TEST(CapeDownloads, WriteFailuresAndPlainHostsAreOutcomes) {
  Host host;
  TempDir data;
  std::string png = solid_png(64, 32, 9, 9, 9, 255);
  CatalogCape cape = cape_for("Some Cape", png);
  host.put(cape, png);
  // A file standing where the cache folder goes makes the download one failure, not a crash.
  write_text(data / "capes/catalog-cache", "a file where the folder should be");
  auto message = run({cape}, data.path(), host.settings());
  EXPECT_EQ(message.cached, 0u);
  ASSERT_EQ(message.failures.size(), 1u);

  CapeDownloadSettings plain = host.settings();
  // Plain http is refused with the same message as for update addresses.
  plain.texture_host = "http://127.0.0.1:1";
  TempDir other;
  auto refused = run({cape}, other.path(), plain);
  ASSERT_EQ(refused.failures.size(), 1u);
  EXPECT_EQ(refused.failures[0], "The update address is not allowed.");
}

TEST(CapeDownloads, OneWorkerPerThirteenCapesInCatalogueOrder) {
  // Runs number ceil(n / 13). For example, 49 capes split into 13, 13, 13 and 10, and 14 capes
  // into 13 and 1. No run executes on the calling thread.
  for (std::size_t n : {0u, 1u, 13u, 14u, 49u}) {
    std::vector<CatalogCape> capes(n);
    for (std::size_t i = 0; i < n; ++i) capes[i].name = std::to_string(i);
    std::mutex m;
    std::vector<std::size_t> runs;
    std::set<std::thread::id> threads;
    auto message = download_catalogue(capes, [&](std::span<const CatalogCape> run) {
      {
        std::lock_guard lock(m);
        runs.push_back(run.size());
        threads.insert(std::this_thread::get_id());
      }
      std::vector<CapeOutcome> out;
      for (const auto& c : run) out.push_back(std::unexpected(c.name));
      return out;
    });
    EXPECT_EQ(runs.size(), (n + 12) / 13) << n;
    EXPECT_EQ(std::count(runs.begin(), runs.end(), 13u), static_cast<long>(n / 13)) << n;
    EXPECT_LE(threads.size(), runs.size()) << n;
    EXPECT_FALSE(threads.contains(std::this_thread::get_id())) << n;
    EXPECT_EQ(message.given, n);
    ASSERT_EQ(message.failures.size(), n);
    // Each failure is the cape's own name, so the check shows outcomes are merged in catalogue
    // order whatever order the workers finish in.
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(message.failures[i], std::to_string(i));
  }
}

// A stopped job asks the host for nothing; a verified cache file still counts.
TEST(CapeDownloads, AStoppedJobDownloadsNothing) {
  Host host;
  TempDir data;
  std::string png = solid_png(64, 32, 9, 9, 9, 255);
  CatalogCape cached = cape_for("Cached Cape", png);
  CatalogCape other = cape_for("Other Cape", png);
  host.put(cached, png);
  host.put(other, png);
  // Caches "Cached Cape" first, so the stopped run below has one valid cache file to count.
  ASSERT_EQ(run({cached}, data.path(), host.settings()).cached, 1u);

  std::stop_source stop;
  stop.request_stop();
  std::vector<CatalogueLoaded> sent;
  // The token is already stopped. The cached cape still counts, while the rest give one
  // DOWNLOAD_CANCELLED failure and are never requested.
  run_cape_downloads(
      {cached, other}, data.path(), host.settings(), [&](CatalogueLoaded m) { sent.push_back(std::move(m)); },
      [] {}, stop.get_token());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].given, 2u);
  EXPECT_EQ(sent[0].cached, 1u);
  EXPECT_EQ(sent[0].failures, std::vector<std::string>{std::string(loader::net::DOWNLOAD_CANCELLED)});
  EXPECT_EQ(host.asked(other), 0u);
  EXPECT_FALSE(fs::exists(data / "capes/catalog-cache" / (other.texture + ".png")));
}

TEST(CapeDownloads, AWorkerThatStopsReportsOneFailureForItsRun) {
  std::vector<CatalogCape> capes(30);
  for (std::size_t i = 0; i < capes.size(); ++i) capes[i].name = std::to_string(i);
  // 30 capes make runs starting at 0, 13 and 26. A default CapeOutcome counts as cached, so the
  // first run gives 13. A throwing worker and a worker returning the wrong number of outcomes each
  // give one WORKER_STOPPED failure.
  auto message = download_catalogue(capes, [](std::span<const CatalogCape> run) -> std::vector<CapeOutcome> {
    if (run.front().name == "13") throw std::runtime_error("fault");
    if (run.front().name == "26") return {};  // lost its outcomes
    return std::vector<CapeOutcome>(run.size());
  });
  EXPECT_EQ(message.given, 30u);
  EXPECT_EQ(message.cached, 13u);
  EXPECT_EQ(message.failures,
            (std::vector<std::string>{std::string(WORKER_STOPPED), std::string(WORKER_STOPPED)}));
}
