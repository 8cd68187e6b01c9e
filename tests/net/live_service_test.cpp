#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "net/download.hpp"
#include "support/http_server.hpp"

namespace loader::net {
namespace {

using namespace std::chrono_literals;
using Fault = testing::FakeLiveService::Fault;

struct StringWriter : ByteWriter {
  std::string data;
  std::expected<void, std::string> write(std::string_view chunk) override {
    data.append(chunk);
    return {};
  }
};

class LiveService : public ::testing::Test {
 protected:
  void SetUp() override {
    release.launcher_zip = std::string(5000, 'L');
    release.game_zip = std::string(20'000, 'G');
    release.file_list = R"({"files":[]})";
    service.publish(release);
    object = service.add_object("hello object");
    service.set_appearance(R"({"scene":"night"})");
    client = new_download_client({.trust = {.ca_pem = service.ca_pem()},
                                  .timeouts = {.connect = 5s, .per_read = 1500ms, .response_head = 1500ms}});
    client.body_limit_extra = 1500ms;
    client.text_limit = 2s;
  }

  std::string url(const std::string& rel) const { return service.base_url() + "/" + rel; }
  std::string game_path() const { return "releases/" + release.build + "/game.zip"; }

  // Downloads with the cap a caller takes from the record: the true size.
  std::expected<std::string, std::string> fetch(const std::string& rel, std::uint64_t cap) {
    StringWriter w;
    auto r = download_to_writer(client, url(rel), w, cap, {}, {});
    if (!r) return std::unexpected(r.error());
    return w.data;
  }

  testing::FakeLiveService service;
  testing::FakeLiveService::Release release;
  std::string object;
  DownloadClient client = new_download_client();
};

TEST_F(LiveService, ServesTheReleaseItsRecordNames) {
  auto latest = http_get_text(client, url("latest.json"), 1 << 20, {});
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ(*latest, service.latest_json());
  const std::string game_sha = core::sha256_hex(release.game_zip);
  EXPECT_NE(
      latest->find(R"("game":{"path":")" + game_path() + R"(","sha256":")" + game_sha + R"(","size":20000})"),
      std::string::npos)
      << *latest;
  EXPECT_NE(latest->find(R"("build":"20260101120000-0123456789abcdef")"), std::string::npos);
  EXPECT_NE(latest->find("game-files.json"), std::string::npos);

  EXPECT_EQ(fetch(game_path(), 20'000).value(), release.game_zip);
  EXPECT_EQ(fetch("releases/" + release.build + "/launcher.zip", 5000).value(), release.launcher_zip);
  EXPECT_EQ(http_get_text(client, url("releases/" + release.build + "/game-files.json"), 1 << 20, {}).value(),
            *release.file_list);
  EXPECT_EQ(object, core::sha256_hex("hello object"));
  auto packed = fetch("objects/" + object + ".gz", 1000);
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_EQ(packed->substr(0, 2), "\x1f\x8b");  // stored gzip bytes, not decoded on the way
  EXPECT_EQ(http_get_text(client, url("appearance.json"), 1 << 20, {}).value(), R"({"scene":"night"})");
  EXPECT_EQ(service.request_count("latest.json"), 1u);
}

TEST_F(LiveService, FaultsEndWithTheirSentences) {
  const std::string no_reply = "Could not reach the update server. Check your internet connection (";
  const std::string interrupted = "The download was interrupted (";
  struct Case {
    Fault fault;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {Fault::Oversize, std::string(DOWNLOAD_TOO_LARGE)},
      {Fault::EndlessBody, std::string(DOWNLOAD_TOO_LARGE)},
      {Fault::HeadStall, no_reply},
      {Fault::BodyStall, interrupted},
      {Fault::Truncated, interrupted},
      {Fault::RedirectToHttp, no_reply},
      {Fault::RedirectLoop, no_reply},
      {Fault::Status, "The update server answered with an error (500)."},
  };
  for (const auto& c : cases) {
    service.set_fault(game_path(), c.fault);
    auto r = fetch(game_path(), 20'000);
    ASSERT_FALSE(r) << static_cast<int>(c.fault);
    EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << r.error();
  }

  // Faults that still deliver 200: the digest check of the caller must catch the first one.
  service.set_fault(game_path(), Fault::WrongBytes);
  auto wrong = fetch(game_path(), 20'000);
  ASSERT_TRUE(wrong) << wrong.error();
  EXPECT_EQ(wrong->size(), release.game_zip.size());
  EXPECT_NE(core::sha256_hex(*wrong), core::sha256_hex(release.game_zip));

  service.set_fault(game_path(), Fault::Redirect);
  EXPECT_EQ(fetch(game_path(), 20'000).value(), release.game_zip);

  service.set_fault("latest.json", Fault::Status, 503);
  EXPECT_EQ(http_get_text(client, url("latest.json"), 1 << 20, {}).error(),
            "The update server answered with an error (503).");
  service.clear_faults();
  EXPECT_TRUE(http_get_text(client, url("latest.json"), 1 << 20, {}));
}

}  // namespace
}  // namespace loader::net
